#pragma once
// Everything one transcription call may set besides the audio: task and
// language, sampling and temperature fallback, forced and forbidden tokens,
// which stretches of the audio to decode, the quality thresholds, and how the
// work is split and parallelised.
//
// A plain aggregate: build it with designated initializers and every field
// you leave out takes its default, e.g.
//     DecodingOptions options{.language = "ru"};
// `detectLanguage` defaults to the negation of `usePrefillPrompt`.

#include "murmex/base/JsonCodingFwd.h"
#include "murmex/types/ChunkingStrategy.h"
#include "murmex/types/DecodingTask.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmex {

// Each field says its unit and the value that turns it off; "always on" marks
// the few that no value switches off.
struct DecodingOptions {
    /// Flag. Logs a transcribe call's results (info and debug level); off:
    /// false. The transcription loop replaces it with "logging is not off"
    /// for its own debug lines.
    bool verbose = false;
    /// transcribe, or translate into English; read only by multilingual
    /// models. Always on: transcribe is the plain case.
    DecodingTask task = DecodingTask::transcribe;
    /// Language code of the prompt, such as "ru". Off: absent, which leaves
    /// the language to detection (`detectLanguage`), else a forced prompt
    /// says English.
    std::optional<std::string> language = std::nullopt;
    /// Sampling temperature of a window's first attempt, dividing the logits
    /// (no unit). Off: 0, which takes the most probable token (greedy).
    float temperature = 0.0f;
    /// Added to the temperature at each retry (no unit). Off: 0, every retry
    /// at the first temperature.
    float temperatureIncrementOnFallback = 0.2f;
    /// Retries after the first attempt; a window is tried at most this + 1 times.
    /// Off: 0, no retry; a negative count is refused.
    int temperatureFallbackCount = 5;
    /// Tokens: the cache positions a window's steps may reach, the prompt
    /// included, cut to the model's context (224 positions, 223 steps).
    /// Always on; 0 or less runs no step.
    int sampleLength = 224;
    /// Candidates the draw picks from when the temperature is above 0 (a
    /// count). Off: 1 (or less), always the most probable token.
    int topK = 5;
    /// Flag. Forces the prompt of start, language, task and timestamp-mode
    /// tokens; off: false, the prompt is the start token alone.
    bool usePrefillPrompt = true;
    /// Flag. Fills the prompt's key-value cache from the prefill model, when
    /// the model folder has one and `promptTokens` is absent; off: false, the
    /// prompt is fed token by token.
    bool usePrefillCache = true;
    /// Flag. Detects the language of each window when a multilingual model
    /// has no `language`; off: false.
    bool detectLanguage = !usePrefillPrompt;
    /// Flag. Leaves special tokens out of the segment and progress texts;
    /// off: false.
    bool skipSpecialTokens = false;
    /// Flag. Decodes without timestamp tokens (no timestamp rules); off:
    /// false, timestamps are predicted.
    bool withoutTimestamps = false;
    /// Flag. Times every word from the alignment heads; off: false.
    bool wordTimestamps = false;
    /// Seconds: the latest timestamp the first sampled token may be. Off:
    /// absent (or not finite).
    std::optional<float> maxInitialTimestamp = std::nullopt;
    /// Samples: how far the next window may start behind the current one.
    /// Off: absent; 0 or less starts the next window at this one's end.
    std::optional<int> maxWindowSeek = std::nullopt;
    /// Seconds; consecutive pairs are the start and end of the stretches to decode.
    /// Off: empty, the whole audio.
    std::vector<float> clipTimestamps = {};
    /// Seconds: a clip stops when less audio than this remains. Off: 0, to
    /// the last sample; negative or not finite is refused.
    float windowClipTime = 1.0f;
    /// Token ids of previous text put before the prompt (the last 111 text
    /// tokens); they disable the prefill cache. Off: absent.
    std::optional<std::vector<int>> promptTokens = std::nullopt;
    /// Token ids forced right after the prompt (the last 112 text tokens).
    /// Off: absent.
    std::optional<std::vector<int>> prefixTokens = std::nullopt;
    /// Flag. Forbids a blank or the end token as the first sampled token;
    /// off: false.
    bool suppressBlank = false;
    /// Token ids forbidden at every step (special tokens among them are
    /// ignored). Off: empty.
    std::vector<int> supressTokens = {};
    /// Ratio of the window's text tokens (4 bytes each) to their deflated
    /// size; a window above it is retried. Off: absent.
    std::optional<float> compressionRatioThreshold = 2.4f;
    /// Mean natural-log probability of a window's tokens; a window below it
    /// is retried. Off: absent.
    std::optional<float> logProbThreshold = -1.0f;
    /// Natural-log probability of a window's first sampled token; a window
    /// below it is retried. Off: absent.
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    /// Probability (0...1) of no speech above which a window counts as
    /// silence. Off: absent. The decoder estimates 0 for every window.
    std::optional<float> noSpeechThreshold = 0.6f;
    /// Sample arrays one batch call transcribes at the same time (a count).
    /// Off: 0, one batch of all the arrays; a negative count is refused.
    int concurrentWorkerCount = 16;
    /// vad splits audio longer than one window at its silences first. Off:
    /// absent or none.
    std::optional<ChunkingStrategy> chunkingStrategy = std::nullopt;

    /// The clip ranges in samples: each clip time × 16000 rounded half away
    /// from zero ([0] when there are none), `contentFrames` appended to an odd
    /// list, then paired in order. Ranges are not validated. A clip time that
    /// is not a number counts as 0, and indices beyond ±2^62 are clamped there,
    /// so infinite or huge times cannot overflow the integer arithmetic of the
    /// consumers.
    std::vector<std::pair<std::int64_t, std::int64_t>>
    prepareSeekClips(std::int64_t contentFrames) const;

    /// The keyed JSON form: every non-optional field, optional fields only when
    /// present. Decoding requires every non-optional key and resolves nothing.
    std::string toJson(bool pretty = false) const;
    static DecodingOptions fromJson(std::string_view text);
    yyjson_mut_val* toJsonValue(json::Writer& writer) const;
    static DecodingOptions fromJsonValue(yyjson_val* value);
};

} // namespace murmex
