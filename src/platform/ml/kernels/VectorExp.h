#pragma once
// e^x on every lane of a vector, shared by the runtime's activations and the
// decoder's log-probability sums. Range reduction x = n ln 2 + r with ln 2
// split in two parts, then a degree-6 polynomial on |r| <= ln 2 / 2: within
// about one unit in the last place of float. Inputs below -87, -inf and NaN
// give 0; inputs above 88.37 are clamped (the largest finite result).
// Compiled for AVX2, the one set the activations run on (Activation.cpp);
// callers must have checked hasAvx2Fma().

#if defined(__x86_64__)
#include "platform/ml/kernels/VectorSets.h"

namespace platform::ml::kernels {

ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)

template <class V> inline typename V::Floats exponentialLanes(typename V::Floats x) {
    using F = typename V::Floats;
    const auto inRange = V::atLeast(x, V::broadcast(-87.0f));
    x = V::min(V::max(x, V::broadcast(-87.0f)), V::broadcast(88.3762626647949f));
    const F n = V::roundToNearest(V::mul(x, V::broadcast(1.44269504088896341f)));
    F r = V::fnma(n, V::broadcast(0.693359375f), x);
    r = V::fnma(n, V::broadcast(-2.12194440e-4f), r);
    F p = V::broadcast(1.9875691500e-4f);
    p = V::fma(p, r, V::broadcast(1.3981999507e-3f));
    p = V::fma(p, r, V::broadcast(8.3334519073e-3f));
    p = V::fma(p, r, V::broadcast(4.1665795894e-2f));
    p = V::fma(p, r, V::broadcast(1.6666665459e-1f));
    p = V::fma(p, r, V::broadcast(5.0000001201e-1f));
    p = V::fma(p, V::mul(r, r), V::add(r, V::broadcast(1.0f)));
    return V::keep(inRange, V::mul(p, V::powerOfTwo(n)));
}

/// e^x for eight floats at once.
inline __m256 exp8(__m256 x) {
    return exponentialLanes<Avx2>(x);
}

ZV_TARGET_END

} // namespace platform::ml::kernels
#endif
