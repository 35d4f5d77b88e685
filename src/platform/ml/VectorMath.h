#pragma once
// The vector helpers of the model runtime that the engine uses beside it:
// bulk conversion between half and single precision, whether the processor
// runs the AVX2 paths, and e^x on eight floats at once.

#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorExp.h"

namespace platform::ml {

using kernels::floatToHalf;
using kernels::halfToFloat;
using kernels::hasAvx2Fma;
#if defined(__x86_64__)
using kernels::exp8;
#endif

} // namespace platform::ml
