#pragma once
// One small vector type per instruction set, so that each vector kernel is
// written once, as a template over the type, and compiled for every set the
// dispatch on vectorLevel() chooses from: Avx2 (eight floats, with FMA and
// F16C) and Avx512 (sixteen floats). A type offers what the kernels use:
// loads and stores of floats and of half floats (widened exactly, rounded to
// nearest even), fused multiply-adds, arithmetic, and the sum across lanes.
// Each operation is one instruction or a short fixed sequence, inlined.
//
// A function compiles for the instruction sets named where it is declared,
// and every instance of a template for those named where the template is,
// whatever type it is given. So a kernel is declared between
// ZV_TARGET_BEGIN(its set's targets) and ZV_TARGET_END, which compile all
// that is declared between them for those sets; loops that run on two sets
// live in a file of their own that is read once inside each set's region,
// in a namespace of the set's name (VectorOpsLoops.inc). Nothing is included
// inside a region: what the loops use is included before it. Callers must
// have checked vectorLevel().

#if defined(__x86_64__)
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// The instruction sets of each vector type, for ZV_TARGET_BEGIN.
#define ZV_AVX2_TARGETS "avx2,fma,f16c"
#define ZV_AVX512_TARGETS "avx512f"
// AVX-512 with masked loads of 16-bit lanes (canGemmPanels() checks them).
#define ZV_AVX512_BW_TARGETS "avx512f,avx512bw,avx512vl"
// AVX-512 beside AVX2, FMA and F16C, for kernels that use both vector
// types (vectorLevel() reports avx512 only where all of them run).
#define ZV_AVX512_AVX2_TARGETS "avx512f,avx2,fma,f16c"

#define ZV_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define ZV_TARGET_BEGIN(targets)                                                                   \
    ZV_PRAGMA(clang attribute push(__attribute__((target(targets))), apply_to = function))
#define ZV_TARGET_END ZV_PRAGMA(clang attribute pop)
#else
#define ZV_TARGET_BEGIN(targets) ZV_PRAGMA(GCC push_options) ZV_PRAGMA(GCC target(targets))
#define ZV_TARGET_END ZV_PRAGMA(GCC pop_options)
#endif

// The operations of the vector types below, each inlined where it is used.
#define ZV_AVX2 __attribute__((target(ZV_AVX2_TARGETS), always_inline)) static inline
#define ZV_AVX512 __attribute__((target(ZV_AVX512_TARGETS), always_inline)) static inline
#define ZV_AVX512_BW __attribute__((target(ZV_AVX512_BW_TARGETS), always_inline)) static inline

namespace platform::ml::kernels {

struct Avx2 {
    using Floats = __m256;
    using Mask = __m256; // each lane all ones or all zeros
    static constexpr size_t kLanes = 8;

    ZV_AVX2 Floats zero() { return _mm256_setzero_ps(); }
    ZV_AVX2 Floats broadcast(float v) { return _mm256_set1_ps(v); }
    ZV_AVX2 Floats load(const float* p) { return _mm256_loadu_ps(p); }
    ZV_AVX2 Floats loadHalves(const uint16_t* p) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    ZV_AVX2 void store(float* p, Floats v) { _mm256_storeu_ps(p, v); }
    ZV_AVX2 void storeHalves(uint16_t* p, Floats v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }

