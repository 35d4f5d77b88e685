/*
 * Runs live transcription as a loop on the caller's thread. The loop polls the capture buffer,
 * transcribes it from the last confirmed point onward, and splits each pass's segments into
 * confirmed and unconfirmed ones. Every state edit goes through change(), which applies it on the
 * serial queue under stateMutex_ and then reports the before and after states to the state
 * callback; state() reads under the same mutex from any thread. The capture and decoder callbacks
 * hold only the shared Liveness record and post their work to the queue, so they never reach a
 * destroyed transcriber. stopStreamTranscription clears isRecording and wakes the loop's wait so
 * that the loop exits.
 */
#include "murmex/AudioStreamTranscriber.h"

#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/Constants.h"
#include "murmex/base/TextUtilities.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Outcome.h"
#include "platform/system/Progress.h"
#include "platform/text/Graphemes.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace murmex {

namespace {

using tessary::Logging;

// onProgressCallback also compares against this text to tell the placeholder from real text.
constexpr const char* waitingText = "Waiting for speech...";

} // namespace

/// The transcriber as callbacks from other threads see it; cleared when it goes.
struct AudioStreamTranscriber::Liveness {
    std::mutex mutex;
    AudioStreamTranscriber* transcriber = nullptr;

    // fn runs with the mutex held. The destructor takes the same mutex to clear the pointer, so it
    // waits for any fn in progress, and no fn starts afterwards.
    template <typename Fn> void ifAlive(Fn&& fn) {
        std::lock_guard lock(mutex);
        if (transcriber) fn(*transcriber);
    }
};

AudioStreamTranscriber::AudioStreamTranscriber(
    std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, int64_t requiredSegmentsForConfirmation,
    float silenceThreshold, int64_t compressionCheckWindow, bool useVAD,
    StateChangeCallback stateChangeCallback)
    : transcribeTask_(std::make_shared<TranscribeTask>(
          TranscriptionTimings{}, platform::system::Progress::create(),
          TranscriptionStages{audioProcessor, std::move(audioEncoder), std::move(featureExtractor),
                              std::move(segmentSeeker), std::move(textDecoder),
                              std::move(tokenizer)})),
      audioProcessor_(std::move(audioProcessor)), decodingOptions_(std::move(decodingOptions)),
      requiredSegmentsForConfirmation_(requiredSegmentsForConfirmation),
      silenceThreshold_(silenceThreshold), compressionCheckWindow_(compressionCheckWindow),
      useVAD_(useVAD), stateChangeCallback_(std::move(stateChangeCallback)),
      liveness_(std::make_shared<Liveness>()) {
    liveness_->transcriber = this;
}

