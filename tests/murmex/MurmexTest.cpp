/*
 * Drives the engine through fake or tiny stages to check configuration defaults, model-variant and
 * tokenizer lookup, the catalogue of model folders, model-state changes, logging,
 * language-detection refusals, transcription progress, cancellation and concurrent runs. Most
 * tests build an EngineFixture, create an engine from its config and then read back what the
 * fixture's fakes recorded (calls, temperatures, stop counts). StateLog collects the model states
 * the engine reports through its callback, LogCapture collects log lines, and errorMessage turns a
 * thrown failure into its text for exact comparison. Tests that change process-wide state, such as
 * the shared logger or environment variables, restore it on scope exit.
 */
#include "murmex/Murmex.h"

#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "murmex/base/WhisperError.h"
#include "murmex/catalog/ModelUtilities.h"
#include "murmex/support/EngineFixture.h"
#include "murmex/support/ErrorMessage.h"
#include "murmex/support/FakeEngineStages.h"
#include "murmex/support/LogCapture.h"
#include "murmex/support/TinyWhisperModels.h"
#include "platform/audio/AudioFixtures.h"
#include "platform/system/Cancellation.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"

#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace murmex {
namespace {

using tessary::ModelState;
using testing::countingSamples;
using testing::EngineFixture;
using testing::errorMessage;
using testing::FakeAudioEncoder;
using testing::FakeAudioProcessor;
using testing::FakeFeatureExtractor;
using testing::FakeSegmentSeeker;
using testing::FakeTextDecoder;

/// Records every model-state change of an engine.
struct StateLog {
    // The callback can fire on the threads of concurrent runs, so the appends and take share this
    // lock.
    std::mutex mutex;
    std::vector<ModelState> states;
    void attach(Murmex& engine) {
        // The previous state is ignored and each call is recorded, so setting an engine to the
        // state it already has still adds an entry.
        engine.modelStateCallback = [this](std::optional<ModelState>, ModelState state) {
            std::lock_guard lock(mutex);
            states.push_back(state);
        };
    }
    std::vector<ModelState> take() {
        std::lock_guard lock(mutex);
        // Returns the log and leaves it empty, so each take sees only the changes since the
        // previous take.
        return std::exchange(states, {});
    }
};

// Tokenizer folder in the large-v3 layout, whose transcribe token the search test expects at
// 50360.
zv::testing::WhisperTokenizerOptions largeV3Options() {
    zv::testing::WhisperTokenizerOptions options;
    options.largeV3 = true;
    return options;
}

// English-only tokenizer folder, paired below with the 51864-logit fixtures.
zv::testing::WhisperTokenizerOptions englishOptions() {
    zv::testing::WhisperTokenizerOptions options;
    options.multilingual = false;
    return options;
}

TEST(MurmexConfigTest, DefaultsAskTheEngineForItsOwn) {
    MurmexConfig config;
    EXPECT_FALSE(config.model);
    EXPECT_FALSE(config.modelRepo);
    EXPECT_FALSE(config.computeOptions);
    EXPECT_FALSE(config.audioInputConfig);
    EXPECT_FALSE(config.textDecoder);
    EXPECT_FALSE(config.logitsFilters);
    EXPECT_FALSE(config.prewarm);
    EXPECT_FALSE(config.load);
    EXPECT_TRUE(config.verbose);
    EXPECT_EQ(config.logLevel, tessary::Logging::LogLevel::info);

    // Designated initializers must follow the member order of MurmexConfig. An empty filter list
    // is a set value, distinct from leaving logitsFilters unset.
    MurmexConfig given{.modelFolder = "/m",
                       .logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{},
                       .verbose = false,
                       .download = false};
    EXPECT_EQ(given.modelFolder, "/m");
    EXPECT_TRUE(given.logitsFilters && given.logitsFilters->empty());
    EXPECT_FALSE(given.download);
}

TEST(ModelUtilitiesVariants, DetectVariantFollowsTheSizeTable) {
    // Each case pairs a decoder's logits count and an encoder width with the variant expected for
    // them.
    struct Case {
        int logits, width;
        ModelVariant expected;
    };
    // Widths outside the table (640, 1280 and 16 for their vocabularies) fall back to base or
    // baseEn. 51866 gives largev3 at any width, and the unknown count 1000 falls back to base.
    const std::vector<Case> cases = {
        {51864, 384, ModelVariant::tinyEn},   {51864, 512, ModelVariant::baseEn},
        {51864, 768, ModelVariant::smallEn},  {51864, 1024, ModelVariant::mediumEn},
        {51864, 640, ModelVariant::baseEn},   {51864, 1280, ModelVariant::baseEn},
        {51865, 384, ModelVariant::tiny},     {51865, 512, ModelVariant::base},
        {51865, 768, ModelVariant::small},    {51865, 1024, ModelVariant::medium},
        {51865, 1280, ModelVariant::largev2}, {51865, 16, ModelVariant::base},
        {51866, 1280, ModelVariant::largev3}, {51866, 384, ModelVariant::largev3},
        {1000, 384, ModelVariant::base},
    };
    testing::LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.width), c.expected)
            << c.logits << " " << c.width;
    }
    // Only the unknown vocabulary logs its fallback, and only once. The fallbacks for unknown
    // widths log nothing with this text.
    EXPECT_EQ(log.count("Unrecognized vocabulary size: 1000, defaulting to base variant"), 1);
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev3),
              "openai/whisper-large-v3");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::tinyEn),
              "openai/whisper-tiny.en");
}

