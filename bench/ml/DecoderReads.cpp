/*
 * Implements the plain read loop. The constructor rounds the size to whole 2 MiB pages and takes
 * them from the large-page allocator, opting out of huge pages when asked. It then fills the
 * buffer on the shared pool. A pass sums the buffer in 16-float lines under the pool's guided
 * split and adds each run's total into the atomic checksum. The rates call times passes after one
 * warm-up pass.
 */
#include "DecoderReads.h"

#include "platform/ml/kernels/ThreadPool.h"
#include "platform/system/LargeAllocator.h"

#include <chrono>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace zvbench {

namespace {

// The runs claimed last are as short as the decoder's products make theirs.
constexpr size_t kLastRunBytes = size_t{256} << 10;
constexpr size_t kPageBytes = size_t{2} << 20;

} // namespace

size_t lastLevelCacheBytes() {
    const long bytes = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
    // A negative or zero answer from sysconf is reported as 0.
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

ReadLoop::ReadLoop(size_t bytes, bool hugePages) {
    if (bytes == 0) bytes = std::max(size_t{4} * lastLevelCacheBytes(), size_t{1} << 30);
    // Rounds down to whole 2 MiB pages, at least one: 5 MiB gives 4 MiB, and 1 MiB gives 2 MiB.
    bytes_ = std::max<size_t>(bytes / kPageBytes, 1) * kPageBytes;
    buffer_ = static_cast<float*>(platform::system::allocateLarge(bytes_));
    if (!hugePages) ::madvise(buffer_, bytes_, MADV_NOHUGEPAGE);
    lines_ = bytes_ / (kLineFloats * sizeof(float));
    // The pool's threads fill the buffer: gigabytes take a while on one.
    platform::ml::kernels::ThreadPool::shared().parallelFor(
        lines_, 1 << 12, [&](size_t begin, size_t end) {
            // Indices run over whole 16-float lines, and the stored values repeat every 1024
            // floats.
            for (size_t i = begin * kLineFloats; i < end * kLineFloats; ++i)
                buffer_[i] = static_cast<float>(i & 1023);
        });
}

ReadLoop::~ReadLoop() {
    platform::system::releaseLarge(buffer_, bytes_);
}

void ReadLoop::pass() {
    platform::ml::kernels::ThreadPool::shared().parallelGuided(
        lines_, kLastRunBytes / (kLineFloats * sizeof(float)), [&](size_t begin, size_t end) {
            const float* p = buffer_ + begin * kLineFloats;
            // Sixteen separate sums, one per float of a line, are added together only once the run
            // ends.
            float lanes[kLineFloats] = {};
            for (size_t i = 0; i < (end - begin) * kLineFloats; i += kLineFloats) {
                for (size_t j = 0; j < kLineFloats; ++j)
                    lanes[j] += p[i + j];
            }
            float sum = 0;
            for (float lane : lanes)
                sum += lane;
            checksum_.fetch_add(sum, std::memory_order_relaxed);
        });
}

std::vector<double> ReadLoop::rates(int passes) {
    pass();
    std::vector<double> rates;
    for (int i = 0; i < passes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rates.push_back(static_cast<double>(bytesRead()) / took.count());
    }
    return rates;
}

} // namespace zvbench