AudioStreamTranscriber::~AudioStreamTranscriber() {
    {
        std::lock_guard lock(liveness_->mutex);
        // Cleared before anything else, so capture and progress callbacks that fire during
        // teardown find no transcriber.
        liveness_->transcriber = nullptr;
    }
    if (state().isRecording) audioProcessor_->stopRecording();
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

// queue_.sync makes the caller wait until the job has run, so changes apply one at a time in call
// order. The lock is released before the callback runs, so the callback may call state(), which
// takes stateMutex_ again.
void AudioStreamTranscriber::change(const std::function<void(State&)>& change) {
    queue_.sync([&] {
        State before, after;
        {
            std::lock_guard lock(stateMutex_);
            before = state_;
            change(state_);
            after = state_;
        }
        if (stateChangeCallback_) stateChangeCallback_(before, after);
    });
}

bool AudioStreamTranscriber::permitted() const {
    // A concrete AudioProcessor is asked about its own capture backend; any other AudioProcessing
    // uses the default permission request.
    if (const auto* processor = dynamic_cast<const AudioProcessor*>(audioProcessor_.get()))
        return AudioProcessor::requestRecordPermission(*processor->captureBackend());
    return AudioProcessor::requestRecordPermission();
}

void AudioStreamTranscriber::startStreamTranscription() {
    if (state().isRecording) return;
    if (!permitted()) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    bool started = false;
    // The test and the set happen in one queued change. Of two threads that both passed the first
    // check, only the one that finds recording off goes on.
    change([&](State& state) {
        started = !state.isRecording;
        state.isRecording = true;
    });
    if (!started) return; // another thread started first
    try {
        audioProcessor_->startRecordingLive(
            std::nullopt, [liveness = liveness_](const std::vector<float>&) {
                liveness->ifAlive([](AudioStreamTranscriber& self) {
                    self.queue_.post([&self] { self.onAudioBufferCallback(); });
                });
            });
    } catch (...) {
        // Not recording after all: a later start may try again.
        change([](State& state) { state.isRecording = false; });
        throw;
    }
    Logging::info("Realtime transcription has started");
    // Each round either waits about a tenth of a second or runs one transcription pass.
    while (state().isRecording) {
        try {
            transcribeCurrentBuffer();
        } catch (...) {
            TESSARY_LOGF(error, "Error: {}",
                         platform::system::describeError(std::current_exception()));
            // The capture ends with the loop, or the buffer would grow
            // without anyone reading it.
            if (state().isRecording) stopStreamTranscription();
            break;
        }
    }
}

// Runs on any thread. Notifying while holding waitMutex_ means a loop that has just tested its
// wait predicate under that mutex cannot miss the wake-up.
void AudioStreamTranscriber::stopStreamTranscription() {
    change([](State& state) { state.isRecording = false; });
    audioProcessor_->stopRecording();
    Logging::info("Realtime transcription has ended");
    std::lock_guard lock(waitMutex_);
    wake_.notify_all();
}

void AudioStreamTranscriber::onAudioBufferCallback() {
    const std::vector<float> energy = audioProcessor_->relativeEnergy();
    change([&](State& state) { state.bufferEnergy = energy; });
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
    // A progress text with fewer graphemes than the current non-placeholder text means the decoder
    // restarted. With the same fallback count a new window began and the old text is kept; with a
    // changed count the window is being retried and the old text is dropped. For example, "hello
    // world" followed by "and" at the same count pushes "hello world" to unconfirmedText.
    const auto fallbacks = int64_t(progress.timings.totalDecodingFallbacks);
    const State current = state();
    // The waiting placeholder is no window's text: it is replaced, never kept.
    const bool placeholder = current.currentText == waitingText;
    if (!placeholder && platform::text::graphemeCount(progress.text) <
                            platform::text::graphemeCount(current.currentText)) {
        if (fallbacks == current.currentFallbacks) {
            // A new window has begun: the previous one's text is kept.
            change([&](State& state) { state.unconfirmedText.push_back(current.currentText); });
        } else {
            Logging::infof("Fallback occured: {}", fallbacks);
        }
    }
    // The text and the fallback count are two separate changes, so the state callback sees them
    // one after the other.
    change([&](State& state) { state.currentText = progress.text; });
    change([&](State& state) { state.currentFallbacks = fallbacks; });
}

void AudioStreamTranscriber::waitATenth() {
    std::unique_lock lock(waitMutex_);
    // Returns after 100 ms, or sooner when a notify on wake_ finds recording stopped or
    // cancellation requested. checkCancellation runs either way.
    wake_.wait_for(lock, std::chrono::milliseconds(100),
                   [&] { return !state().isRecording || platform::system::isCancelled(); });
    platform::system::checkCancellation();
}

void AudioStreamTranscriber::transcribeCurrentBuffer() {
    // newSeconds exceeds 1.0 only once more than Constants::sampleRate samples have arrived since
    // the last pass began.
    const auto bufferCount = int64_t(audioProcessor_->audioSampleCount());
    const int64_t newSamples = bufferCount - state().lastBufferSize;
    const float newSeconds = float(newSamples) / float(Constants::sampleRate);
    auto waitForSpeech = [&] {
        if (state().currentText.empty())
            change([](State& state) { state.currentText = waitingText; });
        waitATenth();
    };
    // The negated test also makes exactly one second, or a NaN, wait.
    if (!(newSeconds > 1.0f)) {
        waitForSpeech();
        return;
    }
    // With voice gating on, new audio whose relative energies fall below silenceThreshold_ also
    // waits without a pass.
    if (useVAD_ && !AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(), newSeconds,
                                                    silenceThreshold_)) {
        Logging::debug("No voice detected, skipping transcribe");
        waitForSpeech();
        return;
    }
    // The samples of the pass: everything captured so far.
    const std::vector<float> buffer = audioProcessor_->audioSamples();
    // Recorded before the pass, so audio that arrives during a long pass counts as new for the
    // next check.
    change([&](State& state) { state.lastBufferSize = int64_t(buffer.size()); });
    const TranscriptionResult result = transcribeAudioSamples(buffer);

    // The progress texts of the finished pass are dropped, and its segments take their place.
    change([](State& state) { state.currentText.clear(); });
    change([](State& state) { state.unconfirmedText.clear(); });
    const std::vector<TranscriptionSegment> segments = result.segments();
    // A negative setting counts as zero, which makes every segment a candidate.
    const auto required = size_t(std::max<int64_t>(requiredSegmentsForConfirmation_, 0));
    // With 5 segments and 2 required, the first 3 are candidates and the last 2 stay unconfirmed.
    // With 2 or fewer segments, all stay unconfirmed.
    if (segments.size() > required) {
        const std::vector<TranscriptionSegment> candidates(segments.begin(),
                                                           segments.end() - ptrdiff_t(required));
        const std::vector<TranscriptionSegment> remainder(segments.end() - ptrdiff_t(required),
                                                          segments.end());
        const State current = state();
        // Candidates move the confirmed end only when the last one ends later than the previous
        // confirmed end. They are appended only if they do not already appear as one contiguous
        // run in the snapshot's confirmed list.
        if (candidates.back().end > current.lastConfirmedSegmentEndSeconds) {
            change([&](State& state) {
                state.lastConfirmedSegmentEndSeconds = candidates.back().end;
            });
            const auto& confirmed = current.confirmedSegments;
            const bool alreadyConfirmed =
                std::search(confirmed.begin(), confirmed.end(), candidates.begin(),
                            candidates.end()) != confirmed.end();
            if (!alreadyConfirmed) {
                change([&](State& state) {
                    state.confirmedSegments.insert(state.confirmedSegments.end(),
                                                   candidates.begin(), candidates.end());
                });
            }
        }
        change([&](State& state) { state.unconfirmedSegments = remainder; });
    } else {
        change([&](State& state) { state.unconfirmedSegments = segments; });
    }
}

