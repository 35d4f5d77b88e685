/*
 * Drives TextDecoder through a scripted model to pin down its decoding loop: how the prompt is
 * built from options, how it is fed step by step with its samples thrown away, which sample ends a
 * window, how caches and masks advance, and when a fallback is asked for. ScriptedDecoder
 * overrides the model hooks. Each step's logits come from maps keyed by cache position, and each
 * step writes key, value and alignment values that encode its position, so tests can read back
 * where every write landed. Tests build inputs with prepareDecoderInputs and then
 * prefillDecoderInputs. They may move the inputs with reset, and then call decodeText or
 * detectLanguage.
 */
#include "murmex/stages/TextDecoder.h"

#include "murmex/base/WhisperError.h"
#include "murmex/support/ScriptedTokenizer.h"
#include "murmex/text/GreedyTokenSampler.h"
#include "murmex/text/LogitsFiltering.h"
#include "murmex/text/TimestampRulesFilter.h"
#include "tessary_core/Logging.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>

using namespace murmex;
using murmex::testing::ScriptedTokenizer;
using platform::ml::ElementType;
using platform::ml::MultiArray;
using platform::system::Float16;

namespace {

// V is the vocabulary size that logitsSize returns, so every logits array and every flatLogits
// vector has V entries.
constexpr int V = 100;
// E is the cache embedding width and W the window width; both shape the arrays the decoder
// allocates, as PreparedInputsOpenOnlyTheFirstPosition checks.
constexpr int E = 4;
constexpr int W = 10;
// First timestamp id of the scripted tokenizer; T + n is the timestamp n steps in, so T + 25
// prints as <|0.50|>.
constexpr int T = ScriptedTokenizer::kTimeTokenBegin;
// Special ids as the scripted tokenizer numbers them; the expected prompts and strings below
// depend on these exact values, and ids below kEnd are ordinary text.
constexpr int kEnd = 10, kStart = 11, kEnglish = 12, kTranscribe = 13, kPrevious = 14,
              kRussian = 17;
constexpr int kHello = 0, kWorld = 1, kComma = 2;

// A text decoder whose model is a script: the logits of each step depend on
// the cache position (and, when asked, on the fed token), and every step
// returns key and value slices that record the position they belong to.
class ScriptedDecoder : public TextDecoder {
public:
    ScriptedDecoder() {
        // The decoder needs a tokenizer before it can build prompts or detect a language;
        // multilingual is on so language and task tokens enter the prompt.
        setTokenizer(std::make_shared<ScriptedTokenizer>(V));
        setIsModelMultilingual(true);
    }

    // Preferred next token per cache position; anything else gets `otherwise`.
    std::map<int, int> preferred;
    // Defaults to kHello, so an unscripted decoder keeps sampling hello at every kept step.
    int otherwise = kHello;
    // Full logits for a position, overriding `preferred`.
    std::map<int, std::vector<float>> logitsAt;
    // These switches drop parts of the output to mimic reduced or broken models; withAlignment
    // also drives supportsWordTimestamps.
    bool withAlignment = true;
    bool withValueCache = true;
    bool withLogits = true;
    // Runs first in every prediction with its position; the stop-callback test uses it to hold a
    // step until earlier reports are answered.
    std::function<void(int position)> beforePrediction;

    // Every fed token and its cache position in call order, so tests can tell prompt steps from
    // sampled ones and see where a prefilled decode began.
    std::vector<int> fedTokens;
    std::vector<int> fedPositions;

    std::optional<int> logitsSize() const override { return V; }
    std::optional<int> kvCacheEmbedDim() const override { return E; }
    std::optional<int> kvCacheMaxSequenceLength() const override { return 224; }
    std::optional<int> windowSize() const override { return W; }
    std::optional<int> embedSize() const override { return 8; }
    bool supportsWordTimestamps() const override { return withAlignment; }

