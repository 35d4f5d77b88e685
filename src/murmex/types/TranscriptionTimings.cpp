/*
 * Codes the timings to JSON through kFields, one table of member pointers and keys that both the
 * writer and the reader walk, and merges the token-loop figures of one decoded window into a
 * running total. A field missing from the table is neither written nor read back, so any new field
 * needs an entry there and a larger array size.
 */
#include "murmex/types/TranscriptionTimings.h"

#include "murmex/base/JsonCoding.h"

#include <algorithm>
#include <array>
#include <utility>

namespace murmex {

namespace {

using Field = double TranscriptionTimings::*;

// Every field with its JSON key, in declaration order.
constexpr std::array<std::pair<const char*, Field>, 34> kFields{{
    {"pipelineStart", &TranscriptionTimings::pipelineStart},
    {"firstTokenTime", &TranscriptionTimings::firstTokenTime},
    {"inputAudioSeconds", &TranscriptionTimings::inputAudioSeconds},
    {"modelLoading", &TranscriptionTimings::modelLoading},
    {"prewarmLoadTime", &TranscriptionTimings::prewarmLoadTime},
    {"encoderLoadTime", &TranscriptionTimings::encoderLoadTime},
    {"decoderLoadTime", &TranscriptionTimings::decoderLoadTime},
    {"encoderSpecializationTime", &TranscriptionTimings::encoderSpecializationTime},
    {"decoderSpecializationTime", &TranscriptionTimings::decoderSpecializationTime},
    {"tokenizerLoadTime", &TranscriptionTimings::tokenizerLoadTime},
    {"audioLoading", &TranscriptionTimings::audioLoading},
    {"audioProcessing", &TranscriptionTimings::audioProcessing},
    {"logmels", &TranscriptionTimings::logmels},
    {"encoding", &TranscriptionTimings::encoding},
    {"prefill", &TranscriptionTimings::prefill},
    {"decodingInit", &TranscriptionTimings::decodingInit},
    {"decodingLoop", &TranscriptionTimings::decodingLoop},
    {"decodingPredictions", &TranscriptionTimings::decodingPredictions},
    {"decodingFiltering", &TranscriptionTimings::decodingFiltering},
    {"decodingSampling", &TranscriptionTimings::decodingSampling},
    {"decodingFallback", &TranscriptionTimings::decodingFallback},
    {"decodingWindowing", &TranscriptionTimings::decodingWindowing},
    {"decodingKvCaching", &TranscriptionTimings::decodingKvCaching},
    {"decodingWordTimestamps", &TranscriptionTimings::decodingWordTimestamps},
    {"decodingNonPrediction", &TranscriptionTimings::decodingNonPrediction},
    {"totalAudioProcessingRuns", &TranscriptionTimings::totalAudioProcessingRuns},
    {"totalLogmelRuns", &TranscriptionTimings::totalLogmelRuns},
    {"totalEncodingRuns", &TranscriptionTimings::totalEncodingRuns},
    {"totalDecodingLoops", &TranscriptionTimings::totalDecodingLoops},
    {"totalKVUpdateRuns", &TranscriptionTimings::totalKVUpdateRuns},
    {"totalTimestampAlignmentRuns", &TranscriptionTimings::totalTimestampAlignmentRuns},
    {"totalDecodingFallbacks", &TranscriptionTimings::totalDecodingFallbacks},
    {"totalDecodingWindows", &TranscriptionTimings::totalDecodingWindows},
    {"fullPipeline", &TranscriptionTimings::fullPipeline},
}};

} // namespace

void TranscriptionTimings::addDecodingTimings(const TranscriptionTimings& window) {
    // Both sides default to the largest double, so a window without a first token leaves the total
    // unchanged; for example, min(max, 12.3) is 12.3, and a later 14.0 keeps 12.3.
    firstTokenTime = std::min(firstTokenTime, window.firstTokenTime);
    // Only these seven fields are summed; loop, fallback, windowing and word-timestamp time, and
    // every other count, stay as the caller set them.
    for (Field field :
         {&TranscriptionTimings::decodingPredictions, &TranscriptionTimings::decodingFiltering,
          &TranscriptionTimings::decodingSampling, &TranscriptionTimings::decodingKvCaching,
          &TranscriptionTimings::decodingNonPrediction, &TranscriptionTimings::totalDecodingLoops,
          &TranscriptionTimings::totalKVUpdateRuns}) {
        // Adds through member pointers; for example, 0.4 plus a window's 0.25 leaves
        // decodingPredictions at 0.65.
        this->*field += window.*field;
    }
}

yyjson_mut_val* TranscriptionTimings::toJsonValue(json::Writer& writer) const {
    yyjson_mut_val* object = writer.object();
    // Every field becomes a JSON number under its key, in table order.
    for (const auto& [key, field] : kFields)
        writer.add(object, key, writer.number(this->*field));
    return object;
}

TranscriptionTimings TranscriptionTimings::fromJsonValue(yyjson_val* value) {
    json::expectObject(value, "timings");
    TranscriptionTimings timings;
    for (const auto& [key, field] : kFields)
        timings.*field = json::toDouble(json::member(value, key), key);
    return timings;
}

std::string TranscriptionTimings::toJson(bool pretty) const {
    return json::encodeDocument(*this, pretty);
}

TranscriptionTimings TranscriptionTimings::fromJson(std::string_view text) {
    return json::decodeDocument<TranscriptionTimings>(text);
}

} // namespace murmex
