#include "platform/ml/kernels/Blas.h"

#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/PanelGemm.h"
#include "platform/ml/kernels/ThreadPool.h"

#include <algorithm>
#include <bit>
#include <cblas.h>
#include <utility>
#include <vector>

namespace platform::ml::kernels {

namespace {

// OpenBLAS runs single-threaded; the pool provides the parallelism.
const bool blasIsSerial = [] {
    openblas_set_num_threads(1);
    return true;
}();

// Below this many multiply-adds a product is not worth splitting.
constexpr size_t kSplitThreshold = size_t{1} << 18;

} // namespace

void gemmSerial(bool transposeA, bool transposeB, size_t m, size_t n, size_t k, float alpha,
                const float* a, size_t lda, const float* b, size_t ldb, float beta, float* c,
                size_t ldc) {
    (void)blasIsSerial;
    if (m == 0 || n == 0) return;
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans,
                transposeB ? CblasTrans : CblasNoTrans, static_cast<blasint>(m),
                static_cast<blasint>(n), static_cast<blasint>(k), alpha, a,
                static_cast<blasint>(lda), b, static_cast<blasint>(ldb), beta, c,
                static_cast<blasint>(ldc));
}

namespace {

// How the product is cut into tiles of C: `rows` blocks of A's rows times
// `columns` blocks of B's columns.
struct Grid {
    size_t rows = 1;
    size_t columns = 1;
};

// Every call packs its blocks of A and B afresh, so the grid that packs the
// least per tile wins: rows/r + columns/c smallest over r·c = tiles. Blocks
// narrower than a few vector widths are avoided.
Grid chooseGrid(size_t m, size_t n, size_t tiles) {
    Grid best;
    double bestCost = -1;
    for (size_t r = 1; r <= tiles; ++r) {
        if (tiles % r != 0) continue;
        const size_t c = tiles / r;
        if (r > 1 && m / r < 16) continue;
        if (c > 1 && n / c < 32) continue;
        const double cost = static_cast<double>(m) / static_cast<double>(r) +
                            static_cast<double>(n) / static_cast<double>(c);
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            best = {r, c};
        }
    }
    return best;
}

// The tiles of C take a shape that follows from the product's size alone,
// never from the thread count: the matrix library's result for an element
// may depend on the block it is computed in (which kernel takes the block's
// edges, how it orders a sum), so a grid that followed the threads would
// make results differ in their last bits from one machine to the next. The
// threads only decide who computes which tile. A power of two of tiles
// shares out evenly over 2, 4 and 8 threads; each holds at least
// kSplitThreshold multiply-adds, and at most kMostTiles keep the blocks of A
// and B that every tile packs afresh few.
constexpr size_t kMostTiles = 64;

size_t tileCount(size_t m, size_t n, size_t k) {
    const size_t work = m * n * k / kSplitThreshold;
    return std::bit_floor(std::clamp<size_t>(work, 1, kMostTiles));
}

// [begin, end) of block `index` of `blocks` over `count`, block edges on
// multiples of `unit` (whole cache lines of C).
std::pair<size_t, size_t> blockRange(size_t count, size_t blocks, size_t index, size_t unit) {
    const size_t units = (count + unit - 1) / unit;
    const size_t begin = std::min(count, units * index / blocks * unit);
    const size_t end = std::min(count, units * (index + 1) / blocks * unit);
    return {begin, end};
}

// Runs tile(rowBegin, rowEnd, columnBegin, columnEnd) over a grid of C[m×n]
// whose tiles are the same on any number of threads.
template <typename Tile> void forEachTile(size_t m, size_t n, size_t k, Tile tile) {
    const size_t tiles = tileCount(m, n, k);
    if (tiles == 1) return tile(0, m, 0, n);
    const Grid grid = chooseGrid(m, n, tiles);
    const size_t count = grid.rows * grid.columns;
    ThreadPool::shared().parallelChunks(count, count, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            // Neighbouring tiles share a block of A's rows.
            auto [rowBegin, rowEnd] = blockRange(m, grid.rows, t / grid.columns, 1);
            auto [columnBegin, columnEnd] = blockRange(n, grid.columns, t % grid.columns, 16);
            if (rowBegin < rowEnd && columnBegin < columnEnd)
                tile(rowBegin, rowEnd, columnBegin, columnEnd);
        }
    });
}

