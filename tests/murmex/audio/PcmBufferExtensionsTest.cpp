/*
 * Tests murmex::appendContents, which copies a range of source frames onto the filled end of a
 * destination PcmBuffer, one channel at a time. The local helper builds buffers whose samples
 * encode channel and frame index, so each expected value shows which source frame landed where.
 */
#include "murmex/audio/PcmBufferExtensions.h"

#include "tessary_core/Logging.h"

#include <gtest/gtest.h>

using murmex::appendContents;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;

namespace {

// Sample values are base + channel*1000 + frame, e.g. channel 1, frame 50, base 10000 gives 11050.
PcmBuffer buffer(uint32_t channels, uint32_t capacity, uint32_t filled, float base) {
    PcmBuffer b = *PcmBuffer::make(*AudioFormat::standard(16000, channels), capacity);
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < filled; ++i)
            b.channel(c)[i] = base + float(c * 1000 + i);
    }
    b.setFrameLength(filled);
    return b;
}

} // namespace

TEST(PcmBufferExtensionsTest, AppendsEveryChannelAndCutsToTheRoomLeft) {
    PcmBuffer destination = buffer(2, 45, 5, 0);
    PcmBuffer source = buffer(2, 200, 200, 10000);

    std::vector<std::string> lines;
    tessary::Logging::shared().setLogLevel(tessary::Logging::LogLevel::debug);
    tessary::Logging::shared().setLoggingCallback(
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(appendContents(destination, source, 0, 0));
    EXPECT_EQ(destination.frameLength(), 5u);
    // The arguments read as start frame 50 and 100 frames, but capacity 45 minus 5 filled leaves
    // 40, so source frames 50..89 land at 5..44 and a debug line is logged.
    EXPECT_TRUE(appendContents(destination, source, 50, 100)); // room for 40 only
    tessary::Logging::shared().setLoggingCallback({});
    tessary::Logging::shared().setLogLevel(tessary::Logging::LogLevel::none);

    EXPECT_EQ(lines, std::vector<std::string>{
                         "Insufficient space in buffer, reducing frame count to fit"});
    EXPECT_EQ(destination.frameLength(), 45u);
    EXPECT_EQ(destination.channel(0)[4], 4.0f);
    EXPECT_EQ(destination.channel(0)[5], 10050.0f);
    EXPECT_EQ(destination.channel(0)[44], 10089.0f);
    EXPECT_EQ(destination.channel(1)[5], 11050.0f);
}

TEST(PcmBufferExtensionsTest, RefusesMismatchedFormatsAndShortSources) {
    PcmBuffer destination = buffer(1, 100, 3, 0);
    PcmBuffer stereo = buffer(2, 100, 100, 0);
    PcmBuffer shortSource = buffer(1, 100, 10, 0);
    EXPECT_FALSE(appendContents(destination, stereo, 0, 1));
    // Start 5 plus 6 frames needs 11 filled frames, but the source holds 10, so nothing is copied.
    EXPECT_FALSE(appendContents(destination, shortSource, 5, 6));
    EXPECT_FALSE(appendContents(destination, shortSource, -1, 2));
    EXPECT_EQ(destination.frameLength(), 3u);
    // Frames 5..9 fit exactly, taking the frame length from 3 to 8.
    EXPECT_TRUE(appendContents(destination, shortSource, 5, 5));
    EXPECT_EQ(destination.frameLength(), 8u);
}
