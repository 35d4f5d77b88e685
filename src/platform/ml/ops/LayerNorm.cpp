/*
 * Loads a layer norm's gain and bias as `width` floats and normalizes rows with the shared kernel,
 * taking the row width from the gain's length.
 */
#include "platform/ml/ops/LayerNorm.h"

#include "platform/ml/WeightFile.h"
#include "platform/ml/kernels/LayerNormRows.h"

namespace platform::ml {

LayerNorm LayerNorm::load(const WeightFile& file, const std::string& name, int64_t width) {
    return LayerNorm{file.floats(name + ".weight", {width}), file.floats(name + ".bias", {width})};
}

void LayerNorm::forward(const float* x, float* y, size_t rows) const {
    kernels::layerNorm(x, y, rows, gamma.size(), gamma.data(), beta.data());
}

} // namespace platform::ml
