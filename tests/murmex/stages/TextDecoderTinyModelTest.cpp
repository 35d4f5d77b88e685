// The decoder against a real (tiny, randomly weighted) model run by the
// model runtime: shapes, the cache round trip and the step limits hold
// whatever tokens the random weights produce.

#include "murmex/stages/TextDecoder.h"
#include "murmex/support/ScriptedTokenizer.h"
#include "murmex/support/TinyWhisperModels.h"
#include "murmex/text/GreedyTokenSampler.h"
#include "murmex/text/SegmentSeeker.h"
#include "platform/ml/Model.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace murmex;
using murmex::testing::ScriptedTokenizer;
using platform::ml::ElementType;
using platform::ml::MultiArray;
using platform::system::Float16;

namespace {

// Each test gets its own decoder, loaded from the tiny generated model on the CPU. It uses the
// Whisper-layout scripted tokenizer, so `special()` returns real Whisper ids. The tokenizer must
// be set before any test calls `special()`.
class TinyModel : public ::testing::Test {
protected:
    void SetUp() override {
        decoder_ = std::make_shared<TextDecoder>();
        decoder_->loadModel(models().textDecoder, platform::ml::ComputeUnits::cpuOnly, false);
        decoder_->setTokenizer(
            std::make_shared<ScriptedTokenizer>(ScriptedTokenizer::whisperLayout()));
        // Marked multilingual because the tests below decode with the language "ru" and run
        // language detection.
        decoder_->setIsModelMultilingual(true);
    }

    // Filled with seeded `mt19937` normal draws, so the same seed always gives the same array. The
    // repeat decode and the thread test depend on that. The shape {1, 16, 1, 1500} matches the
    // model's `embedSize` 16 and `windowSize` 1500.
    static MultiArray encoderOutput(uint32_t seed) {
        MultiArray output({1, 16, 1, 1500}, ElementType::float16);
        std::mt19937 random(seed);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        auto* values = output.data<Float16>();
        for (int64_t i = 0; i < output.count(); ++i)
            values[i] = Float16(normal(random));
        return output;
    }

    // Greedy sampling at the options' temperature, stopping at the end token, with no progress
    // callback. Seed 7 is the default, and other seeds give other windows.
    DecodingResult decode(DecodingInputs& inputs, const DecodingOptions& options,
                          uint32_t seed = 7) {
        GreedyTokenSampler sampler(Float16(options.temperature), special().endToken, options);
        return decoder_->decodeText(encoderOutput(seed), inputs, sampler, options, {});
    }

    static const modelgen::GeneratedModels& models() {
        return murmex::testing::tinyWhisperModels();
    }

    const SpecialTokens& special() const { return decoder_->tokenizer()->specialTokens(); }

    std::shared_ptr<TextDecoder> decoder_;
};

// Keeps a window going until its step limit.
struct NoEnd : LogitsFiltering {
    // Setting the end token's logit to minus infinity means greedy sampling can never choose it.
    // The token history argument is ignored.
    explicit NoEnd(int end) : end(end) {}
    platform::ml::MultiArray filterLogits(platform::ml::MultiArray logits,
                                          const std::vector<int>&) override {
        logits.setValue(end, -INFINITY);
        return logits;
    }
    int end;
};

} // namespace

// 51865 is the Whisper-layout vocabulary size. 2 * 16 = 32 is the number of cache channels the
// next test walks. After unloading, `logitsSize` is an empty optional.
TEST_F(TinyModel, DimensionsComeFromTheLoadedModel) {
    EXPECT_EQ(decoder_->logitsSize(), 51865);
    EXPECT_EQ(decoder_->kvCacheEmbedDim(), 2 * 16);
    EXPECT_EQ(decoder_->kvCacheMaxSequenceLength(), 224);
    EXPECT_EQ(decoder_->windowSize(), 1500);
    EXPECT_EQ(decoder_->embedSize(), 16);
    EXPECT_TRUE(decoder_->supportsWordTimestamps());
    decoder_->unloadModel();
    EXPECT_FALSE(decoder_->logitsSize());
}

