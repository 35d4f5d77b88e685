/*
 * Builds the fixed-length float32 model input for one window from a span of samples, and loads a
 * whole file as 16 kHz mono by handing it to AudioProcessor::loadAudio with all channels summed
 * and no time limits.
 */
#include "murmex/audio/AudioProcessing.h"

#include "murmex/audio/AudioProcessor.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <exception>

namespace murmex {

std::optional<platform::ml::MultiArray>
AudioProcessing::padOrTrimAudio(std::span<const float> audioArray, int64_t startAt,
                                int64_t toLength, bool /*saveSegment*/) {
    using tessary::Logging;
    // A start equal to the sample count is rejected too, so every accepted window copies at least
    // one sample.
    if (startAt < 0 || startAt >= int64_t(audioArray.size())) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    if (toLength <= 0) {
        Logging::errorf("Window length must be positive, got {}", toLength);
        return std::nullopt;
    }
    // Copying stops at the window length or at the end of the samples, whichever comes first. For
    // 100 samples, startAt 90 and toLength 50, end is min(90+50, 100) = 100, so 10 samples are
    // copied and 40 stay zero. For startAt 10 and toLength 30, end is 40.
    const int64_t end =
        std::min<int64_t>(startAt + std::min<int64_t>(toLength, int64_t(audioArray.size())),
                          int64_t(audioArray.size()));
    try {
        // A new array is zero-filled, so only the samples need copying.
        platform::ml::MultiArray window({toLength}, platform::ml::ElementType::float32);
        std::copy(audioArray.begin() + startAt, audioArray.begin() + end, window.data<float>());
        return window;
    } catch (const std::exception&) {
        // Out of memory or a length the array type refuses.
    }
    Logging::errorf("Unable to create a window of {} samples", toLength);
    return std::nullopt;
}

std::shared_ptr<platform::audio::PcmBuffer>
AudioProcessing::loadAudioAsync(const std::string& path) {
    // A start time of 0.0 with no end time reads the whole file.
    return AudioProcessor::loadAudio(path, AudioProcessor::ChannelMode::sumChannels(), 0.0,
                                     std::nullopt, std::nullopt);
}

} // namespace murmex
