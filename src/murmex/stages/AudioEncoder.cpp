/*
 * Runs the Whisper audio encoder: it turns a feature array into an embedding array through the
 * loaded model, and it reports that output's sizes from the model description. Each method reads
 * model() once and works on that result. Without a loaded model the size queries return nullopt,
 * while encoding throws.
 */
#include "murmex/stages/AudioEncoder.h"

#include "murmex/base/EngineSignposts.h"
#include "murmex/base/WhisperError.h"
#include "murmex/stages/FeatureDimension.h"
#include "murmex/stages/ModelFeatureProviders.h"
#include "murmex/stages/SingleFeaturePrediction.h"
#include "platform/ml/whisper/WhisperFeatures.h"

namespace murmex {

namespace features = platform::ml::features;

std::optional<int> AudioEncoder::embedSize() const {
    const auto loaded = model();
    return loaded
               ? featureDimension(loaded->description().output(features::encoder_output_embeds), 1)
               : std::nullopt;
}

std::optional<int> AudioEncoder::sequenceLength() const {
    const auto loaded = model();
    return loaded
               ? featureDimension(loaded->description().output(features::encoder_output_embeds), 3)
               : std::nullopt;
}

std::optional<AudioEncoderOutputType>
AudioEncoder::encodeFeatures(const FeatureExtractorOutputType& features) {
    // The type-erased input must hold a MultiArray, and anything else throws. A nullopt from the
    // typed overload passes through unchanged.
    const auto* array = std::any_cast<platform::ml::MultiArray>(&features);
    if (!array)
        throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    auto embedding = encodeFeatures(*array);
    if (!embedding) return std::nullopt;
    return AudioEncoderOutputType(std::move(*embedding));
}

std::optional<platform::ml::MultiArray>
AudioEncoder::encodeFeatures(const platform::ml::MultiArray& features) {
    const auto loaded = model();
    if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
    // The caller's array goes to the model as it is: a handle, not a copy.
    return predictSingleFeature(*loaded, AudioEncoderInput(features),
                                features::encoder_output_embeds, "EncodeAudio",
                                Signposts::AudioEncoding::signposter());
}

} // namespace murmex