    std::optional<TextDecoderMLMultiArrayOutputType>
    predictLogits(const TextDecoderMLMultiArrayInputType& input) override {
        // The position is the cache length the decoder passes in, not a counter kept here, so
        // rewinding inputs with reset replays the same script.
        const int position = static_cast<int>(input.cacheLength.value(0));
        if (beforePrediction) beforePrediction(position);
        fedTokens.push_back(static_cast<int>(input.inputIds.value(0)));
        fedPositions.push_back(position);

        TextDecoderMLMultiArrayOutputType output;
        if (withLogits) {
            MultiArray logits({1, 1, V}, ElementType::float16);
            // logitsAt wins over preferred; otherwise a single logit of 10 against 99 zeros gives
            // p ≈ 22026 / 22125 ≈ 0.9955, a log-probability of about -0.0045, just under zero.
            if (auto scripted = logitsAt.find(position); scripted != logitsAt.end()) {
                for (int t = 0; t < V; ++t)
                    logits.setValue(t, scripted->second[static_cast<size_t>(t)]);
            } else {
                auto choice = preferred.find(position);
                logits.setValue(choice == preferred.end() ? otherwise : choice->second, 10.0);
            }
            output.logits = logits;
        }
        // The key slice is contiguous; the value slice leaves a gap between
        // channels, so it must be read through its own strides.
        MultiArray key({1, E, 1, 1}, ElementType::float16);
        MultiArray value({1, E, 1, 1}, ElementType::float16, {2 * E, 2, 1, 1});
        for (int c = 0; c < E; ++c) {
            // Keys hold position + 1 and values its negation, so a zero marks a slot no step wrote
            // and a sign shows which cache a number came from.
            key.setValueAt({0, c, 0, 0}, position + 1);
            value.setValueAt({0, c, 0, 0}, -(position + 1));
        }
        // Value and alignment slices are optional parts of the cache; leaving the value slice out
        // is what BrokenModelOutputs relies on.
        DecodingCache cache{key, std::nullopt, std::nullopt};
        if (withValueCache) cache.valueCache = value;
        if (withAlignment) {
            MultiArray alignment({1, W}, ElementType::float16);
            // A one-hot at position % W lets tests identify which step produced an alignment row.
            alignment.setValue(position % W, 1.0);
            cache.alignmentWeights = alignment;
        }
        output.cache = cache;
        return output;
    }
};

// Builds inputs the way a window starts: kStart alone, then prefilled from options into the full
// prompt, with cache length still 0.
std::shared_ptr<DecodingInputs> preparedInputs(ScriptedDecoder& decoder,
                                               const DecodingOptions& options) {
    auto inputs = decoder.prepareDecoderInputs({kStart});
    return decoder.prefillDecoderInputs(inputs, options);
}

// The state a cache prefill of the first `positions` prompt tokens leaves.
void markPrefilled(DecodingInputs& inputs, int positions) {
    // Moves the cache length to positions so decoding resumes there; 224 matches
    // kvCacheMaxSequenceLength.
    inputs.reset(positions, 224);
}

// An all-zero encoder output shaped from embedSize 8 and W; the scripted model never reads it.
MultiArray encoderOutput() {
    return MultiArray({1, 8, 1, W}, ElementType::float16);
}

DecodingResult decode(ScriptedDecoder& decoder, DecodingInputs& inputs,
                      const DecodingOptions& options, TokenSampling* sampler = nullptr,
                      const DecodingCallback& callback = {}) {
    // Built on each call from options.temperature and used only when no sampler is passed.
    GreedyTokenSampler greedy(Float16(options.temperature), kEnd, options);
    return decoder.decodeText(encoderOutput(), inputs, sampler ? *sampler : greedy, options,
                              callback);
}

// Equal logits over all V ids give each 1/100, a log-probability of about -4.6, the doubtful case
// in the first-token tests.
std::vector<float> flatLogits() {
    return std::vector<float>(V, 0.0f);
}

} // namespace

// The base decoder has no model: its hooks report absent sizes, predictLogits answers with an
// empty output rather than none, and preparing inputs fails for lack of the cache width.
TEST(TextDecoder, NewDecoderDefaultsAndMissingModel) {
    TextDecoder decoder;
    ASSERT_TRUE(decoder.logitsFilters().has_value());
    EXPECT_TRUE(decoder.logitsFilters()->empty());
    EXPECT_FALSE(decoder.isModelMultilingual());
    EXPECT_FALSE(decoder.supportsWordTimestamps());
    EXPECT_FALSE(decoder.logitsSize());
    EXPECT_FALSE(decoder.kvCacheEmbedDim());
    auto output = decoder.predictLogits({});
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->logits);
    EXPECT_FALSE(output->cache);
    try {
        decoder.prepareDecoderInputs({kStart});
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Unable to determine kvCacheEmbedDim");
    }
    try {
        // The inputs come from a scripted decoder because the base one cannot prepare any, so the
        // failure must come from the missing tokenizer.
        DecodingInputs inputs = *ScriptedDecoder().prepareDecoderInputs({kStart});
        decoder.detectLanguage(
            encoderOutput(), inputs,
            *std::make_unique<GreedyTokenSampler>(Float16(0.0f), kEnd, DecodingOptions{}), {},
            Float16(0.0f));
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::tokenizerUnavailable);
    }
}

TEST(TextDecoder, PreparedInputsOpenOnlyTheFirstPosition) {
    ScriptedDecoder decoder;
    auto inputs = decoder.prepareDecoderInputs({kStart});
    EXPECT_EQ(inputs->initialPrompt, std::vector<int>{kStart});
    EXPECT_EQ(inputs->keyCache.shape(), (std::vector<int64_t>{1, E, 1, 224}));
    EXPECT_EQ(inputs->alignmentWeights.shape(), (std::vector<int64_t>{224, W}));
    // Only slot 0 is open for writing and only key 0 is unpadded; later keys carry -10000 until
    // steps open them.
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(0), 1);
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(1), 0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(0), 0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(1), -10000);
    // Reads the last slot as raw half-precision bits, checking the far end of the mask straight
    // from storage.
    EXPECT_EQ(inputs->decoderKeyPaddingMask.data<uint16_t>()[223], 0xF0E2);
}

