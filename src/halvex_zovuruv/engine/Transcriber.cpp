/*
 * Creates the speech engine lazily and turns audio into cleaned Russian text. The default loader
 * installs the model archive before creating the engine from engineConfig(). loadedMurmex starts
 * one load on its own thread and shares its result with every caller through a shared_future
 * tagged with a generation; a failed load is cleared so the next call retries. cancelLoading stops
 * the source whose token each load installs, and transcription joins segment texts before cleanup.
 */
#include "halvex_zovuruv/engine/Transcriber.h"

#include "halvex_zovuruv/core/ApplicationSupport.h"
#include "murmex/Murmex.h"
#include "murmex/MurmexConfig.h"
#include "platform/system/Cancellation.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace halvex {

namespace {

constexpr const char* kDefaultModelURL = "https://models.halvex-zovuruv.app/model.tar.gz";

} // namespace

std::string Transcriber::modelURL() {
    // An empty variable counts as unset, so "HALVEX_ZOVURUV_MODEL_URL=" falls back to the default
    // address.
    if (const char* url = std::getenv("HALVEX_ZOVURUV_MODEL_URL"); url && *url) return url;
    return kDefaultModelURL;
}

fs::path Transcriber::baseDir() {
    return applicationSupportFolder("Corvane Zovuruv");
}

fs::path Transcriber::modelFolder() {
    return modelInstaller().modelFolder();
}

fs::path Transcriber::tokenizerFolder() {
    return modelInstaller().tokenizerFolder();
}

ModelArchiveInstaller Transcriber::modelInstaller(uint64_t maxUnpackedBytes) {
    return ModelArchiveInstaller(baseDir(), modelURL(), maxUnpackedBytes);
}

void Transcriber::ensureModelDownloaded(uint64_t maxUnpackedBytes) {
    modelInstaller(maxUnpackedBytes).ensureInstalled();
}

murmex::MurmexConfig Transcriber::engineConfig() {
    murmex::MurmexConfig config;
    config.modelFolder = modelFolder().string();
    config.tokenizerFolder = tokenizerFolder().string();
    config.verbose = true;
    config.logLevel = tessary::Logging::LogLevel::info;
    config.load = true;
    // The engine must not fetch anything itself; the default loader has already installed the
    // model and tokenizer folders.
    config.download = false;
    config.useBackgroundDownloadSession = false;
    return config;
}

Transcriber::Transcriber()
    : Transcriber([] {
          ensureModelDownloaded();
          return murmex::Murmex::create(engineConfig());
      }) {}

Transcriber::Transcriber(EngineLoader loader) : loader_(std::move(loader)) {}

std::shared_ptr<murmex::Murmex> Transcriber::loadedMurmex() {
    LoadTask task;
    {
        std::lock_guard lock(mutex_);
        if (!loadTask_) {
            // The thread gets copies of the loader and the stop token, so cancelLoading reaches it
            // through the token.
            auto load = [loader = loader_, token = cancel_.get_token()] {
                const platform::system::CancellationScope scope(token);
                // Throws at once when cancelLoading came earlier, so no load starts after it.
                platform::system::checkCancellation();
                return loader();
            };
            // share() lets every waiting caller get the same engine or rethrow the same exception;
            // the generation tells this load apart from any later one.
            loadTask_ = LoadTask{nextGeneration_++,
                                 std::async(std::launch::async, std::move(load)).share()};
        }
        // Copied under the lock so that the wait below runs unlocked and other callers can join
        // the same load.
        task = *loadTask_;
    }
    try {
        return task.result.get();
    } catch (...) {
        // Forget this load so the next call retries, but never a newer load
        // that another caller has started since.
        std::lock_guard lock(mutex_);
        if (loadTask_ && loadTask_->generation == task.generation) loadTask_.reset();
        throw;
    }
}

void Transcriber::cancelLoading() {
    cancel_.request_stop();
}

namespace {

murmex::DecodingOptions russianOptions() {
    murmex::DecodingOptions options;
    options.language = "ru";
    return options;
}

std::string joinTexts(const std::vector<murmex::TranscriptionResult>& results) {
    std::string joined;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i) joined += ' ';
        joined += results[i].text();
    }
    return joined;
}

} // namespace

std::string Transcriber::transcribe(const std::vector<float>& samples) {
    auto engine = loadedMurmex();
    return cleanup(joinTexts(engine->transcribeAudioArray(samples, russianOptions())));
}

std::string Transcriber::transcribeFile(const std::string& path) {
    auto engine = loadedMurmex();
    return cleanup(joinTexts(engine->transcribeAudioPath(path, russianOptions())));
}

std::string Transcriber::cleanup(const std::string& text) {
    // Remove "<|" + any run of characters other than '|' + "|>".
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // "<|ru|>Да" keeps "Да": bar is 4, text[5] is '>', so i jumps to 6. In "<|a|b|>" the first
        // '|' after "<|" is not followed by '>', so the whole text is kept.
        if (text.compare(i, 2, "<|") == 0) {
            size_t bar = text.find('|', i + 2);
            if (bar != std::string::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
                i = bar + 2;
                continue;
            }
        }
        out += text[i++];
    }
    // Strips from both ends the code points that isWhiteSpace accepts, such as the spaces left
    // where markers were removed.
    return std::string(platform::text::trimCodePoints(out, platform::text::isWhiteSpace));
}

} // namespace halvex
