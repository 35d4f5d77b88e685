/*
 * Checks the subtitle and JSON result writers against exact expected output, written into a
 * temporary directory that gtest's per-test fixture makes anew for each test. A shared two-segment
 * result drives the SRT and WebVTT golden tests. Its first segment carries word timings and comes
 * out as one cue per word, while the second has none and comes out as a single cue with its own
 * times. Further tests cover time formatting, empty inputs, replacing an existing JSON file,
 * failures returned as values with no file left behind, and percent-encoded file URLs.
 */
#include "murmex/output/WriteJSON.h"
#include "murmex/output/WriteSRT.h"
#include "murmex/output/WriteVTT.h"
#include "murmex/types/TranscriptionResult.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

using namespace murmex;
namespace fs = std::filesystem;

namespace {

class ResultWritersTest : public ::testing::Test {
protected:
    // Sets only start, end, text and word timings; every other segment field keeps its default
    // value.
    static TranscriptionSegment
    segment(float start, float end, std::string text,
            std::optional<std::vector<WordTiming>> words = std::nullopt) {
        TranscriptionSegment s;
        s.start = start;
        s.end = end;
        s.text = std::move(text);
        s.words = std::move(words);
        return s;
    }

    // Two segments: the first with three word timings, the second with none.
    static TranscriptionResult twoSegments() {
        // The third and fourth values are the start and end times the cues show. 2.3f appears in
        // the goldens as 02.299 because single precision truncates its milliseconds.
        std::vector<WordTiming> words{{" Hello", {1}, 0.0f, 0.5f, 0.9f},
                                      {" big", {2}, 0.5f, 1.25f, 0.8f},
                                      {" world", {3}, 1.25f, 2.3f, 0.7f}};
        // The second segment starts past one hour so both formats must print an hours field:
        // 3661.5 s = 1 h + 1 min + 1.5 s, which gives 01:01:01,500.
        return TranscriptionResult(" Hello big world And more",
                                   {segment(0.0f, 2.3f, " Hello big world", words),
                                    segment(3661.5f, 3665.25f, " And more")},
                                   "en", {});
    }

    // A new directory for each test, because gtest builds a fresh fixture for every TEST_F.
    platform::system::TemporaryDirectory dir_{"zv-result-writers-"};
};

} // namespace

// formatTime is called on a WriteSRT, but each case passes its own hours flag and decimal marker,
// so the one method yields both the comma form of SRT and the dot form of WebVTT.
TEST_F(ResultWritersTest, FormatTime) {
    WriteSRT writer(dir_.path().string());
    struct Case {
        float seconds;
        bool hours;
        const char* marker;
        const char* expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Worked cases: 65.25 s is 1 min 5 s 250 ms, giving 01:05.250 without hours and 00:01:05,250
    // with them; 3661.5 s keeps its hours even with the flag off.
    const Case cases[] = {
        {3661.5f, true, ",", "01:01:01,500"},
        {3661.5f, false, ".", "01:01:01.500"}, // hours above 0 are always shown
        {65.25f, false, ".", "01:05.250"},
        {65.25f, true, ",", "00:01:05,250"},
        {2.3f, false, ".", "00:02.299"}, // milliseconds truncate in single precision
        {12.34f, false, ".", "00:12.340"},
        {0.0f, false, ".", "00:00.000"},
        // Times with no defined text still give a time and never overflow.
        {-1.5f, false, ".", "00:00.000"},
        {std::nanf(""), true, ",", "00:00:00,000"},
    };
    // The seconds value is streamed into each failure message so a failing case shows its input.
    for (const Case& c : cases)
        EXPECT_EQ(writer.formatTime(c.seconds, c.hours, c.marker), c.expected) << c.seconds;
    // Infinity and a value near the float maximum have no meaningful clock text, so only a
    // non-empty string is required here.
    EXPECT_FALSE(writer.formatTime(inf, false, ".").empty());
    EXPECT_FALSE(writer.formatTime(3.0e38f, true, ",").empty());
}

// Cues are numbered from 1 across all words and segments, so the segment without timings becomes
// cue 4. The outcome's value is a file URL of the written path.
TEST_F(ResultWritersTest, SrtGolden) {
    WriteSRT writer(dir_.path().string());
    auto outcome = writer.write(twoSegments(), "talk");
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.get(), "file://" + (dir_ / "talk.srt").string());
    EXPECT_EQ(zvtest::readFile(dir_ / "talk.srt"),
              "1\n00:00:00,000 --> 00:00:00,500\n Hello\n\n"
              "2\n00:00:00,500 --> 00:00:01,250\n big\n\n"
              "3\n00:00:01,250 --> 00:00:02,299\n world\n\n"
              "4\n01:01:01,500 --> 01:01:05,250\n And more\n\n");
}

