/*
 * Wires the transcription stages together, finds or downloads a model folder, loads it and runs
 * transcriptions. create() runs initialize(), which takes each stage from the config or a default,
 * resolves the folder through setupModels, and may prewarm or load at once. loadModels checks the
 * folder, loads each stage and records its timing, then loads a tokenizer chosen from the loaded
 * model sizes. ensureLoaded runs loadModels under loadMutex_ before any transcription or language
 * detection. Transcriptions go through transcribeAudioArray to either chunked transcription or
 * runTranscribeTask, which builds a new TranscribeTask per run and hangs its progress under a
 * parent shared by concurrent runs in runProgress_.
 */
#include "murmex/Murmex.h"

#include "hub/HubApi.h"
#include "hub/HubClientError.h"
#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/Constants.h"
#include "murmex/base/WhisperError.h"
#include "murmex/catalog/ModelUtilities.h"
#include "murmex/stages/AudioEncoder.h"
#include "murmex/stages/FeatureExtractor.h"
#include "murmex/stages/TextDecoder.h"
#include "murmex/stages/WhisperMLModel.h"
#include "murmex/stages/WindowFrontEnd.h"
#include "murmex/text/GreedyTokenSampler.h"
#include "murmex/text/SegmentSeeker.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/whisper/WhisperFeatures.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Glob.h"
#include "platform/system/ReadFile.h"
#include "platform/text/NumberText.h"
#include "tessary_core/Logging.h"
#include "tessary_core/ModelUtilities.h"
#include "tessary_core/ProcessInfo.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <set>

namespace fs = std::filesystem;

namespace murmex {

namespace {

using tessary::Logging;
using tessary::ModelState;

// Seconds on the steady clock; only differences are meaningful, and they feed the timings below.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kDefaultModelRepo = "vaziravudo/murmex-coreml";

} // namespace

std::shared_ptr<Murmex> Murmex::create(const MurmexConfig& config) {
    // If initialize throws, the shared pointer destroys the engine and the exception propagates to
    // the caller.
    std::shared_ptr<Murmex> engine(new Murmex());
    engine->initialize(config);
    return engine;
}

Murmex::~Murmex() {
    if (audioProcessor_) audioProcessor_->stopRecording();
}

// ---------------------------------------------------------------------------
// Fields

ModelVariant Murmex::modelVariant() const {
    return modelVariant_.get();
}

void Murmex::setModelVariant(ModelVariant variant) {
    modelVariant_.set(variant);
}

ModelState Murmex::modelState() const {
    return modelState_.get();
}

void Murmex::setModelState(ModelState state) {
    const ModelState previous =
        modelState_.modify([&](ModelState& current) { return std::exchange(current, state); });
    if (modelStateCallback) modelStateCallback(previous, state);
}

std::shared_ptr<WhisperTokenizer> Murmex::tokenizer() const {
    return tokenizer_.get();
}

void Murmex::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    // The decoder gets the same tokenizer, so decoding and callers of tokenizer() agree.
    tokenizer_.set(tokenizer);
    textDecoder_->setTokenizer(std::move(tokenizer));
}

TranscriptionTimings Murmex::currentTimings() const {
    return currentTimings_.get();
}

std::shared_ptr<platform::system::Progress> Murmex::progress() const {
    // The parent progress of the current runs; it is replaced once they finish or a run is
    // cancelled.
    return runProgress_.read([](const RunProgress& run) { return run.progress; });
}

// ---------------------------------------------------------------------------
// Life cycle