TEST(ModelUtilitiesCatalogue, FormatModelFilesFiltersDeduplicatesAndOrders) {
    using Names = std::vector<std::string>;
    // The cases show names cut to their first path component and duplicates merged. Files that are
    // not model folders are dropped, the rest ordered by model size with each .en folder after its
    // multilingual one, and empty input gives empty output.
    const std::vector<std::pair<Names, Names>> cases = {
        {{"openai_whisper-tiny/AudioEncoder.mlmodelc", "openai_whisper-tiny/TextDecoder.mlmodelc",
          "openai_whisper-large-v3_947MB/AudioEncoder.mlmodelc"},
         {"openai_whisper-tiny", "openai_whisper-large-v3_947MB"}},
        {{"openai_whisper-small_216MB/x", "openai_whisper-small.en/x", "openai_whisper-small/x"},
         {"openai_whisper-small", "openai_whisper-small.en"}},
        {{"openai_whisper-large-v3-v20240930_626MB", "openai_whisper-base.en",
          "openai_whisper-base", "openai_whisper-tiny.en", "openai_whisper-tiny",
          "openai_whisper-medium"},
         {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
          "openai_whisper-base.en", "openai_whisper-medium",
          "openai_whisper-large-v3-v20240930_626MB"}},
        {{"README.md", "config.json", "distil-whisper_distil-large-v3"},
         {"distil-whisper_distil-large-v3"}},
        {{}, {}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ModelUtilities::formatModelFiles(input), expected);
        // The engine's static form must agree with the utilities' form.
        EXPECT_EQ(Murmex::formatModelFiles(input), expected);
    }
}

TEST(ModelUtilitiesTokenizer, SearchesHubFolderThenTokenizerFolderThenExtraPaths) {
    platform::system::TemporaryDirectory temp("zv-murmex-");
    const fs::path t = temp.path() / "T", m = temp.path() / "M";
    const fs::path hubT = t / "models" / "openai" / "whisper-large-v3";
    const fs::path hubM = m / "models" / "openai" / "whisper-large-v3";
    // The order the search is expected to follow: the hub layout under the tokenizer folder, then
    // the tokenizer folder itself, then the extra paths in the order given.
    const std::vector<fs::path> candidates = {hubT, t, m, hubM};

    // Each pass wipes the temporary folder and writes the tokenizer only at candidate hit, so
    // every earlier candidate misses.
    for (size_t hit = 0; hit < candidates.size(); ++hit) {
        fs::remove_all(temp.path());
        fs::create_directories(temp.path());
        zv::testing::writeWhisperTokenizerFolder(candidates[hit], largeV3Options());
        testing::LogCapture log;
        auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::largev3, t, {m, hubM});
        ASSERT_TRUE(tokenizer) << hit;
        std::vector<std::string> checks;
        for (const auto& line : log.lines()) {
            if (line.rfind("Checking for local tokenizer at ", 0) == 0) checks.push_back(line);
        }
        // The search stops at the first hit, so exactly hit + 1 checks are logged and only the
        // last one says found.
        ASSERT_EQ(checks.size(), hit + 1);
        for (size_t i = 0; i <= hit; ++i) {
            EXPECT_EQ(checks[i], "Checking for local tokenizer at " +
                                     (candidates[i] / "tokenizer.json").string() +
                                     (i == hit ? " - found" : " - not found"));
        }
        EXPECT_TRUE(log.contains("Found local tokenizer at " + candidates[hit].string()));
        EXPECT_EQ(tokenizer->specialTokens().endToken, 50257);
        EXPECT_EQ(tokenizer->specialTokens().transcribeToken, 50360); // large-v3 layout
    }
}