TEST(TextDecoder, InitialPromptTable) {
    std::vector<int> longPrompt;
    // i % 12 - 1 cycles through -1, the text ids 0 to 9 and kEnd.
    for (int i = 0; i < 150; ++i)
        longPrompt.push_back(i % 12 - 1); // text, specials and a negative id
    struct Case {
        const char* name;
        bool multilingual;
        std::optional<DecodingOptions> options;
        std::vector<int> expected;
    };
    // Each case gives the prompt after prefill: start, then language and task on multilingual
    // models, then T, or 16 when timestamps are off; an English-only model keeps just start and T.
    const Case cases[] = {
        {"no options", true, std::nullopt, {kStart}},
        {"English-only model ignores language and task",
         false,
         DecodingOptions{.task = DecodingTask::translate, .language = "ru"},
         {kStart, T}},
        {"multilingual, Russian",
         true,
         DecodingOptions{.language = "ru"},
         {kStart, kRussian, kTranscribe, T}},
        {"without timestamps",
         true,
         DecodingOptions{.language = "ru", .withoutTimestamps = true},
         {kStart, kRussian, kTranscribe, 16}},
        {"translate",
         true,
         DecodingOptions{.task = DecodingTask::translate},
         {kStart, kEnglish, 18, T}},
        {"unknown language falls back to English",
         true,
         DecodingOptions{.language = "zz"},
         {kStart, kEnglish, kTranscribe, T}},
    };
    for (const auto& c : cases) {
        ScriptedDecoder decoder;
        decoder.setIsModelMultilingual(c.multilingual);
        auto inputs =
            decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({kStart}), c.options);
        EXPECT_EQ(inputs->initialPrompt, c.expected) << c.name;
        // Prefill only builds the prompt; nothing has been fed yet.
        EXPECT_EQ(inputs->cacheLength.value(0), 0) << c.name;
    }

    // Previous text: the last 111 ids count, special and negative ids are dropped.
    ScriptedDecoder decoder;
    auto inputs = decoder.prefillDecoderInputs(
        decoder.prepareDecoderInputs({kStart}),
        DecodingOptions{.language = "en", .promptTokens = longPrompt, .prefixTokens = longPrompt});
    // Expected: kPrevious and the filtered last 111 prompt ids, then the start sequence, then the
    // filtered last 112 prefix ids.
    std::vector<int> expected{kPrevious};
    for (size_t i = 150 - 111; i < 150; ++i) {
        if (longPrompt[i] >= 0 && longPrompt[i] < 10) expected.push_back(longPrompt[i]);
    }
    expected.insert(expected.end(), {kStart, kEnglish, kTranscribe, T});
    for (size_t i = 150 - 112; i < 150; ++i) {
        if (longPrompt[i] >= 0 && longPrompt[i] < 10) expected.push_back(longPrompt[i]);
    }
    EXPECT_EQ(inputs->initialPrompt, expected);
}

TEST(TextDecoder, GreedyLoopFeedsThePromptThenItsOwnTokens) {
    ScriptedDecoder decoder;
    // Samples taken while the prompt is fed are thrown away, even a timestamp
    // at the position of the prompt's own timestamp.
    decoder.preferred = {{0, kEnd},   {1, kEnd},   {2, T + 10}, {3, kHello},
                         {4, kWorld}, {5, T + 25}, {6, kEnd}};
    DecodingOptions options{.language = "en"};
    auto inputs = preparedInputs(decoder, options);
    DecodingResult result = decode(decoder, *inputs, options);

    // Seven steps are fed; the final kEnd is appended but never fed.
    EXPECT_EQ(decoder.fedTokens,
              (std::vector<int>{kStart, kEnglish, kTranscribe, T, kHello, kWorld, T + 25}));
    EXPECT_EQ(decoder.fedPositions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(result.tokens,
              (std::vector<int>{kStart, kEnglish, kTranscribe, T, kHello, kWorld, T + 25, kEnd}));
    EXPECT_EQ(result.text,
              "<|startoftranscript|><|en|><|transcribe|><|0.00|> hello world<|0.50|><|endoftext|>");
    ASSERT_EQ(result.tokenLogProbs.size(), 8u);
    EXPECT_EQ(result.tokenLogProbs[0].at(kStart), 0.0f);
    EXPECT_LT(result.tokenLogProbs[4].at(kHello), 0.0f);
    EXPECT_GT(result.tokenLogProbs[4].at(kHello), -0.01f);
    EXPECT_FALSE(result.fallback);
    EXPECT_EQ(result.language, "en");
    EXPECT_FLOAT_EQ(result.temperature, 0.0f);
    EXPECT_EQ(result.noSpeechProb, 0.0f);
    ASSERT_TRUE(result.timings);
    // Seven loops but six cache updates: the step that samples kEnd writes nothing, which is why
    // key slot 6 is still 0 below.
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);
    EXPECT_LT(result.timings->firstTokenTime, std::numeric_limits<double>::max());

    // Each step's keys and values went to its own position, every channel,
    // the value slice read through its own strides.
    for (int p = 0; p < 6; ++p) {
        for (int c = 0; c < E; ++c) {
            EXPECT_EQ(inputs->keyCache.valueAt({0, c, 0, p}), p + 1) << p;
            EXPECT_EQ(inputs->valueCache.valueAt({0, c, 0, p}), -(p + 1)) << p;
        }
        // Alignment rows sit one below their step: step p fills row p + 1.
        EXPECT_EQ(inputs->alignmentWeights.valueAt({p + 1, p % W}), 1.0) << p;
    }
    EXPECT_EQ(inputs->keyCache.valueAt({0, 0, 0, 6}), 0);
    // After six updates the write mask points at slot 6 and the padding mask has opened keys 0
    // through 6 only.
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(6), 1);
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(5), 0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(6), 0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(7), -10000);
    ASSERT_TRUE(result.cache);
    // The result's cache shares storage with the inputs, so a later change to one shows in the
    // other.
    EXPECT_TRUE(result.cache->keyCache->sharesStorageWith(inputs->keyCache));
    ASSERT_TRUE(result.cache->alignmentWeights);
}

