/*
 * Turns a locked transcription result into debug lines, a timing report and JSON. Each public
 * getter takes its own lock and returns a copy, while allWords and the token count in timingReport
 * work inside one read of the segments. A result built from several such reads can mix moments
 * when other tasks write in between. JSON coding goes through TranscriptionResultStruct with the
 * seek time required, so that key is always written and always expected.
 */
#include "murmex/types/TranscriptionResult.h"

#include "murmex/base/JsonCoding.h"
#include "platform/text/NumberText.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace murmex {

namespace {

// printf-style "%.<n>f" of one number; NaN prints as "nan" whatever its sign
// bit, so the report reads the same on every processor.
std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    // 512 bytes hold any finite double in fixed notation with a few decimals, since the largest
    // prints about 309 integer digits.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

} // namespace

TranscriptionResult::TranscriptionResult(std::string text,
                                         std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)), segments_(std::move(segments)), language_(std::move(language)),
      timings_(std::move(timings)), seekTime_(seekTime) {}

std::vector<WordTiming> TranscriptionResult::allWords() const {
    return segments_.read([](const std::vector<TranscriptionSegment>& segments) {
        std::vector<WordTiming> words;
        for (const TranscriptionSegment& segment : segments) {
            // Segments whose words are absent add nothing, so a list without word timings, or an
            // empty list, gives an empty vector.
            if (segment.words)
                words.insert(words.end(), segment.words->begin(), segment.words->end());
        }
        return words;
    });
}

void TranscriptionResult::logSegments() const {
    // Returns before the segments are copied, so with debug logging off the call costs one level
    // check.
    if (!tessary::Logging::isEnabled(tessary::Logging::LogLevel::debug)) return;
    std::vector<TranscriptionSegment> current = segments();
    for (size_t i = 0; i < current.size(); ++i) {
        const TranscriptionSegment& segment = current[i];
        // The bracketed number is the position in the list, not segment.id; for example, start 1.5
        // and end 3.25 print as [1.50 --> 3.25].
        tessary::Logging::debugf("[Segment {}] [{} --> {}] {}", i, fixed(segment.start, 2),
                                 fixed(segment.end, 2), segment.text);
    }
}

void TranscriptionResult::logTimings() const {
    // The level is checked first, so the 31-line report is not built at all when info logging is
    // off.
    if (!tessary::Logging::isEnabled(tessary::Logging::LogLevel::info)) return;
    TESSARY_LOG(info, timingReport());
}

