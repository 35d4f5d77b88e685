#include "platform/ml/kernels/Activation.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorExp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ml::kernels {

namespace {

constexpr float kInverseSqrt2 = 0.70710678118654752f;

// The plain loops, for processors without the vector paths and for the
// elements past a vector loop's last whole vector (inlined there, as part
// of the loop).
[[gnu::always_inline]] inline void geluScalar(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kInverseSqrt2));
}

[[gnu::always_inline]] inline void exponentialScalar(const float* x, float* y, size_t count) {
    for (size_t i = 0; i < count; ++i)
        y[i] = std::exp(x[i]);
}

// The end of a softmax row's sum: the vector lanes' totals in lane order,
// then the elements from `from` on, each replaced by its exponential.
[[gnu::always_inline]] inline float sumWithTail(const float* lanes, size_t laneCount, float* row,
                                                size_t from, size_t n, float maximum) {
    float sum = 0;
    for (size_t lane = 0; lane < laneCount; ++lane)
        sum += lanes[lane];
    for (size_t i = from; i < n; ++i) {
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    return sum;
}

#if defined(__x86_64__)
// The vector loops, over a vector type V of VectorSets.h, on AVX2. Their
// results are the reference for the AVX-512 forms further down, which must
// equal them bit for bit: which elements the plain remainder computes and
// the order of the softmax sums are part of the result.
ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)

template <class V> void geluLoop(float* x, size_t count) {
    size_t i = 0;
    for (; i + V::kLanes <= count; i += V::kLanes)
        V::store(x + i, geluLanes<V>(V::load(x + i)));
    geluScalar(x + i, count - i);
}

template <class V> void exponentialLoop(const float* x, float* y, size_t count) {
    size_t i = 0;
    for (; i + V::kLanes <= count; i += V::kLanes)
        V::store(y + i, exponentialLanes<V>(V::load(x + i)));
    exponentialScalar(x + i, y + i, count - i);
}

// One softmax row: subtract the maximum, exponentiate, normalise.
template <class V> void softmaxRowLoop(float* row, size_t n) {
    using F = typename V::Floats;
    constexpr size_t L = V::kLanes;
    F maxima = V::broadcast(-std::numeric_limits<float>::infinity());
    size_t i = 0;
    for (; i + L <= n; i += L)
        maxima = V::max(maxima, V::load(row + i));
    alignas(sizeof(F)) float lanes[L];
    V::store(lanes, maxima);
    float maximum = *std::max_element(lanes, lanes + L);
    for (; i < n; ++i)
        maximum = std::max(maximum, row[i]);
    if (maximum == -std::numeric_limits<float>::infinity()) {
        std::fill(row, row + n, 0.0f);
        return;
    }
    const F shift = V::broadcast(maximum);
    F sums = V::zero();
    for (i = 0; i + L <= n; i += L) {
        const F e = exponentialLanes<V>(V::sub(V::load(row + i), shift));
        V::store(row + i, e);
        sums = V::add(sums, e);
    }
    V::store(lanes, sums);
    const float sum = sumWithTail(lanes, L, row, i, n, maximum);
    const F inverse = V::broadcast(1.0f / sum);
    for (i = 0; i + L <= n; i += L)
        V::store(row + i, V::mul(V::load(row + i), inverse));
    for (; i < n; ++i)
        row[i] *= 1.0f / sum;
}

ZV_TARGET_END

// The same GELU and softmax rows sixteen lanes at a time where AVX-512 runs,
// with results equal to the loops above bit for bit: every lane computes what
// it computes there, the elements past the last whole group of eight go to
// the same plain loop, and the softmax sums its exponentials in eight lanes
// in the same order (each group of sixteen as its two halves in turn).
ZV_TARGET_BEGIN(ZV_AVX512_AVX2_TARGETS)
namespace avx512 {
#include "platform/ml/kernels/ActivationLanes.inc"
} // namespace avx512

