/*
 * Copies a run of frames from one PCM buffer onto the end of another of the same format, channel
 * by channel. It first checks the range against the source, then trims the count to the
 * destination's free capacity.
 */
#include "murmex/audio/PcmBufferExtensions.h"

#include "tessary_core/Logging.h"

#include <algorithm>

namespace murmex {

bool appendContents(platform::audio::PcmBuffer& destination,
                    const platform::audio::PcmBuffer& source, int64_t startingFrame,
                    uint32_t frameCount) {
    using tessary::Logging;
    if (destination.format() != source.format()) {
        Logging::debug("Format mismatch");
        return false;
    }
    // Checked in 64 bits so that start plus count does not wrap. A source of 100 frames refuses
    // start 90 with count 20. The source must hold the full count even when the copy is later
    // trimmed.
    if (startingFrame < 0 || int64_t{source.frameLength()} < startingFrame + int64_t{frameCount}) {
        Logging::error("Insufficient audio in buffer");
        return false;
    }
    // With a capacity of 1024 and 1000 frames held, only 24 frames fit.
    const uint32_t room = destination.frameCapacity() - destination.frameLength();
    if (frameCount > room) {
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = room;
    }
    for (uint32_t channel = 0; channel < source.format().channelCount(); ++channel) {
        const float* from = source.channel(channel) + startingFrame;
        std::copy(from, from + frameCount,
                  destination.channel(channel) + destination.frameLength());
    }
    // The length grows once, after every channel has been copied.
    destination.setFrameLength(destination.frameLength() + frameCount);
    return true;
}

} // namespace murmex