TEST_F(TinyModel, DecodingRunsToTheSampleLength) {
    decoder_->setLogitsFilters(LogitsFilterList{std::make_shared<NoEnd>(special().endToken)});
    DecodingOptions options{
        .language = "en", .sampleLength = 20, .firstTokenLogProbThreshold = std::nullopt};
    auto inputs = decoder_->prefillDecoderInputs(
        decoder_->prepareDecoderInputs({special().startOfTranscriptToken}), options);
    DecodingResult result = decode(*inputs, options);
    // Steps 0-19; the samples of steps 3-19 are kept.
    ASSERT_EQ(result.tokens.size(), 4u + 17u + 1u);
    // The end token is last even though `NoEnd` masks it, so it is appended when the step limit
    // ends the window.
    EXPECT_EQ(result.tokens.back(), special().endToken);
    // One decoding loop and one KV update per step of `sampleLength` 20.
    EXPECT_EQ(result.timings->totalDecodingLoops, 20);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 20);
    EXPECT_GT(result.timings->decodingPredictions, 0);
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    // 224 rows for the cache's maximum sequence length by 1500 columns for the encoder window.
    EXPECT_EQ(result.cache->alignmentWeights->shape(), (std::vector<int64_t>{224, 1500}));
    // Positions 0-19 hold keys now; the rest of the cache is untouched.
    double written = 0, untouched = 0;
    // Sums the absolute keys over all 32 channels at position 19, the last step written, and at
    // position 20, the first position never written.
    for (int c = 0; c < 32; ++c) {
        written += std::abs(inputs->keyCache.valueAt({0, c, 0, 19}));
        untouched += std::abs(inputs->keyCache.valueAt({0, c, 0, 20}));
    }
    EXPECT_GT(written, 0);
    EXPECT_EQ(untouched, 0);

    // The same window decodes to the same tokens at temperature 0.
    inputs->reset(0, 224);
    EXPECT_EQ(decode(*inputs, options).tokens, result.tokens);
}

TEST_F(TinyModel, DefaultWindowEndsWithinTheContext) {
    // Without a `sampleLength` the window must end by itself within the 224-position context. Seed
    // 11 gives a window that does.
    DecodingOptions options{.language = "ru", .firstTokenLogProbThreshold = std::nullopt};
    auto inputs = decoder_->prefillDecoderInputs(
        decoder_->prepareDecoderInputs({special().startOfTranscriptToken}), options);
    DecodingResult result = decode(*inputs, options, 11);
    ASSERT_GE(result.tokens.size(), 5u);
    EXPECT_LE(result.tokens.size(), 224u);
    EXPECT_EQ(result.tokens.front(), special().startOfTranscriptToken);
    // 50263 is the "<|ru|>" marker of the Whisper layout, so the requested language follows start
    // of transcript.
    EXPECT_EQ(result.tokens[1], 50263);
    EXPECT_EQ(result.tokens.back(), special().endToken);
    EXPECT_EQ(result.language, "ru");
    // At most 223 loops, one less than the 224 cache positions.
    EXPECT_LE(result.timings->totalDecodingLoops, 223);
}

TEST_F(TinyModel, PrefillModelFillsTheCache) {
    // The context prefill is a separate model, loaded and attached before the inputs are prefilled
    // from it.
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->loadModel(models().textDecoderContextPrefill, platform::ml::ComputeUnits::cpuOnly,
                       false);
    decoder_->setPrefillData(prefill);
    DecodingOptions options{
        .language = "en", .sampleLength = 12, .firstTokenLogProbThreshold = std::nullopt};
    auto inputs = decoder_->prefillDecoderInputs(
        decoder_->prepareDecoderInputs({special().startOfTranscriptToken}), options);
    // The prefill puts three positions in the cache, so the next write goes to position 3.
    // Position 3 is the last key the padding mask lets through (0), and position 4 is masked with
    // -10000. The key cache holds copies of the prefill keys.
    EXPECT_EQ(inputs->cacheLength.value(0), 3);
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(3), 1);
    EXPECT_EQ(inputs->kvCacheUpdateMask.value(2), 0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(3), 0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.value(4), -10000);
    EXPECT_EQ(inputs->keyCache.valueAt({0, 5, 0, 1}),
              inputs->prefillKeyCache.valueAt({0, 5, 0, 1}));

    decoder_->setLogitsFilters(LogitsFilterList{std::make_shared<NoEnd>(special().endToken)});
    DecodingResult result = decode(*inputs, options);
    // The three prefilled positions count against `sampleLength`, so 12 - 3 = 9 loops run. All 9
    // samples are kept: 4 + 9 + 1 = 14 tokens.
    EXPECT_EQ(result.timings->totalDecodingLoops, 12 - 3);
    EXPECT_EQ(result.tokens.size(), 4u + 9u + 1u);

    // Previous-text tokens turn the prefill off: the loop feeds the prompt.
    DecodingOptions withPrompt{.language = "en", .promptTokens = std::vector<int>{100, 200}};
    auto promptInputs = decoder_->prefillDecoderInputs(
        decoder_->prepareDecoderInputs({special().startOfTranscriptToken}), withPrompt);
    // The prompt options set no `sampleLength` or threshold because only the starting cache length
    // is checked.
    EXPECT_EQ(promptInputs->cacheLength.value(0), 0);
}