TEST(MurmexLoading, MissingFolderOrModelFileFailsAfterTheStateChange) {
    // No folder at all.
    auto bare = Murmex::create(MurmexConfig{.verbose = false, .download = false});
    EXPECT_EQ(bare->modelState(), ModelState::unloaded);
    StateLog states;
    states.attach(*bare);
    // loadModels moves to loading before it fails, and the state stays there.
    EXPECT_EQ(errorMessage([&] { bare->loadModels(); }), "Model folder is not set.");
    EXPECT_EQ(bare->modelState(), ModelState::loading);
    // Prewarming likewise reports prewarming before the same failure, as the state log shows.
    EXPECT_EQ(errorMessage([&] { bare->prewarmModels(); }), "Model folder is not set.");
    EXPECT_EQ(states.take(), (std::vector{ModelState::loading, ModelState::prewarming}));
    // With prewarm set, create itself prewarms, so the failure comes out of create.
    EXPECT_EQ(errorMessage([] {
                  Murmex::create(
                      MurmexConfig{.verbose = false, .prewarm = true, .download = false});
              }),
              "Model folder is not set.");

    // Each required model missing in turn names the compiled-model path.
    for (const char* missing : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        EngineFixture f;
        const fs::path gone = f.models / (std::string(missing) + ".mlmodelc");
        fs::remove_all(gone);
        auto engine = Murmex::create(f.config());
        EXPECT_EQ(errorMessage([&] { engine->loadModels(); }),
                  "Model file not found at " + gone.string())
            << missing;
        EXPECT_EQ(engine->modelState(), ModelState::loading);
        // The tokenizer stays unset because the model-file check fails before the tokenizer step,
        // which comes last in the load order.
        EXPECT_FALSE(engine->tokenizer());
    }
}

TEST(MurmexLoading, StatesMoveThroughLoadUnloadAndPrewarm) {
    EngineFixture f;
    // Passing nullopt leaves load unset; with a folder given, the engine loads while it is being
    // created.
    auto engine = Murmex::create(f.config(std::nullopt)); // a given folder loads by default
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
    ASSERT_TRUE(engine->tokenizer());
    // The engine hands its tokenizer to the decoder, and setTokenizer(nullptr) below clears both.
    EXPECT_EQ(f.decoder->tokenizer(), engine->tokenizer());
    EXPECT_EQ(engine->modelVariant(), ModelVariant::tiny); // 51865 and 384
    EXPECT_EQ(engine->modelFolder(), f.models);
    const double tokenizerLoadTime = engine->currentTimings().tokenizerLoadTime;

    StateLog states;
    states.attach(*engine);
    engine->unloadModels();
    engine->loadModels();
    engine->prewarmModels();
    engine->setModelState(engine->modelState());
    EXPECT_EQ(states.take(),
              (std::vector{ModelState::unloading, ModelState::unloaded, ModelState::loading,
                           ModelState::loaded, ModelState::prewarming, ModelState::prewarmed,
                           ModelState::prewarmed}));
    // Unload and reload keep the tokenizer, so its load time is not measured again.
    EXPECT_EQ(engine->currentTimings().tokenizerLoadTime, tokenizerLoadTime); // not loaded again

    engine->setTokenizer(nullptr);
    EXPECT_FALSE(f.decoder->tokenizer());

    auto unloaded = Murmex::create(f.config(false));
    EXPECT_EQ(unloaded->modelState(), ModelState::unloaded);
    EXPECT_FALSE(unloaded->tokenizer());
}