std::string TranscriptionResult::timingReport() const {
    const TranscriptionTimings t = timings();
    // Tokens are counted inside one read of the segments, and the timings above come from a
    // separate read.
    size_t totalTokens = segments_.read([](const std::vector<TranscriptionSegment>& segments) {
        size_t count = 0;
        for (const TranscriptionSegment& segment : segments)
            count += segment.tokens.size();
        return count;
    });

    // The reference total is the larger of the loop and pipeline times, scaled by 1000, and each
    // stage line is formatted against it; for example, decodingLoop 3.2 and fullPipeline 4 give
    // 4000.
    const double total = std::max(t.decodingLoop, t.fullPipeline) * 1000;
    auto stage = [total](double time, double runs) {
        return tessary::Logging::formatTimeWithPercentage(time, runs, total);
    };
    auto seconds = [](double value) { return fixed(value, 2) + " seconds"; };
    // For example, a 5-second pipeline over 20 seconds of audio gives 0.250, and Speed Factor
    // below prints its inverse, 4.000.
    const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;

    std::string report = "---- Transcription Timings ----";
    auto line = [&report](const char* label, const std::string& value) {
        report += '\n';
        report += label;
        report += value;
    };
    line("Audio Load:          ", stage(t.audioLoading, 1));
    line("Audio Processing:    ", stage(t.audioProcessing, t.totalAudioProcessingRuns));
    line("Mels:                ", stage(t.logmels, t.totalLogmelRuns));
    line("Encoding:            ", stage(t.encoding, t.totalEncodingRuns));
    line("Matrices Init:       ", stage(t.decodingInit, 1));
    line("Prefill:             ", stage(t.prefill, 1));
    line("Decoding:            ", stage(t.decodingPredictions, t.totalDecodingLoops));
    line("Non-inference:       ", stage(t.decodingNonPrediction, t.totalDecodingLoops));
    line("- Logit Filtering:   ", stage(t.decodingFiltering, t.totalDecodingLoops));
    line("- Sampling:          ", stage(t.decodingSampling, t.totalDecodingLoops));
    line("- Kv Caching:        ", stage(t.decodingKvCaching, t.totalKVUpdateRuns));
    line("- Word Timestamps:   ", stage(t.decodingWordTimestamps, t.totalTimestampAlignmentRuns));
    // Windowing is shown minus the word-timestamp time, which has its own line above; for example,
    // 0.9 s of windowing with 0.3 s of word timestamps shows 0.6 s.
    line("- Windowing:         ",
         stage(t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows));
    line("Fallbacks:           ", stage(t.decodingFallback, t.totalDecodingFallbacks));
    line("Decoding Full Loop:  ", stage(t.decodingLoop, t.totalDecodingLoops));
    line("-------------------------------", "");
    line("Model Load Time:               ", seconds(t.modelLoading));
    line("- Prewarm:                     ", seconds(t.prewarmLoadTime));
    line("- Encoder:                     ", seconds(t.encoderLoadTime));
    line("- Decoder:                     ", seconds(t.decoderLoadTime));
    line("- Tokenizer:                   ", seconds(t.tokenizerLoadTime));
    line("Inference Duration (Global):   ", seconds(t.fullPipeline));
    // Divides by the audio processing runs, the same count printed as Audio Windows; with no runs
    // the division gives inf or nan and prints as such.
    line("- Decoding Loop (Avg/window):  ", seconds(t.decodingLoop / t.totalAudioProcessingRuns));
    line("- Audio Windows:               ", fixed(t.totalAudioProcessingRuns, 2));
    // When neither point was set, both hold the largest double and the difference prints as 0.00
    // seconds.
    line("Time to first token:           ", seconds(t.firstTokenTime - t.pipelineStart));
    line("Total Tokens:                  ", std::to_string(totalTokens));
    // Counts decoding loops, not segment tokens; for example, 120 loops over a 4-second pipeline
    // print 30.00 tok/s.
    line("Tokens per Second:             ",
         fixed(t.totalDecodingLoops / t.fullPipeline, 2) + " tok/s");
    line("Real Time Factor:              ", fixed(realTimeFactor, 3));
    line("Speed Factor:                  ", fixed(1 / realTimeFactor, 3));
    line("Fallbacks:                     ", platform::text::shortestText(t.totalDecodingFallbacks));
    return report;
}

TranscriptionResultStruct TranscriptionResult::toStruct() const {
    // Five separate locked reads, in field order.
    return TranscriptionResultStruct{text(), segments(), language(), timings(), seekTime()};
}

yyjson_mut_val* TranscriptionResult::toJsonValue(json::Writer& writer) const {
    // Passing true writes an absent seek time as null, so all five keys are always present.
    return toStruct().toJsonValue(writer, true);
}

TranscriptionResult TranscriptionResult::fromJsonValue(yyjson_val* value) {
    // Requires all five keys; a null seekTime reads as absent.
    TranscriptionResultStruct plain = TranscriptionResultStruct::fromJsonValue(value, true);
    return TranscriptionResult(std::move(plain.text), std::move(plain.segments),
                               std::move(plain.language), plain.timings, plain.seekTime);
}

std::string TranscriptionResult::toJson(bool pretty) const {
    return json::encodeDocument(*this, pretty);
}

TranscriptionResult TranscriptionResult::fromJson(std::string_view text) {
    return json::decodeDocument<TranscriptionResult>(text);
}

} // namespace murmex
