#pragma once
// Matrix products on row-major float matrices. OpenBLAS computes every
// block single-threaded (but for a layer's weight and a B packed by columns
// on AVX-512, see gemmWeights and gemmByColumns); large products are split
// into a grid of tiles of C over the runtime's own thread pool, so one
// thread budget covers both the matrix library and the runtime's loops, and
// idle threads sleep rather than spin when the machine is busy. The tiles'
// shape never follows the thread count, so results are the same to the bit
// on any number of threads.

#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

/// C[m×n] = alpha · op(A) · op(B) + beta · C, where op transposes when asked.
/// lda, ldb, ldc are the row strides of the matrices as stored.
void gemm(bool transposeA, bool transposeB, size_t m, size_t n, size_t k, float alpha,
          const float* a, size_t lda, const float* b, size_t ldb, float beta, float* c, size_t ldc);

/// The same on the calling thread only (for code that is already parallel).
void gemmSerial(bool transposeA, bool transposeB, size_t m, size_t n, size_t k, float alpha,
                const float* a, size_t lda, const float* b, size_t ldb, float beta, float* c,
                size_t ldc);

/// C[m×n] = f(A[m×k] · Bᵀ + beta · C (+ bias[n] on every row when given)),
/// B being a layer's weight [n×k] (row stride ldb) applied to many rows and
/// f GELU when `gelu`, else the identity. The bias and GELU are applied tile
/// by tile while the tile is in cache. On AVX-512 processors (beta 0 or 1)
/// the panel kernel (kernels/PanelGemm.h) computes it, each thread taking
/// every row of A and a share of B's rows, so that each row of B is packed
/// once.
void gemmWeights(size_t m, size_t n, size_t k, const float* a, size_t lda, const float* b,
                 size_t ldb, float beta, float* c, size_t ldc, const float* bias = nullptr,
                 bool gelu = false);

/// The same with B half floats: on AVX-512 processors (beta 0 or 1) the
/// panel kernel widens each row of B once as it packs it; else each thread
/// widens the rows of B its tile needs for the matrix library, so the
/// widened weight never exists whole.
void gemmWeights(size_t m, size_t n, size_t k, const float* a, size_t lda, const uint16_t* b,
                 size_t ldb, float beta, float* c, size_t ldc, const float* bias = nullptr,
                 bool gelu = false);

/// Floats packByColumns lays B[k×n] out in.
size_t packedColumnsFloats(size_t n, size_t k);

/// B[k×n] (row-major, row stride ldb) laid out for gemmByColumns in `packed`
/// (packedColumnsFloats(n, k) floats), over the thread pool: on AVX-512
/// processors as the panel kernel's panels, elsewhere as B's rows. A B that
/// many products share (the encoder's output that every decoder layer
/// projects) is packed once for all of them.
void packByColumns(size_t n, size_t k, const float* b, size_t ldb, float* packed);

/// C[m×n] = A[m×k] · B, B as packByColumns laid it out. On AVX-512
/// processors the panel kernel computes it, each thread taking every row of
/// A and a share of B's columns; elsewhere it is gemm. Either way each
/// element is summed in an order that does not follow the thread count.
void gemmByColumns(size_t m, size_t n, size_t k, const float* a, size_t lda, const float* packed,
                   float* c, size_t ldc);

/// y[m] = alpha · A[m×n] · x + beta · y (A row-major with row stride lda).
void gemv(size_t m, size_t n, float alpha, const float* a, size_t lda, const float* x, float beta,
          float* y);

} // namespace platform::ml::kernels