void Murmex::initialize(const MurmexConfig& config) {
    // Each optional setting falls back to its default, and each stage to the engine's own
    // implementation when the config gives none.
    modelCompute_ = config.computeOptions.value_or(ModelComputeOptions());
    audioInputConfig_ = config.audioInputConfig.value_or(AudioInputConfig());
    audioProcessor_ =
        config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>();
    featureExtractor_ =
        config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>();
    audioEncoder_ = config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>();
    textDecoder_ = config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>();
    if (config.logitsFilters) textDecoder_->setLogitsFilters(*config.logitsFilters);
    segmentSeeker_ =
        config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>();
    voiceActivityDetector_ = config.voiceActivityDetector;
    if (config.tokenizerFolder) {
        // An explicit tokenizer folder wins over the download base; with neither, tokenizerFolder_
        // is left as it was.
        tokenizerFolder_ = fs::path(*config.tokenizerFolder);
    } else if (config.downloadBase) {
        tokenizerFolder_ = fs::path(*config.downloadBase);
    }
    useBackgroundDownloadSession_ = config.useBackgroundDownloadSession;
    mayDownload_ = config.download;
    currentTimings_.set(TranscriptionTimings());
    // With verbose off nothing is logged, whatever logLevel says.
    Logging::shared().setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);

    // A missing endpoint becomes the empty string, which hubClient maps to the hub client's
    // default.
    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken,
                config.modelFolder, config.download, "config.json",
                config.modelEndpoint.value_or(""));

    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        prewarmModels();
    }
    // A folder given or just downloaded is loaded unless the caller says otherwise.
    const bool shouldLoad = config.load.value_or(modelFolder_.has_value());
    if (shouldLoad) {
        Logging::info("Loading models...");
        loadModels(false);
    }
}

// A given folder wins and nothing is downloaded; with download off and no folder, modelFolder_
// stays unset. Otherwise the variant is the named model or the remote config's default for this
// device. Any download failure is rethrown as modelsUnavailable with the original message
// appended.
void Murmex::setupModels(const std::optional<std::string>& model,
                         const std::optional<std::string>& downloadBase,
                         const std::optional<std::string>& modelRepo,
                         const std::optional<std::string>& modelToken,
                         const std::optional<std::string>& modelFolder, bool download,
                         const std::string& remoteConfigName, const std::string& endpoint) {
    if (modelFolder) {
        modelFolder_ = fs::path(*modelFolder);
        return;
    }
    if (!download) return;
    const std::string repo = modelRepo.value_or(kDefaultModelRepo);
    std::optional<fs::path> base;
    if (downloadBase) base = fs::path(*downloadBase);
    const std::string variant =
        model ? *model
              : fetchModelSupportConfig(repo, base, modelToken, remoteConfigName, endpoint)
                    .modelSupport(deviceName())
                    .defaultModel;
    try {
        modelFolder_ = Murmex::download(variant, base, useBackgroundDownloadSession_, repo,
                                        modelToken, endpoint);
    } catch (const std::exception& e) {
        throw WhisperError::modelsUnavailable(
            std::string(
                "Model not found. Please check the model or repo name and try again.\nError: ") +
            e.what());
    }
}

fs::path
Murmex::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                 bool useBackgroundSession, const std::string& repo,
                 const std::optional<std::string>& token, const std::string& endpoint,
                 const std::function<void(const platform::system::Progress&)>& progressCallback) {
    const hub::HubApi client = hubClient(downloadBase, token, endpoint, useBackgroundSession);
    const hub::Repo repository{repo, hub::RepoType::models};
    const std::string repoText = "Repo(id: \"" + repo + "\", type: models)";

    // The variant's folder: the one first path component of the matches.
    auto folders = [&](const std::string& pattern) {
        Logging::debugf("Searching for models matching \"{}\" in {}", pattern, repoText);
        std::set<std::string> found;
        try {
            for (const std::string& name : client.getFilenames(repository, "main", {pattern}))
                found.insert(name.substr(0, name.find('/')));
        } catch (const std::exception& e) {
            // Any listing failure is logged at debug level and rethrown unchanged.
            TESSARY_LOG(debug, e.what());
            throw;
        }
        return found;
    };
    auto count = [](const std::set<std::string>& found) {
        // Only called when the size is not 1, so empty means "No" and anything else "Multiple".
        return std::string(found.empty() ? "No" : "Multiple");
    };
    std::string pattern = "*" + variant + "/*";
    std::set<std::string> found = folders(pattern);
    // For example, variant "tiny" matching folders "a_tiny" and "b_tiny" is ambiguous, so the
    // second pattern is tried.
    if (found.size() != 1) {
        TESSARY_LOGF(debug, "{} models found matching \"{}\"", count(found), pattern);
        pattern = "*openai*" + variant + "/*";
        found = folders(pattern);
        if (found.size() != 1) {
            const WhisperError error = WhisperError::modelsUnavailable(
                count(found) + " models found matching \"" + pattern + "\" in " + repoText);
            TESSARY_LOG(debug, error.what());
            throw error;
        }
    }
    const std::string folder = *found.begin();
    Logging::debugf("Downloading model {}...", folder);
    try {
        const fs::path snapshot = client.snapshot(
            repository, "main", {pattern}, [&](const platform::system::Progress& p) {
                TESSARY_LOGF(debug, "Download progress: {}",
                             platform::text::shortestText(p.fractionCompleted()));
                if (progressCallback) progressCallback(p);
            });
        // The snapshot holds every matched file; the returned path points at the single matched
        // folder inside it.
        return snapshot / folder;
    } catch (const std::exception& e) {
        TESSARY_LOG(debug, e.what());
        throw;
    }
}

