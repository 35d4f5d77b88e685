/*
 * Provides dot products and scaled additions of a float vector with floats or with half-precision
 * weights. The float versions use the AVX2 loop when hasAvx2Fma() holds, and plain loops
 * otherwise. The half versions call through a function pointer chosen from instances of
 * VectorOpsLoops.inc, each compiled for one vector level and with the prefetch hint and distance
 * fixed as template constants. The process's policy fixes one instance per level once; each call
 * then indexes it by the current vectorLevel(). The overloads that take a policy build their pair
 * on every call.
 */
#include "platform/ml/kernels/VectorOps.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/PrefetchPolicy.h"
#include "platform/ml/kernels/VectorSets.h"
#include "platform/system/Float16.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace platform::ml::kernels {

using platform::system::Float16;

namespace {

#if defined(__x86_64__)
// The same loop source is included once per target region, each time in its own namespace, so
// avx2:: and avx512:: hold separate compiled instances.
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

void axpyHalfScalar(float a, const uint16_t* x, float* y, size_t n) {
    for (size_t i = 0; i < n; ++i)
        y[i] += a * Float16::toFloat(x[i]);
}

struct HalfKernels {
    DotHalfFunction dot;
    AxpyHalfFunction axpy;
};

// pick.template operator()<Hint, D>() for the distance D of kPrefetchDistances
// that equals `distance` (4 KiB if none does).
template <PrefetchHint Hint, class Pick, size_t... I>
HalfKernels atDistance(size_t distance, Pick pick, std::index_sequence<I...>) {
    // This starts from 4 KiB, and the fold replaces it only on an exact match. So 2048 picks the
    // 2048 instance, while 3000 keeps 4096.
    HalfKernels kernels = pick.template operator()<Hint, 4096>();
    ((distance == kPrefetchDistances[I]
          ? void(kernels = pick.template operator()<Hint, kPrefetchDistances[I]>())
          : void()),
     ...);
    return kernels;
}

// pick.template operator()<Hint, Distance>() with the policy's hint and
// distance as constants: the instance of the loops that policy runs.
template <class Pick> HalfKernels atPolicy(PrefetchPolicy policy, Pick pick) {
    constexpr auto distances = std::make_index_sequence<std::size(kPrefetchDistances)>();
    switch (policy.hint) {
    case PrefetchHint::t0:
        return atDistance<PrefetchHint::t0>(policy.distance, pick, distances);
    case PrefetchHint::nta:
        return atDistance<PrefetchHint::nta>(policy.distance, pick, distances);
    case PrefetchHint::none:
        break;
    }
    // With no hint the distance is forced to 0, whatever policy.distance holds.
    return pick.template operator()<PrefetchHint::none, 0>();
}

HalfKernels halfKernels(VectorLevel level, PrefetchPolicy policy) {
#if defined(__x86_64__)
    switch (level) {
    case VectorLevel::avx512:
        return atPolicy(policy, []<PrefetchHint Hint, size_t Distance>() {
            return HalfKernels{avx512::dotHalfLoop<Avx512, Hint, Distance>,
                               avx512::axpyHalfLoop<Avx512, Hint, Distance>};
        });
    case VectorLevel::avx2:
        return atPolicy(policy, []<PrefetchHint Hint, size_t Distance>() {
            return HalfKernels{avx2::dotHalfLoop<Avx2, Hint, Distance>,
                               avx2::axpyHalfLoop<Avx2, Hint, Distance>};
        });
    case VectorLevel::scalar:
        break;
    }
#endif
    // This is reached off x86-64 or at the scalar level, where the policy has no effect.
    return {dotHalfScalar, axpyHalfScalar};
}

// The loops of this process's prefetch policy at each vector level, chosen
// once; the level may still be lowered while the process runs.
const HalfKernels& chosenHalfKernels() {
    // All three levels are built once, on the first call, under C++'s thread-safe static
    // initialisation. They are only pointers, so building one for a level the processor lacks
    // calls nothing.
    static const HalfKernels byLevel[] = {
        halfKernels(VectorLevel::scalar, prefetchPolicy()),
        halfKernels(VectorLevel::avx2, prefetchPolicy()),
        halfKernels(VectorLevel::avx512, prefetchPolicy()),
    };
    // The level is read again on each call, so lowering it switches entries without rebuilding.
    // The array order scalar, avx2, avx512 must match the level's integer value.
    return byLevel[static_cast<int>(vectorLevel())];
}

} // namespace

float dot(const float* a, const float* b, size_t n) {
#if defined(__x86_64__)
    // Float vectors use the AVX2 loop even where AVX-512 is available.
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
    return chosenHalfKernels().dot;
}

AxpyHalfFunction axpyHalfKernel() {
    return chosenHalfKernels().axpy;
}

// This is not cached: each call picks again for the current level and the given policy.
DotHalfFunction dotHalfKernel(PrefetchPolicy policy) {
    return halfKernels(vectorLevel(), policy).dot;
}

AxpyHalfFunction axpyHalfKernel(PrefetchPolicy policy) {
    return halfKernels(vectorLevel(), policy).axpy;
}

// The function pointer is looked up again on every call, so a lowered vector level takes effect
// here too.
float dotHalf(const float* a, const uint16_t* b, size_t n) {
    return dotHalfKernel()(a, b, n);
}

void axpyHalf(float a, const uint16_t* x, float* y, size_t n) {
    axpyHalfKernel()(a, x, y, n);
}

} // namespace platform::ml::kernels
