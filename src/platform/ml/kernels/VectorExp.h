#pragma once
// e^x and erf(x) on every lane of a vector (ActivationLanes.inc), shared by
// the runtime's activations and the decoder's log-probability sums, compiled
// here for AVX2; callers must have checked hasAvx2Fma(). Kernels on AVX-512
// read ActivationLanes.inc in their own region.

#if defined(__x86_64__)
#include "platform/ml/kernels/VectorSets.h"

namespace platform::ml::kernels {

ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)

#include "platform/ml/kernels/ActivationLanes.inc"

/// e^x for eight floats at once.
inline __m256 exp8(__m256 x) {
    return exponentialLanes<Avx2>(x);
}

ZV_TARGET_END

} // namespace platform::ml::kernels
#endif