TEST(TextDecoder, ProgressReportsCarryTheWindowFiguresSoFar) {
    ScriptedDecoder decoder;
    decoder.preferred = {{3, kHello}, {4, kWorld}, {5, T + 25}, {6, kEnd}};
    struct Report {
        double loops;
        double cacheUpdates;
        bool hasFirstToken;
    };
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<Report> reports;
    // Reports go through a mutex and condition variable, and the test waits for them below rather
    // than assuming all are in when decodeText returns.
    DecodingCallback callback = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        std::lock_guard lock(mutex);
        reports.push_back({progress.timings.totalDecodingLoops, progress.timings.totalKVUpdateRuns,
                           progress.timings.firstTokenTime < std::numeric_limits<double>::max()});
        reported.notify_all();
        return std::nullopt;
    };
    DecodingOptions options{.language = "en"};
    auto inputs = preparedInputs(decoder, options);
    DecodingResult result = decode(decoder, *inputs, options, nullptr, callback);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);

    // Steps 0-5 report (step 6 ends the window): each after its own cache
    // update but before its own loop is counted; the first token, sampled at
    // the last position of the four-token prompt (step 3), is timed after
    // that step's report.
    std::unique_lock lock(mutex);
    // Waits at most five seconds for six reports, then checks the count exactly.
    reported.wait_for(lock, std::chrono::seconds(5), [&] { return reports.size() >= 6; });
    ASSERT_EQ(reports.size(), 6u);
    for (size_t k = 0; k < reports.size(); ++k) {
        EXPECT_EQ(reports[k].loops, static_cast<double>(k)) << k;
        // Report k shows k finished loops and k + 1 cache updates; the first-token time is set
        // from report 4 on.
        EXPECT_EQ(reports[k].cacheUpdates, static_cast<double>(k + 1)) << k;
        EXPECT_EQ(reports[k].hasFirstToken, k >= 4) << k;
    }
}

TEST(TextDecoder, FeedingThePromptGivesTheSameTokensAsAPrefilledCache) {
    std::map<int, int> script{{0, kEnd},   {1, T + 3},  {2, T + 7},  {3, kHello},
                              {4, kComma}, {5, kWorld}, {6, T + 40}, {7, kEnd}};
    DecodingOptions options{.language = "ru"};

    ScriptedDecoder fed;
    fed.preferred = script;
    auto fedInputs = preparedInputs(fed, options);
    DecodingResult fromPrompt = decode(fed, *fedInputs, options);

    ScriptedDecoder prefilled;
    prefilled.preferred = script;
    auto prefilledInputs = preparedInputs(prefilled, options);
    // Skipping the three leading prompt positions makes the first step run at position 3; the
    // tokens, log-probabilities, average and verdict must still match the fed run.
    markPrefilled(*prefilledInputs, 3);
    DecodingResult fromCache = decode(prefilled, *prefilledInputs, options);

    EXPECT_EQ(prefilled.fedPositions.front(), 3);
    EXPECT_EQ(fromPrompt.tokens, fromCache.tokens);
    EXPECT_EQ(fromPrompt.tokenLogProbs, fromCache.tokenLogProbs);
    EXPECT_EQ(fromPrompt.avgLogProb, fromCache.avgLogProb);
    EXPECT_EQ(fromPrompt.fallback.has_value(), fromCache.fallback.has_value());
    EXPECT_EQ(fromPrompt.tokens, (std::vector<int>{kStart, kRussian, kTranscribe, T, kHello, kComma,
                                                   kWorld, T + 40, kEnd}));
}

TEST(TextDecoder, FirstTokenTestJudgesTheFirstKeptSample) {
    DecodingOptions options{.language = "en"};
    // A flat distribution at a thrown-away prompt step is no verdict.
    ScriptedDecoder unsure;
    // The flat logits at position 0 are sampled while the prompt is fed, so their doubt is
    // ignored.
    unsure.logitsAt[0] = flatLogits();
    unsure.preferred = {{3, kHello}, {4, kEnd}};
    auto inputs = preparedInputs(unsure, options);
    DecodingResult confident = decode(unsure, *inputs, options);
    EXPECT_FALSE(confident.fallback);
    EXPECT_EQ(confident.tokens.size(), 6u);

    // At the first kept step it ends the window with the verdict.
    ScriptedDecoder doubtful;
    // Flat logits at the first kept position trip firstTokenLogProbThreshold; the window ends
    // after four loops, and kEnd is appended in place of the sample.
    doubtful.logitsAt[3] = flatLogits();
    doubtful.preferred = {{4, kWorld}, {5, kEnd}};
    auto doubtfulInputs = preparedInputs(doubtful, options);
    DecodingResult verdict = decode(doubtful, *doubtfulInputs, options);
    ASSERT_TRUE(verdict.fallback);
    EXPECT_TRUE(verdict.fallback->needsFallback);
    EXPECT_EQ(verdict.fallback->fallbackReason, "firstTokenLogProbThreshold");
    EXPECT_EQ(verdict.timings->totalDecodingLoops, 4);
    EXPECT_EQ(verdict.tokens, (std::vector<int>{kStart, kEnglish, kTranscribe, T, kEnd}));
}

