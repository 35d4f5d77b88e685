/*
 * Tests the streaming transcriber end to end over fake engine stages, fed by a fake capture
 * backend whose samples count up so the fakes can tell where each window starts. GatedProcessor
 * hides captured samples until the test reveals them, which lets every pass begin on exactly the
 * audio a test has chosen. Stream owns the transcriber, runs its blocking start on a separate
 * thread and records each state change under a mutex. Tests call start, then speak or silence,
 * which reveal the new audio, then wait with passDone or waitFor before reading state(); the
 * destructor stops transcription and joins the loop thread.
 */
#include "murmex/AudioStreamTranscriber.h"

#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/WhisperError.h"
#include "murmex/support/FakeEngineStages.h"
#include "murmex/support/LogCapture.h"
#include "murmex/support/ScriptedTokenizer.h"
#include "platform/system/SystemError.h"
#include "support/FakeCaptureBackend.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace murmex {
namespace {

using testing::FakeAudioEncoder;
using testing::FakeSegmentSeeker;
using testing::FakeTextDecoder;
using testing::FakeWindow;
using testing::LogCapture;
using testing::ScriptedTokenizer;
using State = AudioStreamTranscriber::State;

// Polls every 5 ms for up to milliseconds / 5 tries (2000 with the default 10 s), then returns one
// last check, so a condition that turns true just after the final sleep still counts as met.
template <typename Predicate> bool waitFor(Predicate&& done, int milliseconds = 10000) {
    for (int i = 0; i < milliseconds / 5 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

/// Hands the real processor's window on as the fakes' window.
class WindowFeatureExtractor : public testing::FakeFeatureExtractor {
public:
    std::optional<FeatureExtractorOutputType>
    logMelSpectrogram(const AudioProcessorOutputType& audio) override {
        // The cast to a const reference throws std::bad_any_cast if the processor output is not a
        // MultiArray.
        const auto& array = std::any_cast<const platform::ml::MultiArray&>(audio);
        const float* data = array.data<float>();
        // The window carries a copy of the counting samples and their count, so the fakes
        // downstream can read the window's position from its contents.
        return FeatureExtractorOutputType(
            FakeWindow{{data, data + array.count()}, int64_t(array.count())});
    }
};

/// One segment per second of the window, its text naming the second.
std::pair<int, std::optional<std::vector<TranscriptionSegment>>> secondsOf(int seek, int size) {
    // Cuts the window into pieces of at most 16000 samples: seek 0 and size 24000 give " s0" over
    // 0 to 1 s and " s1" over 1 to 1.5 s. All pieces share the window's seek, the text names the
    // absolute second (seek 48000 gives " s3"), and the returned next seek is seek + size, so the
    // whole window counts as consumed.
    std::vector<TranscriptionSegment> segments;
    for (int start = seek; start < seek + size; start += 16000) {
        TranscriptionSegment segment;
        segment.seek = seek;
        segment.start = float(start) / 16000.f;
        segment.end = float(std::min(start + 16000, seek + size)) / 16000.f;
        segment.text = " s" + std::to_string(start / 16000);
        segment.tokens = {1};
        segments.push_back(segment);
    }
    return {seek + size, segments};
}

/// The real processor, but the transcriber sees only the samples the test
/// has revealed, so each pass starts exactly where the test wants it to.
class GatedProcessor : public AudioProcessor {
public:
    using AudioProcessor::AudioProcessor;
    // Atomic because the test thread widens the gate while the transcriber's thread reads it.
    std::atomic<size_t> visible = 0;

    size_t audioSampleCount() const override {
        return std::min(AudioProcessor::audioSampleCount(), visible.load());
    }
    std::vector<float> audioSamples() const override {
        std::vector<float> samples = AudioProcessor::audioSamples();
        samples.resize(std::min(samples.size(), visible.load()));
        return samples;
    }
    std::vector<float> relativeEnergy() const override {
        std::vector<float> energy = AudioProcessor::relativeEnergy();
        // Keeps ceil(visible / 1600) energy entries, one per tenth of a second: 16001 visible
        // samples keep 11.
        energy.resize(std::min(energy.size(), (visible.load() + 1599) / 1600));
        return energy;
    }
};

/// A transcriber over the fakes, capturing from a test microphone whose
/// samples count up (so the fake decoder knows each window's start).
struct Stream {
    // Lists exactly one capture device; the failure test clears this list to make start report
    // that microphone access was not granted.
    std::shared_ptr<zvtest::FakeCaptureBackend> backend = [] {
        auto made = std::make_shared<zvtest::FakeCaptureBackend>();
        made->devices = {{1, "Test microphone", 1, 16000}};
        return made;
    }();
    // Declared after backend, so the backend already exists when the processor is built from it.
    std::shared_ptr<GatedProcessor> processor = std::make_shared<GatedProcessor>(backend);
    std::shared_ptr<FakeTextDecoder> decoder = std::make_shared<FakeTextDecoder>();
    std::shared_ptr<FakeSegmentSeeker> seeker = std::make_shared<FakeSegmentSeeker>();
    // Guards changes, which the state callback appends to from the transcriber's thread.
    std::mutex mutex;
    std::vector<std::pair<State, State>> changes;
    std::unique_ptr<AudioStreamTranscriber> transcriber;
    std::thread loop;
    // Holds whatever escaped startStreamTranscription on the loop thread.
    std::exception_ptr loopError;
    // Counts every sample delivered so far; it is also the value the next spoken sample gets.
    int64_t fed = 0;

    // With the default 2, a pass of five segments confirms three and leaves the last two open, as
    // the confirmation test checks.
    explicit Stream(bool useVAD = false, int64_t required = 2,
                    std::shared_ptr<FakeTextDecoder> customDecoder = nullptr) {
        if (customDecoder) decoder = std::move(customDecoder);
        auto tokenizer = std::make_shared<ScriptedTokenizer>();
        // The same tokenizer goes to the decoder and to the transcriber.
        decoder->setTokenizer(tokenizer);
        // Every pass answers one segment per second of its window.
        seeker->script = secondsOf;
        transcriber = std::make_unique<AudioStreamTranscriber>(
            std::make_shared<FakeAudioEncoder>(), std::make_shared<WindowFeatureExtractor>(),
            seeker, decoder, tokenizer, processor, DecodingOptions{}, required, 0.3f, 60, useVAD,
            [this](const State& before, const State& after) {
                std::lock_guard lock(mutex);
                changes.emplace_back(before, after);
            });
    }
    // Stop must come before the join, or the loop thread would never return; it also runs for
    // streams whose loop never started.
    ~Stream() {
        transcriber->stopStreamTranscription();
        if (loop.joinable()) loop.join();
    }

    void start() {
        // The exception is stored, because one escaping a std::thread's function would terminate
        // the test program.
        loop = std::thread([this] {
            try {
                transcriber->startStreamTranscription();
            } catch (...) {
                loopError = std::current_exception();
            }
        });
        // Waits until capture has begun, so the buffers that speak delivers are not delivered
        // before recording.
        ASSERT_TRUE(waitFor([&] { return processor->isRecording(); }));
    }
    /// Speaks `samples` samples, in buffers of a tenth of a second.
    void speak(int64_t samples) {
        while (samples > 0) {
            // Each sample is its own absolute index: with 3200 fed so far, the next buffer holds
            // 3200, 3201 and so on.
            std::vector<float> buffer(size_t(std::min<int64_t>(samples, 1600)));
            for (float& sample : buffer)
                sample = float(fed++);
            ASSERT_TRUE(backend->deliver(buffer));
            samples -= int64_t(buffer.size());
        }
        reveal();
    }
    /// Lets the transcriber see everything spoken so far at once.
    void reveal() {
        ASSERT_TRUE(
            waitFor([&] { return int64_t(processor->AudioProcessor::audioSampleCount()) == fed; }));
        processor->visible = size_t(fed);
    }
    void silence(int64_t samples) {
        // Silence goes out in whole 1600-sample buffers, so a count that is not a multiple of 1600
        // is rounded up, in fed as well.
        for (; samples > 0; samples -= 1600) {
            ASSERT_TRUE(backend->deliver(std::vector<float>(1600, 0.0f)));
            fed += 1600;
        }
        reveal();
    }
    /// Waits until a pass over everything spoken so far has been taken in.
    bool passDone() {
        // With secondsOf, the last segment of a pass ends at the visible end of the audio: after
        // 24000 samples it ends at 1.5 s. Both sides compute the same float from the same integer,
        // so exact equality holds.
        return waitFor([&] {
            const State state = transcriber->state();
            const float end = float(fed) / 16000.f;
            return !state.unconfirmedSegments.empty() &&
                   state.unconfirmedSegments.back().end == end;
        });
    }
    // Segment texts start with a space, so two segments read " s0 s1".
    static std::string text(const std::vector<TranscriptionSegment>& segments) {
        std::string joined;
        for (const auto& segment : segments)
            joined += segment.text;
        return joined;
    }
};

// 16000 samples, one second, start no pass even after 400 ms; one more sample starts a pass over
// all 16001.
TEST(AudioStreamTranscriber, APassNeedsMoreThanOneSecondOfNewAudio) {
    Stream stream;
    stream.start();
    stream.speak(16000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(stream.seeker->callsSnapshot().empty());
    EXPECT_EQ(stream.transcriber->state().currentText, "Waiting for speech...");
    stream.speak(1);
    ASSERT_TRUE(stream.passDone());
    EXPECT_EQ(stream.transcriber->state().lastBufferSize, 16001);
}

// With required 2, each pass leaves its last two segments unconfirmed.
TEST(AudioStreamTranscriber, AllButTheLastSegmentsAreConfirmedOnceAndInOrder) {
    Stream stream;
    stream.start();
    // 1.5 s: two segments, both still open.
    stream.speak(24000);
    ASSERT_TRUE(stream.passDone());
    State state = stream.transcriber->state();
    EXPECT_TRUE(state.confirmedSegments.empty());
    EXPECT_EQ(Stream::text(state.unconfirmedSegments), " s0 s1");
    // 5 s: five segments; the first three are confirmed.
    stream.speak(56000);
    ASSERT_TRUE(stream.passDone());
    state = stream.transcriber->state();
    EXPECT_EQ(Stream::text(state.confirmedSegments), " s0 s1 s2");
    EXPECT_EQ(Stream::text(state.unconfirmedSegments), " s3 s4");
    EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 3.0f);
    // The next pass starts where the confirmed text ends.
    stream.speak(24000);
    ASSERT_TRUE(stream.passDone());
    // Confirmed text ended at 3 s, so the pass starts at 3 x 16000 = 48000; 104000 samples are now
    // visible, so it covers 3 to 6.5 s, giving " s3" to " s6" and confirming two more.
    EXPECT_EQ(stream.seeker->callsSnapshot().back().seek, 48000);
    state = stream.transcriber->state();
    EXPECT_EQ(Stream::text(state.confirmedSegments), " s0 s1 s2 s3 s4");
    EXPECT_EQ(Stream::text(state.unconfirmedSegments), " s5 s6");

    // After the explicit stop and join, the destructor's own stop finds nothing left running.
    stream.transcriber->stopStreamTranscription();
    stream.loop.join();
    EXPECT_FALSE(stream.processor->isRecording());
    EXPECT_FALSE(stream.transcriber->state().isRecording);
    // Every change was reported with the state before and after it.
    std::lock_guard lock(stream.mutex);
    ASSERT_FALSE(stream.changes.empty());
    EXPECT_FALSE(stream.changes.front().first.isRecording);
    EXPECT_TRUE(stream.changes.front().second.isRecording);
    // Each change must start from the state the previous one ended in, so no change went
    // unreported or out of order.
    for (size_t i = 1; i < stream.changes.size(); ++i)
        EXPECT_EQ(stream.changes[i].first, stream.changes[i - 1].second) << i;
    EXPECT_EQ(stream.changes.back().second, stream.transcriber->state());
}

TEST(AudioStreamTranscriber, ACandidateRunAlreadyConfirmedIsNotAddedAgain) {
    // The seeker always answers the same three segments ending at 1, 2 and 3 s.
    Stream stream(false, 1);
    // passDone cannot be used below, because these segments always end at 3 s, not at the end of
    // the spoken audio.
    stream.seeker->script = [](int seek, int size) {
        auto [next, segments] = secondsOf(0, 48000);
        return std::pair{seek + size, segments};
    };
    stream.start();
    // 17600 samples (1.1 s) start the first pass; with required 1, s0 and s1 are confirmed and s2
    // stays open.
    stream.speak(17600);
    ASSERT_TRUE(waitFor([&] { return !stream.transcriber->state().confirmedSegments.empty(); }));
    // Two more seconds: the pass starts at 2 s, more than a second before the end.
    stream.speak(32000);
    ASSERT_TRUE(waitFor([&] { return stream.seeker->callsSnapshot().size() >= 2; }));
    // Gives the second pass's result time to be taken in before the state is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const State state = stream.transcriber->state();
    EXPECT_EQ(Stream::text(state.confirmedSegments), " s0 s1");
    EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 2.0f);
}

// With voice gating on, 48000 samples of silence start no pass and leave the buffer size at 0.
TEST(AudioStreamTranscriber, VoiceGatingWaitsForSpeechWithoutMovingTheBuffer) {
    Stream stream(true);
    stream.start();
    stream.silence(48000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(stream.seeker->callsSnapshot().empty());
    State state = stream.transcriber->state();
    EXPECT_EQ(state.currentText, "Waiting for speech...");
    EXPECT_EQ(state.lastBufferSize, 0);
    // Speech after the silence; the newest second is not listened to, so it
    // takes two. The pass covers the silence too.
    stream.speak(16000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(stream.seeker->callsSnapshot().empty());
    // Each buffer brought the loudness records the transcriber may see.
    EXPECT_TRUE(waitFor([&] { return stream.transcriber->state().bufferEnergy.size() >= 30; }));
    stream.speak(16000);
    ASSERT_TRUE(stream.passDone());
    // 48000 of silence plus 32000 of speech make the 80000 the pass covered.
    EXPECT_EQ(stream.transcriber->state().lastBufferSize, 80000);
}

/// Reports scripted progress before each window's decoding.
class ProgressDecoder : public FakeTextDecoder {
public:
    // Each pair is reported, in order, before the window is decoded.
    std::vector<std::pair<std::string, int>> progress; // text, fallbacks

    DecodingResult decodeText(const platform::ml::MultiArray& encoderOutput, DecodingInputs& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const DecodingCallback& callback) override {
        for (const auto& [text, fallbacks] : progress) {
            TranscriptionProgress report;
            report.text = text;
            report.timings.totalDecodingFallbacks = fallbacks;
            if (callback) callback(report);
        }
        // The base decoder gets an empty callback, so only the scripted reports reach the
        // transcriber.
        return FakeTextDecoder::decodeText(encoderOutput, inputs, sampler, options, {});
    }
};

TEST(AudioStreamTranscriber, ShorterProgressTextStartsANewWindowOrReportsAFallback) {
    auto decoder = std::make_shared<ProgressDecoder>();
    // "x" is shorter than "one two" and so begins a new window; "q" is shorter than "xy z" and
    // comes with one fallback.
    decoder->progress = {{"one", 0}, {"one two", 0}, {"x", 0}, {"xy z", 0}, {"q", 1}};
    Stream stream(false, 2, decoder);
    LogCapture log;
    stream.start();
    stream.speak(17600);
    ASSERT_TRUE(stream.passDone());
    ASSERT_TRUE(waitFor([&] { return log.contains("Fallback occured: 1"); }));
    std::lock_guard lock(stream.mutex);
    // "one two" is kept when "x" begins a new window; the waiting placeholder
    // before "one" is not; "q" comes with a fallback and keeps nothing.
    bool sawWindowText = false;
    for (const auto& [before, after] : stream.changes) {
        sawWindowText |= after.unconfirmedText == std::vector<std::string>{"one two"};
        // No change ever keeps more than two window texts.
        EXPECT_LE(after.unconfirmedText.size(), 2u);
        for (const std::string& text : after.unconfirmedText)
            EXPECT_NE(text, "Waiting for speech...");
    }
    EXPECT_TRUE(sawWindowText);
}

TEST(AudioStreamTranscriber, FailuresStopTheCaptureAndLeaveNothingRunning) {
    {
        // A pass that fails ends the loop and the capture.
        Stream stream;
        // Every decode throws, so the first pass fails.
        stream.decoder->script = [](int64_t, float) -> DecodingResult {
            throw WhisperError::decodingFailed("decoder broke");
        };
        LogCapture log;
        stream.start();
        stream.speak(17600);
        // The join returns without a stop, because the failed pass ends the loop itself.
        stream.loop.join();
        EXPECT_TRUE(log.contains("Error: decoder broke"));
        EXPECT_FALSE(stream.transcriber->state().isRecording);
        EXPECT_FALSE(stream.processor->isRecording());
    }
    {
        // A capture that cannot start is thrown, and recording is off again.
        Stream stream;
        stream.backend->startFailure = -9985;
        // Called on the test thread, so the capture error propagates to the expectation.
        EXPECT_THROW(stream.transcriber->startStreamTranscription(), platform::system::SystemError);
        EXPECT_FALSE(stream.transcriber->state().isRecording);
    }
    {
        // Without an input device recording is not allowed.
        Stream stream;
        stream.backend->devices.clear();
        LogCapture log;
        // A missing device throws nothing; it is only logged.
        stream.transcriber->startStreamTranscription();
        EXPECT_TRUE(log.contains("Microphone access was not granted."));
        EXPECT_FALSE(stream.transcriber->state().isRecording);
    }
    {
        // A second start while running returns at once.
        Stream stream;
        stream.start();
        stream.transcriber->startStreamTranscription();
        // The second start opened no device of its own.
        EXPECT_EQ(stream.backend->openedDevices.size(), 1u);
    }
}

// shouldStopEarly answers false to stop the window and no value to go on.
TEST(AudioStreamTranscriber, EarlyStopLooksAtTheRecentTokensAndTheAverageLogProbability) {
    std::vector<int> repetitive(100, 7);
    std::vector<int> varied(100);
    // Each of these 100 tokens is distinct.
    for (int i = 0; i < 100; ++i)
        varied[size_t(i)] = i * 37 + 1000;
    std::vector<int> repeatsThenVaried = repetitive;
    // The first 40 tokens stay 7 and the last 60 are the distinct ones, so a check over only the
    // last 60 finds no repetition.
    std::copy(varied.begin() + 40, varied.end(), repeatsThenVaried.begin() + 40);
    auto progress = [](std::vector<int> tokens, std::optional<float> logprob = std::nullopt) {
        TranscriptionProgress report;
        report.tokens = std::move(tokens);
        report.avgLogprob = logprob;
        return report;
    };
    DecodingOptions options;
    DecodingOptions noThresholds;
    noThresholds.compressionRatioThreshold.reset();
    noThresholds.logProbThreshold.reset();
    struct Case {
        const char* name;
        TranscriptionProgress report;
        const DecodingOptions* options;
        int64_t window;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"repeating tokens stop the window", progress(repetitive), &options, 60, false},
        {"only the last 60 tokens count", progress(repeatsThenVaried), &options, 60, std::nullopt},
        {"60 tokens or fewer are not checked",
         progress({repetitive.begin(), repetitive.begin() + 60}), &options, 60, std::nullopt},
        {"no threshold, no check", progress(repetitive), &noThresholds, 60, std::nullopt},
        {"no window, no check", progress(repetitive), &options, 0, std::nullopt},
        {"a low average log-probability stops", progress({1, 2}, -2.0f), &options, 60, false},
        {"an average above the threshold goes on", progress({1, 2}, -0.5f), &options, 60,
         std::nullopt},
        {"no log-probability threshold", progress({1, 2}, -9.0f), &noThresholds, 60, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two log-probability cases show the default threshold lies between -2 and -0.5.
        EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(c.report, *c.options, c.window),
                  c.expected);
    }
}

} // namespace
} // namespace murmex
