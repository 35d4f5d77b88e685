/*
 * Computes C = A · Bᵀ, or adds it to C, with A in float rows and B in half-float rows, on
 * processors with AVX-512 BW and VL at the avx512 level. gemmHalfRows walks C in panels of up to
 * 96 rows of B. Within each panel it takes blocks of up to 6 rows of A by 4 rows of B, each run by
 * a block function specialised to that shape. A block keeps one vector of partial sums per
 * element, widens B's halves as it loads them, and folds each vector to a single float at the end.
 * On non-x86-64 builds gemmHalfRows writes nothing.
 */
#include "platform/ml/kernels/HalfGemm.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorSets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::ml::kernels {

namespace {

#if defined(__x86_64__)
constexpr size_t kRows = 6;    // rows of A per block
constexpr size_t kColumns = 4; // rows of B per block
// Rows of B kept hot in the level-2 cache while every row of A passes them.
constexpr size_t kColumnPanel = 96;

// C[R×C] (+)= A[R rows] · B[C rows]ᵀ over k, a vector of lanes of each sum
// at a time, over a vector type V of VectorSets.h.
ZV_TARGET_BEGIN(ZV_AVX512_BW_TARGETS)

template <class V, size_t R, size_t C>
void block(const float* a, size_t lda, const uint16_t* b, size_t ldb, size_t k, bool accumulate,
           float* c, size_t ldc) {
    using F = typename V::Floats;
    // One vector of lane-wise partial sums per element of the R×C block of C.
    F sums[R][C];
#pragma GCC unroll 8
    for (size_t i = 0; i < R; ++i) {
#pragma GCC unroll 8
        for (size_t j = 0; j < C; ++j)
            sums[i][j] = V::zero();
    }
    size_t p = 0;
    for (; p + V::kLanes <= k; p += V::kLanes) {
        F columns[C];
#pragma GCC unroll 8
        for (size_t j = 0; j < C; ++j)
            columns[j] = V::loadHalves(b + j * ldb + p);
#pragma GCC unroll 8
        for (size_t i = 0; i < R; ++i) {
            const F row = V::load(a + i * lda + p);
#pragma GCC unroll 8
            for (size_t j = 0; j < C; ++j)
                sums[i][j] = V::fma(row, columns[j], sums[i][j]);
        }
    }
    // The last k − p elements, fewer than a vector, take one more pass, so k need not be a
    // multiple of kLanes.
    if (p < k) {
        const size_t rest = k - p;
        F columns[C];
#pragma GCC unroll 8
        for (size_t j = 0; j < C; ++j)
            columns[j] = V::loadHalvesFirst(b + j * ldb + p, rest);
#pragma GCC unroll 8
        for (size_t i = 0; i < R; ++i) {
            const F row = V::loadFirst(a + i * lda + p, rest);
#pragma GCC unroll 8
            for (size_t j = 0; j < C; ++j)
                sums[i][j] = V::fma(row, columns[j], sums[i][j]);
        }
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < R; ++i) {
#pragma GCC unroll 8
        for (size_t j = 0; j < C; ++j) {
            const float sum = V::sum(sums[i][j]);
            float& out = c[i * ldc + j];
            // Without accumulate, C is overwritten, so its old contents never matter.
            out = accumulate ? out + sum : sum;
        }
    }
}

ZV_TARGET_END

using BlockFunction = void (*)(const float*, size_t, const uint16_t*, size_t, size_t, bool, float*,
                               size_t);

// Blocks of every shape up to kRows × kColumns, for the edges of C.
template <size_t R, size_t... C>
constexpr std::array<BlockFunction, sizeof...(C)> blockRow(std::index_sequence<C...>) {
    return {block<Avx512, R, C + 1>...};
}
template <size_t... R>
constexpr std::array<std::array<BlockFunction, kColumns>, sizeof...(R)>
blockTable(std::index_sequence<R...>) {
    return {blockRow<R + 1>(std::make_index_sequence<kColumns>())...};
}
// kBlocks[r][c] is the block for r + 1 rows of A by c + 1 rows of B. For example, m = 14 gives row
// blocks of 6, 6 and 2, and the last one uses kBlocks[1][…].
constexpr auto kBlocks = blockTable(std::make_index_sequence<kRows>());

void rowsAvx512(size_t m, size_t n, size_t k, const float* a, size_t lda, const uint16_t* b,
                size_t ldb, bool accumulate, float* c, size_t ldc) {
    // For example, n = 198 gives panels [0, 96), [96, 192) and [192, 198). The last panel runs one
    // block of 4 columns and then one of 2.
    for (size_t j0 = 0; j0 < n; j0 += kColumnPanel) {
        const size_t j1 = std::min(n, j0 + kColumnPanel);
        for (size_t i = 0; i < m; i += kRows) {
            const size_t rows = std::min(kRows, m - i);
            for (size_t j = j0; j < j1; j += kColumns) {
                const size_t columns = std::min(kColumns, j1 - j);
                kBlocks[rows - 1][columns - 1](a + i * lda, lda, b + j * ldb, ldb, k, accumulate,
                                               c + i * ldc + j, ldc);
            }
        }
    }
}
#endif

} // namespace

bool canGemmHalfRows() {
#if defined(__x86_64__)
    // The instruction-set check is cached. vectorLevel() is read on every call, so a later
    // limitVectorLevel() still takes effect.
    static const bool supported =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return supported && vectorLevel() == VectorLevel::avx512;
#else
    return false;
#endif
}

void gemmHalfRows(size_t m, size_t n, size_t k, const float* a, size_t lda, const uint16_t* b,
                  size_t ldb, bool accumulate, float* c, size_t ldc) {
#if defined(__x86_64__)
    // With k = 0 the blocks still run and store sums of zero.
    if (m > 0 && n > 0) rowsAvx512(m, n, k, a, lda, b, ldb, accumulate, c, ldc);
#else
    (void)m, (void)n, (void)k, (void)a, (void)lda, (void)b, (void)ldb, (void)accumulate, (void)c,
        (void)ldc;
#endif
}

} // namespace platform::ml::kernels