TEST(TextDecoder, AnEndSampledWhileFeedingThePromptDoesNotEndTheWindow) {
    ScriptedDecoder decoder;
    // Ends sampled at positions 0 to 2 are thrown away; only the kept kEnd from position 4 ends
    // the window.
    decoder.preferred = {{0, kEnd}, {1, kEnd}, {2, kEnd}, {3, kWorld}, {4, kEnd}};
    DecodingOptions options{.language = "en"};
    auto inputs = preparedInputs(decoder, options);
    EXPECT_EQ(decode(decoder, *inputs, options).tokens,
              (std::vector<int>{kStart, kEnglish, kTranscribe, T, kWorld, kEnd}));
}

TEST(TextDecoder, QualityMeasuresForTheFallbackVerdict) {
    // The average log-probability counts the prompt from the start token and
    // the final end token, each at 0.
    ScriptedDecoder decoder;
    std::vector<float> twoWay(V, -INFINITY);
    twoWay[kHello] = 0;
    twoWay[kWorld] = 0; // ln(1/2) each
    decoder.logitsAt = {{3, twoWay}, {4, twoWay}};
    decoder.preferred = {{5, kEnd}};
    // The first-token threshold is off, so the ln(1/2) at position 3 does not end the window.
    DecodingOptions options{.language = "en", .firstTokenLogProbThreshold = std::nullopt};
    auto inputs = preparedInputs(decoder, options);
    DecodingResult result = decode(decoder, *inputs, options);
    ASSERT_EQ(result.tokens.size(), 7u);
    // Two entries of ln(0.5) ≈ -0.693 over seven tokens give about -0.198; the four prompt tokens
    // and kEnd add 0 each.
    EXPECT_NEAR(result.avgLogProb, 2 * std::log(0.5f) / 7, 1e-4);

    // A decoding loop compresses far too well and asks for a retry.
    ScriptedDecoder looping;
    // With nothing scripted, every kept step samples hello, so the text is one word repeated, and
    // its compression ratio passes 2.4.
    looping.otherwise = kHello;
    DecodingOptions loopOptions{.language = "en", .withoutTimestamps = true};
    auto loopInputs = preparedInputs(looping, loopOptions);
    DecodingResult loop = decode(looping, *loopInputs, loopOptions);
    EXPECT_GT(loop.compressionRatio, 2.4f);
    ASSERT_TRUE(loop.fallback);
    EXPECT_EQ(loop.fallback->fallbackReason, "compressionRatioThreshold");
    EXPECT_TRUE(loop.fallback->needsFallback);
}

TEST(TextDecoder, TemperatureSamplingDrawsWithTheInjectedSource) {
    std::vector<float> twoWay(V, -INFINITY);
    // Logits of ln 3 and 0 give shares of 3/4 and 1/4; a draw of 0.1 falls in hello's share and
    // 0.9 in world's.
    twoWay[kHello] = std::log(3.0f);
    twoWay[kWorld] = 0; // hello 3/4, world 1/4
    for (auto [draw, expected] : {std::pair{0.1f, kHello}, std::pair{0.9f, kWorld}}) {
        ScriptedDecoder decoder;
        decoder.logitsAt = {{3, twoWay}};
        decoder.preferred = {{4, kEnd}};
        DecodingOptions options{.language = "en", .temperature = 0.2f, .withoutTimestamps = true};
        auto inputs = preparedInputs(decoder, options);
        // The injected draw source takes the place of randomness; the sampler's temperature of 1.0
        // differs from the options' 0.2, and the result reports the sampler's.
        GreedyTokenSampler sampler(Float16(1.0f), kEnd, options, [draw = draw] { return draw; });
        DecodingResult result = decode(decoder, *inputs, options, &sampler);
        ASSERT_EQ(result.tokens.size(), 6u);
        EXPECT_EQ(result.tokens[4], expected) << draw;
        // The sampler's own temperature is reported, rounded.
        EXPECT_FLOAT_EQ(result.temperature, 1.0f);
    }
    ScriptedDecoder decoder;
    decoder.preferred = {{3, kEnd}};
    DecodingOptions options{.language = "en"};
    auto inputs = preparedInputs(decoder, options);
    GreedyTokenSampler fallbackSampler(Float16(0.2f), kEnd, options);
    // A sampler built with 0.2 reports 0.2 even though these options leave temperature at its
    // default.
    EXPECT_FLOAT_EQ(decode(decoder, *inputs, options, &fallbackSampler).temperature, 0.2f);
}

