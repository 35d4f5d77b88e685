/*
 * Tests EnergyVAD: how samples are cut into frames and judged, how the longest silent run is
 * chosen, how frame decisions become sample ranges, seek clips and seconds, and which constructor
 * arguments are rejected. The helper framesOf builds audio whose loudness is constant within each
 * frame, so the expected decision for every frame is known before the detector runs.
 */
#include "murmex/audio/EnergyVAD.h"
#include "murmex/base/WhisperError.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace murmex {
namespace {

/// Samples whose frames of 1,600 are loud exactly where `speech` says.
std::vector<float> framesOf(const std::vector<bool>& speech, size_t frameLength = 1600) {
    // Each flag adds frameLength copies of 0.5 or 0.0, so {false, true} gives 1,600 zeros followed
    // by 1,600 samples of 0.5.
    std::vector<float> samples;
    for (bool loud : speech)
        samples.insert(samples.end(), frameLength, loud ? 0.5f : 0.0f);
    return samples;
}

TEST(EnergyVAD, FramesTileTheSamplesAndReachIntoTheNextByTheOverlap) {
    const EnergyVAD vad;
    // 1,600 samples fill exactly one default frame, so there is one decision.
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(1600, 0.5f)).size(), 1u);
    // 1601 samples: a second frame of one sample.
    std::vector<float> oneMore(1601, 0.0f);
    // Only the extra sample is loud, so a partial last frame still gets its own decision and is
    // judged on its own samples.
    oneMore.back() = 0.5f;
    EXPECT_EQ(vad.voiceActivity(oneMore), (std::vector<bool>{false, true}));
    EXPECT_TRUE(vad.voiceActivity({}).empty());
    // Silence is never speech, not even with threshold 0; the threshold itself is silence.
    EXPECT_EQ(EnergyVAD(16000, 1600, 0, 0.0f).voiceActivity(std::vector<float>(3200)),
              (std::vector<bool>{false, false}));
    // A constant 0.5 signal against a threshold of 0.5 is expected to be silent, so reaching the
    // threshold is not enough to count as speech.
    EXPECT_EQ(EnergyVAD(16000, 1600, 0, 0.5f).voiceActivity(std::vector<float>(1600, 0.5f)),
              (std::vector<bool>{false}));
    // With an overlap of 400, frame 0 hears samples up to 1999.
    std::vector<float> late(3200, 0.0f);
    // Samples 1,990 to 1,999 lie in frame 1 under plain tiling, but with an overlap of 400 frame 0
    // also covers them.
    std::fill(late.begin() + 1990, late.begin() + 2000, 0.9f);
    EXPECT_EQ(EnergyVAD(16000, 1600, 400, 0.02f).voiceActivity(late),
              (std::vector<bool>{true, true}));
    // The default detector is expected to give {false, true}, so its frame 0 does not reach those
    // samples.
    EXPECT_EQ(vad.voiceActivity(late), (std::vector<bool>{false, true}));
}

TEST(EnergyVAD, LongestSilenceIsTheFirstOfTheLongestRuns) {
    const EnergyVAD vad;
    struct Case {
        std::vector<bool> decisions;
        // Ranges are half-open over decision indices: {0, 2} covers decisions 0 and 1.
        std::optional<IndexRange> longest;
    };
    // When runs tie (0–1 and 3–4 in the first case), the earlier run wins. Without any false
    // decision, or with no decisions at all, the result is nullopt.
    const Case cases[] = {
        {{false, false, true, false, false}, IndexRange{0, 2}},
        {{true, false, false, false}, IndexRange{1, 4}},
        {{true, true}, std::nullopt},
        {{}, std::nullopt},
        {{false, true, false, false, true, false, false, false}, IndexRange{5, 8}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vad.findLongestSilence(c.decisions), c.longest);
}

TEST(EnergyVAD, ActiveChunksAndTheirTimes) {
    const EnergyVAD vad;
    const std::vector<float> samples = framesOf({false, true, true, false, true});
    const std::vector<IndexRange> expected = {{1600, 4800}, {6400, 8000}};
    // Frames 1 and 2 merge into 1,600–4,800 and frame 4 gives 6,400–8,000, with exclusive ends.
    EXPECT_EQ(vad.calculateActiveChunks(samples), expected);
    // A last frame cut short ends with the samples.
    std::vector<float> cut(samples.begin(), samples.end() - 100);
    // When 100 samples are dropped, the last range ends at the last sample (7,900) and not at the
    // frame boundary.
    EXPECT_EQ(vad.calculateActiveChunks(cut).back(), (IndexRange{6400, 7900}));
    EXPECT_EQ(vad.calculateNonSilentSeekClips(samples),
              (std::vector<SeekClip>{{1600, 4800}, {6400, 8000}}));
    // At 16,000 Hz a frame of 1,600 samples is 0.1 s, so sample 1,600 is 0.1 s and sample 4,800 is
    // 0.3 s.
    EXPECT_EQ(vad.calculateSeekTimestamps(samples),
              (std::vector<SeekTimestamp>{{0.1f, 0.3f}, {0.4f, 0.5f}}));
    EXPECT_EQ(vad.voiceActivityClipTimestamps(samples),
              (std::vector<float>{0.1f, 0.3f, 0.4f, 0.5f}));
    // Decision index 5 times 1,600 samples gives 8,000, which is 8,000 / 16,000 = 0.5 s.
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(5), 8000);
    EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(5), 0.5f);
    EXPECT_EQ(vad.voiceActivityAsync(samples), vad.voiceActivity(samples));
}

TEST(EnergyVAD, GeometryInSecondsAndDetectorsThatCannotBeBuilt) {
    // 0.1 s at 16,000 Hz is 1,600 samples.
    const EnergyVAD seconds = EnergyVAD::withSeconds(16000, 0.1f, 0.0f, 0.02f);
    EXPECT_EQ(seconds.frameLengthSamples(), 1600);
    EXPECT_EQ(seconds.frameOverlapSamples(), 0);
    // A 0.01 s overlap at 16,000 Hz is 160 samples.
    EXPECT_EQ(EnergyVAD::withSeconds(16000, 0.025f, 0.01f).frameOverlapSamples(), 160);
    const EnergyVAD defaults;
    EXPECT_EQ(defaults.sampleRate(), 16000);
    EXPECT_EQ(defaults.frameLengthSamples(), 1600);
    EXPECT_FLOAT_EQ(defaults.energyThreshold(), 0.02f);
    // Every one of these must throw an initializationError: a zero or negative frame length, a
    // zero sample rate, a negative overlap, a frame of 0.00001 s (0.16 of a sample), and a NaN
    // length.
    for (auto make : std::vector<std::function<void()>>{
             [] { EnergyVAD(16000, 0); }, [] { EnergyVAD(16000, -1600); },
             [] { EnergyVAD(0, 1600); }, [] { EnergyVAD(16000, 1600, -1); },
             [] { EnergyVAD::withSeconds(16000, 0.00001f); },
             [] { EnergyVAD::withSeconds(16000, std::nanf("")); }}) {
        try {
            make();
            // Reached only when construction succeeded. An exception of another type is not caught
            // here and fails the test.
            ADD_FAILURE() << "built";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::initializationError);
        }
    }
}

} // namespace
} // namespace murmex
