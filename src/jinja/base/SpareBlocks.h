#pragma once
// Small blocks kept for reuse by the thread that freed them. Every render
// makes and drops scopes, their variable lists and a few strings of the
// same handful of sizes; taking a block back from a per-thread list costs a
// fraction of the general allocator's path. Blocks are grouped in classes of
// 16 bytes up to 512 bytes; a class keeps a few blocks, and the rest, larger
// blocks and those freed while the thread ends go back to operator delete.

#include <cstddef>
#include <new>

namespace jinja::spare {

// A block of at least `bytes` bytes (not 0), aligned as operator new aligns.
void* take(std::size_t bytes);
// Frees a block that take() gave for the same `bytes`.
void give(void* block, std::size_t bytes) noexcept;

// An allocator over take() and give(), for containers and shared storage.
template <class T> struct Allocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    Allocator() noexcept = default;
    template <class U> Allocator(const Allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(take(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { give(block, n * sizeof(T)); }

    template <class U> friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
        return true;
    }
};

} // namespace jinja::spare
