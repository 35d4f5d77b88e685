#include "platform/ml/kernels/HalfGemv.h"

#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/kernels/VectorOps.h"

#include <algorithm>

namespace platform::ml::kernels {

namespace {

// Rows are handed out in blocks of this many: a block's results fill whole
// cache lines of y, so two threads never write the same line.
constexpr size_t kBlockRows = 16;
// A run of rows a thread claims should take well over the cost of handing
// it out; the runs claimed last are at most kLastRunBytes, so that threads
// that finish them wait little for the others.
constexpr size_t kSmallestRunBytes = size_t{32} << 10;
constexpr size_t kLastRunBytes = size_t{256} << 10;

// Rows [first, first + count) of one product, count at most kBlockRows.
// Each row is one dot product read front to back: a single stream that the
// hardware prefetcher follows (rows taken together as interleaved streams
// read markedly slower).
void runBlock(DotHalfFunction dot, const HalfProduct& p, size_t first, size_t count) {
    float values[kBlockRows];
    for (size_t i = 0; i < count; ++i) {
        float v = dot(p.x, p.weights + (first + i) * p.stride, p.columns);
        if (p.accumulate) v = p.y[first + i] + v;
        if (p.bias) v += p.bias[first + i];
        values[i] = v;
    }
    if (p.gelu) gelu(values, count);
    if (p.halfY) {
        floatToHalf(values, p.halfY + first, count);
    } else {
        std::copy_n(values, count, p.y + first);
    }
}

size_t blocksOf(const HalfProduct& p) {
    return (p.rows + kBlockRows - 1) / kBlockRows;
}

// Runs the flat block range [begin, end) across the products.
void runBlocks(DotHalfFunction dot, std::span<const HalfProduct> products, size_t begin,
               size_t end) {
    size_t base = 0;
    for (const HalfProduct& p : products) {
        const size_t blocks = blocksOf(p);
        const size_t from = std::max(begin, base), to = std::min(end, base + blocks);
        for (size_t b = from; b < to; ++b) {
            const size_t first = (b - base) * kBlockRows;
            runBlock(dot, p, first, std::min(kBlockRows, p.rows - first));
        }
        base += blocks;
        if (base >= end) break;
    }
}

} // namespace

void gemvHalf(std::span<const HalfProduct> products) {
    gemvHalf(products, dotHalfKernel());
}

void gemvHalf(std::span<const HalfProduct> products, DotHalfFunction dot) {
    size_t blocks = 0, bytes = 0;
    for (const HalfProduct& p : products) {
        blocks += blocksOf(p);
        bytes += p.rows * p.columns * sizeof(uint16_t);
    }
    if (blocks == 0) return;
    ThreadPool& pool = ThreadPool::shared();
    if (bytes < 2 * kSmallestRunBytes) return runBlocks(dot, products, 0, blocks);
    // Runs claimed in turn, long ones first: each is one stream of rows read
    // front to back, and the short last ones let the threads finish together.
    // A small product still gives every thread a few runs.
    const size_t threads = static_cast<size_t>(pool.threadCount());
    const size_t lastBytes = std::clamp(bytes / (4 * threads), kSmallestRunBytes, kLastRunBytes);
    const size_t lastBlocks = std::max<size_t>(1, lastBytes * blocks / bytes);
    pool.parallelGuided(blocks, lastBlocks,
                        [&](size_t begin, size_t end) { runBlocks(dot, products, begin, end); });
}

void gemvHalfSerial(std::span<const HalfProduct> products) {
    size_t blocks = 0;
    for (const HalfProduct& p : products)
        blocks += blocksOf(p);
    runBlocks(dotHalfKernel(), products, 0, blocks);
}

void gemvHalf(size_t m, size_t n, const uint16_t* a, size_t lda, const float* x, float* y,
              bool accumulate) {
    HalfProduct product;
    product.weights = a;
    product.rows = m;
    product.columns = n;
    product.stride = lda;
    product.x = x;
    product.y = y;
    product.accumulate = accumulate;
    gemvHalf(std::span<const HalfProduct>(&product, 1));
}

} // namespace platform::ml::kernels
