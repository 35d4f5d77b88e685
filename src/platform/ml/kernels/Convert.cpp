#include "platform/ml/kernels/Convert.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorSets.h"
#include "platform/system/Float16.h"

namespace platform::ml::kernels {

using platform::system::Float16;

namespace {

// The plain loops, for processors without the vector paths and for the
// elements past a vector loop's last whole vector (inlined there, as part
// of the loop).
[[gnu::always_inline]] inline void halfToFloatScalar(const uint16_t* source, float* destination,
                                                     size_t count) {
    for (size_t i = 0; i < count; ++i)
        destination[i] = Float16::toFloat(source[i]);
}

[[gnu::always_inline]] inline void floatToHalfScalar(const float* source, uint16_t* destination,
                                                     size_t count) {
    for (size_t i = 0; i < count; ++i)
        destination[i] = Float16::fromFloat(source[i]);
}

#if defined(__x86_64__)
// The vector loops, over a vector type V of VectorSets.h; the elements past
// the last whole vector convert one by one.
ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)

template <class V> void halfToFloatLoop(const uint16_t* source, float* destination, size_t count) {
    size_t i = 0;
    for (; i + V::kLanes <= count; i += V::kLanes)
        V::store(destination + i, V::loadHalves(source + i));
    halfToFloatScalar(source + i, destination + i, count - i);
}

template <class V> void floatToHalfLoop(const float* source, uint16_t* destination, size_t count) {
    size_t i = 0;
    for (; i + V::kLanes <= count; i += V::kLanes)
        V::storeHalves(destination + i, V::load(source + i));
    floatToHalfScalar(source + i, destination + i, count - i);
}

ZV_TARGET_END
#endif

} // namespace

void halfToFloat(const uint16_t* source, float* destination, size_t count) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) return halfToFloatLoop<Avx2>(source, destination, count);
#endif
    halfToFloatScalar(source, destination, count);
}

void floatToHalf(const float* source, uint16_t* destination, size_t count) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) return floatToHalfLoop<Avx2>(source, destination, count);
#endif
    floatToHalfScalar(source, destination, count);
}

} // namespace platform::ml::kernels
