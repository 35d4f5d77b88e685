#include "platform/ml/kernels/PanelGemm.h"

#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorSets.h"
#include "platform/system/LargeAllocator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#ifndef ZV_PANEL_TILE_ROWS
#define ZV_PANEL_TILE_ROWS 12
#define ZV_PANEL_TILE_VECTORS 2
#define ZV_PANEL_DEPTH 256
#define ZV_PANEL_ROW_TILES 10
#define ZV_PANEL_COLUMN_PANELS 8
#endif

namespace platform::ml::kernels {

namespace {

// The register tile: kTileRows rows of A times kTileVectors vectors of a
// panel, kTileRows · kTileVectors independent sums (24 of the 32 registers,
// the panel's vectors and a broadcast beside them).
constexpr size_t kTileRows = ZV_PANEL_TILE_ROWS;
constexpr size_t kTileVectors = ZV_PANEL_TILE_VECTORS;
constexpr size_t kLanes = 16;
constexpr size_t kPanelWidth = kTileVectors * kLanes;
// Depth of a block of k: a panel's block (kDepth · kPanelWidth floats)
// stays in the level-1 cache while the rows of A pass it.
constexpr size_t kDepth = ZV_PANEL_DEPTH;
// Rows of A per pass over a block of panels: their block of k stays in the
// level-2 cache while it meets every panel.
constexpr size_t kRowBlock = kTileRows * ZV_PANEL_ROW_TILES;
// Columns of B packed at a time (over all of k, so that each block of C's
// rows is finished before the next: read and written once per block of k
// while it is in the level-2 cache, rather than from further out).
constexpr size_t kColumnBlock = kPanelWidth * ZV_PANEL_COLUMN_PANELS;

size_t panelsFor(size_t n) {
    return (n + kPanelWidth - 1) / kPanelWidth;
}

#if defined(__x86_64__)
ZV_TARGET_BEGIN(ZV_AVX512_BW_TARGETS)

// r[j][p] becomes r[p][j], 16 × 16 floats. (The masked forms of the
// shuffles, all lanes kept, avoid the unmasked intrinsics that GCC 12's
// headers build from an undefined register.)
void transpose16(__m512 r[16]) {
    __m512 t[16], u[16];
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_maskz_unpacklo_ps(0xFFFF, r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_maskz_unpackhi_ps(0xFFFF, r[2 * i], r[2 * i + 1]);
    }
#pragma GCC unroll 4
    for (size_t i = 0; i < 4; ++i) {
        u[4 * i] = _mm512_maskz_shuffle_ps(0xFFFF, t[4 * i], t[4 * i + 2], 0x44);
        u[4 * i + 1] = _mm512_maskz_shuffle_ps(0xFFFF, t[4 * i], t[4 * i + 2], 0xEE);
        u[4 * i + 2] = _mm512_maskz_shuffle_ps(0xFFFF, t[4 * i + 1], t[4 * i + 3], 0x44);
        u[4 * i + 3] = _mm512_maskz_shuffle_ps(0xFFFF, t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
#pragma GCC unroll 2
    for (size_t i = 0; i < 2; ++i) {
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j) {
            t[8 * i + j] = _mm512_maskz_shuffle_f32x4(0xFFFF, u[8 * i + j], u[8 * i + 4 + j], 0x88);
            t[8 * i + 4 + j] =
                _mm512_maskz_shuffle_f32x4(0xFFFF, u[8 * i + j], u[8 * i + 4 + j], 0xDD);
        }
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) {
        r[j] = _mm512_maskz_shuffle_f32x4(0xFFFF, t[j], t[8 + j], 0x88);
        r[8 + j] = _mm512_maskz_shuffle_f32x4(0xFFFF, t[j], t[8 + j], 0xDD);
    }
}

// Columns [j0, j0 + columns) of B stored as rows (B[p][j] at data[j·ld + p]),
// B's rows [p0, p0 + depth), into one panel: sixteen stored rows at a time
// are read sixteen elements deep and turned over in registers. Rows past
// the last column give zeros; nothing past the stored rows' ends is read.
template <bool Half>
void packRows(const void* data, size_t ld, size_t p0, size_t depth, size_t j0, size_t columns,
              float* panel) {
    for (size_t group = 0; group < kPanelWidth; group += kLanes) {
        for (size_t p = 0; p < depth; p += kLanes) {
            const size_t deep = std::min(kLanes, depth - p);
            const auto mask = static_cast<__mmask16>((1u << deep) - 1);
            __m512 r[16];
#pragma GCC unroll 16
            for (size_t j = 0; j < kLanes; ++j) {
                const size_t column = group + j;
                if (column >= columns) {
                    r[j] = _mm512_setzero_ps();
                } else if constexpr (Half) {
                    const auto* row = static_cast<const uint16_t*>(data) + (j0 + column) * ld;
                    r[j] =
                        _mm512_maskz_cvtph_ps(0xFFFF, _mm256_maskz_loadu_epi16(mask, row + p0 + p));
                } else {
                    const auto* row = static_cast<const float*>(data) + (j0 + column) * ld;
                    r[j] = _mm512_maskz_loadu_ps(mask, row + p0 + p);
                }
            }
            transpose16(r);
            for (size_t q = 0; q < deep; ++q)
                _mm512_storeu_ps(panel + (p + q) * kPanelWidth + group, r[q]);
        }
    }
}

ZV_TARGET_END
#endif

// Copies columns [j0, j0 + columns) of B's rows [p0, p0 + depth) into one
// panel, depth rows of kPanelWidth floats, zeros past the last column.
void packPanel(PanelSource b, size_t p0, size_t depth, size_t j0, size_t columns, float* panel) {
    switch (b.layout) {
    case PanelLayout::floatColumns: {
        const auto* data = static_cast<const float*>(b.data);
        for (size_t p = 0; p < depth; ++p) {
            const float* row = data + (p0 + p) * b.ld + j0;
            float* out = panel + p * kPanelWidth;
            std::copy_n(row, columns, out);
            std::fill(out + columns, out + kPanelWidth, 0.0f);
        }
        return;
    }
#if defined(__x86_64__)
    case PanelLayout::floatRows:
        return packRows<false>(b.data, b.ld, p0, depth, j0, columns, panel);
    case PanelLayout::halfRows:
        return packRows<true>(b.data, b.ld, p0, depth, j0, columns, panel);
#else
    default:
        return;
#endif
    }
}

// Packs B's rows [p0, p0 + depth), columns [j0, j0 + n) as consecutive
// panels `stride` floats apart.
void packBlock(PanelSource b, size_t p0, size_t depth, size_t j0, size_t n, float* panels,
               size_t stride) {
    for (size_t j = 0; j < n; j += kPanelWidth)
        packPanel(b, p0, depth, j0 + j, std::min(kPanelWidth, n - j),
                  panels + j / kPanelWidth * stride);
}

// Packs columns [j0, j0 + n) of B over all of k, as packPanels lays them out.
void packColumns(PanelSource b, size_t j0, size_t n, size_t k, float* panels) {
    for (size_t p = 0; p < k; p += kDepth) {
        const size_t depth = std::min(kDepth, k - p);
        packBlock(b, p, depth, j0, n, panels + p * kPanelWidth, k * kPanelWidth);
    }
}

#if defined(__x86_64__)
ZV_TARGET_BEGIN(ZV_AVX512_TARGETS)

namespace avx512 {
#include "platform/ml/kernels/ActivationLanes.inc"
} // namespace avx512

// What the last block of k does to a tile before it is stored: + bias[j]
// on every row, then GELU, in the order a separate pass over C would.
struct Finish {
    const float* bias = nullptr; // at the tile's first column
    bool gelu = false;
};

// C[R × columns] = alpha · A[R rows] · panel over `depth` (+ C when `add`),
// then `finish`. The panel's zeros past the last column make the sums there
// zero; only `columns` are stored.
template <size_t R>
void tile(size_t depth, const float* a, size_t lda, const float* panel, float alpha, bool add,
          float* c, size_t ldc, size_t columns, Finish finish) {
    __m512 sums[R][kTileVectors];
#pragma GCC unroll 16
    for (size_t i = 0; i < R; ++i) {
#pragma GCC unroll 4
        for (size_t v = 0; v < kTileVectors; ++v)
            sums[i][v] = _mm512_setzero_ps();
    }
    for (size_t p = 0; p < depth; ++p) {
        __m512 b[kTileVectors];
#pragma GCC unroll 4
        for (size_t v = 0; v < kTileVectors; ++v)
            b[v] = _mm512_loadu_ps(panel + p * kPanelWidth + v * kLanes);
#pragma GCC unroll 16
        for (size_t i = 0; i < R; ++i) {
            const __m512 x = _mm512_set1_ps(a[i * lda + p]);
#pragma GCC unroll 4
            for (size_t v = 0; v < kTileVectors; ++v)
                sums[i][v] = _mm512_fmadd_ps(x, b[v], sums[i][v]);
        }
    }
    __mmask16 masks[kTileVectors];
#pragma GCC unroll 4
    for (size_t v = 0; v < kTileVectors; ++v) {
        const size_t first = v * kLanes;
        const size_t lanes = columns > first ? std::min(kLanes, columns - first) : 0;
        masks[v] = static_cast<__mmask16>((1u << lanes) - 1);
    }
    const __m512 scale = _mm512_set1_ps(alpha);
#pragma GCC unroll 16
    for (size_t i = 0; i < R; ++i) {
#pragma GCC unroll 4
        for (size_t v = 0; v < kTileVectors; ++v) {
            float* out = c + i * ldc + v * kLanes;
            __m512 value = _mm512_mul_ps(sums[i][v], scale);
            if (add) value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(masks[v], out));
            if (finish.bias)
                value =
                    _mm512_add_ps(value, _mm512_maskz_loadu_ps(masks[v], finish.bias + v * kLanes));
            if (finish.gelu) value = avx512::geluLanes<Avx512>(value);
            _mm512_mask_storeu_ps(out, masks[v], value);
        }
    }
}

ZV_TARGET_END

using TileFunction = void (*)(size_t, const float*, size_t, const float*, float, bool, float*,
                              size_t, size_t, Finish);

template <size_t... R>
constexpr std::array<TileFunction, sizeof...(R)> tiles(std::index_sequence<R...>) {
    return {tile<R + 1>...};
}
// Tiles of every height up to kTileRows, for the last rows of A.
constexpr auto kTiles = tiles(std::make_index_sequence<kTileRows>());
#endif

// C's rows [0, m), columns [0, n) (+)= alpha · A · panels over one block of
// k (`depth`, A's columns from a), each panel `stride` floats after the one
// before. `add` when C holds a sum to add to. The last block of k adds the
// bias (bias[n], or none) and applies GELU when `gelu`.
void blockProduct(size_t m, size_t n, size_t depth, float alpha, const float* a, size_t lda,
                  const float* panels, size_t stride, bool add, float* c, size_t ldc,
                  const float* bias = nullptr, bool gelu = false) {
#if defined(__x86_64__)
    for (size_t i0 = 0; i0 < m; i0 += kRowBlock) {
        const size_t i1 = std::min(m, i0 + kRowBlock);
        for (size_t j = 0; j < n; j += kPanelWidth) {
            const float* panel = panels + j / kPanelWidth * stride;
            const size_t columns = std::min(kPanelWidth, n - j);
            for (size_t i = i0; i < i1; i += kTileRows) {
                const size_t rows = std::min(kTileRows, i1 - i);
                kTiles[rows - 1](depth, a + i * lda, lda, panel, alpha, add, c + i * ldc + j, ldc,
                                 columns, {bias ? bias + j : nullptr, gelu});
            }
        }
    }
#else
    (void)m, (void)n, (void)depth, (void)alpha, (void)a, (void)lda, (void)panels, (void)stride,
        (void)add, (void)c, (void)ldc, (void)bias, (void)gelu;
#endif
}

// Memory for the panels of the products running now. A product takes a
// buffer while it packs and gives it back when done, so the next product
// (on any thread) finds it ready; releasePanelMemory() hands the buffers
// nobody holds back to the system.
class PanelMemory {
public:
    class Buffer {
    public:
        Buffer() = default;
        explicit Buffer(size_t floats)
            : bytes_(floats * sizeof(float) + kAlign),
              block_(bytes_ >= kMapped ? platform::system::allocateLarge(bytes_)
                                       : std::malloc(bytes_)) {
            if (!block_) throw std::bad_alloc();
        }
        ~Buffer() {
            if (bytes_ >= kMapped)
                platform::system::releaseLarge(block_, bytes_);
            else
                std::free(block_);
        }
        Buffer(Buffer&& other) noexcept
            : bytes_(std::exchange(other.bytes_, 0)), block_(std::exchange(other.block_, nullptr)) {
        }
        Buffer& operator=(Buffer&& other) noexcept {
            std::swap(bytes_, other.bytes_);
            std::swap(block_, other.block_);
            return *this;
        }
        size_t floats() const { return bytes_ < kAlign ? 0 : (bytes_ - kAlign) / sizeof(float); }
        // Aligned for whole-vector loads.
        float* data() const {
            const auto address = reinterpret_cast<uintptr_t>(block_);
            return reinterpret_cast<float*>((address + kAlign - 1) / kAlign * kAlign);
        }