void geluLoopWide(float* x, size_t count) {
    size_t i = 0;
    for (; i + Avx512::kLanes <= count; i += Avx512::kLanes)
        Avx512::store(x + i, avx512::geluLanes<Avx512>(Avx512::load(x + i)));
    if (i + Avx2::kLanes <= count) {
        Avx2::store(x + i, geluLanes<Avx2>(Avx2::load(x + i)));
        i += Avx2::kLanes;
    }
    geluScalar(x + i, count - i);
}

void softmaxRowWide(float* row, size_t n) {
    constexpr size_t L = Avx512::kLanes;
    __m512 maxima = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    size_t i = 0;
    for (; i + L <= n; i += L)
        maxima = Avx512::max(maxima, _mm512_loadu_ps(row + i));
    float maximum = Avx512::maximum(maxima);
    for (; i < n; ++i)
        maximum = std::max(maximum, row[i]);
    if (maximum == -std::numeric_limits<float>::infinity()) {
        std::fill(row, row + n, 0.0f);
        return;
    }
    const __m512 shift = _mm512_set1_ps(maximum);
    __m256 sums = _mm256_setzero_ps();
    for (i = 0; i + L <= n; i += L) {
        const __m512 e =
            avx512::exponentialLanes<Avx512>(_mm512_sub_ps(_mm512_loadu_ps(row + i), shift));
        _mm512_storeu_ps(row + i, e);
        sums = _mm256_add_ps(sums, Avx512::lower(e));
        sums = _mm256_add_ps(sums, Avx512::upper(e));
    }
    if (i + Avx2::kLanes <= n) {
        const __m256 e =
            exponentialLanes<Avx2>(Avx2::sub(Avx2::load(row + i), _mm256_set1_ps(maximum)));
        Avx2::store(row + i, e);
        sums = Avx2::add(sums, e);
        i += Avx2::kLanes;
    }
    alignas(32) float lanes[Avx2::kLanes];
    Avx2::store(lanes, sums);
    const float sum = sumWithTail(lanes, Avx2::kLanes, row, i, n, maximum);
    const __m512 inverse = _mm512_set1_ps(1.0f / sum);
    for (i = 0; i + L <= n; i += L)
        _mm512_storeu_ps(row + i, _mm512_mul_ps(_mm512_loadu_ps(row + i), inverse));
    for (; i < n; ++i)
        row[i] *= 1.0f / sum;
}

ZV_TARGET_END
#endif

void softmaxRowScalar(float* row, size_t n) {
    float maximum = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < n; ++i)
        maximum = std::max(maximum, row[i]);
    if (maximum == -std::numeric_limits<float>::infinity()) {
        std::fill(row, row + n, 0.0f);
        return;
    }
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    float inverse = static_cast<float>(1.0 / sum);
    for (size_t i = 0; i < n; ++i)
        row[i] *= inverse;
}

} // namespace

void gelu(float* x, size_t count) {
#if defined(__x86_64__)
    if (vectorLevel() == VectorLevel::avx512) return geluLoopWide(x, count);
    if (hasAvx2Fma()) return geluLoop<Avx2>(x, count);
#endif
    geluScalar(x, count);
}

void exponential(const float* x, float* y, size_t count) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) return exponentialLoop<Avx2>(x, y, count);
#endif
    exponentialScalar(x, y, count);
}

void softmaxRows(float* x, size_t rows, size_t columns, size_t stride) {
#if defined(__x86_64__)
    const bool wide = vectorLevel() == VectorLevel::avx512;
#endif
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * stride;
#if defined(__x86_64__)
        if (wide) {
            softmaxRowWide(row, columns);
            continue;
        }
        if (hasAvx2Fma()) {
            softmaxRowLoop<Avx2>(row, columns);
            continue;
        }
#endif
        softmaxRowScalar(row, columns);
    }
}

void addBiasGeluRows(size_t rows, size_t columns, float* x, size_t stride, const float* bias,
                     bool gelu) {
    if (!bias && !gelu) return;
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * stride;
        if (bias) {
            for (size_t j = 0; j < columns; ++j)
                row[j] += bias[j];
        }
        if (gelu) kernels::gelu(row, columns);
    }
}

} // namespace platform::ml::kernels
