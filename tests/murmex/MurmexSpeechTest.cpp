// The engine on the project's trained Russian speech model and its held-back
// recordings: language detection from a file and from samples, word
// timestamps checked against where the sentences really start in the audio,
// language detection and the prompt prefill inside the window loop, and the
// single-result transcription forms.

#include "murmex/Murmex.h"
#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/WhisperError.h"
#include "murmex/stages/TextDecoder.h"
#include "murmex/support/ErrorMessage.h"
#include "murmex/support/LogCapture.h"
#include "murmex/text/SegmentSeeker.h"
#include "platform/audio/AudioFixtures.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/SpeechModel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace murmex {
namespace {

using testing::errorMessage;

constexpr int kRate = 16000;

/// A text decoder that records what the window loop asks of it: the timings
/// of every language detection and every decoding, and the prompt each
/// decoding started from.
class RecordingTextDecoder : public TextDecoder {
public:
    DecodingResult detectLanguage(const platform::ml::MultiArray& encoderOutput,
                                  DecodingInputs& inputs, TokenSampling& sampler,
                                  const DecodingOptions& options,
                                  platform::system::Float16 temperature) override {
        DecodingResult result =
            TextDecoder::detectLanguage(encoderOutput, inputs, sampler, options, temperature);
        std::lock_guard lock(mutex);
        detections.push_back(result.timings.value_or(TranscriptionTimings()));
        return result;
    }
    DecodingResult decodeText(const platform::ml::MultiArray& encoderOutput, DecodingInputs& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const DecodingCallback& callback) override {
        {
            std::lock_guard lock(mutex);
            prompts.push_back(inputs.initialPrompt);
        }
        DecodingResult result =
            TextDecoder::decodeText(encoderOutput, inputs, sampler, options, callback);
        std::lock_guard lock(mutex);
        decodings.push_back(result.timings.value_or(TranscriptionTimings()));
        return result;
    }

    std::mutex mutex;
    std::vector<TranscriptionTimings> detections;
    std::vector<TranscriptionTimings> decodings;
    std::vector<std::vector<int>> prompts;
};

/// A segment seeker that records how the window loop asks it for word
/// timings, then finds them as the engine's own does.
class RecordingSegmentSeeker : public SegmentSeeker {
public:
    struct Call {
        int seek;
        std::string prepend, append;
        float lastSpeechTimestamp;
    };
    std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                      const platform::ml::MultiArray& alignmentWeights,
                      const WhisperTokenizer& tokenizer, int seek, int segmentSize,
                      const std::string& prependPunctuations, const std::string& appendPunctuations,
                      float lastSpeechTimestamp, const DecodingOptions& options,
                      const TranscriptionTimings& timings) override {
        calls.push_back({seek, prependPunctuations, appendPunctuations, lastSpeechTimestamp});
        return SegmentSeeker::addWordTimestamps(
            segments, alignmentWeights, tokenizer, seek, segmentSize, prependPunctuations,
            appendPunctuations, lastSpeechTimestamp, options, timings);
    }
    std::vector<Call> calls;
};

MurmexConfig speechConfig() {
    return MurmexConfig{.modelFolder = zvtest::speechModelFolder().string(),
                        .tokenizerFolder = zvtest::speechTokenizerFolder().string(),
                        .verbose = false,
                        .load = true,
                        .download = false};
}

/// One loaded engine for the tests that do not change it.
Murmex& sharedEngine() {
    static const std::shared_ptr<Murmex> engine = Murmex::create(speechConfig());
    return *engine;
}

zvtest::SpeechRecording recording(const std::string& name) {
    for (const auto& table : {"texts.tsv", "unseen-voices.tsv"})
        for (const auto& r : zvtest::speechRecordings(table))
            if (r.path.filename() == name) return r;
    throw std::runtime_error("no recording " + name);
}

std::vector<float> samplesOf(const zvtest::SpeechRecording& r) {
    return AudioProcessor::loadAudioAsFloatArray(r.path.string());
}

// ---------------------------------------------------------------------------
// Language detection