TEST(TextDecoder, StepLimits) {
    // sampleLength 10 with the cache at 3 allows steps at positions 3 to 9, seven in all, each
    // keeping a hello, and kEnd is appended after the limit: 4 + 7 + 1 tokens.
    DecodingOptions options{.language = "en", .sampleLength = 10, .withoutTimestamps = true};
    ScriptedDecoder decoder;
    auto inputs = preparedInputs(decoder, options);
    markPrefilled(*inputs, 3);
    DecodingResult limited = decode(decoder, *inputs, options);
    EXPECT_EQ(decoder.fedPositions.size(), 7u);
    EXPECT_EQ(limited.tokens.size(), 4u + 7u + 1u);
    EXPECT_EQ(limited.tokens.back(), kEnd);

    // A step limit at the prefilled index runs no step at all.
    ScriptedDecoder idle;
    // The limit equals the prefilled index 3.
    DecodingOptions none{.language = "en", .sampleLength = 3};
    auto idleInputs = preparedInputs(idle, none);
    markPrefilled(*idleInputs, 3);
    DecodingResult empty = decode(idle, *idleInputs, none);
    EXPECT_TRUE(idle.fedPositions.empty());
    EXPECT_EQ(empty.tokens, (std::vector<int>{kStart, kEnglish, kTranscribe, T, kEnd}));
    EXPECT_EQ(empty.timings->totalDecodingLoops, 0);
    EXPECT_EQ(empty.timings->firstTokenTime, std::numeric_limits<double>::max());
    // With no step run, no alignment rows are returned.
    EXPECT_FALSE(empty.cache->alignmentWeights);

    // The full context: 223 tokens, the next sample is not appended.
    ScriptedDecoder full;
    DecodingOptions fullOptions{
        .sampleLength = 224, .withoutTimestamps = true, .compressionRatioThreshold = std::nullopt};
    auto fullInputs = full.prepareDecoderInputs({kStart});
    DecodingResult all = decode(full, *fullInputs, fullOptions);
    EXPECT_EQ(all.tokens.size(), 224u);
    EXPECT_EQ(all.tokens.back(), kEnd);
    // Positions 0 to 222 run: kStart plus 222 kept samples make 223 tokens, and kEnd is appended
    // after them.
    EXPECT_EQ(full.fedPositions.back(), 222);
}

TEST(TextDecoder, LanguageOfTheWindow) {
    ScriptedDecoder decoder;
    decoder.preferred = {{3, kHello}, {4, kEnd}};
    DecodingOptions russian{.language = "ru"};
    auto inputs = preparedInputs(decoder, russian);
    DecodingOptions unspecified;
    // Rewinds to position 0 so the same inputs can be decoded twice; the prompt built for Russian
    // stays.
    inputs->reset(0, 224);
    // With no language in the options, the language comes from the prompt, with a probability
    // entry of 0.
    DecodingResult fromPrompt = decode(decoder, *inputs, unspecified);
    EXPECT_EQ(fromPrompt.language, "ru");
    EXPECT_EQ(fromPrompt.languageProbs, (std::unordered_map<std::string, float>{{"ru", 0.0f}}));

    inputs->reset(0, 224);
    // A requested language is reported even though the prompt still carries Russian.
    DecodingResult requested = decode(decoder, *inputs, DecodingOptions{.language = "de"});
    EXPECT_EQ(requested.language, "de");
}

TEST(TextDecoder, PreviousTextStaysOutOfTheResultAndItsAlignmentRows) {
    ScriptedDecoder decoder;
    // This prompt is seven tokens long, so the first kept sample is at position 6.
    decoder.preferred = {{6, kHello}, {7, kEnd}};
    DecodingOptions options{.language = "en", .promptTokens = std::vector<int>{kWorld, kComma}};
    auto inputs = preparedInputs(decoder, options);
    ASSERT_EQ(inputs->initialPrompt,
              (std::vector<int>{kPrevious, kWorld, kComma, kStart, kEnglish, kTranscribe, T}));
    DecodingResult result = decode(decoder, *inputs, options);
    // The result begins at kStart; kPrevious and the previous text are cut off.
    EXPECT_EQ(result.tokens, (std::vector<int>{kStart, kEnglish, kTranscribe, T, kHello, kEnd}));
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    const MultiArray& rows = *result.cache->alignmentWeights;
    // Three rows fewer, one for each dropped leading token.
    EXPECT_EQ(rows.shape(), (std::vector<int64_t>{224 - 3, W}));
    // Row t of the result's weights is the row of the window's t-th token.
    for (int t = 1; t < 5; ++t) {
        for (int f = 0; f < W; ++f)
            EXPECT_EQ(rows.valueAt({t, f}), inputs->alignmentWeights.valueAt({t + 3, f}));
    }
    // Row 4 of the result is row 7 of the inputs, written by step 6, whose one-hot is at 6 % W.
    EXPECT_EQ(rows.valueAt({4, (4 + 3 - 1) % W}), 1.0);
}