// WebVTT starts with a header and a blank line, has no cue numbers, and leaves out hours below one
// hour, while the last cue still shows 01:01:01.500.
TEST_F(ResultWritersTest, WebVttGolden) {
    WriteVTT writer(dir_.path().string());
    auto outcome = writer.write(twoSegments(), "talk");
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(zvtest::readFile(dir_ / "talk.vtt"), "WEBVTT\n\n"
                                                   "00:00.000 --> 00:00.500\n Hello\n\n"
                                                   "00:00.500 --> 00:01.250\n big\n\n"
                                                   "00:01.250 --> 00:02.299\n world\n\n"
                                                   "01:01:01.500 --> 01:01:05.250\n And more\n\n");
}

// An empty word list, as opposed to an absent one, falls back to one cue for the whole segment. A
// result with no segments gives an empty SRT file but a WebVTT file that still has its header.
TEST_F(ResultWritersTest, EmptyWordListsAndEmptyResults) {
    TranscriptionResult emptyWords("", {segment(1.0f, 2.0f, "x", std::vector<WordTiming>{})}, "en",
                                   {});
    ASSERT_TRUE(WriteSRT(dir_.path().string()).write(emptyWords, "a").ok());
    EXPECT_EQ(zvtest::readFile(dir_ / "a.srt"), "1\n00:00:01,000 --> 00:00:02,000\nx\n\n");

    TranscriptionResult none("", {}, "en", {});
    ASSERT_TRUE(WriteSRT(dir_.path().string()).write(none, "b").ok());
    ASSERT_TRUE(WriteVTT(dir_.path().string()).write(none, "b").ok());
    EXPECT_EQ(zvtest::readFile(dir_ / "b.srt"), "");
    EXPECT_EQ(zvtest::readFile(dir_ / "b.vtt"), "WEBVTT\n\n");
}

TEST_F(ResultWritersTest, JsonWriterWritesThePrettyResultAndReplacesTheFile) {
    TranscriptionResult result = twoSegments();
    WriteJSON writer(dir_.path().string());
    // The file is filled first, so a shorter new text would show any old bytes left after it.
    std::ofstream(dir_ / "r.json") << "old contents that are longer than nothing";
    auto outcome = writer.write(result, "r");
    ASSERT_TRUE(outcome.ok());
    std::string written = zvtest::readFile(dir_ / "r.json");
    EXPECT_EQ(written, result.toJson(true));
    // The two-space indent and a null seekTime show the pretty layout and that an absent seek time
    // is written as null, not left out.
    EXPECT_NE(written.find("\n  \"seekTime\": null"), std::string::npos);
    EXPECT_EQ(TranscriptionResult::fromJson(written).segments(), result.segments());
    // No temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// Each writer targets a folder that does not exist. write must return a failed outcome instead of
// throwing, and only get() throws; no writer creates the folder.
TEST_F(ResultWritersTest, FailuresAreValuesAndLeaveNoFile) {
    fs::path missing = dir_ / "missing";
    for (ResultWriting* writer : std::initializer_list<ResultWriting*>{
             new WriteJSON(missing.string()), new WriteSRT(missing.string()),
             new WriteVTT(missing.string())}) {
        // The unique_ptr takes each raw pointer as the loop reaches it, so each writer is deleted
        // at the end of its pass.
        std::unique_ptr<ResultWriting> owned(writer);
        auto outcome = owned->write(twoSegments(), "x");
        EXPECT_FALSE(outcome.ok());
        EXPECT_THROW(outcome.get(), std::exception);
    }
    EXPECT_FALSE(fs::exists(missing));

    // A value JSON cannot hold fails the JSON writer without writing.
    TranscriptionResult bad = twoSegments();
    // modifySegments gives mutable access to the stored segments; only the first segment's average
    // log-probability becomes NaN.
    bad.modifySegments([](auto& segments) { segments[0].avgLogprob = std::nanf(""); });
    EXPECT_FALSE(WriteJSON(dir_.path().string()).write(bad, "bad").ok());
    EXPECT_FALSE(fs::exists(dir_ / "bad.json"));
}

// The folder name holds a space and the base name a percent sign; the URL encodes them as %20 and
// %25, while the path separators stay as slashes.
TEST_F(ResultWritersTest, UrlsArePercentEncoded) {
    fs::path spaced = dir_ / "with space";
    fs::create_directories(spaced);
    auto outcome = WriteVTT(spaced.string()).write(TranscriptionResult("", {}, "en", {}), "n%1");
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.get(), "file://" + dir_.path().string() + "/with%20space/n%251.vtt");
}