TEST(SpeechLanguageDetection, FileAndSamplesBothHearRussianFromTheFirstWindow) {
    Murmex& engine = sharedEngine();
    // About two minutes: the file form reads its first 30 s, the sample form
    // judges the first window of whatever it is given.
    const auto longOne = recording("long-01.wav");
    const auto fromFile = engine.detectLanguage(longOne.path.string());
    EXPECT_EQ(fromFile.language, "ru");
    // One entry, the detected code with the log-probability of its token
    // among the language tokens: at most 0, and a clear winner.
    ASSERT_EQ(fromFile.langProbs.size(), 1u);
    ASSERT_TRUE(fromFile.langProbs.contains("ru"));
    const float logProb = fromFile.langProbs.at("ru");
    EXPECT_LE(logProb, 0.0f);
    EXPECT_GT(logProb, std::log(0.5f));

    const std::vector<float> samples = samplesOf(longOne);
    ASSERT_GT(samples.size(), 3u * 480000u);
    const std::vector<float> firstWindow(samples.begin(), samples.begin() + 480000);
    for (const auto* given : {&samples, &firstWindow}) {
        const auto fromSamples = engine.detectLangauge(*given);
        EXPECT_EQ(fromSamples.language, "ru");
        ASSERT_EQ(fromSamples.langProbs.size(), 1u);
        EXPECT_FLOAT_EQ(fromSamples.langProbs.at("ru"), logProb);
    }

    // A short recording is padded to the window; a recording of a voice the
    // model never heard is Russian too.
    for (const char* name : {"demo.wav", "voice-03.wav"}) {
        const auto shortOne = engine.detectLangauge(samplesOf(recording(name)));
        EXPECT_EQ(shortOne.language, "ru") << name;
        EXPECT_LE(shortOne.langProbs.at("ru"), 0.0f) << name;
    }
}

TEST(SpeechLanguageDetection, AStereoFileIsSummedWhateverChannelTheEngineReads) {
    // The speech on the left, silence on the right; the engine transcribes
    // the right channel only, but detection sums both.
    platform::system::TemporaryDirectory temp("zv-speech-");
    const std::vector<float> speech = samplesOf(recording("demo.wav"));
    std::vector<float> stereo(speech.size() * 2, 0.0f);
    for (size_t i = 0; i < speech.size(); ++i)
        stereo[2 * i] = speech[i];
    const std::string path = (temp / "stereo.wav").string();
    zvtest::writeWav(path, kRate, 2, stereo, true);

    MurmexConfig config = speechConfig();
    config.audioInputConfig = AudioInputConfig{AudioInputConfig::ChannelMode::specificChannel(1)};
    auto engine = Murmex::create(config);
    const auto detected = engine->detectLanguage(path);
    EXPECT_EQ(detected.language, "ru");
    EXPECT_FLOAT_EQ(detected.langProbs.at("ru"),
                    sharedEngine().detectLangauge(speech).langProbs.at("ru"));
}

TEST(SpeechLanguageDetection, ErrorRows) {
    Murmex& shared = sharedEngine();
    const std::string missing = "/nonexistent/zv-speech/nothing.wav";
    EXPECT_EQ(errorMessage([&] { shared.detectLanguage(missing); }),
              "Resource path does not exist " + missing);

    // An engine whose decoder is not multilingual refuses before it looks at
    // the audio, even without a tokenizer; with a multilingual decoder the
    // missing tokenizer is the failure.
    auto engine = Murmex::create(speechConfig());
    const auto demo = samplesOf(recording("demo.wav"));
    engine->textDecoder()->setIsModelMultilingual(false);
    engine->setTokenizer(nullptr);
    EXPECT_EQ(errorMessage([&] { engine->detectLangauge(demo); }),
              "Language detection not supported for this model");
    engine->textDecoder()->setIsModelMultilingual(true);
    EXPECT_EQ(errorMessage([&] { engine->detectLangauge(demo); }), "Tokenizer is unavailable");

    // Unloaded models are loaded first, which brings the tokenizer back.
    engine->unloadModels();
    EXPECT_EQ(engine->detectLangauge(demo).language, "ru");
    EXPECT_EQ(engine->modelState(), tessary::ModelState::loaded);
}

// ---------------------------------------------------------------------------
// Word timestamps

/// The sentences of a recording's text, each with its full stop.
std::vector<std::string> sentencesOf(const std::string& text) {
    std::vector<std::string> sentences;
    size_t begin = 0;
    for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', begin)) {
        sentences.push_back(text.substr(begin, dot + 1 - begin));
        begin = text.find_first_not_of(' ', dot + 1);
        if (begin == std::string::npos) break;
    }
    return sentences;
}