TEST(TextDecoder, FiltersOfTheWindow) {
    // Blank suppression acts at the first sampled position; token
    // suppression ignores ids that are no token of the vocabulary.
    ScriptedDecoder decoder;
    std::vector<float> blankFirst(V, 0.0f);
    blankFirst[kEnd] = 9;
    blankFirst[7] = 8; // the blank
    blankFirst[kComma] = 7;
    blankFirst[kWorld] = 6;
    decoder.logitsAt = {{3, blankFirst}};
    decoder.preferred = {{4, kEnd}};
    // -3 and 5000 lie outside 0 to V - 1 and are ignored; at position 3 the end token, the blank
    // and the comma all lose, which leaves world.
    DecodingOptions options{.language = "en",
                            .withoutTimestamps = true,
                            .suppressBlank = true,
                            .supressTokens = {-3, kComma, 5000, kEnd}};
    auto inputs = preparedInputs(decoder, options);
    DecodingResult result = decode(decoder, *inputs, options);
    // Id 16 stands where T would be, since timestamps are off.
    EXPECT_EQ(result.tokens, (std::vector<int>{kStart, kEnglish, kTranscribe, 16, kWorld, kEnd}));

    // These options with a sample start of 4 build two filters.
    auto filters = decoder.createLogitsFilters(options, 0, 4, ScriptedTokenizer(V));
    EXPECT_EQ(filters.size(), 2u);
}

TEST(TextDecoder, TheLatestFirstTimestampIsAWholeNumberOfTimeSteps) {
    const float infinity = std::numeric_limits<float>::infinity();
    // Seconds become steps of 0.02: 1.0 gives 50, and 0.03 gives 1.5, cut to 1. Huge values stop
    // at 1000000, while infinity and NaN give no index.
    const std::pair<std::optional<float>, std::optional<int>> cases[] = {
        {std::nullopt, std::nullopt},
        {1.0f, 50},
        {0.03f, 1}, // 1.5 steps: cut toward zero
        {0.019f, 0},
        {0.0f, 0},
        {1e30f, 1000000}, // held within an integer
        {infinity, std::nullopt},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
    };
    ScriptedDecoder decoder;
    for (const auto& [seconds, steps] : cases) {
        SCOPED_TRACE(seconds ? std::to_string(*seconds) : "absent");
        const auto filters = decoder.createLogitsFilters(
            DecodingOptions{.maxInitialTimestamp = seconds}, 0, 4, ScriptedTokenizer(V));
        // Picks the timestamp filter out of the list by its type; it must be there in every case,
        // even with no maximum set.
        std::shared_ptr<TimestampRulesFilter> rules;
        for (const auto& filter : filters)
            if (auto found = std::dynamic_pointer_cast<TimestampRulesFilter>(filter)) rules = found;
        ASSERT_TRUE(rules);
        EXPECT_EQ(rules->maxInitialTimestampIndex, steps);
        EXPECT_EQ(rules->sampleBegin, 4);
    }
}

TEST(TextDecoder, ConfiguredFiltersRunFirst) {
    struct NoHello : LogitsFiltering {
        MultiArray filterLogits(MultiArray logits, const std::vector<int>&) override {
            // Sets hello to minus infinity whatever it held, so it can never be sampled.
            logits.setValue(kHello, -INFINITY);
            return logits;
        }
    };
    ScriptedDecoder decoder;
    decoder.setLogitsFilters(LogitsFilterList{std::make_shared<NoHello>()});
    std::vector<float> logits(V, 0.0f);
    logits[kHello] = 5;
    logits[kWorld] = 4;
    decoder.logitsAt = {{3, logits}};
    decoder.preferred = {{4, kEnd}};
    DecodingOptions options{.language = "en", .withoutTimestamps = true};
    auto inputs = preparedInputs(decoder, options);
    // Hello's 5 would win without the configured filter; with it, world's 4 is sampled at position
    // 3.
    EXPECT_EQ(decode(decoder, *inputs, options).tokens[4], kWorld);
    // With default options and a sample start of 4, createLogitsFilters builds two filters.
    EXPECT_EQ(decoder.createLogitsFilters(DecodingOptions{}, 0, 4, ScriptedTokenizer(V)).size(),
              2u);
}

TEST(TextDecoder, BrokenModelOutputs) {
    DecodingOptions options{.language = "en"};
    ScriptedDecoder noLogits;
    noLogits.withLogits = false;
    auto inputs = preparedInputs(noLogits, options);
    try {
        decode(noLogits, *inputs, options);
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::decodingLogitsFailed);
        EXPECT_EQ(error.message(), "Unable to decode logits");
    }

    // Logits are present here but the value slice is missing, and the error names the model
    // output.
    ScriptedDecoder noValues;
    noValues.withValueCache = false;
    auto valueInputs = preparedInputs(noValues, options);
    try {
        decode(noValues, *valueInputs, options);
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Invalid model output");
    }
}

