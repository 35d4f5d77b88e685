/*
 * Micro-benchmarks of the decoding loop's pieces: greedy sampling, timestamp-rule filtering,
 * dynamic time warping over 1500 columns, the compression ratio of 224 tokens, and a whole
 * 224-position window on a generated tiny decoder. Every benchmark builds its inputs from a
 * fixed-seed generator before its timed loop, so each run measures the same data. The window
 * benchmark writes its models into a temporary folder named by the process id and removes that
 * folder when it ends.
 */
#include "model_gen/ModelGenerator.h"
#include "murmex/base/TextUtilities.h"
#include "murmex/stages/TextDecoder.h"
#include "murmex/support/ScriptedTokenizer.h"
#include "murmex/text/GreedyTokenSampler.h"
#include "murmex/text/SegmentSeeker.h"
#include "murmex/text/TimestampRulesFilter.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <unistd.h>

using namespace murmex;
using murmex::testing::ScriptedTokenizer;
using platform::ml::ElementType;
using platform::ml::MultiArray;
using platform::system::Float16;

namespace {

// Length of the last axis of every logits array here; each token id used below must lie under it.
constexpr int64_t kVocabulary = 51865;

// Fills a 1×1×kVocabulary float16 array with normal values (mean 0, standard deviation 3), so one
// seed gives the same logits on every run.
MultiArray randomLogits(uint32_t seed) {
    MultiArray logits({1, 1, kVocabulary}, ElementType::float16);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    auto* values = logits.data<Float16>();
    for (int64_t i = 0; i < kVocabulary; ++i)
        values[i] = Float16(normal(random));
    return logits;
}

void BM_GreedySample(benchmark::State& state) {
    MultiArray logits = randomLogits(1);
    // The argument is the temperature in tenths: Arg(5) gives 5 / 10 = 0.5, Arg(0) gives 0.
    GreedyTokenSampler sampler(Float16(static_cast<float>(state.range(0)) / 10.0f), 50257,
                               DecodingOptions{});
    std::vector<int> tokens{50258, 50259, 50359, 50364};
    std::vector<float> logProbs(4, 0.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.update(tokens, logits, logProbs));
}
BENCHMARK(BM_GreedySample)->Arg(0)->Arg(5); // temperature 0 and 0.5

void BM_TimestampRules(benchmark::State& state) {
    const MultiArray source = randomLogits(2);
    ScriptedTokenizer tokenizer = ScriptedTokenizer::whisperLayout();
    TimestampRulesFilter filter(tokenizer.specialTokens(), 4, std::nullopt, true);
    std::vector<int> tokens{50258, 50259, 50359, 50364, 400, 500, 50400};
    MultiArray logits = source.copy();
    for (auto _ : state) {
        // Each pass starts from a fresh copy of the source logits; pausing keeps the copy's cost
        // out of the measured time.
        state.PauseTiming();
        logits = source.copy();
        state.ResumeTiming();
        benchmark::DoNotOptimize(filter.filterLogits(logits, tokens));
    }
}
BENCHMARK(BM_TimestampRules);

void BM_DynamicTimeWarping(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    // rows × 1500 weights, e.g. 224 × 1500 = 336000 floats for Arg(224).
    std::vector<float> weights(static_cast<size_t>(rows) * 1500);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (float& w : weights)
        w = uniform(random);
    for (auto _ : state)
        benchmark::DoNotOptimize(SegmentSeeker::dynamicTimeWarping(weights, rows, 1500));
}
BENCHMARK(BM_DynamicTimeWarping)->Arg(32)->Arg(224)->Unit(benchmark::kMillisecond);

void BM_CompressionRatio(benchmark::State& state) {
    std::vector<int> tokens;
    std::mt19937 random(4);
    // The modulo keeps every id in 0..50256.
    for (int i = 0; i < 224; ++i)
        tokens.push_back(static_cast<int>(random() % 50257));
    for (auto _ : state)
        benchmark::DoNotOptimize(TextUtilities::compressionRatio(tokens));
}
BENCHMARK(BM_CompressionRatio);

// A whole window of 224 positions on the tiny model: dominated by the loop's
// own work (filters, sampling, cache copies), since the model is tiny.
struct NoEnd : LogitsFiltering {
    // Sets entry 50257, the sampler's end token below, to minus infinity on every step, so greedy
    // sampling never picks it and the window is not ended by that token.
    MultiArray filterLogits(MultiArray logits, const std::vector<int>&) override {
        logits.setValue(50257, -INFINITY);
        return logits;
    }
};

void BM_DecodeWindowTinyModel(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("zv-decoding-bench-" + std::to_string(::getpid()));
    modelgen::GeneratorOptions options;
    options.dimensions = modelgen::tinyTestDimensions();
    options.melSpectrogram = false;
    options.audioEncoder = false;
    // Only the text decoder is generated; the decoder gets the encoderOutput array built below
    // instead of an encoder's output.
    const auto models = modelgen::generateWhisperModels(folder, options);

    auto decoder = std::make_shared<TextDecoder>();
    decoder->loadModel(models.textDecoder, platform::ml::ComputeUnits::cpuOnly, false);
    decoder->setTokenizer(std::make_shared<ScriptedTokenizer>(ScriptedTokenizer::whisperLayout()));
    decoder->setIsModelMultilingual(true);
    decoder->setLogitsFilters(LogitsFilterList{std::make_shared<NoEnd>()});
    DecodingOptions decoding{.language = "en", .firstTokenLogProbThreshold = std::nullopt};
    auto inputs = decoder->prefillDecoderInputs(decoder->prepareDecoderInputs({50258}), decoding);
    MultiArray encoderOutput({1, 16, 1, 1500}, ElementType::float16);
    double predictions = 0, nonPrediction = 0, steps = 0;
    for (auto _ : state) {
        // Each iteration resets the inputs and makes a fresh sampler, so every timed window starts
        // from the same state.
        inputs->reset(0, 224);
        GreedyTokenSampler sampler(Float16(0.0f), 50257, decoding);
        DecodingResult result = decoder->decodeText(encoderOutput, *inputs, sampler, decoding, {});
        predictions += result.timings->decodingPredictions;
        nonPrediction += result.timings->decodingNonPrediction;
        steps += result.timings->totalDecodingLoops;
    }
    state.counters["steps/window"] = steps / static_cast<double>(state.iterations());
    // Totals over all iterations divided by total steps, e.g. 0.5 s of predictions over 1000 steps
    // gives 500 us per step.
    state.counters["us/step model"] = 1e6 * predictions / steps;
    state.counters["us/step loop"] = 1e6 * nonPrediction / steps;
    // With an error_code, remove_all reports failure there instead of throwing, so a folder left
    // behind does not end the benchmark.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_DecodeWindowTinyModel)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
