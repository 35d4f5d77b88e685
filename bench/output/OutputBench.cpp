// Cost of writing and reading a long transcription result as JSON and SRT:
// one hour of speech, 720 segments of 5 seconds with 12 timed words each.

#include "murmex/output/WriteSRT.h"
#include "murmex/types/TranscriptionResult.h"

#include <benchmark/benchmark.h>
#include <filesystem>

using namespace murmex;

namespace {

// Builds 720 segments 5 s apart, each 4.9 s long, so segment 7 spans 35.0 to 39.9 s; seek uses
// integer division and steps by 480000 every sixth segment, so segments 0 to 5 get 0 and segments
// 6 to 11 get 480000.
TranscriptionResult hourLongResult() {
    std::vector<TranscriptionSegment> segments;
    for (int s = 0; s < 720; ++s) {
        TranscriptionSegment segment;
        segment.id = s;
        segment.seek = s / 6 * 480000;
        segment.start = s * 5.0f;
        segment.end = segment.start + 4.9f;
        segment.text = " the quick brown fox jumps over the lazy dog and runs far away";
        segment.avgLogprob = -0.21f;
        segment.compressionRatio = 1.7f;
        segment.noSpeechProb = 0.01f;
        std::vector<WordTiming> words;
        // Each segment gets 12 tokens numbered 400 to 411, one log-prob pair per token, and 12
        // words that start 0.4 s apart and last 0.35 s; word 3 of segment 0 spans 1.2 to 1.55 s
        // and has log-prob -0.15.
        for (int w = 0; w < 12; ++w) {
            int token = 400 + w;
            segment.tokens.push_back(token);
            segment.tokenLogProbs.push_back({{token, -0.05f * w}});
            words.push_back({" word",
                             {token},
                             segment.start + 0.4f * w,
                             segment.start + 0.4f * w + 0.35f,
                             0.93f});
        }
        segment.words = std::move(words);
        segments.push_back(std::move(segment));
    }
    return TranscriptionResult("", std::move(segments), "en", {});
}

void BM_EncodeResultJson(benchmark::State& state) {
    TranscriptionResult result = hourLongResult();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string json = result.toJson(true);
        // Only the size from the last pass is kept, and the byte rate multiplies it by the
        // iteration count.
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(BM_EncodeResultJson)->Unit(benchmark::kMillisecond);

void BM_DecodeResultJson(benchmark::State& state) {
    // The JSON is encoded once before the loop, so only parsing is timed.
    std::string json = hourLongResult().toJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptionResult::fromJson(json));
    state.SetBytesProcessed(int64_t(json.size()) * state.iterations());
}
BENCHMARK(BM_DecodeResultJson)->Unit(benchmark::kMillisecond);

void BM_WriteSrtFile(benchmark::State& state) {
    TranscriptionResult result = hourLongResult();
    auto folder = std::filesystem::temp_directory_path();
    WriteSRT writer(folder.string());
    for (auto _ : state)
        benchmark::DoNotOptimize(writer.write(result, "records-bench"));
    // Every pass writes the same name in the temporary folder, and the file is deleted once the
    // loop ends.
    std::filesystem::remove(folder / "records-bench.srt");
}
BENCHMARK(BM_WriteSrtFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
