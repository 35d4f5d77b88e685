#include "platform/ml/kernels/VectorOps.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorSets.h"
#include "platform/system/Float16.h"

#include <cmath>

namespace platform::ml::kernels {

using platform::system::Float16;

namespace {

#if defined(__x86_64__)
ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)
namespace avx2 {
#include "platform/ml/kernels/VectorOpsLoops.inc"
} // namespace avx2
ZV_TARGET_END

ZV_TARGET_BEGIN(ZV_AVX512_TARGETS)
namespace avx512 {
#include "platform/ml/kernels/VectorOpsLoops.inc"
} // namespace avx512
ZV_TARGET_END
#endif

float dotHalfScalar(const float* a, const uint16_t* b, size_t n) {
    float sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += a[i] * Float16::toFloat(b[i]);
    return sum;
}

} // namespace

float dot(const float* a, const float* b, size_t n) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) return avx2::dotLoop<Avx2>(a, b, n);
#endif
    float sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpy(float a, const float* x, float* y, size_t n) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) return avx2::axpyLoop<Avx2>(a, x, y, n);
#endif
    for (size_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

DotHalfFunction dotHalfKernel() {
#if defined(__x86_64__)
    switch (vectorLevel()) {
    case VectorLevel::avx512:
        return avx512::dotHalfLoop<Avx512>;
    case VectorLevel::avx2:
        return avx2::dotHalfLoop<Avx2>;
    case VectorLevel::scalar:
        break;
    }
#endif
    return dotHalfScalar;
}

float dotHalf(const float* a, const uint16_t* b, size_t n) {
    return dotHalfKernel()(a, b, n);
}

void axpyHalf(float a, const uint16_t* x, float* y, size_t n) {
#if defined(__x86_64__)
    switch (vectorLevel()) {
    case VectorLevel::avx512:
        return avx512::axpyHalfLoop<Avx512>(a, x, y, n);
    case VectorLevel::avx2:
        return avx2::axpyHalfLoop<Avx2>(a, x, y, n);
    case VectorLevel::scalar:
        break;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        y[i] += a * Float16::toFloat(x[i]);
}

} // namespace platform::ml::kernels