    private:
        static constexpr size_t kAlign = 64;
        // Buffers of half a large page or more are mapped on their own, in
        // large pages: released, their memory goes back to the system (the
        // heap would keep a worker's freed block in that thread's arena),
        // and they fill at one page fault per 2 MiB. Smaller ones would
        // waste most of a large page, and cost little kept in the heap.
        static constexpr size_t kMapped = size_t{1} << 20;
        size_t bytes_ = 0;
        void* block_ = nullptr;
    };

    static PanelMemory& shared() {
        static auto* memory = new PanelMemory; // never destroyed: threads may pack at exit
        return *memory;
    }

    Buffer take(size_t floats) {
        Buffer buffer;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                buffer = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (buffer.floats() < floats) buffer = Buffer(floats);
        return buffer;
    }
    void give(Buffer buffer) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(buffer));
    }
    void release() {
        std::vector<Buffer> idle;
        std::lock_guard lock(mutex_);
        idle.swap(idle_); // freed on leaving
    }

private:
    std::mutex mutex_;
    std::vector<Buffer> idle_;
};

} // namespace

bool canGemmPanels() {
#if defined(__x86_64__)
    static const bool supported =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return supported && vectorLevel() == VectorLevel::avx512;
#else
    return false;
#endif
}

size_t panelTileRows() {
    return kTileRows;
}

