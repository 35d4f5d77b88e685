/*
 * Runs one window's samples through the audio processor, the feature extractor and the encoder in
 * that order, each output feeding the next stage, with an optional observer told around each
 * stage.
 */
#include "murmex/stages/WindowFrontEnd.h"

#include "murmex/base/WhisperError.h"

#include <optional>
#include <string>
#include <utility>

namespace murmex {

namespace {

// Runs one stage between the observer's two calls; a stage that returns
// nothing fails the window with `missing`.
template <typename Stage>
std::any runStage(WindowStage stage, WindowStageObserver* observer, const std::string& missing,
                  Stage&& run) {
    if (observer) observer->stageStarted(stage);
    std::optional<std::any> output = run();
    // A stage that returns nothing was reported started but is never reported finished.
    if (!output) throw WhisperError::transcriptionFailed(missing);
    if (observer) observer->stageFinished(stage, *output);
    return std::move(*output);
}

} // namespace

AudioEncoderOutputType encodeWindow(const WindowFrontEnd& stages, std::span<const float> samples,
                                    int64_t windowSamples, WindowStageObserver* observer) {
    const AudioProcessorOutputType window =
        runStage(WindowStage::audioProcessing, observer, "Audio samples are nil",
                 [&] { return stages.audioProcessor.padOrTrim(samples, 0, windowSamples); });
    const FeatureExtractorOutputType mel =
        runStage(WindowStage::logMel, observer, "Mel output is nil",
                 [&] { return stages.featureExtractor.logMelSpectrogram(window); });
    return runStage(WindowStage::encoding, observer, "Encoder output is nil",
                    [&] { return stages.audioEncoder.encodeFeatures(mel); });
}

} // namespace murmex