void Murmex::prewarmModels() {
    loadModels(true);
}

// Checks three things: each stage's description exists, and it names its own kind; the prefill
// stage is checked only when present; and the shapes match between stages. The mel output must
// feed the encoder input, and the encoder output the decoder input, in the same shape. Any
// mismatch throws ModelError with invalidFormat.
void Murmex::checkModelFolder(const fs::path& folder) {
    using platform::ml::ModelError;
    // One stage's description, checked, and of the kind its folder names.
    auto stage = [&](const char* name) {
        const fs::path url = tessary::ModelUtilities::detectModelURL(folder, name);
        std::error_code ec;
        if (!fs::exists(url, ec))
            throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
        platform::ml::ModelManifest manifest = platform::ml::Model::check(url);
        if (manifest.kind != name)
            throw ModelError(ModelError::Kind::invalidFormat,
                             "Invalid model file " +
                                 (url / platform::ml::ModelManifest::kManifestFileName).string() +
                                 ": it describes a " + manifest.kind + " model, not a " + name +
                                 " model");
        return manifest;
    };
    const auto mel = stage("MelSpectrogram");
    const auto encoder = stage("AudioEncoder");
    const auto decoder = stage("TextDecoder");
    std::error_code ec;
    if (fs::exists(tessary::ModelUtilities::detectModelURL(folder, "TextDecoderContextPrefill"),
                   ec))
        stage("TextDecoderContextPrefill");
    // Each stage takes what the stage before it gives.
    auto passes = [&](const platform::ml::ModelManifest& from, const char* fromName,
                      const platform::ml::ModelManifest& to, const char* toName,
                      const std::string& feature) {
        auto find = [&](const std::vector<platform::ml::FeatureDescription>& features) {
            auto it = std::find_if(features.begin(), features.end(),
                                   [&](const auto& f) { return f.name == feature; });
            // A feature missing on one side gives no shape, so it matches only a side where it is
            // also missing.
            return it == features.end() ? std::optional<std::vector<int64_t>>()
                                        : it->multiArrayConstraint->shape;
        };
        if (find(from.outputs) != find(to.inputs))
            throw ModelError(ModelError::Kind::invalidFormat,
                             std::string("Invalid model folder ") + folder.string() + ": the " +
                                 fromName + " gives \"" + feature +
                                 "\" in another shape than the " + toName + " takes");
    };
    passes(mel, "MelSpectrogram", encoder, "AudioEncoder",
           platform::ml::features::melspectrogram_features);
    passes(encoder, "AudioEncoder", decoder, "TextDecoder",
           platform::ml::features::encoder_output_embeds);
}

