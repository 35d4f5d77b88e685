/*
 * Transcribes one sample array: it cuts the samples into seek clips, walks each clip window by
 * window, encodes each window through the front-end stages, and decodes it at a ladder of rising
 * temperatures until a try needs no fallback. The seeker then turns the decoding into segments and
 * the next seek position. A RunState built by prepareDecoder carries the decoder inputs, the
 * prefilled cache length, the detected language and the collected segments and tokens from window
 * to window. The decoder inputs are reset to the prefilled length after every window and every
 * fallback. Timings and progress are updated along the way, and the window and fallback counts are
 * mirrored into counters that the progress callback reads.
 */
#include "murmex/TranscribeTask.h"

#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/Constants.h"
#include "murmex/base/EngineSignposts.h"
#include "murmex/base/WhisperError.h"
#include "murmex/stages/WindowFrontEnd.h"
#include "murmex/text/GreedyTokenSampler.h"
#include "platform/ml/MultiArray.h"
#include "platform/system/Cancellation.h"
#include "platform/text/NumberText.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <span>

namespace murmex {

namespace {

using platform::system::Float16;
using tessary::Logging;

// Seconds on the steady clock, used only for durations; its zero point has no meaning.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds on the system clock, used for the pipeline start and the full-pipeline time so that they
// can be compared with a start carried in by the timings.
double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Closes a signpost interval on every way out of a scope.
class SignpostScope {
public:
    explicit SignpostScope(std::string_view name)
        : name_(name),
          interval_(Signposts::beginSignpost(name, Signposts::TranscribeTask::signposter())) {}
    ~SignpostScope() {
        Signposts::endSignpost(name_, interval_, Signposts::TranscribeTask::signposter());
    }

private:
    // A view only: the name given must outlive the scope, which the string literals passed here
    // do.
    std::string_view name_;
    platform::system::SignpostInterval interval_;
};

// The encoder output is type-erased; only a MultiArray is accepted, and any other type or an empty
// value throws.
const platform::ml::MultiArray& encoderArray(const AudioEncoderOutputType& output) {
    if (const auto* array = std::any_cast<platform::ml::MultiArray>(&output)) return *array;
    throw WhisperError::transcriptionFailed("Encoder output is nil");
}

/// Trims blanks and tabs at both ends; line breaks stay.
std::string trimSpacesAndTabs(const std::string& text) {
    // For "  hi \n " the first kept index is 2 and the last is 5 (the line break), which gives "hi
    // \n".
    size_t begin = text.find_first_not_of(" \t");
    // An empty text, or one made only of blanks and tabs, gives an empty string.
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

/// Seconds from the start of the samples to a sample index.
float seconds(int64_t sample) {
    return static_cast<float>(sample) / static_cast<float>(Constants::sampleRate);
}

// Formats the ladder for the debug log, each half-precision step widened to float.
std::string ladderText(const std::vector<Float16>& ladder) {
    std::string text = "[";
    for (size_t i = 0; i < ladder.size(); ++i) {
        if (i) text += ", ";
        text += platform::text::shortestText(static_cast<float>(ladder[i]));
    }
    return text + "]";
}

// Formats clips as "[(a, b), (c, d)]" for the debug log.
std::string listText(const std::vector<std::pair<int64_t, int64_t>>& clips) {
    std::string out = "[";
    for (size_t i = 0; i < clips.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("({}, {})", clips[i].first, clips[i].second);
    }
    return out + "]";
}

} // namespace

// The state of one run: it is made by prepareDecoder and passed on to decodeWithFallback and
// keepWindowSegments for every window.
struct TranscribeTask::RunState {
    // Shared, and replaced whenever the prompt is prefilled again after language detection.
    std::shared_ptr<DecodingInputs> decoderInputs;
    // The cache length right after prefill; the decoder is reset to it between windows and between
    // fallback tries.
    int prefilledCacheSize = 0;
    std::optional<std::string> detectedLanguage;
    std::vector<TranscriptionSegment> segments;
    // Every kept segment's tokens in order, special ones included; finalizeTranscriptionResult
    // filters them.
    std::vector<int> tokens;
};

// The window and fallback counters start from the totals already in the timings handed in, so
// window ids keep counting across runs that share those timings.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings,
                               std::shared_ptr<platform::system::Progress> progress,
                               TranscriptionStages stages)
    : timings_(std::move(currentTimings)),
      progress_(progress ? std::move(progress) : platform::system::Progress::create()),
      audioEncoder_(std::move(stages.audioEncoder)),
      featureExtractor_(std::move(stages.featureExtractor)),
      segmentSeeker_(std::move(stages.segmentSeeker)), textDecoder_(std::move(stages.textDecoder)),
      audioProcessor_(std::move(stages.audioProcessor)), tokenizer_(std::move(stages.tokenizer)),
      windowCount_(static_cast<int64_t>(timings_.totalDecodingWindows)),
      fallbackCount_(static_cast<int64_t>(timings_.totalDecodingFallbacks)) {
    // Only the audio processor gets a default; the other stages are dereferenced without a check
    // and must be given.
    if (!audioProcessor_) audioProcessor_ = std::make_shared<AudioProcessor>();
}

// Called by the stage timer with each padded window; does nothing here.
void TranscribeTask::windowPreprocess(const AudioProcessorOutputType&, int64_t, int64_t) {}

// Called on every kept window's segments before they are stored; here it returns them unchanged.
std::vector<TranscriptionSegment>
TranscribeTask::windowPostProcess(int64_t, int64_t,
                                  std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

// Built once and returned by reference, so each word-timing call reuses the same string.
const std::string& TranscribeTask::prependPunctuations() {
    static const std::string text(Constants::defaultPrependPunctuations);
    return text;
}

const std::string& TranscribeTask::appendPunctuations() {
    static const std::string text(Constants::defaultAppendPunctuations);
    return text;
}

// Gives temperatureFallbackCount + 1 temperatures; for example, temperature 0, increment 0.2 and
// count 2 give 0, about 0.2 and about 0.4, each rounded to half precision. A negative count
// throws.
std::vector<Float16> TranscribeTask::temperatureLadder(const DecodingOptions& options) {
    if (options.temperatureFallbackCount < 0) {
        throw WhisperError::decodingFailed("temperatureFallbackCount must be zero or more");
    }
    const Float16 start(options.temperature);
    const Float16 increment(options.temperatureIncrementOnFallback);
    std::vector<Float16> ladder;
    ladder.reserve(static_cast<size_t>(options.temperatureFallbackCount) + 1);
    for (int i = 0; i <= options.temperatureFallbackCount; ++i) {
        // Product and sum are each rounded to half precision, as the model
        // would compute them; a half times a half is exact in single precision.
        Float16 step(static_cast<float>(Float16(static_cast<float>(i))) *
                     static_cast<float>(increment));
        ladder.emplace_back(static_cast<float>(start) + static_cast<float>(step));
    }
    return ladder;
}

// Shows each prompt token id as its quoted token text; an id with no token shows as "".
std::string TranscribeTask::promptText(const std::vector<int>& prompt) const {
    std::string out = "[";
    for (size_t i = 0; i < prompt.size(); ++i) {
        if (i) out += ", ";
        out += '"' + tokenizer_->convertIdToToken(prompt[i]).value_or("") + '"';
    }
    return out + "]";
}

// The timings hold the count as a double; the counter copy is what the progress callback reads
// while a window decodes.
void TranscribeTask::countWindow() {
    timings_.totalDecodingWindows += 1;
    windowCount_.store(static_cast<int64_t>(timings_.totalDecodingWindows));
}

void TranscribeTask::countFallback() {
    timings_.totalDecodingFallbacks += 1;
    fallbackCount_.store(static_cast<int64_t>(timings_.totalDecodingFallbacks));
}

DecodingCallback TranscribeTask::windowProgressCallback(const DecodingCallback& callback) {
    // Without a callback nobody hears the steps: the decoder then makes no
    // report of each step and wakes no thread to deliver it.
    if (!callback) return {};
    // Watching through a weak pointer means that a callback outliving a shared-owned task reports
    // nothing, instead of touching freed memory.
    std::weak_ptr<TranscribeTask> weak = weak_from_this();
    // A task not owned by a shared pointer cannot be watched: report through
    // a plain pointer then, which lives as long as the run that calls back.
    TranscribeTask* self = weak.expired() ? this : nullptr;
    return [weak, self, callback](const TranscriptionProgress& progress) -> std::optional<bool> {
        std::shared_ptr<TranscribeTask> task = weak.lock();
        // Once a shared-owned task is gone, the lock fails and self is null, so nothing is
        // reported.
        TranscribeTask* target = task ? task.get() : self;
        if (!target) return std::nullopt;
        TranscriptionProgress copy = progress;
        // Window id is windows counted minus fallbacks counted: after 3 windows and 1 fallback it
        // reports 2.
        copy.windowId =
            static_cast<int>(target->windowCount_.load() - target->fallbackCount_.load());
        return callback(copy);
    };
}

TranscriptionResult TranscribeTask::run(const std::vector<float>& audioArray,
                                        const std::optional<DecodingOptions>& decodeOptions,
                                        const DecodingCallback& callback) {
    SignpostScope transcribeInterval("TranscribeAudio");
    // The minimum keeps the earliest start when the timings handed in already held one from an
    // earlier run.
    timings_.pipelineStart = std::min(timings_.pipelineStart, wallClock());
    TESSARY_LOG(debug, "Starting pipeline at:", wallClock());

    DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    // Verbosity follows the shared log level rather than the caller's option.
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    // Throws before any work when the clip time is invalid.
    const int64_t windowClipSamples = clipSamples(options);
    const int64_t sampleCount = static_cast<int64_t>(audioArray.size());
    const double firstClip = options.clipTimestamps.empty() ? 0.0 : options.clipTimestamps.front();
    // The audio before the first clip is not counted as input.
    timings_.inputAudioSeconds =
        static_cast<double>(sampleCount) / Constants::sampleRate - firstClip;

    // The decoder has to be prepared before the loop, because every window resets it to the
    // prefilled length recorded here.
    RunState state = prepareDecoder(options);
    // Also sets the progress total to the summed clip lengths.
    const auto seekClips = this->seekClips(options, sampleCount);
    const double loopStart = now();

    for (const auto& [clipStart, clipEnd] : seekClips) {
        // Progress inside a clip counts from here: for a clip [1000, 5000) with 0 done and a new
        // seek of 3000, progress shows 2000.
        const int64_t clipBaseCount = progress_->completedUnitCount();
        const int64_t windowSamples =
            featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
        int64_t seek = clipStart;
        // Stops once no more than the clip-end trim is left: with a clip end of 10000 and a trim
        // of 1000 samples, a window starting at 9000 is not decoded.
        while (seek < clipEnd - windowClipSamples) {
            // The smallest of what is left of the clip, what is left of the samples, and one
            // window.
            const int64_t segmentSize =
                std::min({clipEnd - seek, sampleCount - seek, windowSamples});
            if (segmentSize <= 0) break; // nothing left of the samples in this clip
            const int64_t windowEnd = seek + segmentSize;
            Logging::debugf("Decoding Seek: {} ({:.2f}s)", seek, seconds(seek));
            Logging::debugf("Decoding Window Size: {} ({:.2f}s)", segmentSize,
                            seconds(windowEnd) - seconds(seek));

            const AudioEncoderOutputType encoded =
                encodeWindow(audioArray, seek, segmentSize, windowSamples);
            Logging::infof("Decoding {:.2f}s - {:.2f}s", seconds(seek), seconds(windowEnd));
            // A fresh wrapper for each window; it is empty when the caller gave no callback.
            DecodingCallback windowCallback = windowProgressCallback(callback);
            // A cancelled run stops here, before the decoding of this window starts.
            platform::system::checkCancellation();
            DecodingResult decodingResult =
                decodeWithFallback(encoded, options, windowCallback, state);

            // Segments and the next seek.
            const double windowingStart = now();
            const auto& special = tokenizer_->specialTokens();
            // Seek, segment size and segment count are narrowed to int for the seeker.
            auto [candidateSeek, segments] = segmentSeeker_->findSeekPointAndSegments(
                decodingResult, options, static_cast<int>(state.segments.size()),
                static_cast<int>(seek), static_cast<int>(segmentSize), Constants::sampleRate,
                special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
            // The seeker may never move the seek backwards.
            int64_t newSeek = std::max<int64_t>(candidateSeek, seek);
            // Word timings need alignment weights from the decoding cache, and they can push the
            // seek forward to the last word's end.
            if (options.wordTimestamps && decodingResult.cache &&
                decodingResult.cache->alignmentWeights) {
                segments = addWordTimings(std::move(segments), *decodingResult.cache, seek,
                                          segmentSize, options, newSeek);
            }
            if (options.maxWindowSeek)
                newSeek = std::min<int64_t>(newSeek, seek + *options.maxWindowSeek);
            // A window that does not move the seek forward (a seeker answer at
            // the current position, or a cap of zero or less) would be decoded
            // again and again: go on at the end of this window instead.
            if (newSeek <= seek) newSeek = windowEnd;

            // When there are no segments, the window is not counted, nothing is stored and
            // progress stays put; the seek still advances.
            if (segments) {
                keepWindowSegments(seek, segmentSize, std::move(*segments), options, state);
                timings_.decodingWindowing += now() - windowingStart;
                countWindow();
                progress_->setCompletedUnitCount(clipBaseCount + std::min(clipEnd, newSeek) -
                                                 clipStart);
            }
            // Every window, silent or not, leaves the decoder at the prefilled
            // position so that the next one never decodes from stale state.
            state.decoderInputs->reset(state.prefilledCacheSize, options.sampleLength);
            seek = newSeek;
        }
    }

    // Progress is marked complete even when trimmed clip ends were never decoded.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings_.decodingLoop = now() - loopStart;
    timings_.fullPipeline = wallClock() - timings_.pipelineStart;
    return finalizeTranscriptionResult(state.tokens, std::move(state.segments),
                                       state.detectedLanguage, timings_);
}

// The product is truncated toward zero to give a whole number of samples.
int64_t TranscribeTask::clipSamples(const DecodingOptions& options) {
    // The clip time is cut from the end of every clip; a negative one would
    // reach past the clip's end and a non-finite one has no sample count.
    const float clipSeconds = options.windowClipTime * static_cast<float>(Constants::sampleRate);
    if (!std::isfinite(clipSeconds) || clipSeconds < 0 ||
        clipSeconds >= static_cast<float>(std::numeric_limits<int64_t>::max())) {
        throw WhisperError::transcriptionFailed(
            "windowClipTime must be a finite number of seconds, zero or more");
    }
    return static_cast<int64_t>(clipSeconds);
}

// The decoder inputs start from the start-of-transcript token; the prompt is prefilled only when
// the options ask for it.
TranscribeTask::RunState TranscribeTask::prepareDecoder(const DecodingOptions& options) {
    RunState state;
    double start = now();
    state.decoderInputs =
        textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    timings_.decodingInit = now() - start;
    Logging::debug("Decoder init time:", timings_.decodingInit);

    start = now();
    if (options.usePrefillPrompt) {
        state.decoderInputs = textDecoder_->prefillDecoderInputs(state.decoderInputs, options);
    }
    // The first cache-length entry becomes the point every later reset returns to.
    state.prefilledCacheSize = static_cast<int>(state.decoderInputs->cacheLength.value(0));
    timings_.prefill = now() - start;
    Logging::debug("Prefill time:", timings_.prefill);
    TESSARY_LOGF(debug, "Prefill prompt: {}", promptText(state.decoderInputs->initialPrompt));
    return state;
}

// Clips are clamped into the samples: with 1000 samples, (-50, 1200) becomes (0, 1000) and (800,
// 500) becomes the empty (800, 800).
std::vector<std::pair<int64_t, int64_t>> TranscribeTask::seekClips(const DecodingOptions& options,
                                                                   int64_t sampleCount) {
    // Clip ranges, kept inside the samples so that no window starts past the
    // last sample.
    auto clips = options.prepareSeekClips(sampleCount);
    int64_t total = 0;
    for (auto& [clipStart, clipEnd] : clips) {
        clipStart = std::clamp<int64_t>(clipStart, 0, sampleCount);
        clipEnd = std::clamp<int64_t>(clipEnd, clipStart, sampleCount);
        total += clipEnd - clipStart;
    }
    TESSARY_LOGF(debug, "Decoding seek clips: {}", listText(clips));
    progress_->setTotalUnitCount(total);
    return clips;
}

// Adds each front-end stage's time and one run to the run's figures, hands the
// padded window to windowPreprocess (its time counts with the padding) and
// checks for cancellation after the padding and after the spectrogram.
class TranscribeTask::WindowStageTimer final : public WindowStageObserver {
public:
    WindowStageTimer(TranscribeTask& task, int64_t seek, int64_t segmentSize)
        : task_(task), seek_(seek), segmentSize_(segmentSize) {}

    // Only one start time is kept, so the stages are expected to start and finish one at a time.
    void stageStarted(WindowStage) override { start_ = now(); }

    void stageFinished(WindowStage stage, const std::any& output) override {
        TranscriptionTimings& timings = task_.timings_;
        switch (stage) {
        case WindowStage::audioProcessing:
            task_.windowPreprocess(output, seek_, segmentSize_);
            add(timings.audioProcessing, timings.totalAudioProcessingRuns);
            platform::system::checkCancellation();
            break;
        case WindowStage::logMel:
            add(timings.logmels, timings.totalLogmelRuns);
            platform::system::checkCancellation();
            break;
        case WindowStage::encoding:
            add(timings.encoding, timings.totalEncodingRuns);
            break;
        }
    }

private:
    void add(double& seconds, double& runs) const {
        seconds += now() - start_;
        runs += 1;
    }

    TranscribeTask& task_;
    int64_t seek_;
    int64_t segmentSize_;
    double start_ = 0;
};

// Passes the samples [seek, seek + segmentSize), which run keeps inside the array, together with
// the full window length used for padding; the timer gathers stage times and checks for
// cancellation.
AudioEncoderOutputType TranscribeTask::encodeWindow(const std::vector<float>& audioArray,
                                                    int64_t seek, int64_t segmentSize,
                                                    int64_t windowSamples) {
    WindowStageTimer timer(*this, seek, segmentSize);
    return murmex::encodeWindow({*audioProcessor_, *featureExtractor_, *audioEncoder_},
                                std::span(audioArray).subspan(size_t(seek), size_t(segmentSize)),
                                windowSamples, &timer);
}

std::optional<std::vector<TranscriptionSegment>>
TranscribeTask::addWordTimings(std::optional<std::vector<TranscriptionSegment>> segments,
                               const DecodingCache& cache, int64_t seek, int64_t segmentSize,
                               const DecodingOptions& options, int64_t& newSeek) {
    const double start = now();
    // Absent segments are timed as an empty list; the window's start time in seconds is passed
    // along with the sample offsets.
    auto timed = segmentSeeker_->addWordTimestamps(
        segments.value_or(std::vector<TranscriptionSegment>{}), *cache.alignmentWeights,
        *tokenizer_, static_cast<int>(seek), static_cast<int>(segmentSize), prependPunctuations(),
        appendPunctuations(),
        static_cast<float>(static_cast<double>(seek) / static_cast<double>(Constants::sampleRate)),
        options, timings_);
    timings_.decodingWordTimestamps += now() - start;
    timings_.totalTimestampAlignmentRuns += 1;
    // When the seeker gives back nothing, the window keeps no segments.
    if (!timed) return std::nullopt;

    // Segments whose words leave them no time are dropped; the window ends
    // no earlier than the last word.
    std::vector<TranscriptionSegment> kept;
    for (auto& segment : *timed) {
        if (segment.start < segment.end) kept.push_back(std::move(segment));
    }
    // For example, a last kept segment ending at 12.5 s moves the seek to at least 12.5 times the
    // sample rate.
    if (!kept.empty()) {
        newSeek = std::max<int64_t>(
            newSeek,
            static_cast<int64_t>(kept.back().end * static_cast<float>(Constants::sampleRate)));
    }
    if (options.verbose && Logging::isEnabled(Logging::LogLevel::debug)) {
        Logging::debug("Word timestamps:");
        for (const auto& segment : kept) {
            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                Logging::debugf("[{:.3g} -> {:.3g}] prob: {}, word: {}", word.start, word.end,
                                platform::text::shortestText(word.probability), word.word);
            }
        }
    }
    return kept;
}

// The post-processing hook, the debug log and the discovery callback all see a window's segments
// before they are added to the run's tokens and segments.
void TranscribeTask::keepWindowSegments(int64_t seek, int64_t segmentSize,
                                        std::vector<TranscriptionSegment> segments,
                                        const DecodingOptions& options, RunState& state) {
    auto processed = windowPostProcess(seek, segmentSize, std::move(segments));
    if (options.verbose && Logging::isEnabled(Logging::LogLevel::debug)) {
        Logging::debug("Segments for window:");
        for (const auto& segment : processed) {
            Logging::debugf("[{:.2f} --> {:.2f}] {}", segment.start, segment.end, segment.text);
        }
    }
    if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(processed);
    for (const auto& segment : processed)
        state.tokens.insert(state.tokens.end(), segment.tokens.begin(), segment.tokens.end());
    state.segments.insert(state.segments.end(), std::make_move_iterator(processed.begin()),
                          std::make_move_iterator(processed.end()));
}

DecodingResult TranscribeTask::decodeWithFallback(const AudioEncoderOutputType& encoderSegment,
                                                  const DecodingOptions& decodingOptions,
                                                  const DecodingCallback& callback,
                                                  RunState& state) {
    SignpostScope decodeInterval("Decode");
    const auto ladder = temperatureLadder(decodingOptions);
    TESSARY_LOGF(debug, "Decoding with temperatures {}", ladderText(ladder));
    const platform::ml::MultiArray& encoderOutput = encoderArray(encoderSegment);
    const auto& special = tokenizer_->specialTokens();

    std::optional<DecodingResult> decodingResult;
    // Each try starts with a fresh sampler at its temperature and with a copy of the options.
    for (size_t i = 0; i < ladder.size(); ++i) {
        const Float16 temperature = ladder[i];
        TESSARY_LOG(info, "Decoding Temperature:", static_cast<float>(temperature));
        const double tryStart = now();
        GreedyTokenSampler sampler(temperature, special.endToken, decodingOptions);
        DecodingOptions tryOptions = decodingOptions;

        // Language is detected on every try, and only for a multilingual model when no language is
        // set and detection is asked for.
        if (textDecoder_->isModelMultilingual() && !decodingOptions.language &&
            decodingOptions.detectLanguage) {
            std::optional<DecodingResult> languageResult;
            try {
                languageResult = textDecoder_->detectLanguage(
                    encoderOutput, *state.decoderInputs, sampler, decodingOptions, temperature);
            } catch (const platform::system::CancellationError&) {
                throw;
            } catch (...) {
                languageResult.reset(); // a failed detection decodes without a language
            }
            if (languageResult) {
                tryOptions.language = languageResult->language;
                state.detectedLanguage = languageResult->language;
            } else {
                tryOptions.language.reset();
                state.detectedLanguage.reset();
            }
            // The prompt is prefilled again so that it carries the detected language, or no
            // language.
            if (decodingOptions.usePrefillPrompt) {
                state.decoderInputs =
                    textDecoder_->prefillDecoderInputs(state.decoderInputs, tryOptions);
            }
            TESSARY_LOGF(debug, "Prefill prompt updated to: {}",
                         promptText(state.decoderInputs->initialPrompt));
            if (languageResult && languageResult->timings) {
                timings_.decodingPredictions += languageResult->timings->decodingPredictions;
                timings_.decodingSampling += languageResult->timings->decodingSampling;
            }
        }

        DecodingResult result = textDecoder_->decodeText(encoderOutput, *state.decoderInputs,
                                                         sampler, tryOptions, callback);
        // A language from detection wins; otherwise the decoder's own answer is kept.
        if (!state.detectedLanguage) state.detectedLanguage = result.language;
        if (result.timings) timings_.addDecodingTimings(*result.timings);
        const bool needsFallback = result.fallback && result.fallback->needsFallback;
        const std::string reason =
            result.fallback ? result.fallback->fallbackReason : std::string();
        decodingResult = std::move(result);
        // When every try asks for fallback, the last try's result is returned anyway.
        if (!needsFallback) break;

        timings_.decodingFallback += now() - tryStart;
        countFallback();
        // The next try decodes again from the prefilled position, not from where this try stopped.
        state.decoderInputs->reset(state.prefilledCacheSize, decodingOptions.sampleLength);
        Logging::infof("Fallback #{} ({})", i + 1, reason);
    }
    // Reached only if no try ran at all.
    if (!decodingResult) throw WhisperError::decodingFailed("Decoding failed");
    return std::move(*decodingResult);
}

TranscriptionResult TranscribeTask::finalizeTranscriptionResult(
    const std::vector<int>& tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string>& language, const TranscriptionTimings& timings) {
    // Tokens at or above the first special id are dropped before decoding: [50, specialTokenBegin
    // + 3, 72] decodes as [50, 72].
    const int specialTokenBegin = tokenizer_->specialTokens().specialTokenBegin;
    std::vector<int> textTokens;
    textTokens.reserve(tokens.size());
    for (int token : tokens) {
        if (token < specialTokenBegin) textTokens.push_back(token);
    }
    std::string text = trimSpacesAndTabs(tokenizer_->decode(textTokens));
    // Without a detected language the result reports "en".
    return TranscriptionResult(std::move(text), std::move(segments), language.value_or("en"),
                               timings, std::nullopt);
}

} // namespace murmex