// Runs tile(0, m, columnBegin, columnEnd) over tiles of C that take every
// row and a share of the columns, edges on multiples of `unit`: the panel
// kernel then packs each column of B once for the whole product. With fewer
// units of columns than tiles the rows are split too (forEachTile). The
// panel kernel sums every element of C over all of k in the same order in
// any tile, so here the thread count may set the tiles' width.
template <typename Tile>
void forEachColumnTile(size_t m, size_t n, size_t k, size_t unit, Tile tile) {
    ThreadPool& pool = ThreadPool::shared();
    const size_t threads = static_cast<size_t>(pool.threadCount());
    if (threads <= 1 || m * n * k < kSplitThreshold) return tile(0, m, 0, n);
    // Two tiles a thread let threads that start late (or run slower on a
    // busy machine) be covered by the others.
    const size_t tiles = threads * 2;
    if ((n + unit - 1) / unit < tiles) return forEachTile(m, n, k, tile);
    pool.parallelChunks(tiles, tiles, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            auto [columnBegin, columnEnd] = blockRange(n, tiles, t, unit);
            if (columnBegin < columnEnd) tile(0, m, columnBegin, columnEnd);
        }
    });
}

} // namespace

void gemm(bool transposeA, bool transposeB, size_t m, size_t n, size_t k, float alpha,
          const float* a, size_t lda, const float* b, size_t ldb, float beta, float* c,
          size_t ldc) {
    if (m == 0 || n == 0) return;
    forEachTile(m, n, k, [&](size_t r0, size_t r1, size_t c0, size_t c1) {
        const float* aBlock = transposeA ? a + r0 : a + r0 * lda;
        const float* bBlock = transposeB ? b + c0 * ldb : b + c0;
        gemmSerial(transposeA, transposeB, r1 - r0, c1 - c0, k, alpha, aBlock, lda, bBlock, ldb,
                   beta, c + r0 * ldc + c0, ldc);
    });
}

namespace {

// The panel kernel over tiles that take every row of A and a share of B's
// rows (the columns of C), B being `Element` rows.
template <typename Element>
void panelWeights(size_t m, size_t n, size_t k, const float* a, size_t lda, const Element* b,
                  size_t ldb, PanelLayout layout, bool accumulate, float* c, size_t ldc,
                  const float* bias, bool gelu) {
    forEachColumnTile(m, n, k, panelWidth(), [&](size_t r0, size_t r1, size_t c0, size_t c1) {
        gemmPanels(r1 - r0, c1 - c0, k, 1.0f, a + r0 * lda, lda, {b + c0 * ldb, ldb, layout},
                   accumulate, c + r0 * ldc + c0, ldc, bias ? bias + c0 : nullptr, gelu);
    });
}

} // namespace

void gemmWeights(size_t m, size_t n, size_t k, const float* a, size_t lda, const float* b,
                 size_t ldb, float beta, float* c, size_t ldc, const float* bias, bool gelu) {
    if (m == 0 || n == 0) return;
    if (canGemmPanels() && (beta == 0.0f || beta == 1.0f)) {
        return panelWeights(m, n, k, a, lda, b, ldb, PanelLayout::floatRows, beta != 0.0f, c, ldc,
                            bias, gelu);
    }
    forEachTile(m, n, k, [&](size_t r0, size_t r1, size_t c0, size_t c1) {
        gemmSerial(false, true, r1 - r0, c1 - c0, k, 1.0f, a + r0 * lda, lda, b + c0 * ldb, ldb,
                   beta, c + r0 * ldc + c0, ldc);
        addBiasGeluRows(r1 - r0, c1 - c0, c + r0 * ldc + c0, ldc, bias ? bias + c0 : nullptr, gelu);
    });
}

