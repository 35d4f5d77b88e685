/*
 * Checks DecodingFallback::decide, which weighs a window's first-token flag, no-speech
 * probability, compression ratio and average log probability against the thresholds in
 * DecodingOptions. It returns either no verdict or a verdict holding a fallback flag and a reason
 * name. The second test pins down what DecodingResult::emptyResults leaves empty.
 */
#include "murmex/types/DecodingFallback.h"

#include "murmex/types/DecodingOptions.h"
#include "murmex/types/DecodingResult.h"

#include <cmath>
#include <gtest/gtest.h>

using murmex::DecodingFallback;
using murmex::DecodingOptions;

TEST(DecodingFallbackTest, VerdictOrder) {
    // Any comparison with NaN is false, so NaN inputs show which tests can fire at all.
    const float nan = std::nanf("");
    const DecodingOptions defaults;
    // All four thresholds are switched off here, so only the first-token flag is left to decide.
    const DecodingOptions unset{.compressionRatioThreshold = std::nullopt,
                                .logProbThreshold = std::nullopt,
                                .firstTokenLogProbThreshold = std::nullopt,
                                .noSpeechThreshold = std::nullopt};
    struct Case {
        const DecodingOptions& options;
        bool firstTokenTooLow;
        float noSpeech, compression, avgLogProb;
        // An empty expectation means decide returns no verdict; otherwise the pair is
        // needsFallback and fallbackReason.
        std::optional<std::pair<bool, const char*>> expected;
    };
    // The order is: the first-token flag first, even with no thresholds set, then silence, then
    // compression, then log probability. With the defaults, noSpeech 0.6 against 0.6 and
    // compression 2.4 against 2.4 do not fire, so every comparison is strict.
    const Case cases[] = {
        {unset, true, 0.9f, 9.0f, -9.0f, {{true, "firstTokenLogProbThreshold"}}},
        {defaults, true, 0.9f, 9.0f, -9.0f, {{true, "firstTokenLogProbThreshold"}}},
        {defaults, false, 0.7f, 3.0f, -9.0f, {{false, "silence"}}}, // silence wins over the
                                                                    // compression test
        {defaults, false, 0.1f, 2.4f, -1.0f, std::nullopt},         // comparisons are strict
        {defaults, false, 0.6f, 2.5f, -1.0f, {{true, "compressionRatioThreshold"}}},
        {defaults, false, 0.1f, 1.0f, -1.2f, {{true, "logProbThreshold"}}},
        {unset, false, 0.9f, 9.0f, -1.2f, std::nullopt}, // unset thresholds skip their tests
        {defaults, false, nan, nan, nan, std::nullopt},  // NaN never fires
        {defaults, false, nan, 2.5f, nan, {{true, "compressionRatioThreshold"}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto verdict = DecodingFallback::decide(c.options, c.firstTokenTooLow, c.noSpeech,
                                                c.compression, c.avgLogProb);
        // This is an ASSERT so that the expected value below is only read when both sides hold
        // one.
        ASSERT_EQ(verdict.has_value(), c.expected.has_value()) << "case " << i;
        if (verdict) {
            EXPECT_EQ(verdict->needsFallback, c.expected->first) << "case " << i;
            EXPECT_EQ(verdict->fallbackReason, c.expected->second) << "case " << i;
        }
    }
}

TEST(DecodingFallbackTest, EmptyResultsCarryNothing) {
    auto empty = murmex::DecodingResult::emptyResults();
    EXPECT_EQ(empty.language, "");
    EXPECT_TRUE(empty.tokens.empty());
    EXPECT_EQ(empty.avgLogProb, 0);
    EXPECT_FALSE(empty.cache);
    EXPECT_FALSE(empty.timings);
    EXPECT_FALSE(empty.fallback);
}