TEST(MurmexLoading, TokenizerNeedsModelSizesAndIsFoundBesideTheModels) {
    EngineFixture f;
    // Without a logits count the variant cannot be detected, and loading fails at the tokenizer.
    f.decoder->logits = std::nullopt;
    auto engine = Murmex::create(f.config());
    EXPECT_EQ(errorMessage([&] { engine->loadModels(); }), "Tokenizer is unavailable");
    EXPECT_EQ(engine->modelState(), ModelState::loading);
    // Transcription loads the models first and passes on the same failure.
    EXPECT_EQ(errorMessage([&] { engine->transcribeAudioArray(countingSamples(100000)); }),
              "Tokenizer is unavailable");

    // A large-v3 model whose tokenizer sits in the hub layout under the model
    // folder, the tokenizer folder holding nothing.
    EngineFixture v3;
    // Only the hub layout under the model folder, the last candidate of the search above, can
    // supply this tokenizer.
    fs::remove_all(v3.tokenizerFolder);
    v3.decoder->logits = 51866;
    v3.encoder->width = 1280;
    zv::testing::writeWhisperTokenizerFolder(v3.models / "models" / "openai" / "whisper-large-v3",
                                             largeV3Options());
    auto large = Murmex::create(v3.config(true));
    EXPECT_EQ(large->modelVariant(), ModelVariant::largev3);
    // The multilingual flag is set from the detected variant, and the 51864 vocabulary below
    // leaves it false.
    EXPECT_TRUE(v3.decoder->isModelMultilingual());
    ASSERT_TRUE(large->tokenizer());

    EngineFixture english;
    english.decoder->logits = 51864;
    // Width 640 is not in the table, so the variant falls back to baseEn.
    english.encoder->width = 640;
    zv::testing::writeWhisperTokenizerFolder(english.tokenizerFolder, englishOptions());
    auto en = Murmex::create(english.config(true));
    EXPECT_EQ(en->modelVariant(), ModelVariant::baseEn);
    EXPECT_FALSE(english.decoder->isModelMultilingual());
}

TEST(MurmexLoading, AnEngineThatMayNotDownloadNeverAsksTheHubForItsTokenizer) {
    // The hub the engine would ask, and the network taken as up whatever
    // the machine's routes say.
    zvtest::LocalHttpServer hub;
    zvtest::ScopedEnvironment environment;
    environment.set("QN_ENDPOINT", hub.url("").c_str());
    environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    EngineFixture f;
    fs::remove_all(f.tokenizerFolder);
    auto engine = Murmex::create(f.config());
    EXPECT_ANY_THROW(engine->loadModels()); // no tokenizer anywhere
    EXPECT_FALSE(engine->tokenizer());
    // No request reached the local hub, so with download off the engine fails without asking it.
    EXPECT_EQ(hub.requestCount(), 0);
}

TEST(MurmexLoading, AContextPrefillModelLoadsBetweenTheMelAndTheDecoder) {
    const auto& tiny = testing::tinyWhisperModels();
    ASSERT_FALSE(tiny.textDecoderContextPrefill.empty());
    platform::system::TemporaryDirectory temp("zv-murmex-");
    zv::testing::writeWhisperTokenizerFolder(temp.path());
    auto engine =
        Murmex::create(MurmexConfig{.modelFolder = tiny.textDecoder.parent_path().string(),
                                    .tokenizerFolder = temp.path().string(),
                                    .verbose = false,
                                    .load = false,
                                    .download = false});
    // With load off, the prefill model is not loaded until loadModels runs.
    EXPECT_FALSE(engine->textDecoder()->prefillData());
    std::vector<std::string> loadingLines;
    {
        testing::LogCapture log;
        engine->loadModels();
        // Only the Load lines are kept, each cut before " in " to drop the measured duration, so
        // the comparison is exact.
        for (const auto& line : log.lines())
            if (line.starts_with("Load")) loadingLines.push_back(line.substr(0, line.find(" in ")));
    }
    EXPECT_EQ(loadingLines,
              (std::vector<std::string>{
                  "Loading models from " + tiny.textDecoder.parent_path().string() +
                      " with prewarmMode: false",
                  "Loading feature extractor", "Loaded feature extractor",
                  "Loading text decoder prefill data", "Loaded text decoder prefill data",
                  "Loading text decoder", "Loaded text decoder", "Loading audio encoder",
                  "Loaded audio encoder", "Loading tokenizer for base",
                  "Loading tokenizer from " + temp.path().string(), "Loaded tokenizer",
                  "Loaded models for whisper size: base"}));
    const auto prefill = engine->textDecoder()->prefillData();
    ASSERT_TRUE(prefill);
    EXPECT_EQ(prefill->modelState(), ModelState::loaded);

    // The decoder's prompt prefill takes its cache from that model: the
    // next step starts behind the prefilled positions.
    auto tokenizer = engine->tokenizer();
    auto inputs = engine->textDecoder()->prepareDecoderInputs(
        {tokenizer->specialTokens().startOfTranscriptToken});
    inputs = engine->textDecoder()->prefillDecoderInputs(inputs, DecodingOptions{.language = "ru"});
    // After prefilling for Russian, the cache length equals the prefill model's length, so
    // decoding continues behind the prefilled positions.
    EXPECT_EQ(inputs->cacheLength.value(0), platform::ml::WhisperPrefillSizes{}.length);

    engine->unloadModels();
    // Unloading drops the prefill model along with the others.
    EXPECT_FALSE(engine->textDecoder()->prefillData());
}

