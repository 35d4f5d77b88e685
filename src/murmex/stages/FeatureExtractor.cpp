/*
 * Implements the mel-spectrogram stage over the model it holds. Both size queries read a dimension
 * of a shape the loaded model declares, and give nothing while no model is loaded.
 * logMelSpectrogram checks the input's type, then the model, runs one named single-feature
 * prediction, and wraps the resulting array back into the type-erased result.
 */
#include "murmex/stages/FeatureExtractor.h"

#include "murmex/base/EngineSignposts.h"
#include "murmex/base/WhisperError.h"
#include "murmex/stages/FeatureDimension.h"
#include "murmex/stages/ModelFeatureProviders.h"
#include "murmex/stages/SingleFeaturePrediction.h"
#include "platform/ml/whisper/WhisperFeatures.h"

namespace murmex {

namespace features = platform::ml::features;

std::optional<int> FeatureExtractor::melCount() const {
    const auto loaded = model();
    return loaded ? featureDimension(
                        loaded->description().output(features::melspectrogram_features), 1)
                  : std::nullopt;
}

std::optional<int> FeatureExtractor::windowSamples() const {
    const auto loaded = model();
    return loaded ? featureDimension(loaded->description().input(features::audio), 0)
                  : std::nullopt;
}

std::optional<FeatureExtractorOutputType>
FeatureExtractor::logMelSpectrogram(const AudioProcessorOutputType& audio) {
    // The pointer form of any_cast returns null instead of throwing when the payload is another
    // type, so a mismatch becomes the stage's own error.
    const auto* array = std::any_cast<platform::ml::MultiArray>(&audio);
    if (!array)
        throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    const auto loaded = model();
    if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
    // The caller's array goes to the model as it is: a handle, not a copy.
    auto mel = predictSingleFeature(*loaded, MelSpectrogramInput(*array),
                                    features::melspectrogram_features, "ExtractAudioFeatures",
                                    Signposts::FeatureExtractor::signposter());
    if (!mel) return std::nullopt;
    return FeatureExtractorOutputType(std::move(*mel));
}

} // namespace murmex