void Murmex::loadModels(bool prewarmMode) {
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const double start = now();
    if (!modelFolder_) throw WhisperError::modelsUnavailable("Model folder is not set.");
    const fs::path& folder = *modelFolder_;
    Logging::debugf("Loading models from {} with prewarmMode: {}", folder.native(), prewarmMode);

    const fs::path melURL = tessary::ModelUtilities::detectModelURL(folder, "MelSpectrogram");
    const fs::path encoderURL = tessary::ModelUtilities::detectModelURL(folder, "AudioEncoder");
    const fs::path decoderURL = tessary::ModelUtilities::detectModelURL(folder, "TextDecoder");
    const fs::path prefillURL =
        tessary::ModelUtilities::detectModelURL(folder, "TextDecoderContextPrefill");
    // The three main stages are required; the prefill model is optional and is loaded only if its
    // file exists.
    for (const auto& url : {melURL, encoderURL, decoderURL}) {
        std::error_code ec;
        if (!fs::exists(url, ec))
            throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
    }
    // The folder as a whole, when the engine's own stages run all of it
    // (a caller's stage may load nothing from its folder).
    if (loadableModel(featureExtractor_.get()) && loadableModel(audioEncoder_.get()) &&
        loadableModel(textDecoder_.get()))
        checkModelFolder(folder);

    // A stage that loadableModel rejects comes through as null and is skipped. The feature
    // extractor passes no timing fields, so its load time is not recorded.
    loadStage(loadableModel(featureExtractor_.get()), "feature extractor", melURL,
              modelCompute_.melCompute, prewarmMode);
    std::error_code ec;
    if (fs::exists(prefillURL, ec)) {
        Logging::debug("Loading text decoder prefill data");
        // A new prefill object is created on each load and fetched back through the decoder's
        // getter, so it is loaded only if the decoder kept it.
        textDecoder_->setPrefillData(std::make_shared<TextDecoderContextPrefill>());
        if (auto prefill = textDecoder_->prefillData()) {
            prefill->loadModel(prefillURL, modelCompute_.prefillCompute, prewarmMode);
        }
        Logging::debug("Loaded text decoder prefill data");
    }
    loadStage(loadableModel(textDecoder_.get()), "text decoder", decoderURL,
              modelCompute_.textDecoderCompute, prewarmMode, &TranscriptionTimings::decoderLoadTime,
              &TranscriptionTimings::decoderSpecializationTime);
    loadStage(loadableModel(audioEncoder_.get()), "audio encoder", encoderURL,
              modelCompute_.audioEncoderCompute, prewarmMode,
              &TranscriptionTimings::encoderLoadTime,
              &TranscriptionTimings::encoderSpecializationTime);

    // Prewarming stops before the tokenizer, records its time in prewarmLoadTime and leaves the
    // state at prewarmed.
    if (prewarmMode) {
        setModelState(ModelState::prewarmed);
        currentTimings_.modify(
            [&](TranscriptionTimings& timings) { timings.prewarmLoadTime = now() - start; });
        return;
    }
    loadTokenizerIfNeeded();
    setModelState(ModelState::loaded);
    double loading = 0;
    currentTimings_.modify([&](TranscriptionTimings& timings) {
        // Prewarm time counts toward the total: a 3.0 s prewarm followed by a 1.5 s load records
        // 4.5 s.
        timings.modelLoading = (now() - start) + timings.prewarmLoadTime;
        loading = timings.modelLoading;
    });
    TESSARY_LOGF(info, "Loaded models for whisper size: {} in {:.2f}s", description(modelVariant()),
                 loading);
}

void Murmex::loadStage(WhisperMLModel* stage, std::string_view name, const fs::path& url,
                       platform::ml::ComputeUnits computeUnits, bool prewarmMode,
                       double TranscriptionTimings::*loadTime,
                       double TranscriptionTimings::*specializationTime) {
    if (!stage) return;
    Logging::debug("Loading", name);
    const double start = now();
    stage->loadModel(url, computeUnits, prewarmMode);
    const double elapsed = now() - start;
    // Prewarming records the specialization time and a real load records the load time. A null
    // member pointer for the chosen kind means only the log lines are written.
    double TranscriptionTimings::*field = prewarmMode ? specializationTime : loadTime;
    if (!field) {
        Logging::debug("Loaded", name);
        return;
    }
    currentTimings_.modify([&](TranscriptionTimings& timings) { timings.*field = elapsed; });
    Logging::debugf("Loaded {} in {:.2f}s", name, elapsed);
}