TEST(TextDecoder, CallbackAnsweringFalseStopsTheWindowThroughItsFlag) {
    ScriptedDecoder decoder;
    decoder.otherwise = kHello;
    std::mutex mutex;
    std::condition_variable answered;
    int answers = 0;
    std::vector<size_t> reportedTokenCounts;
    // Each prediction waits until the report of the step before it has been
    // answered, so the stop request lands at a known step.
    decoder.beforePrediction = [&](int position) {
        std::unique_lock lock(mutex);
        // Step p waits for p answered reports, for at most five seconds.
        answered.wait_for(lock, std::chrono::seconds(5), [&] { return answers >= position; });
    };
    DecodingCallback callback = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        std::lock_guard lock(mutex);
        reportedTokenCounts.push_back(progress.tokens.size());
        ++answers;
        answered.notify_all();
        return false;
    };
    DecodingOptions options{.language = "en", .withoutTimestamps = true};
    auto inputs = preparedInputs(decoder, options);
    DecodingResult result = decode(decoder, *inputs, options, nullptr, callback);
    // Steps 0-2 feed the prompt: their false answers (all in before step 3
    // runs) never stop the window. The answer to step 3 stores the stop flag
    // once its callback has returned: before step 4's stop check, or at the
    // latest before the report of step 4 is answered, which step 5 waits for.
    // So step 3, 4 or 5 is the last one.
    ASSERT_GE(decoder.fedPositions.size(), 4u);
    ASSERT_LE(decoder.fedPositions.size(), 6u);
    // Positions 0 to 2 feed the prompt, and each later step keeps one hello.
    const size_t sampled = decoder.fedPositions.size() - 3;
    std::vector<int> expected{kStart, kEnglish, kTranscribe, 16};
    expected.insert(expected.end(), sampled, kHello);
    expected.push_back(kEnd);
    EXPECT_EQ(result.tokens, expected);
    std::lock_guard lock(mutex);
    ASSERT_GE(reportedTokenCounts.size(), 4u);
    // Reports made while the prompt is fed carry the four prompt tokens; the report of step 3
    // carries one more.
    EXPECT_EQ(reportedTokenCounts[0], 4u);
    EXPECT_EQ(reportedTokenCounts[3], 5u);
}

TEST(TextDecoder, LanguageDetection) {
    struct Case {
        int sampled;
        const char* language;
        const char* probabilityKey;
    };
    // Sampling id 17 reports "ru" under key "ru"; sampling id 19 reports "en" while its
    // probability sits under "xx".
    for (auto c : {Case{kRussian, "ru", "ru"}, Case{19, "en", "xx"}}) {
        ScriptedDecoder decoder;
        std::vector<float> logits(V, 0.0f);
        // Hello's 50 would win if it were a candidate; detection chooses among language ids only.
        logits[kHello] = 50; // not a language: filtered out
        logits[c.sampled] = 5;
        decoder.logitsAt = {{0, logits}};
        auto inputs = decoder.prepareDecoderInputs({kStart});
        GreedyTokenSampler sampler(Float16(0.0f), kEnd, DecodingOptions{});
        DecodingResult result =
            decoder.detectLanguage(encoderOutput(), *inputs, sampler, {}, Float16(0.0f));
        EXPECT_EQ(result.language, c.language);
        ASSERT_EQ(result.languageProbs.size(), 1u);
        EXPECT_TRUE(result.languageProbs.count(c.probabilityKey));
        EXPECT_LT(result.languageProbs.at(c.probabilityKey), 0.0f);
        EXPECT_TRUE(result.tokens.empty());
        EXPECT_TRUE(result.text.empty());
        EXPECT_FALSE(result.cache);
        EXPECT_FALSE(result.fallback);
        // The detection writes no cache and leaves the inputs ready to decode.
        EXPECT_EQ(inputs->cacheLength.value(0), 0);
        EXPECT_EQ(inputs->inputIds.value(0), kStart);
        EXPECT_EQ(inputs->keyCache.valueAt({0, 0, 0, 0}), 0);
    }
}

TEST(TextDecoder, CacheDumpStaysInsideTheArrays) {
    std::vector<std::string> lines;
    // Captures the shared logger's lines at debug level; the callback and level are restored
    // before the checks, so the shared logger is left as it was found.
    auto& logger = tessary::Logging::shared();
    const auto previousLevel = logger.logLevel();
    logger.setLoggingCallback([&](const std::string& line) { lines.push_back(line); });
    logger.setLogLevel(tessary::Logging::LogLevel::debug);

    ScriptedDecoder decoder;
    auto inputs = decoder.prepareDecoderInputs({kStart});
    decoder.debugCaches(*inputs, 0, 3);
    const size_t small = lines.size();
    lines.clear();
    decoder.debugCaches(*inputs, 0, 300);
    const size_t large = lines.size();
    lines.clear();
    // Arrays shorter than the dump: only their own positions are read.
    DecodingInputs tiny(
        {kStart}, MultiArray({1}, ElementType::int32), MultiArray({1}, ElementType::int32),
        MultiArray({1, 1, 1, 2}, ElementType::float16),
        MultiArray({1, 1, 1, 2}, ElementType::float16), MultiArray({2, 3}, ElementType::float16),
        MultiArray({1, 2}, ElementType::int32), MultiArray({1, 2}, ElementType::float16),
        MultiArray({1, 1, 1, 2}, ElementType::float16),
        MultiArray({1, 1, 1, 2}, ElementType::float16));
    decoder.debugCaches(tiny, 0, 300);
    const size_t bounded = lines.size();

    logger.setLoggingCallback({});
    logger.setLogLevel(previousLevel);
    // An end of 300 is capped at the 224 cache positions and the tiny arrays at their two
    // positions, each on top of three further lines.
    EXPECT_EQ(small, 3u + 7u);
    EXPECT_EQ(large, 3u + 224u);
    EXPECT_EQ(bounded, 3u + 2u);
}