/// Where each sentence of a recording starts, in seconds, found in the
/// audio: the held-back recordings leave 0.4 to 1.5 s of silence between
/// sentences, while the pause at a comma inside one stays well below 0.35 s.
/// Loudness is the root mean square of 10-ms frames; a frame is quiet below
/// a twentieth of the loudest frame (or three times the noise floor, for
/// the recordings with noise added).
std::vector<double> sentenceStarts(const std::vector<float>& samples) {
    constexpr size_t kFrame = kRate / 100;
    constexpr size_t kSentencePause = 35; // frames
    std::vector<double> level;
    for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame)
        level.push_back(zvtest::rms(samples, at, at + kFrame));
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double threshold = std::max(0.05 * sorted.back(), 3.0 * sorted[sorted.size() / 10]);
    auto loud = [&](size_t frame) { return level[frame] >= threshold; };

    size_t frame = 0;
    while (frame < level.size() && !loud(frame))
        ++frame;
    size_t last = level.size();
    while (last > frame && !loud(last - 1))
        --last;
    std::vector<double> starts{double(frame) / 100.0};
    while (frame < last) {
        size_t quiet = frame;
        while (quiet < last && loud(quiet))
            ++quiet;
        size_t next = quiet;
        while (next < last && !loud(next))
            ++next;
        if (next < last && next - quiet >= kSentencePause) starts.push_back(double(next) / 100.0);
        frame = next;
    }
    return starts;
}

TEST(SpeechWordTimestamps, EachSentenceStartsWhereItsFirstWordSays) {
    auto seeker = std::make_shared<RecordingSegmentSeeker>();
    MurmexConfig config = speechConfig();
    config.segmentSeeker = seeker;
    auto engine = Murmex::create(config);

    // Four sentences in 16 s, decoded in two windows. The small model's
    // cross-attention places the words of this recording's sentences within
    // 0.3 s of where they are spoken; later in a long window it can lag by a
    // second and more, so a recording of that kind would test the model, not
    // the engine.
    const auto spoken = recording("medium-10.wav");
    const std::vector<float> samples = samplesOf(spoken);
    const std::vector<std::string> sentences = sentencesOf(spoken.text);
    const std::vector<double> starts = sentenceStarts(samples);
    ASSERT_EQ(sentences.size(), 4u);
    ASSERT_EQ(starts.size(), sentences.size()); // the pauses between them are found

    DecodingOptions options;
    options.language = "ru";
    options.wordTimestamps = true;
    const auto results = engine->transcribeAudioArray(samples, options);
    ASSERT_EQ(results.size(), 1u);
    const TranscriptionResult& result = results[0];
    ASSERT_EQ(zvtest::speechWords(result.text()), zvtest::speechWords(spoken.text))
        << result.text();

    // Each window is timed once, with the task's punctuation sets and the
    // window's start as the last speech before it.
    ASSERT_EQ(seeker->calls.size(), 2u);
    for (const auto& call : seeker->calls) {
        EXPECT_EQ(call.prepend, "\"'\u201c\u00a1\u00bf([{-");
        EXPECT_EQ(call.append, "\"'.\u3002,\uff0c!\uff01?\uff1f:\uff1a\u201d)]}\u3001");
        EXPECT_EQ(call.lastSpeechTimestamp, float(double(call.seek) / kRate));
    }
    EXPECT_EQ(seeker->calls[0].seek, 0);
    EXPECT_GT(seeker->calls[1].seek, 0);
    EXPECT_EQ(result.timings().totalTimestampAlignmentRuns, 2.0);
    EXPECT_GT(result.timings().decodingWordTimestamps, 0.0);

    // Every word lies inside its segment, times never go back, and the
    // words of a segment make up its text: commas and full stops stay on
    // the word before them.
    static const std::regex specialToken("<\\|[^|]*\\|>");
    std::vector<WordTiming> words;
    float previousEnd = 0.0f;
    for (const TranscriptionSegment& segment : result.segments()) {
        ASSERT_TRUE(segment.words && !segment.words->empty()) << segment.text;
        std::string joined;
        for (const WordTiming& word : *segment.words) {
            joined += word.word;
            EXPECT_LE(segment.start, word.start) << word.word;
            EXPECT_LE(word.start, word.end) << word.word;
            EXPECT_LE(word.end, segment.end) << word.word;
            EXPECT_GE(word.start, previousEnd) << word.word;
            previousEnd = word.end;
            words.push_back(word);
        }
        EXPECT_EQ(joined, std::regex_replace(segment.text, specialToken, ""));
    }

    // The first word of each sentence starts where the sentence does, and
    // the sentences taken together show no shift: all times moved back by
    // half a second (and held at zero) stay within each sentence's own
    // allowance, but move the mean from about +0.1 s to about -0.3 s.
    size_t first = 0;
    double offsets = 0;
    for (size_t k = 0; k < sentences.size(); ++k) {
        ASSERT_LT(first, words.size());
        offsets += words[first].start - starts[k];
        EXPECT_NEAR(words[first].start, starts[k], 0.4)
            << "sentence " << k << " begins with" << words[first].word;
        first += zvtest::speechWords(sentences[k]).size();
    }
    EXPECT_EQ(first, words.size());
    EXPECT_NEAR(offsets / double(sentences.size()), 0.0, 0.2);
}