TEST_F(TinyModel, LanguageDetectionPicksALanguageToken) {
    // No prefill, so detection starts from an empty cache.
    auto inputs = decoder_->prepareDecoderInputs({special().startOfTranscriptToken});
    GreedyTokenSampler sampler(Float16(0.0f), special().endToken, DecodingOptions{});
    DecodingResult result =
        decoder_->detectLanguage(encoderOutput(3), *inputs, sampler, {}, Float16(0.0f));
    // "en" and "ru" are the only language tokens the Whisper layout has.
    EXPECT_TRUE(result.language == "en" || result.language == "ru") << result.language;
    EXPECT_EQ(result.languageProbs.size(), 1u);
    // Detection leaves the cache length at 0, so the same inputs can be prefilled and decoded
    // afterwards, as the thread test does.
    EXPECT_EQ(inputs->cacheLength.value(0), 0);
}

TEST_F(TinyModel, WordTimestampsFromTheModelsAlignment) {
    decoder_->setLogitsFilters(LogitsFilterList{std::make_shared<NoEnd>(special().endToken)});
    // Forty steps with the end token masked give enough text tokens for words to form.
    DecodingOptions options{.language = "en",
                            .sampleLength = 40,
                            .wordTimestamps = true,
                            .firstTokenLogProbThreshold = std::nullopt};
    auto inputs = decoder_->prefillDecoderInputs(
        decoder_->prepareDecoderInputs({special().startOfTranscriptToken}), options);
    DecodingResult result = decode(*inputs, options, 5);
    ScriptedTokenizer tokenizer = ScriptedTokenizer::whisperLayout();
    SegmentSeeker seeker;
    // A segment of 480000 samples at 16000 per second is 30 s, which bounds every word's end
    // below.
    auto [seek, segments] =
        seeker.findSeekPointAndSegments(result, options, 0, 0, 480000, 16000,
                                        special().timeTokenBegin, special().endToken, tokenizer);
    ASSERT_TRUE(segments);
    auto timed = seeker.addWordTimestamps(*segments, *result.cache->alignmentWeights, tokenizer, 0,
                                          480000, "\"'([{-", "\"'.,!?:)]}", 0.0f, options, {});
    ASSERT_TRUE(timed);
    ASSERT_EQ(timed->size(), segments->size());
    size_t words = 0;
    for (const auto& segment : *timed) {
        ASSERT_TRUE(segment.words);
        for (const auto& word : *segment.words) {
            EXPECT_LE(word.start, word.end);
            EXPECT_GE(word.start, 0.0f);
            EXPECT_LE(word.end, 30.0f);
            // Words hold only text tokens, never markers or timestamps.
            for (int token : word.tokens)
                EXPECT_LT(token, special().specialTokenBegin);
            ++words;
        }
    }
    EXPECT_GT(words, 0u);
}

// The expected tokens and language come from single-threaded runs before the model is reloaded.
// Four threads then each detect and decode on their own inputs through the one shared decoder.
TEST_F(TinyModel, WindowsDecodedAtOnceShareOneDecoder) {
    // Language detection builds its filter on first use; windows decoding
    // at the same time each keep their own stop flag.
    DecodingOptions options{
        .language = "en", .sampleLength = 30, .firstTokenLogProbThreshold = std::nullopt};
    auto single = decoder_->prefillDecoderInputs(
        decoder_->prepareDecoderInputs({special().startOfTranscriptToken}), options);
    const std::vector<int> expectedTokens = decode(*single, options).tokens;
    auto probe = decoder_->prepareDecoderInputs({special().startOfTranscriptToken});
    GreedyTokenSampler probeSampler(Float16(0.0f), special().endToken, DecodingOptions{});
    const std::string expectedLanguage =
        decoder_->detectLanguage(encoderOutput(3), *probe, probeSampler, {}, Float16(0.0f))
            .language;
    decoder_->unloadModel();
    decoder_->loadModel(models().textDecoder, platform::ml::ComputeUnits::cpuOnly, false);

    std::vector<std::vector<int>> tokens(4);
    std::vector<std::string> languages(4);
    std::vector<std::thread> workers;
    for (size_t w = 0; w < 4; ++w) {
        // Each thread writes only its own slot `w`, so the result vectors need no lock.
        workers.emplace_back([&, w] {
            auto inputs = decoder_->prepareDecoderInputs({special().startOfTranscriptToken});
            GreedyTokenSampler sampler(Float16(0.0f), special().endToken, DecodingOptions{});
            languages[w] =
                decoder_->detectLanguage(encoderOutput(3), *inputs, sampler, {}, Float16(0.0f))
                    .language;
            // The inputs are prefilled after detection, relying on detection leaving their cache
            // length at 0.
            inputs = decoder_->prefillDecoderInputs(inputs, options);
            tokens[w] = decode(*inputs, options).tokens;
        });
    }
    // All threads are joined before any result is read.
    for (auto& worker : workers)
        worker.join();
    for (size_t w = 0; w < 4; ++w) {
        EXPECT_EQ(languages[w], expectedLanguage);
        EXPECT_EQ(tokens[w], expectedTokens);
    }
}