TEST(MurmexState, ClearStateStopsRecordingAndForgetsTheTimings) {
    EngineFixture f;
    auto engine = Murmex::create(f.config(false));
    // Prewarming before loading records a prewarm time that is counted into modelLoading, hence
    // the strict inequality below.
    engine->prewarmModels();
    engine->loadModels();
    const TranscriptionTimings loaded = engine->currentTimings();
    ASSERT_GT(loaded.prewarmLoadTime, 0.0);
    ASSERT_GT(loaded.modelLoading, loaded.prewarmLoadTime);
    // The fake audio processor's stop count is taken here so that clearState can be shown to stop
    // recording exactly once.
    const int stops = f.audio->stops;

    engine->clearState();
    EXPECT_EQ(f.audio->stops, stops + 1);
    EXPECT_EQ(engine->currentTimings(), TranscriptionTimings());
    // Models and tokenizer stay.
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
    EXPECT_TRUE(engine->tokenizer());
    // The prewarm time no longer counts into a later load.
    engine->loadModels();
    // A load after clearState reports no prewarm time, since the earlier prewarm was forgotten.
    EXPECT_EQ(engine->currentTimings().prewarmLoadTime, 0.0);
}

TEST(MurmexState, LoggingCallbackReceivesTheSharedLoggersLines) {
    // Resets the process-wide logger on scope exit, even after a failed assertion, so other tests
    // do not inherit this callback or level.
    struct RestoreLogger {
        ~RestoreLogger() {
            tessary::Logging::shared().setLoggingCallback({});
            tessary::Logging::shared().setLogLevel(tessary::Logging::LogLevel::none);
        }
    } restore;
    EngineFixture f;
    MurmexConfig config = f.config(false);
    config.verbose = true;
    config.logLevel = tessary::Logging::LogLevel::info;
    auto engine = Murmex::create(config);
    std::vector<std::string> lines;
    // The callback is set after create, and load is off, so only lines from the calls below
    // arrive. At info level the load contributes just its summary line.
    engine->loggingCallback([&](const std::string& line) { lines.push_back(line); });
    engine->loadModels();
    engine->unloadModels();
    // Process-wide: a line from elsewhere arrives too.
    tessary::Logging::info("from elsewhere");
    engine->loggingCallback({});
    // Clearing through the engine clears the shared logger's callback.
    EXPECT_FALSE(tessary::Logging::shared().loggingCallback());

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Loaded models for whisper size: tiny in ")) << lines[0];
    EXPECT_EQ(lines[1], "Unloaded all models");
    EXPECT_EQ(lines[2], "from elsewhere");
}

TEST(MurmexLanguageDetection, RefusalsComeBeforeTheAudioAndDecoderFailuresAreRenamed) {
    // An English-only model refuses before any audio is processed, also
    // without a tokenizer.
    EngineFixture english;
    // The 51864 logits and width 640 make a baseEn model, which is English-only.
    english.decoder->logits = 51864;
    english.encoder->width = 640;
    zv::testing::writeWhisperTokenizerFolder(english.tokenizerFolder, englishOptions());
    auto en = Murmex::create(english.config(true));
    en->setTokenizer(nullptr);
    EXPECT_EQ(errorMessage([&] { en->detectLangauge(countingSamples(1000)); }),
              "Language detection not supported for this model");
    // Neither the fake audio processor nor the mel stage was used, so the refusal came before any
    // audio work.
    EXPECT_TRUE(english.audio->calls.empty());
    EXPECT_EQ(english.mel->calls, 0);

    // Whatever the decoder's own failure, it surfaces as one message.
    EngineFixture f;
    auto engine = Murmex::create(f.config(true));
    // The fixture's decoder has no detected language set, and its failure reaches the caller as
    // this single message.
    EXPECT_EQ(errorMessage([&] { engine->detectLangauge(countingSamples(1000)); }),
              "Language detection failed");
    f.decoder->detectedLanguage = "de";
    EXPECT_EQ(engine->detectLangauge(countingSamples(1000)).language, "de");
    // One window at temperature 0, padded to the window's length.
    EXPECT_EQ(f.decoder->languageTemperatures, (std::vector<float>{0.0f, 0.0f}));
    ASSERT_EQ(f.audio->calls.size(), 2u);
    // The second call's padding target is 480000 samples, 30 s at 16 kHz, so 1000 samples fill one
    // window.
    EXPECT_EQ(f.audio->calls[1].toLength, 480000);
}

