#pragma once
// The front end of one 30-second window: its samples padded or trimmed to the
// window length, their log-mel spectrogram, and the encoder output the text
// decoder reads. Transcription and language detection both run it.

#include "murmex/audio/AudioProcessing.h"
#include "murmex/stages/AudioEncoding.h"
#include "murmex/stages/FeatureExtracting.h"

#include <any>
#include <cstdint>
#include <span>

namespace murmex {

/// The stages a window's front end runs, in the order the audio meets them.
struct WindowFrontEnd {
    AudioProcessing& audioProcessor;
    FeatureExtracting& featureExtractor;
    AudioEncoding& audioEncoder;
};

/// The three stages of the front end, in order.
enum class WindowStage { audioProcessing, logMel, encoding };

/// Told about every stage of a window's front end, e.g. to time it: when it
/// starts, and when it has produced its output. A stage that throws is not
/// reported finished; an observer that throws ends the front end.
class WindowStageObserver {
public:
    virtual ~WindowStageObserver() = default;
    virtual void stageStarted(WindowStage stage) = 0;
    /// `output` is the stage's result: the padded window, the spectrogram or
    /// the encoder output.
    virtual void stageFinished(WindowStage stage, const std::any& output) = 0;
};

/// Runs `samples` through the front end: padded or trimmed to
/// `windowSamples`, the log-mel spectrogram, the encoder. Throws
/// WhisperError::transcriptionFailed ("Audio samples are nil", "Mel output is
/// nil", "Encoder output is nil") when a stage returns nothing, and whatever
/// the stages or the observer throw.
AudioEncoderOutputType encodeWindow(const WindowFrontEnd& stages, std::span<const float> samples,
                                    int64_t windowSamples, WindowStageObserver* observer = nullptr);

} // namespace murmex
