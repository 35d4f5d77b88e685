#pragma once
// Scratch memory for one prediction, planned by the first run and reused by
// every later one, so that steady-state predictions do not allocate.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::ml {

class ScratchArena {
public:
    /// Buffers taken after a scope began are given back when it ends, so that
    /// a loop over layers runs every layer in the first one's buffers.
    class Scope {
    public:
        explicit Scope(ScratchArena& arena) : arena_(arena), used_(arena.used_) {}
        ~Scope() { arena_.used_ = used_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ScratchArena& arena_;
        size_t used_;
    };

    /// Starts a run: earlier buffers are given back for reuse.
    void reset() { used_ = 0; }
    /// A 64-byte aligned buffer of `count` floats, valid until the next
    /// reset() or the end of the scope it was taken in. Memory taken in one
    /// run is kept; a later run of the same shape reuses it.
    float* floats(size_t count);

private:
    struct FreeMemory {
        size_t bytes; // as allocated
        void operator()(float* memory) const;
    };
    struct Block {
        std::unique_ptr<float, FreeMemory> memory;
        size_t capacity = 0;
    };
    std::vector<Block> blocks_;
    size_t used_ = 0;
};

/// Memory a stage keeps between predictions only so that a later one can
/// reuse it, given back when no prediction is running.
class IdleMemory {
public:
    virtual ~IdleMemory() = default;
    /// Frees what no prediction uses or can ask for any more. Called when
    /// the last prediction of the pool has ended; one may start meanwhile.
    virtual void releaseIdleMemory() = 0;
};

/// Hands out arenas to concurrent predictions; each is returned on release.
class ScratchArenaPool {
public:
    /// The pool the stages of every loaded model draw from, alive while any
    /// of them holds it. A transcription runs its stages one after another,
    /// so the mel spectrogram, the encoder and the decoder take turns with
    /// the same arena: its blocks grow to the largest buffer any stage asks
    /// for at that place, and the memory of the stages is the largest
    /// stage's, not their sum. Predictions that run side by side each lease
    /// an arena of their own, as before.
    static std::shared_ptr<ScratchArenaPool> shared();

    class Lease {
    public:
        Lease(ScratchArenaPool& pool, std::unique_ptr<ScratchArena> arena)
            : pool_(&pool), arena_(std::move(arena)) {
            arena_->reset();
        }
        ~Lease() {
            if (arena_) pool_->release(std::move(arena_));
        }
        Lease(Lease&&) = default;
        ScratchArena& operator*() { return *arena_; }
        ScratchArena* operator->() { return arena_.get(); }

    private:
        ScratchArenaPool* pool_;
        std::unique_ptr<ScratchArena> arena_;
    };

    Lease acquire();

    /// `memory` is asked to give back what it keeps whenever no prediction
    /// of this pool is running, until it is removed (before it is destroyed).
    void addIdleMemory(IdleMemory& memory);
    void removeIdleMemory(IdleMemory& memory);

private:
    void release(std::unique_ptr<ScratchArena> arena);
    std::mutex mutex_;
    std::vector<std::unique_ptr<ScratchArena>> free_;
    size_t leased_ = 0;
    // Held while the idle memory is released, so that a removal waits for it.
    std::mutex idleMutex_;
    std::vector<IdleMemory*> idleMemory_;
};

} // namespace platform::ml