TEST(MurmexTranscription, LoadsWhenNeededAndCallsTheCallersSegmentCallback) {
    EngineFixture f;
    auto engine = Murmex::create(f.config());
    StateLog states;
    states.attach(*engine);
    int engineCalls = 0, callerCalls = 0;
    engine->segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>&) {
        ++engineCalls;
    };

    const auto parent = engine->progress();
    auto results = engine->transcribeAudioArray(countingSamples(720000));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(states.take(), (std::vector{ModelState::loading, ModelState::loaded}));
    // 720000 samples are 45 s at 16 kHz, so two windows, and the fake stages report one segment
    // per window.
    EXPECT_EQ(engineCalls, 2);             // two windows
    EXPECT_NE(engine->progress(), parent); // a finished parent is replaced
    EXPECT_TRUE(parent->isFinished());
    // A fresh parent progress has no units yet.
    EXPECT_EQ(engine->progress()->totalUnitCount(), 0);

    // A callback passed to the call takes the place of the engine's for that run, so the engine's
    // count stays at 2.
    engine->transcribeAudioArray(countingSamples(720000), std::nullopt, {},
                                 [&](const std::vector<TranscriptionSegment>&) { ++callerCalls; });
    EXPECT_EQ(callerCalls, 2);
    EXPECT_EQ(engineCalls, 2);
    EXPECT_TRUE(states.take().empty()); // already loaded
}

TEST(MurmexTranscription, FileEntryReportsStatesAndPassesLoadFailuresOn) {
    EngineFixture f;
    auto engine = Murmex::create(f.config(true));
    std::vector<TranscriptionState> reported;
    engine->transcriptionStateCallback = [&](TranscriptionState state) {
        reported.push_back(state);
    };
    EXPECT_ANY_THROW(engine->transcribeAudioPath((f.temp.path() / "missing.wav").string()));
    // The missing file fails during audio conversion, so only that state is reported, yet the
    // audio-loading time is still recorded.
    EXPECT_EQ(reported, (std::vector{TranscriptionState::convertingAudio}));
    EXPECT_GE(engine->currentTimings().audioLoading, 0.0);
}

TEST(MurmexTranscription, AFileRunThatFailsStillReportsItsEndAndAVerboseRunLogsItsResults) {
    EngineFixture f;
    auto engine = Murmex::create(f.config(true));
    std::vector<TranscriptionState> reported;
    engine->transcriptionStateCallback = [&](TranscriptionState state) {
        reported.push_back(state);
    };
    const std::string file = (f.temp.path() / "one.wav").string();
    // A real mono file lets audio loading succeed, so the failure comes from the mel stage.
    zvtest::writeWav(file, 16000, 1, zvtest::sine(300, 16000, 48000), true);
    int mels = 0;
    f.mel->onMel = [&] {
        ++mels;
        throw std::runtime_error("the spectrogram failed");
    };
    EXPECT_ANY_THROW(engine->transcribeAudioPath(file));
    EXPECT_EQ(mels, 1);
    // Finished is reported even though the run threw after transcribing began.
    EXPECT_EQ(reported,
              (std::vector{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                           TranscriptionState::finished}));

    // Verbose: the results' count, each result's segments and the timings.
    f.mel->onMel = {};
    testing::LogCapture log;
    DecodingOptions options;
    options.verbose = true;
    const auto results = engine->transcribeAudioArray(countingSamples(720000), options);
    ASSERT_EQ(results.size(), 1u);
    const auto segments = results[0].segments();
    ASSERT_EQ(segments.size(), 2u); // two windows
    EXPECT_EQ(log.count("Total Transcription Results: 1"), 1);
    EXPECT_EQ(log.count("[Result 0]"), 1);
    for (size_t i = 0; i < segments.size(); ++i)
        EXPECT_EQ(log.count("[Segment " + std::to_string(i) + "] ["), 1) << i;
    EXPECT_EQ(log.count("---- Transcription Timings ----"), 1);
    // Without the option the results are not logged.
    const auto quiet = log.lines().size();
    engine->transcribeAudioArray(countingSamples(720000), DecodingOptions{});
    for (size_t i = quiet; i < log.lines().size(); ++i)
        EXPECT_FALSE(log.lines()[i].starts_with("Total Transcription Results")) << log.lines()[i];
}