void Murmex::loadTokenizerIfNeeded() {
    // A tokenizer already set, whether by an earlier load or by a caller through setTokenizer, is
    // kept and no variant is detected.
    if (tokenizer()) {
        Logging::debug("Tokenizer already exists on Murmex, skipping load");
        return;
    }
    // Both sizes come from the loaded decoder and encoder, so this step must follow their loading.
    const auto logitsDim = textDecoder_->logitsSize();
    const auto encoderDim = audioEncoder_->embedSize();
    if (!logitsDim || !encoderDim)
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // Any logits size other than the English-only size marks the model as multilingual.
    textDecoder_->setIsModelMultilingual(*logitsDim != Constants::englishOnlyLogitsSize);
    const ModelVariant variant = ModelUtilities::detectVariant(*logitsDim, *encoderDim);
    setModelVariant(variant);
    TESSARY_LOGF(debug, "Loading tokenizer for {}", description(variant));
    const double start = now();

    std::vector<fs::path> additionalSearchPaths;
    // The model folder, and the local repo location derived from it for this variant's tokenizer,
    // are searched in addition to tokenizerFolder_.
    if (modelFolder_) {
        additionalSearchPaths.push_back(*modelFolder_);
        additionalSearchPaths.push_back(ModelUtilities::localRepoLocation(
            *modelFolder_, ModelUtilities::tokenizerNameForVariant(variant)));
    }
    // An engine that may not download finds its tokenizer locally or not
    // at all: its hub client stays offline.
    auto loaded = ModelUtilities::loadTokenizer(
        variant, tokenizerFolder_, additionalSearchPaths, useBackgroundDownloadSession_,
        mayDownload_ ? std::nullopt : std::optional<bool>(true));
    const double elapsed = now() - start;
    currentTimings_.modify(
        [&](TranscriptionTimings& timings) { timings.tokenizerLoadTime = elapsed; });
    setTokenizer(std::move(loaded));
    Logging::debugf("Loaded tokenizer in {:.2f}s", elapsed);
}

