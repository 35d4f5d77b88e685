#pragma once
// The product kernel of the encoder, for processors with AVX-512:
// C[m×n] = alpha · A[m×k] · B (+ C), single-precision arithmetic, B given as
// half-float weight rows, float rows or float columns. B is copied block by
// block into panels of single precision, kPanelWidth columns side by side
// for every k, once per block, so that every later pass reads it as whole
// vectors; A is read where it lies. Each step of the inner loop broadcasts
// one element of each of a few rows of A and multiplies it into the panel's
// vectors: an outer product that keeps a tile of C in registers, with as
// many independent sums as the processor's multiply-add units can overlap.
// Blocks of k are sized so that a panel stays in the level-1 cache while
// every row of A passes it; a block of C's rows takes every block of k in
// turn, so that it stays in the level-2 cache between them.

#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

/// How B is stored.
enum class PanelLayout {
    halfRows,    ///< half floats, B[p][j] at data[j·ld + p] (a layer's weight [n × k])
    floatRows,   ///< floats, B[p][j] at data[j·ld + p] (attention's keys)
    floatColumns ///< floats, B[p][j] at data[p·ld + j] (attention's values)
};

struct PanelSource {
    const void* data = nullptr;
    size_t ld = 0; // elements between consecutive rows as stored
    PanelLayout layout = PanelLayout::floatRows;
};

/// Whether the panel kernel may run here (AVX-512 with byte and word masks,
/// at that vector level).
bool canGemmPanels();

/// Rows of A each step of the kernel works on: blocks of rows that are a
/// multiple of it leave no short step behind.
size_t panelTileRows();

/// Columns of B in one panel: splits of C's columns on multiples of it
/// leave no partly filled panel but the last.
size_t panelWidth();

/// Columns of B gemmPanels packs and multiplies at a time: a caller that
/// runs gemmPacked over B packed whole goes through it in blocks this wide,
/// so that a block of C's rows stays in the level-2 cache the same way.
size_t panelBlockColumns();

/// Floats gemmPanels needs for packing B of k rows and n columns at most:
/// a caller that reuses B's panels packs them once into this much memory.
size_t panelFloats(size_t n, size_t k);

/// B of k × n copied into panels (`panels` holds panelFloats(n, k) floats).
void packPanels(size_t n, size_t k, PanelSource b, float* panels);

/// C[m×n] = alpha · A · B (+ C when `accumulate`), then + bias[n] on every
/// row and GELU when asked, on the calling thread only. B comes as packed
/// by packPanels for the same n and k. lda and ldc are row strides.
void gemmPacked(size_t m, size_t n, size_t k, float alpha, const float* a, size_t lda,
                const float* panels, bool accumulate, float* c, size_t ldc,
                const float* bias = nullptr, bool gelu = false);

/// The same with B packed here, a block of columns over all of k at a time,
/// into memory that the products running at once take turns with.
void gemmPanels(size_t m, size_t n, size_t k, float alpha, const float* a, size_t lda,
                PanelSource b, bool accumulate, float* c, size_t ldc, const float* bias = nullptr,
                bool gelu = false);

/// Hands the memory gemmPanels keeps for its panels back to the system, but
/// for what products running now hold. The runtime calls it whenever no
/// prediction is running, so that the encoder's panels (megabytes a thread
/// for its deepest products) are not kept through the decoding that
/// follows.
void releasePanelMemory();

} // namespace platform::ml::kernels
