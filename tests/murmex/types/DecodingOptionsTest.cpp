/*
 * Checks DecodingOptions: its default values, how detectLanguage follows usePrefillPrompt when it
 * is not given, and the JSON coding through toJson and fromJson with the kinds of CodingError it
 * throws. It also checks the exact raw values of ChunkingStrategy and prepareSeekClips, which
 * turns clip times in seconds into pairs of sample offsets. The JSON tests edit the text that
 * toJson writes, so they depend on its key spelling and its number format.
 */
#include "murmex/types/DecodingOptions.h"

#include "murmex/base/JsonCoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using murmex::ChunkingStrategy;
using murmex::DecodingOptions;
using murmex::DecodingTask;
using murmex::json::CodingError;

namespace {
// Replaces only the first match. When the pattern is missing, it records a test failure and
// returns the text unchanged, so the test goes on.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
} // namespace

TEST(DecodingOptionsTest, DefaultsMatchTheDocumentedValues) {
    DecodingOptions o;
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.task, DecodingTask::transcribe);
    EXPECT_FALSE(o.language);
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_TRUE(o.usePrefillCache);
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_FALSE(o.skipSpecialTokens);
    EXPECT_FALSE(o.withoutTimestamps);
    EXPECT_FALSE(o.wordTimestamps);
    EXPECT_FALSE(o.maxInitialTimestamp);
    EXPECT_FALSE(o.maxWindowSeek);
    EXPECT_TRUE(o.clipTimestamps.empty());
    EXPECT_EQ(o.windowClipTime, 1.0f);
    EXPECT_FALSE(o.promptTokens);
    EXPECT_FALSE(o.prefixTokens);
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_TRUE(o.supressTokens.empty());
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_EQ(o.concurrentWorkerCount, 16);
    EXPECT_FALSE(o.chunkingStrategy);
}

// When detectLanguage is not given it becomes the opposite of usePrefillPrompt, so with the
// defaults (true) it is false. A value that is given always wins.
TEST(DecodingOptionsTest, DetectLanguageFollowsThePrefillPromptUnlessGiven) {
    EXPECT_TRUE((DecodingOptions{.usePrefillPrompt = false}.detectLanguage));
    EXPECT_FALSE(
        (DecodingOptions{.usePrefillPrompt = false, .detectLanguage = false}.detectLanguage));
    EXPECT_TRUE((DecodingOptions{.detectLanguage = true}.detectLanguage));
}

// Absent optionals are left out, but an empty vector is still written. Floats print from their
// float value, so 2.4f gives 2.4, and whole values keep a decimal, as in -1.0. The trailing commas
// check that each number ends there.
TEST(DecodingOptionsTest, EncodesPresentOptionalsOnly) {
    std::string json = DecodingOptions{}.toJson();
    for (const char* absent : {"\"language\"", "\"maxInitialTimestamp\"", "\"maxWindowSeek\"",
                               "\"promptTokens\"", "\"prefixTokens\"", "\"chunkingStrategy\""}) {
        EXPECT_EQ(json.find(absent), std::string::npos) << absent;
    }
    EXPECT_NE(json.find("\"supressTokens\":[]"), std::string::npos);
    EXPECT_NE(json.find("\"task\":{\"transcribe\":{}}"), std::string::npos);
    EXPECT_NE(json.find("\"compressionRatioThreshold\":2.4,"), std::string::npos);
    EXPECT_NE(json.find("\"logProbThreshold\":-1.0,"), std::string::npos);
    EXPECT_NE(json.find("\"temperatureIncrementOnFallback\":0.2,"), std::string::npos);
    EXPECT_NE(json.find("\"noSpeechThreshold\":0.6,"), std::string::npos);
}