TranscriptionResult
AudioStreamTranscriber::transcribeAudioSamples(const std::vector<float>& samples) {
    DecodingOptions options = decodingOptions_;
    // Decoding starts at the end of the last confirmed segment, so confirmed audio is not
    // transcribed again even though the buffer holds all of it.
    options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
    const int64_t window = compressionCheckWindow_;
    return transcribeTask_->run(
        samples, options,
        [liveness = liveness_, options, window](const TranscriptionProgress& progress) {
            liveness->ifAlive([&](AudioStreamTranscriber& self) {
                self.queue_.post([&self, progress] { self.onProgressCallback(progress); });
            });
            return shouldStopEarly(progress, options, window);
        });
}

std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress,
                                                            const DecodingOptions& options,
                                                            int64_t compressionCheckWindow) {
    // The check needs strictly more tokens than the window. With a window of 60 and 75 tokens only
    // the last 60 are compressed, while exactly 60 tokens skip the check.
    if (compressionCheckWindow > 0 && options.compressionRatioThreshold &&
        progress.tokens.size() > size_t(compressionCheckWindow)) {
        const std::span<const int> recent =
            std::span(progress.tokens).last(size_t(compressionCheckWindow));
        if (TextUtilities::compressionRatio(recent) > *options.compressionRatioThreshold)
            return false;
    }
    if (progress.avgLogprob && options.logProbThreshold &&
        *progress.avgLogprob < *options.logProbThreshold) {
        return false;
    }
    return std::nullopt;
}

} // namespace murmex
