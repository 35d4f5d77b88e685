#include "platform/ml/ops/ScratchArena.h"

#include "platform/ml/kernels/PanelGemm.h"
#include "platform/system/LargeAllocator.h"

#include <cstdlib>
#include <new>

namespace platform::ml {

namespace {

// Blocks of this size or more come from the large-page allocator: a
// window's buffers (hundreds of megabytes for the encoder) are then filled
// at one page fault per 2 MiB instead of one per 4 KiB, which in a virtual
// machine costs the first run of each process a tenth of its encoder time.
// Smaller ones would waste most of a large page.
constexpr size_t kLargePageBytes = size_t{2} << 20;

} // namespace

void ScratchArena::FreeMemory::operator()(float* memory) const {
    if (bytes >= kLargePageBytes)
        platform::system::releaseLarge(memory, bytes);
    else
        std::free(memory);
}

float* ScratchArena::floats(size_t count) {
    size_t index = used_++;
    size_t rounded = (count + 15) / 16 * 16; // whole 64-byte lines
    if (index == blocks_.size()) blocks_.emplace_back();
    Block& block = blocks_[index];
    if (block.capacity < rounded) {
        const size_t bytes = rounded * sizeof(float);
        block.memory.reset(); // before the larger block is taken
        void* memory = bytes >= kLargePageBytes ? platform::system::allocateLarge(bytes)
                                                : std::aligned_alloc(64, bytes);
        if (!memory) throw std::bad_alloc();
        block.memory =
            std::unique_ptr<float, FreeMemory>(static_cast<float*>(memory), FreeMemory{bytes});
        block.capacity = rounded;
    }
    return block.memory.get();
}

std::shared_ptr<ScratchArenaPool> ScratchArenaPool::shared() {
    // Never destroyed, so that a stage released while the process exits
    // still finds them.
    static auto* mutex = new std::mutex;
    static auto* current = new std::weak_ptr<ScratchArenaPool>;
    std::lock_guard lock(*mutex);
    std::shared_ptr<ScratchArenaPool> pool = current->lock();
    if (!pool) {
        pool = std::make_shared<ScratchArenaPool>();
        *current = pool;
    }
    return pool;
}

ScratchArenaPool::Lease ScratchArenaPool::acquire() {
    std::unique_ptr<ScratchArena> arena;
    {
        std::lock_guard lock(mutex_);
        ++leased_;
        if (!free_.empty()) {
            arena = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!arena) {
        try {
            arena = std::make_unique<ScratchArena>();
        } catch (...) {
            std::lock_guard lock(mutex_);
            --leased_;
            throw;
        }
    }
    return Lease(*this, std::move(arena));
}

void ScratchArenaPool::release(std::unique_ptr<ScratchArena> arena) {
    bool idle = false;
    {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(arena));
        idle = --leased_ == 0;
    }
    if (!idle) return;
    // No prediction of this pool runs: what the stages keep for reuse and
    // the products' panels (megabytes a thread, used by the encoder alone)
    // go back to the system instead of waiting for the next window.
    {
        std::lock_guard lock(idleMutex_);
        for (IdleMemory* memory : idleMemory_)
            memory->releaseIdleMemory();
    }
    kernels::releasePanelMemory();
}

void ScratchArenaPool::addIdleMemory(IdleMemory& memory) {
    std::lock_guard lock(idleMutex_);
    idleMemory_.push_back(&memory);
}

void ScratchArenaPool::removeIdleMemory(IdleMemory& memory) {
    std::lock_guard lock(idleMutex_);
    std::erase(idleMemory_, &memory);
}

} // namespace platform::ml