void Murmex::unloadModels() {
    // Only the three main stages are unloaded, while the state passes from unloading to unloaded.
    setModelState(ModelState::unloading);
    for (WhisperMLModel* stage :
         {loadableModel(featureExtractor_.get()), loadableModel(audioEncoder_.get()),
          loadableModel(textDecoder_.get())}) {
        if (stage) stage->unloadModel();
    }
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

void Murmex::clearState() {
    // Only stops the capture and resets the timings; loaded models and the tokenizer stay.
    audioProcessor_->stopRecording();
    currentTimings_.modify([](TranscriptionTimings& timings) { timings = TranscriptionTimings(); });
}

void Murmex::loggingCallback(std::function<void(const std::string&)> callback) {
    Logging::shared().setLoggingCallback(std::move(callback));
}

void Murmex::ensureLoaded() {
    // The unlocked read is a fast path. The check is repeated under loadMutex_ because another
    // thread may have finished loading while this one waited.
    if (modelState() == ModelState::loaded) return;
    // One load at a time: a transcription that arrives while another loads
    // waits for it and then finds the models loaded.
    std::lock_guard lock(loadMutex_);
    if (modelState() != ModelState::loaded) loadModels(false);
}

// ---------------------------------------------------------------------------
// Model catalogue

std::string Murmex::deviceName() {
    return tessary::ProcessInfo::hwModel();
}

ModelSupport Murmex::recommendedModels() {
    TESSARY_LOGF(debug, "Running on {}", deviceName());
    // Answers from ModelUtilities for this device, without asking the hub.
    return ModelUtilities::modelSupport(deviceName());
}

// No std::exception escapes: when no file matches or any step fails, the fallback config is
// returned. With several matches, only the first is downloaded and parsed.
ModelSupportConfig Murmex::fetchModelSupportConfig(const std::string& repo,
                                                   const std::optional<fs::path>& downloadBase,
                                                   const std::optional<std::string>& token,
                                                   const std::string& remoteConfigName,
                                                   const std::string& endpoint) {
    Logging::debugf("Searching for config file matching \"{}\" in {}", remoteConfigName, repo);
    try {
        const hub::HubApi client = hubClient(downloadBase, token, endpoint, false);
        const auto names = client.getFilenames(repo, remoteConfigName);
        if (names.empty()) {
            Logging::infof("No config files found matching \"{}\" in {}, using fallback",
                           remoteConfigName, repo);
            return Constants::fallbackModelSupportConfig();
        }
        if (names.size() > 1) {
            Logging::infof(
                "Multiple config files found ({}): [\"{}\"]. Using first matching file: {}",
                names.size(), fmt::join(names, "\", \""), names.front());
        }
        const fs::path folder = client.snapshot(repo, "main", {names.front()});
        return ModelSupportConfig::fromJson(platform::system::readFile(folder / names.front()));
    } catch (const std::exception& e) {
        Logging::errorf("Fetch model support config failed with error: {}", e.what());
        return Constants::fallbackModelSupportConfig();
    }
}

ModelSupport Murmex::recommendedRemoteModels(const std::string& repo,
                                             const std::optional<fs::path>& downloadBase,
                                             const std::optional<std::string>& token,
                                             const std::string& remoteConfigName,
                                             const std::string& endpoint) {
    return fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint)
        .modelSupport(deviceName());
}

std::vector<std::string> Murmex::fetchAvailableModels(const std::string& repo,
                                                      const std::vector<std::string>& matching,
                                                      const std::optional<fs::path>& downloadBase,
                                                      const std::optional<std::string>& token,
                                                      const std::string& remoteConfigName,
                                                      const std::string& endpoint) {
    const ModelSupport support =
        recommendedRemoteModels(repo, downloadBase, token, remoteConfigName, endpoint);
    std::vector<std::string> selected;
    std::set<std::string> seen;
    // Globs are applied in the order given, each over the supported list in its order, and each
    // name is kept once. For example, ["*tiny*", "*"] lists the tiny models first and then the
    // remaining supported ones.
    for (const std::string& glob : matching)
        for (const std::string& name : support.supported)
            if (platform::system::globMatches(glob, name) && seen.insert(name).second)
                selected.push_back(name);
    return formatModelFiles(selected);
}

hub::HubApi Murmex::hubClient(const std::optional<fs::path>& downloadBase,
                              const std::optional<std::string>& token, const std::string& endpoint,
                              bool useBackgroundSession) {
    // An empty endpoint asks for the hub client's default (QN_ENDPOINT or its own).
    return hub::HubApi(downloadBase, token,
                       endpoint.empty() ? std::nullopt : std::optional<std::string>(endpoint),
                       useBackgroundSession, std::nullopt);
}

std::vector<std::string> Murmex::formatModelFiles(const std::vector<std::string>& modelFiles) {
    return ModelUtilities::formatModelFiles(modelFiles);
}

// ---------------------------------------------------------------------------
// Language detection

Murmex::LanguageDetection Murmex::detectLanguage(const std::string& audioPath) {
    std::error_code ec;
    // Only the first 30 seconds are loaded, with the channels summed.
    if (!fs::exists(audioPath, ec))
        throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
    auto samples = AudioProcessor::loadAudioAsFloatArray(
        audioPath, AudioInputConfig::ChannelMode::sumChannels(), 0.0, 30.0);
    return detectLangauge(samples);
}

