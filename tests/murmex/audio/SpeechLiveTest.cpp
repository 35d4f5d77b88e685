// Real speech through the live paths, on the project's trained speech model:
// the streaming transcriber listening to a microphone (a private PulseAudio
// server fed with recordings), each pass against the plain transcription of
// the audio it was given, and voice-activity chunking of a long recording
// against the plain transcription of the same audio.

#include "murmex/AudioStreamTranscriber.h"
#include "murmex/Murmex.h"
#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/Extensions.h"
#include "support/PulseAudioServer.h"
#include "support/SpeechModel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

namespace murmex {
namespace {

std::shared_ptr<Murmex> speechEngine() {
    return Murmex::create(MurmexConfig{.modelFolder = zvtest::speechModelFolder().string(),
                                       .tokenizerFolder = zvtest::speechTokenizerFolder().string(),
                                       .verbose = false,
                                       .load = true,
                                       .download = false});
}

/// Held-back recordings spoken one after another: the samples and the words.
struct Spoken {
    std::vector<float> samples;
    std::string text;
};

/// The held-back recordings from `first` on, `count` of them (fewer where the
/// next would pass `maxSeconds`), each followed by `pause` seconds of
/// silence, after half a second of it.
Spoken sentences(size_t first, size_t count, double pause, double maxSeconds = 1e9) {
    const auto recordings = zvtest::speechRecordings();
    Spoken spoken{std::vector<float>(8000, 0.0f), {}};
    for (size_t i = first; i < first + count && i < recordings.size(); ++i) {
        const auto audio = AudioProcessor::loadAudioAsFloatArray(recordings[i].path.string());
        if (double(spoken.samples.size() + audio.size()) / 16000.0 > maxSeconds) break;
        spoken.samples.insert(spoken.samples.end(), audio.begin(), audio.end());
        spoken.samples.insert(spoken.samples.end(), size_t(pause * 16000), 0.0f);
        spoken.text += recordings[i].text + " ";
    }
    return spoken;
}

/// At most `share` of the reference words wrong in what was heard.
void expectClose(const std::vector<std::string>& reference, const std::vector<std::string>& heard,
                 double share, const std::string& what) {
    ASSERT_FALSE(reference.empty());
    const size_t errors = zvtest::wordErrors(reference, heard);
    std::cout << what << ": " << errors << " of " << reference.size() << " words differ\n";
    EXPECT_LE(double(errors), share * double(reference.size())) << what;
}

std::vector<std::string> wordsOf(const std::string& text) {
    return zvtest::speechWords(text);
}

std::vector<std::string> wordsOf(const std::vector<TranscriptionResult>& results) {
    std::string text;
    for (const auto& result : results)
        text += result.text() + " ";
    return wordsOf(text);
}

DecodingOptions russian() {
    DecodingOptions options;
    options.language = "ru";
    return options;
}

/// One pass of the stream: the samples captured when it began, the end of
/// the confirmed text it transcribed from, and what it published: the
/// segments it confirmed and those it left unconfirmed.
struct Pass {
    int64_t samples = 0;
    float clip = 0;
    std::vector<TranscriptionSegment> confirmed;
    std::vector<TranscriptionSegment> unconfirmed;
};

/// Segments as a reader compares them: "start-end text" each.
std::vector<std::string> shown(std::span<const TranscriptionSegment> segments) {
    std::vector<std::string> out;
    for (const auto& segment : segments) {
        std::ostringstream line;
        line << segment.start << "-" << segment.end << " " << segment.text;
        out.push_back(line.str());
    }
    return out;
}

// Where the stream's passes fall depends on how fast the machine runs them
// against the microphone, and the small model hears audio cut mid-word
// differently from whole sentences; so each pass is judged against the file
// transcription of exactly the audio it was given, from the point it
// started at, and the microphone's audio against the spoken words.
TEST(SpeechLive, StreamingFromTheMicrophoneConfirmsWhatTheFileTranscriptionSays) {
    zvtest::PulseAudioServer server;
    if (!server.running()) GTEST_SKIP() << "PulseAudio cannot start here: " << server.failure();
    auto engine = speechEngine();
    const Spoken spokenFeed = sentences(1, 4, 1.0);
    // Speech ends 2.5 s before the feed does.
    std::vector<float> fed = spokenFeed.samples;
    fed.insert(fed.end(), 24000, 0.0f);
    // Without fallback the decoder never draws at random: a pass is a
    // function of its audio alone.
    DecodingOptions options = russian();
    options.temperatureFallbackCount = 0;
    auto processor = std::make_shared<AudioProcessor>();
    std::mutex passesMutex;
    std::vector<Pass> passes;
    // A pass begins when the captured size it read is set; what changes
    // after that, up to the next pass, is what it published.
    auto record = [&](const AudioStreamTranscriber::State& before,
                      const AudioStreamTranscriber::State& after) {
        std::lock_guard lock(passesMutex);
        if (after.lastBufferSize != before.lastBufferSize)
            passes.push_back({after.lastBufferSize, after.lastConfirmedSegmentEndSeconds, {}, {}});
        if (passes.empty()) return;
        Pass& pass = passes.back();
        pass.confirmed.insert(pass.confirmed.end(),
                              after.confirmedSegments.begin() +
                                  ptrdiff_t(std::min(before.confirmedSegments.size(),
                                                     after.confirmedSegments.size())),
                              after.confirmedSegments.end());
        pass.unconfirmed = after.unconfirmedSegments;
    };
    // Without voice detection a pass runs whenever a second of audio has come
    // in, so that a pass is sure to start after the last word.
    AudioStreamTranscriber transcriber(
        engine->audioEncoder(), engine->featureExtractor(), engine->segmentSeeker(),
        engine->textDecoder(), engine->tokenizer(), processor, options,
        AudioStreamTranscriber::defaultRequiredSegmentsForConfirmation,
        AudioStreamTranscriber::defaultSilenceThreshold,
        AudioStreamTranscriber::defaultCompressionCheckWindow, /*useVAD=*/false, record);
    std::atomic<bool> loopEnded{false};
    std::thread loop([&] {
        transcriber.startStreamTranscription();
        loopEnded = true;
    });
    // Opening the device probes every sound interface, which an instrumented
    // build on a busy machine takes long over: the wait lasts while the
    // stream is still starting and ends when it records or gives up.
    for (int i = 0; i < 30000 && !processor->isRecording() && !loopEnded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!processor->isRecording()) {
        transcriber.stopStreamTranscription();
        loop.join();
        FAIL() << "the capture did not start";
    }
    server.feed(fed);
    server.waitForFeed();
    // Wait for a pass that hears all of the speech.
    const auto spoken = int64_t(processor->audioSampleCount()) - 40000;
    for (int i = 0; i < 600 && transcriber.state().lastBufferSize < spoken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(transcriber.state().lastBufferSize, spoken);
    transcriber.stopStreamTranscription();
    loop.join();

    // The microphone delivered the speech.
    const std::vector<float> captured = processor->audioSamples();
    expectClose(wordsOf(spokenFeed.text), wordsOf(engine->transcribeAudioArray(captured, options)),
                0.15, "file transcription of the captured audio against the spoken words");

    // Each pass published what the file transcription of its audio says from
    // where it started, all but the last two segments confirmed for good,
    // and the next pass started where the confirmed text ended.
    const std::vector<Pass> seen = [&] {
        std::lock_guard lock(passesMutex);
        return passes;
    }();
    ASSERT_FALSE(seen.empty());
    const size_t kept = size_t(AudioStreamTranscriber::defaultRequiredSegmentsForConfirmation);
    float confirmedEnd = 0;
    std::vector<TranscriptionSegment> confirmedByPasses;
    for (size_t i = 0; i < seen.size(); ++i) {
        const Pass& pass = seen[i];
        SCOPED_TRACE(::testing::Message() << "pass " << i + 1 << " of " << seen.size() << ": "
                                          << pass.samples << " samples from " << pass.clip << " s");
        EXPECT_EQ(pass.clip, confirmedEnd);
        DecodingOptions fromClip = options;
        fromClip.clipTimestamps = {pass.clip};
        const std::vector<float> heard(captured.begin(), captured.begin() + pass.samples);
        std::vector<TranscriptionSegment> file;
        for (const auto& result : engine->transcribeAudioArray(
                 heard, fromClip, [&](const TranscriptionProgress& progress) {
                     return AudioStreamTranscriber::shouldStopEarly(
                         progress, fromClip, AudioStreamTranscriber::defaultCompressionCheckWindow);
                 }))
            for (const auto& segment : result.segments())
                file.push_back(segment);
        const size_t confirming = file.size() > kept ? file.size() - kept : 0;
        EXPECT_EQ(shown(pass.confirmed), shown(std::span(file).first(confirming)));
        EXPECT_EQ(shown(pass.unconfirmed), shown(std::span(file).subspan(confirming)));
        if (confirming > 0) confirmedEnd = file[confirming - 1].end;
        confirmedByPasses.insert(confirmedByPasses.end(), pass.confirmed.begin(),
                                 pass.confirmed.end());
    }
    const AudioStreamTranscriber::State state = transcriber.state();
    EXPECT_FALSE(state.confirmedSegments.empty());
    EXPECT_EQ(shown(state.confirmedSegments), shown(confirmedByPasses));
    EXPECT_EQ(shown(state.unconfirmedSegments), shown(seen.back().unconfirmed));
}

TEST(SpeechLive, ChunkedTranscriptionHearsTheWordsOfTheWindowLoop) {
    auto engine = speechEngine();
    // Sentences with pauses, a little over two windows long.
    const Spoken spoken = sentences(0, 40, 0.8, 70.0);
    const std::vector<float>& samples = spoken.samples;
    const auto windowWords = wordsOf(engine->transcribeAudioArray(samples, russian()));
    expectClose(wordsOf(spoken.text), windowWords, 0.3, "window loop against the spoken words");
    DecodingOptions chunking = russian();
    chunking.chunkingStrategy = ChunkingStrategy::vad;
    const auto chunked = engine->transcribeAudioArray(samples, chunking);
    EXPECT_GT(chunked.size(), 2u);
    // Measured: 25 of 120 words wrong through the window loop, 45 through
    // the chunks (the small model merges sentences cut apart by silence).
    expectClose(wordsOf(spoken.text), wordsOf(chunked), 0.45, "chunks against the spoken words");
}

} // namespace
} // namespace murmex
