// Real speech through the live paths, on the project's trained speech model:
// the streaming transcriber listening to a microphone (a private PulseAudio
// server fed with recordings), and voice-activity chunking of a long
// recording, each against the plain transcription of the same audio.

#include "murmex/AudioStreamTranscriber.h"
#include "murmex/Murmex.h"
#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/Extensions.h"
#include "support/PulseAudioServer.h"
#include "support/SpeechModel.h"

#include <chrono>
#include <gtest/gtest.h>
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

TEST(SpeechLive, StreamingFromTheMicrophoneConfirmsWhatTheFileTranscriptionSays) {
    zvtest::PulseAudioServer server;
    if (!server.running()) GTEST_SKIP() << "PulseAudio cannot start here: " << server.failure();
    auto engine = speechEngine();
    const Spoken spokenFeed = sentences(1, 4, 1.0);
    // Speech ends 2.5 s before the feed does.
    std::vector<float> fed = spokenFeed.samples;
    fed.insert(fed.end(), 24000, 0.0f);
    auto processor = std::make_shared<AudioProcessor>();
    // Without voice detection a pass runs whenever a second of audio has come
    // in, so that a pass is sure to start after the last word.
    AudioStreamTranscriber transcriber(
        engine->audioEncoder(), engine->featureExtractor(), engine->segmentSeeker(),
        engine->textDecoder(), engine->tokenizer(), processor, russian(),
        AudioStreamTranscriber::defaultRequiredSegmentsForConfirmation,
        AudioStreamTranscriber::defaultSilenceThreshold,
        AudioStreamTranscriber::defaultCompressionCheckWindow, /*useVAD=*/false);
    std::thread loop([&] { transcriber.startStreamTranscription(); });
    for (int i = 0; i < 500 && !processor->isRecording(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(processor->isRecording());
    server.feed(fed);
    server.waitForFeed();
    // Wait for a pass that hears all of the speech.
    const auto spoken = int64_t(processor->audioSampleCount()) - 40000;
    for (int i = 0; i < 600 && transcriber.state().lastBufferSize < spoken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(transcriber.state().lastBufferSize, spoken);
    transcriber.stopStreamTranscription();
    loop.join();

    const AudioStreamTranscriber::State state = transcriber.state();
    std::string streamed;
    for (const auto& segment : state.confirmedSegments)
        streamed += segment.text + " ";
    for (const auto& segment : state.unconfirmedSegments)
        streamed += segment.text + " ";
    const auto fileWords = wordsOf(engine->transcribeAudioArray(fed, russian()));
    // Held-back recordings spoken one after another, with silence between
    // them, are harder for the small model than each alone: the bounds are
    // its measured rates with some room.
    const auto spokenWords = wordsOf(spokenFeed.text);
    expectClose(spokenWords, fileWords, 0.15, "file transcription against the spoken words");
    expectClose(spokenWords, wordsOf(streamed), 0.35, "streaming against the spoken words");
    expectClose(fileWords, wordsOf(streamed), 0.35, "streaming against the file transcription");
    EXPECT_FALSE(state.confirmedSegments.empty());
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