// This covers the cases where absent and empty differ. An empty prefixTokens must come back
// present, and a logProbThreshold set to nullopt must come back absent, while the untouched
// compressionRatioThreshold keeps 2.4.
TEST(DecodingOptionsTest, RoundTripsEveryField) {
    DecodingOptions o{.verbose = true,
                      .task = DecodingTask::translate,
                      .language = "ru",
                      .temperature = 0.4f,
                      .sampleLength = 100,
                      .usePrefillPrompt = false,
                      .detectLanguage = false,
                      .maxInitialTimestamp = 1.0f,
                      .maxWindowSeek = 960000,
                      .clipTimestamps = {0.5f, 12.25f},
                      .promptTokens = std::vector<int>{1, 2},
                      .prefixTokens = std::vector<int>{},
                      .supressTokens = {220, 50257},
                      .logProbThreshold = std::nullopt,
                      .concurrentWorkerCount = 3,
                      .chunkingStrategy = ChunkingStrategy::vad};
    DecodingOptions d = DecodingOptions::fromJson(o.toJson());
    EXPECT_TRUE(d.verbose);
    EXPECT_EQ(d.task, DecodingTask::translate);
    EXPECT_EQ(d.language, "ru");
    EXPECT_EQ(d.temperature, 0.4f);
    EXPECT_EQ(d.sampleLength, 100);
    EXPECT_FALSE(d.usePrefillPrompt);
    EXPECT_FALSE(d.detectLanguage);
    EXPECT_EQ(d.maxInitialTimestamp, 1.0f);
    EXPECT_EQ(d.maxWindowSeek, 960000);
    EXPECT_EQ(d.clipTimestamps, (std::vector<float>{0.5f, 12.25f}));
    EXPECT_EQ(d.promptTokens, (std::vector<int>{1, 2}));
    EXPECT_EQ(d.prefixTokens, std::vector<int>{});
    EXPECT_EQ(d.supressTokens, (std::vector<int>{220, 50257}));
    EXPECT_FALSE(d.logProbThreshold);
    EXPECT_EQ(d.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(d.concurrentWorkerCount, 3);
    EXPECT_EQ(d.chunkingStrategy, ChunkingStrategy::vad);
}

// A required key that is missing throws keyNotFound, and a number given as a string throws.
// fromJson does not derive detectLanguage again from usePrefillPrompt.
TEST(DecodingOptionsTest, DecodingRequiresNonOptionalKeysAndResolvesNothing) {
    std::string json = DecodingOptions{}.toJson();
    // The leading comma is removed along with the key, so the object stays valid JSON and only the
    // missing key can cause the throw.
    std::string withoutWorkers = replaced(json, ",\"concurrentWorkerCount\":16", "");
    try {
        DecodingOptions::fromJson(withoutWorkers);
        FAIL() << "missing key accepted";
    } catch (const CodingError& error) {
        EXPECT_EQ(error.kind(), CodingError::Kind::keyNotFound);
    }

    std::string wrongType = replaced(json, "\"topK\":5", "\"topK\":\"5\"");
    EXPECT_THROW(DecodingOptions::fromJson(wrongType), CodingError);

    std::string badStrategy = json;
    // size() - 1 is the closing brace, so the key is added as the object's last member. The
    // uppercase "VAD" is not a raw value.
    badStrategy.insert(badStrategy.size() - 1, ",\"chunkingStrategy\":\"VAD\"");
    EXPECT_THROW(DecodingOptions::fromJson(badStrategy), CodingError);

    // A decoded usePrefillPrompt false keeps the decoded detectLanguage.
    std::string noPrompt =
        replaced(json, "\"usePrefillPrompt\":true", "\"usePrefillPrompt\":false");
    EXPECT_FALSE(DecodingOptions::fromJson(noPrompt).detectLanguage);
}

// A task is written as an object with exactly one key, the task's name, whose value is an empty
// object. On reading, zero keys and two keys both throw typeMismatch with the same message, and a
// nested object that is not empty is ignored.
TEST(DecodingOptionsTest, DecodingTaskCodingUsesOneKeyObjects) {
    DecodingOptions translate{.task = DecodingTask::translate};
    EXPECT_NE(translate.toJson().find("\"task\":{\"translate\":{}}"), std::string::npos);

    std::string json = DecodingOptions{}.toJson();
    for (const char* task : {"{\"transcribe\":{},\"translate\":{}}", "{}"}) {
        std::string bad = replaced(json, "{\"transcribe\":{}}", task);
        try {
            DecodingOptions::fromJson(bad);
            FAIL() << task;
        } catch (const CodingError& error) {
            EXPECT_EQ(error.kind(), CodingError::Kind::typeMismatch);
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // The nested object's contents are ignored.
    std::string extra = replaced(json, "{\"transcribe\":{}}", "{\"translate\":{\"x\":1}}");
    EXPECT_EQ(DecodingOptions::fromJson(extra).task, DecodingTask::translate);
}

// Raw values match by exact case: "VAD" gives no strategy.
TEST(DecodingOptionsTest, ChunkingStrategyRawValuesAreExact) {
    EXPECT_EQ(murmex::chunkingStrategyFromRawValue("vad"), ChunkingStrategy::vad);
    EXPECT_EQ(murmex::chunkingStrategyFromRawValue("none"), ChunkingStrategy::none);
    EXPECT_FALSE(murmex::chunkingStrategyFromRawValue("VAD"));
    EXPECT_EQ(murmex::description(DecodingTask::translate), "translate");
}

// Each time is multiplied by 16000 and rounded half away from zero, and consecutive times pair up
// as start and end. A trailing odd start pairs with n, and an empty list gives one clip over the
// whole input. For example, 1.5 s gives 24000, and {0, 10, 20} gives (0, 160000) and (320000, n).
// An end before its start is kept as it is.
TEST(DecodingOptionsTest, PrepareSeekClips) {
    using Clips = std::vector<std::pair<int64_t, int64_t>>;
    struct Case {
        std::vector<float> times;
        Clips expected;
    };
    // n is the total sample count, used as the end of a clip that has no end time of its own.
    const int64_t n = 1000;
    const Case cases[] = {
        {{}, {{0, n}}},
        {{1.5f}, {{24000, n}}},
        {{0.0f, 10.0f, 20.0f}, {{0, 160000}, {320000, n}}},
        {{0.00003f}, {{0, n}}},           // 0.48 samples
        {{0.0000313f}, {{1, n}}},         // 0.5008 samples
        {{5.0f, 2.0f}, {{80000, 32000}}}, // not validated
        {{-0.0000313f}, {{-1, n}}},       // halves away from zero
    };
    for (const Case& c : cases) {
        DecodingOptions o{.clipTimestamps = c.times};
        EXPECT_EQ(o.prepareSeekClips(n), c.expected);
    }
}

// NaN becomes 0, and infinities and huge values clamp to plus or minus 2^62. The six times pair
// into exactly three clips, so no clip ends at n. The time 1e13 gives 1.6e17, which lies inside
// the limit and passes through unclamped.
TEST(DecodingOptionsTest, PrepareSeekClipsClampsNonFiniteAndHugeTimes) {
    const int64_t limit = int64_t{1} << 62;
    const float inf = std::numeric_limits<float>::infinity();
    DecodingOptions o{.clipTimestamps = {std::nanf(""), inf, -inf, 1e30f, -1e30f, 1e13f}};
    auto clips = o.prepareSeekClips(1000);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0], std::make_pair(int64_t{0}, limit));
    EXPECT_EQ(clips[1], std::make_pair(-limit, limit));
    EXPECT_EQ(clips[2].first, -limit);
    // The expected value is the float product converted to int64, so it follows the float
    // rounding, not an exact 16e16.
    EXPECT_EQ(clips[2].second, static_cast<int64_t>(1e13f * 16000.0f));
}
