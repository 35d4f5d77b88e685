#include "platform/ml/ops/ScratchArena.h"

#include <cstdlib>
#include <new>

namespace platform::ml {

void ScratchArena::FreeMemory::operator()(float* memory) const {
    std::free(memory);
}

float* ScratchArena::floats(size_t count) {
    size_t index = used_++;
    size_t rounded = (count + 15) / 16 * 16; // whole 64-byte lines
    if (index == blocks_.size()) blocks_.emplace_back();
    Block& block = blocks_[index];
    if (block.capacity < rounded) {
        void* memory = std::aligned_alloc(64, rounded * sizeof(float));
        if (!memory) throw std::bad_alloc();
        block.memory.reset(static_cast<float*>(memory));
        block.capacity = rounded;
    }
    return block.memory.get();
}

ScratchArenaPool::Lease ScratchArenaPool::acquire() {
    std::unique_ptr<ScratchArena> arena;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            arena = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!arena) arena = std::make_unique<ScratchArena>();
    return Lease(*this, std::move(arena));
}

void ScratchArenaPool::release(std::unique_ptr<ScratchArena> arena) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(arena));
}

} // namespace platform::ml