// ---------------------------------------------------------------------------
// Language detection inside the window loop

TEST(SpeechWindowLoop, TheDetectedLanguagePrefillsThePromptAndItsTimingsCount) {
    auto decoder = std::make_shared<RecordingTextDecoder>();
    MurmexConfig config = speechConfig();
    config.textDecoder = decoder;
    auto engine = Murmex::create(config);
    const auto spoken = recording("short-13.wav");
    const std::vector<float> samples = samplesOf(spoken);

    DecodingOptions options; // no language given
    options.detectLanguage = true;
    ASSERT_TRUE(options.usePrefillPrompt);
    testing::LogCapture log;
    const auto results = engine->transcribeAudioArray(samples, options);
    ASSERT_EQ(results.size(), 1u);
    const TranscriptionResult& result = results[0];
    EXPECT_EQ(result.language(), "ru");
    EXPECT_EQ(zvtest::speechWords(result.text()), zvtest::speechWords(spoken.text))
        << result.text();

    // Every try detected the language, then decoded from a prompt prefilled
    // for it; the run's first prefill, before any detection, was English.
    ASSERT_FALSE(decoder->decodings.empty());
    ASSERT_EQ(decoder->detections.size(), decoder->decodings.size());
    const auto& special = engine->tokenizer()->specialTokens();
    const std::vector<int> russianPrompt{special.startOfTranscriptToken,
                                         *engine->tokenizer()->convertTokenToId("<|ru|>"),
                                         special.transcribeToken, special.timeTokenBegin};
    for (const auto& prompt : decoder->prompts)
        EXPECT_EQ(prompt, russianPrompt);
    EXPECT_TRUE(log.contains("Prefill prompt: [\"<|startoftranscript|>\", \"<|en|>\""));
    EXPECT_EQ(log.count("Prefill prompt updated to: [\"<|startoftranscript|>\", \"<|ru|>\", "
                        "\"<|transcribe|>\", \"<|0.00|>\"]"),
              int(decoder->decodings.size()));

    // The detections' prediction and sampling times are added to the
    // decodings' own, try by try.
    double predictions = 0, sampling = 0;
    for (size_t i = 0; i < decoder->decodings.size(); ++i) {
        EXPECT_GT(decoder->detections[i].decodingPredictions, 0.0);
        predictions += decoder->detections[i].decodingPredictions;
        sampling += decoder->detections[i].decodingSampling;
        predictions += decoder->decodings[i].decodingPredictions;
        sampling += decoder->decodings[i].decodingSampling;
    }
    EXPECT_DOUBLE_EQ(result.timings().decodingPredictions, predictions);
    EXPECT_DOUBLE_EQ(result.timings().decodingSampling, sampling);

    // With the language given, nothing is detected and only the decodings
    // are timed.
    decoder->detections.clear();
    decoder->decodings.clear();
    options.language = "ru";
    const auto given = engine->transcribeAudioArray(samples, options);
    EXPECT_TRUE(decoder->detections.empty());
    double decodingOnly = 0;
    for (const auto& timings : decoder->decodings)
        decodingOnly += timings.decodingPredictions;
    EXPECT_DOUBLE_EQ(given.at(0).timings().decodingPredictions, decodingOnly);
    EXPECT_EQ(given.at(0).text(), result.text());
}

// ---------------------------------------------------------------------------
// Single-result forms

TEST(SpeechSingleResult, FileAndSampleFormsGiveTheListsOneResult) {
    Murmex& engine = sharedEngine();
    const auto spoken = recording("demo.wav");
    DecodingOptions options;
    options.language = "ru";

    const auto fromFile = engine.transcribeAudioPathSingle(spoken.path.string(), options);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(zvtest::speechWords(fromFile->text()), zvtest::speechWords(spoken.text));
    const auto list = engine.transcribeAudioPath(spoken.path.string(), options);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(fromFile->text(), list[0].text());
    EXPECT_EQ(fromFile->segments(), list[0].segments());

    const auto fromSamples = engine.transcribeAudioArraySingle(samplesOf(spoken), options);
    ASSERT_TRUE(fromSamples);
    EXPECT_EQ(fromSamples->text(), fromFile->text());
    EXPECT_EQ(fromSamples->language(), "ru");

    // The list form's failures pass through unchanged.
    const std::string missing = "/nonexistent/zv-speech/nothing.wav";
    EXPECT_EQ(errorMessage([&] { engine.transcribeAudioPathSingle(missing); }),
              "Resource path does not exist " + missing);
}

} // namespace
} // namespace murmex