void gemmWeights(size_t m, size_t n, size_t k, const float* a, size_t lda, const uint16_t* b,
                 size_t ldb, float beta, float* c, size_t ldc, const float* bias, bool gelu) {
    if (m == 0 || n == 0) return;
    if (canGemmPanels() && (beta == 0.0f || beta == 1.0f)) {
        return panelWeights(m, n, k, a, lda, b, ldb, PanelLayout::halfRows, beta != 0.0f, c, ldc,
                            bias, gelu);
    }
    forEachTile(m, n, k, [&](size_t r0, size_t r1, size_t c0, size_t c1) {
        const size_t columns = c1 - c0;
        // The tile's rows of B, widened into memory the thread keeps.
        thread_local std::vector<float> wide;
        if (wide.size() < columns * k) wide.resize(columns * k);
        for (size_t j = 0; j < columns; ++j)
            halfToFloat(b + (c0 + j) * ldb, wide.data() + j * k, k);
        gemmSerial(false, true, r1 - r0, columns, k, 1.0f, a + r0 * lda, lda, wide.data(), k, beta,
                   c + r0 * ldc + c0, ldc);
        addBiasGeluRows(r1 - r0, columns, c + r0 * ldc + c0, ldc, bias ? bias + c0 : nullptr, gelu);
    });
}

size_t packedColumnsFloats(size_t n, size_t k) {
    return canGemmPanels() ? panelFloats(n, k) : n * k;
}

void packByColumns(size_t n, size_t k, const float* b, size_t ldb, float* packed) {
    if (!canGemmPanels()) {
        ThreadPool::shared().parallelFor(k, 16, [&](size_t begin, size_t end) {
            for (size_t p = begin; p < end; ++p)
                std::copy_n(b + p * ldb, n, packed + p * n);
        });
        return;
    }
    // Panel q of B's columns starts q · panelWidth() · k floats in, so a run
    // of whole panels packs on its own.
    const size_t unit = panelWidth();
    const size_t panels = (n + unit - 1) / unit;
    ThreadPool::shared().parallelFor(panels, 1, [&](size_t begin, size_t end) {
        const size_t c0 = begin * unit, c1 = std::min(n, end * unit);
        packPanels(c1 - c0, k, {b + c0, ldb, PanelLayout::floatColumns}, packed + c0 * k);
    });
}

void gemmByColumns(size_t m, size_t n, size_t k, const float* a, size_t lda, const float* packed,
                   float* c, size_t ldc) {
    if (m == 0 || n == 0) return;
    if (!canGemmPanels()) return gemm(false, false, m, n, k, 1.0f, a, lda, packed, n, 0.0f, c, ldc);
    // Tiles of every row and whole panels of columns (where the packed
    // panels split), two a thread as in forEachColumnTile; the panel kernel
    // sums each element in the same order in any tile.
    const size_t unit = panelWidth(), block = panelBlockColumns();
    auto tile = [&](size_t c0, size_t c1) {
        for (size_t j0 = c0; j0 < c1; j0 += block) {
            gemmPacked(m, std::min(block, c1 - j0), k, 1.0f, a, lda, packed + j0 * k, false, c + j0,
                       ldc);
        }
    };
    ThreadPool& pool = ThreadPool::shared();
    const size_t threads = static_cast<size_t>(pool.threadCount());
    const size_t tiles = std::min((n + unit - 1) / unit, threads * 2);
    if (threads <= 1 || tiles <= 1 || m * n * k < kSplitThreshold) return tile(0, n);
    pool.parallelChunks(tiles, tiles, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            auto [c0, c1] = blockRange(n, tiles, t, unit);
            if (c0 < c1) tile(c0, c1);
        }
    });
}

void gemv(size_t m, size_t n, float alpha, const float* a, size_t lda, const float* x, float beta,
          float* y) {
    if (m == 0) return;
    // The rows go to the matrix library in blocks of a fixed size, one call
    // a block, so that each row is summed by the same kernel, in the same
    // place of its group of rows, on any number of threads.
    constexpr size_t kRowBlock = 256;
    const size_t blocks = m * n < kSplitThreshold ? 1 : (m + kRowBlock - 1) / kRowBlock;
    const size_t rows = blocks == 1 ? m : kRowBlock;
    ThreadPool::shared().parallelFor(blocks, 1, [&](size_t begin, size_t end) {
        for (size_t b = begin; b < end; ++b) {
            const size_t first = b * rows, count = std::min(rows, m - first);
            cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(count),
                        static_cast<blasint>(n), alpha, a + first * lda, static_cast<blasint>(lda),
                        x, 1, beta, y + first, 1);
        }
    });
}

} // namespace platform::ml::kernels
