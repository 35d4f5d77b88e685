#include "platform/system/LargeAllocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace platform::system {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mappedSize(std::size_t bytes) {
    // Whole huge pages: a partial one at the end would be mapped with small pages.
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) {
        // malloc's blocks are aligned for any fundamental type (16 bytes here).
        if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
        throw std::bad_alloc();
    }
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage) throw std::bad_alloc();
    const std::size_t size = mappedSize(bytes);
    // Map one huge page more than needed and trim, so that the block starts
    // on a huge-page boundary.
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, size, MADV_HUGEPAGE); // advice only: without huge pages nothing changes
#endif
    return block;
}

void* allocateLargeZeroed(std::size_t bytes) {
    if (bytes >= kLargeBlockBytes) return allocateLarge(bytes);
    if (void* block = std::calloc(bytes == 0 ? 1 : bytes, 1)) return block;
    throw std::bad_alloc();
}

void releaseLarge(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargeBlockBytes)
        std::free(block);
    else
        ::munmap(block, mappedSize(bytes));
}

std::size_t largeBlockCapacity(std::size_t bytes) noexcept {
    return bytes < kLargeBlockBytes ? bytes : mappedSize(bytes);
}

double largePageShare(const void* begin, std::size_t bytes) {
    if (bytes == 0) return 0;
    std::FILE* maps = std::fopen("/proc/self/smaps", "re");
    if (!maps) return 0;
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t last = first + bytes;
    char line[512];
    // The part of the current mapping inside the range: its counts are for
    // the whole mapping, so one that reaches outside counts in proportion.
    double overlap = 0;
    double large = 0;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
            const std::uintptr_t lo = std::max<std::uintptr_t>(from, first);
            const std::uintptr_t hi = std::min<std::uintptr_t>(to, last);
            overlap = hi > lo ? static_cast<double>(hi - lo) / static_cast<double>(to - from) : 0;
        } else if (overlap > 0 && (std::strncmp(line, "AnonHugePages:", 14) == 0 ||
                                   std::strncmp(line, "FilePmdMapped:", 14) == 0)) {
            large += std::atof(line + 14) * 1024.0 * overlap;
        }
    }
    std::fclose(maps);
    return std::min(1.0, large / static_cast<double>(bytes));
}

} // namespace platform::system
