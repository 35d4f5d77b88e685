#pragma once
// The vector helpers of the model runtime that the engine uses beside it:
// bulk conversion between half and single precision, whether the processor
// runs the AVX2 paths, and the reductions over a row of scores that each
// decoding step makes over its logits.

#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/ScoreRows.h"

namespace platform::ml {

using kernels::floatToHalf;
using kernels::halfToFloat;
using kernels::hasAvx2Fma;
using kernels::rowFirstIndexAbove;
using kernels::rowFirstIndexOf;
using kernels::rowMaximum;
using kernels::rowSumOfExponentials;
using kernels::ScoreRow;

} // namespace platform::ml