// Decodes from the start-of-transcript token over one encoded window of the samples. Cancellation
// passes through unchanged, and any other decoding failure becomes decodingFailed.
Murmex::LanguageDetection Murmex::detectLangauge(const std::vector<float>& audioArray) {
    ensureLoaded();
    // A model without a multilingual vocabulary is refused before any audio is encoded.
    if (!textDecoder_->isModelMultilingual()) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    auto tok = tokenizer();
    if (!tok) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    DecodingOptions options;
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    auto inputs = textDecoder_->prepareDecoderInputs({tok->specialTokens().startOfTranscriptToken});
    const int64_t windowSamples =
        featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
    const AudioEncoderOutputType encoded = encodeWindow(
        {*audioProcessor_, *featureExtractor_, *audioEncoder_}, audioArray, windowSamples);
    const auto* encoderOutput = std::any_cast<platform::ml::MultiArray>(&encoded);
    // The encoder output must be a MultiArray; any other type ends with transcriptionFailed.
    if (!encoderOutput) throw WhisperError::transcriptionFailed("Encoder output is nil");
    GreedyTokenSampler sampler(platform::system::Float16(0.0f), tok->specialTokens().endToken,
                               options);
    DecodingResult result;
    try {
        result = textDecoder_->detectLanguage(*encoderOutput, *inputs, sampler, options,
                                              platform::system::Float16(0.0f));
    } catch (const platform::system::CancellationError&) {
        throw;
    } catch (...) {
        throw WhisperError::decodingFailed("Language detection failed");
    }
    return {result.language, result.languageProbs};
}

// ---------------------------------------------------------------------------
// Transcription

std::vector<TranscriptionResult>
Murmex::transcribeAudioPath(const std::string& audioPath,
                            const std::optional<DecodingOptions>& decodeOptions,
                            const DecodingCallback& callback) {
    // The state callback sees convertingAudio, then transcribing, then finished, and finished
    // comes whether the run succeeds or throws. A load failure reports only convertingAudio.
    if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::convertingAudio);
    const double start = now();
    std::vector<float> samples;
    std::exception_ptr loadError;
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig_.channelMode,
                                                        0.0, std::nullopt);
    } catch (...) {
        // The load error is held so that the loading time and memory use are still recorded before
        // it is rethrown.
        loadError = std::current_exception();
    }
    const double elapsed = now() - start;
    currentTimings_.modify([&](TranscriptionTimings& timings) { timings.audioLoading = elapsed; });
    TESSARY_LOGF(debug, "Audio loading and convert time: {}",
                 platform::text::shortestText(elapsed));
    Logging::logCurrentMemoryUsage("Audio Loading and Convert");
    if (loadError) std::rethrow_exception(loadError);

    if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::transcribing);
    try {
        auto results = transcribeAudioArray(samples, decodeOptions, callback, {});
        if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::finished);
        return results;
    } catch (...) {
        if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::finished);
        throw;
    }
}

std::optional<TranscriptionResult>
Murmex::transcribeAudioPathSingle(const std::string& audioPath,
                                  const std::optional<DecodingOptions>& decodeOptions,
                                  const DecodingCallback& callback) {
    auto results = transcribeAudioPath(audioPath, decodeOptions, callback);
    // Only the first result is returned; an empty list gives nothing.
    if (results.empty()) return std::nullopt;
    return std::move(results.front());
}

std::vector<TranscriptionResult> Murmex::transcribeAudioArray(
    const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
    const DecodingCallback& callback, const SegmentDiscoveryCallback& segmentCallback) {
    const int64_t windowLength =
        featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
    std::vector<TranscriptionResult> results;
    // Chunked transcription is used only with the vad strategy and more samples than one window;
    // otherwise one task runs over the whole array.
    if (decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
        static_cast<int64_t>(audioArray.size()) > windowLength) {
        results = transcribeInChunks(audioArray, *decodeOptions, callback, windowLength);
    } else {
        const SegmentDiscoveryCallback& segments =
            segmentCallback ? segmentCallback : segmentDiscoveryCallback;
        results = runTranscribeTask(audioArray, decodeOptions, callback, segments);
    }
    if (decodeOptions && decodeOptions->verbose) {
        Logging::infof("Total Transcription Results: {}", results.size());
        for (size_t i = 0; i < results.size(); ++i) {
            Logging::debugf("[Result {}]", i);
            results[i].logSegments();
        }
    }
    return results;
}

