/*
 * Builds the energy detector either from sample counts or from seconds. voiceActivity splits the
 * waveform into frames and hands them to AudioProcessor::calculateVoiceActivityInChunks, which
 * compares each frame's root mean square with the threshold.
 */
#include "murmex/audio/EnergyVAD.h"

#include "murmex/audio/AudioProcessor.h"

#include <cmath>

namespace murmex {

EnergyVAD::EnergyVAD(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples),
      energyThreshold_(energyThreshold) {}

EnergyVAD EnergyVAD::withSeconds(int64_t sampleRate, float frameLength, float frameOverlap,
                                 float energyThreshold) {
    const float rate = float(sampleRate);
    // Truncated toward zero; a value beyond the 64-bit range is refused by
    // the constructor through its sign or its size.
    auto samples = [&](float seconds) {
        // At 16000 samples per second, 0.1 seconds gives 1600 samples; NaN or infinite values
        // become -1.
        const float value = std::trunc(seconds * rate);
        return std::isfinite(value) && std::fabs(value) < 9.2e18f ? int64_t(value) : int64_t(-1);
    };
    return EnergyVAD(sampleRate, samples(frameLength), samples(frameOverlap), energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> waveform) const {
    // One decision per frame, the last frame possibly partial: 4000 samples at 1600 per frame give
    // ceil(2.5) = 3 frames. An empty waveform gives no frames.
    const auto frames = int64_t(std::ceil(double(waveform.size()) / double(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(waveform, frames, frameLengthSamples(),
                                                          frameOverlapSamples(), energyThreshold_);
}

} // namespace murmex