TEST(MurmexTranscription, CancelledRunsReplaceTheProgress) {
    EngineFixture f;
    auto engine = Murmex::create(f.config(true));
    const auto parent = engine->progress();
    std::stop_source source;
    // The stop is requested from inside the mel stage, so the first run is cancelled partway
    // through.
    f.mel->onMel = [&] { source.request_stop(); };
    platform::system::CancellationScope scope(source.get_token());
    EXPECT_THROW(engine->transcribeAudioArray(countingSamples(100000)),
                 platform::system::CancellationError);
    EXPECT_NE(engine->progress(), parent);
    const auto second = engine->progress();
    // The token is already stopped, so this run is cancelled before it starts, yet it still
    // replaces the progress.
    EXPECT_THROW(engine->transcribeAudioArray(countingSamples(100000)),
                 platform::system::CancellationError);
    EXPECT_NE(engine->progress(), second); // cancelled before the run
    // Neither run reached the decoder.
    EXPECT_TRUE(f.decoder->triesSnapshot().empty());
}

TEST(MurmexConcurrency, ConcurrentRunsLoadOnceAndReturnTheirOwnResults) {
    EngineFixture f;
    auto engine = Murmex::create(f.config());
    StateLog states;
    states.attach(*engine);
    constexpr int kRuns = 6;
    std::vector<std::thread> threads;
    std::vector<size_t> segmentCounts(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        // Each thread gets its own copy of i and writes only its own slot, so the counts need no
        // lock.
        threads.emplace_back([&, i] {
            // Run i covers i + 1 windows of 30 s.
            auto results = engine->transcribeAudioArray(countingSamples(480000 * (i + 1)));
            segmentCounts[i] = results.at(0).segments().size();
        });
    }
    for (auto& t : threads)
        t.join();
    // Six concurrent runs trigger one load between them.
    EXPECT_EQ(states.take(), (std::vector{ModelState::loading, ModelState::loaded}));
    for (int i = 0; i < kRuns; ++i)
        EXPECT_EQ(segmentCounts[i], static_cast<size_t>(i + 1)) << i;
    EXPECT_EQ(engine->progress()->totalUnitCount(), 0); // all finished: a fresh parent
}

TEST(MurmexConcurrency, ParentProgressFinishesOnlyWithTheLastRun) {
    EngineFixture f;
    auto engine = Murmex::create(f.config(true));
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    bool first = true;
    // Only the first decoding blocks: it signals held, then waits for released, while later
    // decodings return at once.
    f.decoder->onDecode = [&](int64_t) {
        std::unique_lock lock(mutex);
        if (!first) return;
        first = false;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };

    std::thread slow([&] { engine->transcribeAudioArray(countingSamples(100000)); });
    {
        std::unique_lock lock(mutex);
        // Waiting until the slow run is inside the decoder ensures its progress already hangs
        // under the parent read next.
        changed.wait(lock, [&] { return held; });
    }
    const auto parent = engine->progress();
    // This run finishes under the same parent while the slow one is held.
    engine->transcribeAudioArray(countingSamples(100000)); // finishes while the slow run waits

    EXPECT_EQ(engine->progress(), parent);
    EXPECT_FALSE(parent->isFinished());
    // Each run adds one unit to the shared parent, and the parent is not finished while the slow
    // run lasts.
    EXPECT_EQ(parent->totalUnitCount(), 2);
    EXPECT_LE(parent->fractionCompleted(), 1.0);
    EXPECT_GE(parent->completedUnitCount(), 1);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    slow.join();
    // Once the slow run ends, the parent finishes and the engine hands out a fresh one.
    EXPECT_TRUE(parent->isFinished());
    EXPECT_NE(engine->progress(), parent);
}

} // namespace
} // namespace murmex
