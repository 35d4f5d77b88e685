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

#if defined(__x86_64__)
// The vector loops, over a vector type V of VectorSets.h. They run on AVX2
// at every vector level: sixteen lanes would change which elements the
// scalar remainder computes and the order of the softmax sums, so results
// would differ.
ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)

// erf(x) from the complementary error function's Chebyshev fit (fractional
// error below 1.2e-7).
template <class V> inline typename V::Floats erfLanes(typename V::Floats x) {
    using F = typename V::Floats;
    const F z = V::abs(x);
    const F t = V::div(V::broadcast(1.0f), V::fma(V::broadcast(0.5f), z, V::broadcast(1.0f)));
    F p = V::broadcast(0.17087277f);
    p = V::fma(p, t, V::broadcast(-0.82215223f));
    p = V::fma(p, t, V::broadcast(1.48851587f));
    p = V::fma(p, t, V::broadcast(-1.13520398f));
    p = V::fma(p, t, V::broadcast(0.27886807f));
    p = V::fma(p, t, V::broadcast(-0.18628806f));
    p = V::fma(p, t, V::broadcast(0.09678418f));
    p = V::fma(p, t, V::broadcast(0.37409196f));
    p = V::fma(p, t, V::broadcast(1.00002368f));
    p = V::fma(p, t, V::broadcast(-1.26551223f));
    const F exponent = V::sub(p, V::mul(z, z));
    const F erfc = V::mul(t, exponentialLanes<V>(exponent));
    return V::orSignOf(V::sub(V::broadcast(1.0f), erfc), x);
}

template <class V> void geluLoop(float* x, size_t count) {
    using F = typename V::Floats;
    size_t i = 0;
    const F half = V::broadcast(0.5f);
    const F one = V::broadcast(1.0f);
    const F scale = V::broadcast(kInverseSqrt2);
    for (; i + V::kLanes <= count; i += V::kLanes) {
        const F v = V::load(x + i);
        const F e = erfLanes<V>(V::mul(v, scale));
        V::store(x + i, V::mul(V::mul(half, v), V::add(one, e)));
    }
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
    float sum = 0;
    for (float lane : lanes)
        sum += lane;
    for (; i < n; ++i) {
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    const F inverse = V::broadcast(1.0f / sum);
    for (i = 0; i + L <= n; i += L)
        V::store(row + i, V::mul(V::load(row + i), inverse));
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
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * stride;
#if defined(__x86_64__)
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