size_t panelWidth() {
    return kPanelWidth;
}

size_t panelBlockColumns() {
    return kColumnBlock;
}

size_t panelFloats(size_t n, size_t k) {
    return panelsFor(n) * kPanelWidth * k;
}

void packPanels(size_t n, size_t k, PanelSource b, float* panels) {
    packColumns(b, 0, n, k, panels);
}

void gemmPacked(size_t m, size_t n, size_t k, float alpha, const float* a, size_t lda,
                const float* panels, bool accumulate, float* c, size_t ldc, const float* bias,
                bool gelu) {
    if (m == 0 || n == 0) return;
    for (size_t i0 = 0; i0 < m; i0 += kRowBlock) {
        const size_t rows = std::min(kRowBlock, m - i0);
        for (size_t p = 0; p < k; p += kDepth) {
            const bool last = p + kDepth >= k;
            blockProduct(rows, n, std::min(kDepth, k - p), alpha, a + i0 * lda + p, lda,
                         panels + p * kPanelWidth, k * kPanelWidth, accumulate || p > 0,
                         c + i0 * ldc, ldc, last ? bias : nullptr, last && gelu);
        }
        if (k == 0) {
            if (!accumulate) {
                for (size_t i = 0; i < rows; ++i)
                    std::fill_n(c + (i0 + i) * ldc, n, 0.0f);
            }
            addBiasGeluRows(rows, n, c + i0 * ldc, ldc, bias, gelu);
        }
    }
}

void gemmPanels(size_t m, size_t n, size_t k, float alpha, const float* a, size_t lda,
                PanelSource b, bool accumulate, float* c, size_t ldc, const float* bias,
                bool gelu) {
    if (m == 0 || n == 0) return;
    // As many panels as the widest block of columns takes: a product split
    // over several threads gives each fewer columns than a whole block.
    PanelMemory& memory = PanelMemory::shared();
    PanelMemory::Buffer buffer = memory.take(panelFloats(std::min(n, kColumnBlock), k));
    float* panels = buffer.data();
    for (size_t j0 = 0; j0 < n; j0 += kColumnBlock) {
        const size_t columns = std::min(kColumnBlock, n - j0);
        packColumns(b, j0, columns, k, panels);
        gemmPacked(m, columns, k, alpha, a, lda, panels, accumulate, c + j0, ldc,
                   bias ? bias + j0 : nullptr, gelu);
    }
    memory.give(std::move(buffer));
}

void releasePanelMemory() {
    PanelMemory::shared().release();
}

} // namespace platform::ml::kernels
