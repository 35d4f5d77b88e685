/*
 * Tests `encodeWindow`, which passes one window through three stages in a fixed order: pad or
 * trim, mel spectrogram, then encoder. It reports each stage's start and finish to an optional
 * observer. The fakes record their calls, and the `Recorder` turns observer calls into strings.
 * Stage numbers 0, 1 and 2 are the pad, mel and encoder steps. The first sample of a window
 * identifies which slice moved through the stages.
 */
#include "murmex/stages/WindowFrontEnd.h"

#include "murmex/support/ErrorMessage.h"
#include "murmex/support/FakeEngineStages.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace murmex {
namespace {

using testing::countingSamples;
using testing::errorMessage;
using testing::FakeAudioEncoder;
using testing::FakeAudioProcessor;
using testing::FakeFeatureExtractor;

// Writes down every call, with the first sample of a padded window.
class Recorder : public WindowStageObserver {
public:
    void stageStarted(WindowStage stage) override {
        events.push_back("start " + std::to_string(static_cast<int>(stage)));
    }
    void stageFinished(WindowStage stage, const std::any& output) override {
        std::string event = "finish " + std::to_string(static_cast<int>(stage));
        // The pointer form of `any_cast` gives null on a type mismatch, so the encoder's
        // `MultiArray` output adds no sample.
        if (const auto* window = std::any_cast<testing::FakeWindow>(&output))
            event += " from " + std::to_string(static_cast<int>(window->samples.front()));
        events.push_back(event);
    }
    std::vector<std::string> events;
};

TEST(WindowFrontEnd, RunsPadMelAndEncoderInOrderUnderTheObserver) {
    FakeAudioProcessor audio;
    FakeFeatureExtractor mel;
    FakeAudioEncoder encoder;
    const std::vector<float> samples = countingSamples(100);
    Recorder recorder;

    // The subspan holds samples 40..59. The encoder returns the first sample it sees, so 40 proves
    // the slice itself reached every stage.
    const AudioEncoderOutputType encoded =
        encodeWindow({audio, mel, encoder}, std::span(samples).subspan(40, 20), 480000, &recorder);

    EXPECT_EQ(std::any_cast<platform::ml::MultiArray>(encoded).value(0), 40);
    ASSERT_EQ(audio.calls.size(), 1u);
    EXPECT_EQ(audio.calls[0].sliceSize, 20);
    EXPECT_EQ(audio.calls[0].toLength, 480000);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"start 0", "finish 0 from 40", "start 1",
                                        "finish 1 from 40", "start 2", "finish 2"}));
    // No observer is needed.
    encodeWindow({audio, mel, encoder}, samples, 480000);
    EXPECT_EQ(encoder.calls, 2);
}

// Each case silences one stage. Its events stop at that stage's start with no finish, and the
// error names the stage.
TEST(WindowFrontEnd, AStageThatReturnsNothingFailsTheWindowUnfinished) {
    struct Case {
        int silentStage;
        const char* message;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {0, "Audio samples are nil", {"start 0"}},
        {1, "Mel output is nil", {"start 0", "finish 0 from 0", "start 1"}},
        {2,
         "Encoder output is nil",
         {"start 0", "finish 0 from 0", "start 1", "finish 1 from 0", "start 2"}},
    };
    for (const Case& c : cases) {
        FakeAudioProcessor audio;
        FakeFeatureExtractor mel;
        FakeAudioEncoder encoder;
        mel.silent = c.silentStage == 1;
        encoder.silent = c.silentStage == 2;
        // The fake processor has no window for empty samples.
        const std::vector<float> samples =
            c.silentStage == 0 ? std::vector<float>{} : countingSamples(10);
        Recorder recorder;
        EXPECT_EQ(errorMessage([&] {
                      encodeWindow({audio, mel, encoder}, samples, 480000, &recorder);
                  }),
                  c.message);
        EXPECT_EQ(recorder.events, c.events) << c.message;
    }
}

} // namespace
} // namespace murmex