    ZV_AVX2 Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    ZV_AVX2 Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    ZV_AVX2 Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    ZV_AVX2 Floats div(Floats a, Floats b) { return _mm256_div_ps(a, b); }
    ZV_AVX2 Floats min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
    ZV_AVX2 Floats max(Floats a, Floats b) { return _mm256_max_ps(a, b); }
    /// a · b + c, rounded once.
    ZV_AVX2 Floats fma(Floats a, Floats b, Floats c) { return _mm256_fmadd_ps(a, b, c); }
    /// c − a · b, rounded once.
    ZV_AVX2 Floats fnma(Floats a, Floats b, Floats c) { return _mm256_fnmadd_ps(a, b, c); }
    /// To the nearest whole number, ties to even.
    ZV_AVX2 Floats roundToNearest(Floats v) {
        return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    /// 2^n for whole n in [-126, 127], built from its exponent bits.
    ZV_AVX2 Floats powerOfTwo(Floats n) {
        const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
        return _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23));
    }
    /// v with its sign bit cleared.
    ZV_AVX2 Floats abs(Floats v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
    /// v with the sign bit set where `sign`'s is (v's own kept).
    ZV_AVX2 Floats orSignOf(Floats v, Floats sign) {
        return _mm256_or_ps(v, _mm256_and_ps(sign, _mm256_set1_ps(-0.0f)));
    }
    /// a ≥ b, false where either is NaN.
    ZV_AVX2 Mask atLeast(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    /// a > b, false where either is NaN.
    ZV_AVX2 Mask above(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    /// a = b, false where either is NaN.
    ZV_AVX2 Mask equal(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    /// One bit per lane, lane 0 the lowest: set where `mask` holds.
    ZV_AVX2 unsigned laneBits(Mask mask) { return static_cast<unsigned>(_mm256_movemask_ps(mask)); }
    /// v where `mask` holds, else 0.
    ZV_AVX2 Floats keep(Mask mask, Floats v) { return _mm256_and_ps(v, mask); }

    /// The largest lane: the upper four onto the lower four, then pairs. No
    /// lane may be NaN.
    ZV_AVX2 float maximum(Floats v) {
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        return _mm_cvtss_f32(m);
    }

    // Four doubles: sums of many floats kept in double precision.
    using Doubles = __m256d;
    ZV_AVX2 Doubles zeroDoubles() { return _mm256_setzero_pd(); }
    /// Lanes 0-3 of v, and 4-7, widened to double.
    ZV_AVX2 Doubles widenLower(Floats v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
    ZV_AVX2 Doubles widenUpper(Floats v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
    ZV_AVX2 Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
    /// Σ lanes as (0 + 1) + (2 + 3).
    ZV_AVX2 double sum(Doubles v) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, v);
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }

    /// Σ lanes: the upper four onto the lower four, then (0 + 1) + (2 + 3).
    /// The order of the additions is part of every result that sums lanes.
    ZV_AVX2 float sum(Floats v) {
        __m128 low = _mm256_castps256_ps128(v);
        __m128 high = _mm256_extractf128_ps(v, 1);
        low = _mm_add_ps(low, high);
        __m128 shuffled = _mm_movehdup_ps(low);
        __m128 sums = _mm_add_ps(low, shuffled);
        shuffled = _mm_movehl_ps(shuffled, sums);
        return _mm_cvtss_f32(_mm_add_ss(sums, shuffled));
    }
};

struct Avx512 {
    using Floats = __m512;
    static constexpr size_t kLanes = 16;

    ZV_AVX512 Floats zero() { return _mm512_setzero_ps(); }
    ZV_AVX512 Floats broadcast(float v) { return _mm512_set1_ps(v); }
    ZV_AVX512 Floats load(const float* p) { return _mm512_loadu_ps(p); }
    // The widening and the sum avoid the intrinsics that GCC 12's headers
    // build from an undefined register (which its own warnings then flag);
    // the code they compile to is the same.
    ZV_AVX512 Floats loadHalves(const uint16_t* p) {
        return _mm512_maskz_cvtph_ps(0xFFFF,
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    /// The first `count` (< 16) lanes from p, zeros after them; nothing
    /// beyond them is read.
    ZV_AVX512 Floats loadFirst(const float* p, size_t count) {
        return _mm512_maskz_loadu_ps(firstLanes(count), p);
    }
    ZV_AVX512_BW Floats loadHalvesFirst(const uint16_t* p, size_t count) {
        return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_maskz_loadu_epi16(firstLanes(count), p));
    }
    ZV_AVX512 void store(float* p, Floats v) { _mm512_storeu_ps(p, v); }

    ZV_AVX512 Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    ZV_AVX512 Floats sub(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    ZV_AVX512 Floats mul(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    ZV_AVX512 Floats div(Floats a, Floats b) { return _mm512_div_ps(a, b); }
    ZV_AVX512 Floats min(Floats a, Floats b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }
    ZV_AVX512 Floats max(Floats a, Floats b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
    /// a · b + c, rounded once.
    ZV_AVX512 Floats fma(Floats a, Floats b, Floats c) { return _mm512_fmadd_ps(a, b, c); }
    /// c − a · b, rounded once.
    ZV_AVX512 Floats fnma(Floats a, Floats b, Floats c) { return _mm512_fnmadd_ps(a, b, c); }

    // The operations below give on each lane exactly what Avx2's give, so
    // that a kernel written over V computes the same value on either set.
    using Mask = __mmask16;
    /// To the nearest whole number, ties to even.
    ZV_AVX512 Floats roundToNearest(Floats v) {
        return _mm512_maskz_roundscale_ps(0xFFFF, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    /// 2^n for whole n in [-126, 127], built from its exponent bits.
    ZV_AVX512 Floats powerOfTwo(Floats n) {
        const __m512i biased =
            _mm512_add_epi32(_mm512_maskz_cvtps_epi32(0xFFFF, n), _mm512_set1_epi32(127));
        return _mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xFFFF, biased, 23));
    }
    /// v with its sign bit cleared.
    ZV_AVX512 Floats abs(Floats v) {
        return _mm512_castsi512_ps(
            _mm512_and_epi32(_mm512_castps_si512(v), _mm512_set1_epi32(0x7FFFFFFF)));
    }
    /// v with the sign bit set where `sign`'s is (v's own kept).
    ZV_AVX512 Floats orSignOf(Floats v, Floats sign) {
        const __m512i bit = _mm512_and_epi32(_mm512_castps_si512(sign),
                                             _mm512_set1_epi32(static_cast<int>(0x80000000u)));
        return _mm512_castsi512_ps(_mm512_or_epi32(_mm512_castps_si512(v), bit));
    }
    /// a ≥ b, false where either is NaN.
    ZV_AVX512 Mask atLeast(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    /// v where `mask` holds, else 0.
    ZV_AVX512 Floats keep(Mask mask, Floats v) { return _mm512_maskz_mov_ps(mask, v); }

    /// The lower eight lanes and the upper eight.
    ZV_AVX512 __m256 lower(Floats v) {
        return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
    }
    ZV_AVX512 __m256 upper(Floats v) {
        return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
    }
    /// The largest lane. No lane may be NaN.
    ZV_AVX512 float maximum(Floats v) {
        __m256 eight = _mm256_max_ps(lower(v), upper(v));
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        return _mm_cvtss_f32(m);
    }

    /// Σ lanes: the upper eight onto the lower eight, the upper four onto the
    /// lower four, then (0 + 2) + (1 + 3).
    ZV_AVX512 float sum(Floats v) {
        const __m512d wide = _mm512_castps_pd(v);
        const __m256 eight =
            _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, wide, 0)),
                          _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, wide, 1)));
        __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
        four = _mm_add_ps(four, _mm_movehl_ps(four, four));
        return _mm_cvtss_f32(_mm_add_ss(four, _mm_movehdup_ps(four)));
    }

private:
    static __mmask16 firstLanes(size_t count) { return static_cast<__mmask16>((1u << count) - 1); }
};

} // namespace platform::ml::kernels

#undef ZV_AVX2
#undef ZV_AVX512
#undef ZV_AVX512_BW
#endif
