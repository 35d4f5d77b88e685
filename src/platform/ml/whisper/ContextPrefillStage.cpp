/*
 * Serves a precomputed key and value cache prefix chosen by task and language. The constructor
 * reads both half-float tables, shaped [2, languages, cache width, length]. run checks the first
 * element of the task and language inputs, then copies the one matching slice of each table into a
 * new [1, width, 1, length] array.
 */
#include "platform/ml/whisper/ContextPrefillStage.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/WeightFile.h"
#include "platform/ml/whisper/WhisperFeatures.h"

#include <algorithm>

namespace platform::ml {

ContextPrefillStage::ContextPrefillStage(const WhisperDimensions& dims,
                                         const WhisperLayout::PrefillSizes& sizes,
                                         const WeightFile& weights)
    : dims_(dims), sizes_(sizes) {
    // The leading 2 holds one block for each accepted task, 0 (transcribe) and 1 (translate).
    std::vector<int64_t> shape = {2, sizes.languages, dims.kvCacheEmbedDim(), sizes.length};
    keys_ = weights.halves("key_cache_prefill", shape);
    values_ = weights.halves("value_cache_prefill", shape);
}

std::map<std::string, MultiArray>
ContextPrefillStage::run(const std::map<std::string, MultiArray>& inputs,
                         const PredictionOptions&) const {
    const int32_t task = inputs.at(features::task).data<int32_t>()[0];
    const int32_t language = inputs.at(features::language).data<int32_t>()[0];
    // Language tokens are counted from firstLanguageToken, so the row is the token's offset from
    // it. A smaller token gives a negative row, which is rejected below.
    const int64_t row = static_cast<int64_t>(language) - sizes_.firstLanguageToken;
    if (task != 0 && task != 1) {
        throw ModelError(ModelError::Kind::invalidInput,
                         "Input \"task\" must be 0 (transcribe) or 1 (translate), not " +
                             std::to_string(task));
    }
    if (row < 0 || row >= sizes_.languages) {
        throw ModelError(ModelError::Kind::invalidInput, "Input \"language\" holds " +
                                                             std::to_string(language) +
                                                             ", not a language token");
    }
    const int64_t slice = dims_.kvCacheEmbedDim() * sizes_.length;
    // The offset counts whole slices: with 3 languages, task 1 and row 2, the slice lies (1·3 + 2)
    // = 5 slices in, so start is 5·slice.
    const size_t start = static_cast<size_t>((task * sizes_.languages + row) * slice);
    MultiArray keys({1, dims_.kvCacheEmbedDim(), 1, sizes_.length}, ElementType::float16);
    MultiArray values({1, dims_.kvCacheEmbedDim(), 1, sizes_.length}, ElementType::float16);
    // Keys and values are laid out alike, so one offset serves both tables.
    std::copy_n(keys_.data() + start, slice, keys.data<uint16_t>());
    std::copy_n(values_.data() + start, slice, values.data<uint16_t>());
    return {{features::key_cache_prefill, keys}, {features::value_cache_prefill, values}};
}

} // namespace platform::ml