std::optional<TranscriptionResult>
Murmex::transcribeAudioArraySingle(const std::vector<float>& audioArray,
                                   const std::optional<DecodingOptions>& decodeOptions,
                                   const DecodingCallback& callback) {
    auto results = transcribeAudioArray(audioArray, decodeOptions, callback, {});
    if (results.empty()) return std::nullopt;
    return std::move(results.front());
}

std::shared_ptr<TranscribeTask>
Murmex::setupTranscribeTask(const TranscriptionTimings& currentTimings,
                            std::shared_ptr<platform::system::Progress> progress,
                            TranscriptionStages stages) {
    // A new task per run, built from the timings, progress and stages passed in.
    return std::make_shared<TranscribeTask>(currentTimings, std::move(progress), std::move(stages));
}

std::vector<TranscriptionResult> Murmex::runTranscribeTask(
    const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
    const DecodingCallback& callback, const SegmentDiscoveryCallback& segmentCallback) {
    ensureLoaded();
    auto tok = tokenizer();
    if (!tok) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");

    auto replaceProgress = [this] { runProgress_.set(RunProgress()); };
    // A run cancelled before it starts also replaces the shared progress, so the next run does not
    // join a parent tied to cancelled work.
    if (platform::system::isCancelled()) {
        replaceProgress();
        throw platform::system::CancellationError();
    }

    // Each run stands for one unit of the parent. A run that joins others
    // still in flight adds its own unit, so the parent finishes only when the
    // last of them does; a finished parent takes no new runs.
    auto child = platform::system::Progress::create();
    // On a fresh parent, the first run sets the total to 1. A second run that joins before the
    // first finishes raises it to 2, and each child counts one unit, so the parent finishes only
    // after both. Units reserved by a chunked transcription are used up instead of raising the
    // total.
    const std::shared_ptr<platform::system::Progress> parent =
        runProgress_.modify([&](RunProgress& run) {
            // A finished parent is replaced, so a new run never joins it.
            if (run.progress->isFinished()) run = RunProgress();
            const int64_t total = run.progress->totalUnitCount();
            if (run.reserved > 0) {
                --run.reserved; // counted in by a chunked transcription
            } else {
                run.progress->setTotalUnitCount(run.runs == 0 ? std::max<int64_t>(total, 1)
                                                              : total + 1);
            }
            run.progress->addChild(child, 1);
            ++run.runs;
            return run.progress;
        });
    auto runEnded = [this, &parent] {
        runProgress_.modify([&](RunProgress& run) {
            // Another run may already have swapped in a new parent; this run's bookkeeping then
            // leaves that one alone.
            if (run.progress != parent) return; // already replaced by another run
            --run.runs;
            // A finished parent is cleared so the next run starts on a fresh one.
            if (parent->isFinished()) run = RunProgress();
        });
    };

    // Each run gets its own task, built with a snapshot of the current timings, its child progress
    // and the current tokenizer.
    auto task = setupTranscribeTask(
        currentTimings(), child,
        {audioProcessor_, audioEncoder_, featureExtractor_, segmentSeeker_, textDecoder_, tok});
    task->setSegmentDiscoveryCallback(segmentCallback);
    std::optional<TranscriptionResult> result;
    try {
        result.emplace(task->run(audioArray, decodeOptions, callback));
    } catch (const platform::system::CancellationError&) {
        // Cancellation also replaces the shared progress after this run is counted out.
        runEnded();
        replaceProgress();
        throw;
    } catch (...) {
        runEnded();
        throw;
    }
    // runEnded runs on every path, success or failure, so the run count stays balanced.
    runEnded();
    if (decodeOptions && decodeOptions->verbose) result->logTimings();
    std::vector<TranscriptionResult> results;
    results.push_back(std::move(*result));
    return results;
}

} // namespace murmex
