#pragma once
// The application's door to the speech engine: makes sure the Whisper model is
// on disk (ModelArchiveInstaller downloads and unpacks the model archive on
// first use) and turns audio into cleaned text.

#include "halvex_zovuruv/engine/ModelArchiveInstaller.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace murmex {
class Murmex;
struct MurmexConfig;
} // namespace murmex

namespace halvex {

class Transcriber {
public:
    /// Makes the engine; the default provisions the model and creates the
    /// engine from engineConfig().
    using EngineLoader = std::function<std::shared_ptr<murmex::Murmex>()>;

    Transcriber();
    /// A transcriber whose engine comes from `loader` (run once per load).
    explicit Transcriber(EngineLoader loader);

    /// The engine, created once on first use (downloading the model first
    /// when it is missing). Callers that arrive while it loads wait for the
    /// same load; a failed load is forgotten so that the next call retries.
    std::shared_ptr<murmex::Murmex> loadedMurmex();

    /// Ends the load under way (a model download, above all) as soon as it
    /// can, with platform::system::CancellationError, and refuses every load
    /// after it: what quitting the application calls, so that it does not
    /// wait for a download to finish.
    void cancelLoading();

    /// Cleaned Russian text of 16 kHz mono samples.
    std::string transcribe(const std::vector<float>& samples);
    /// Cleaned Russian text of an audio file.
    std::string transcribeFile(const std::string& path);

    /// The engine configuration: local model and tokenizer folders, loading
    /// at creation, no downloads.
    static murmex::MurmexConfig engineConfig();

    /// The model archive's address: $HALVEX_ZOVURUV_MODEL_URL when set, else
    /// the product's model server with the path "/model.tar.gz".
    static std::string modelURL();

    /// $XDG_DATA_HOME (default ~/.local/share) + "Corvane Zovuruv"; created
    /// when missing. Throws platform::system::SystemError when there is no
    /// home folder or the folder is not the user's own
    /// (applicationSupportFolder).
    static std::filesystem::path baseDir();
    static std::filesystem::path modelFolder();     ///< baseDir + the model folder
    static std::filesystem::path tokenizerFolder(); ///< baseDir + "corvanetok"

    /// Installs the model into baseDir() from modelURL() when it is not
    /// there whole (ModelArchiveInstaller::ensureInstalled). Throws
    /// platform::system::SystemError: a ModelDownloadError when the archive
    /// could not be downloaded.
    static void
    ensureModelDownloaded(uint64_t maxUnpackedBytes = ModelArchiveInstaller::kMaxUnpackedBytes);

    /// Removes every special-token marker "<|...|>" and trims white space.
    static std::string cleanup(const std::string& text);

private:
    /// The installer of the model into baseDir() from modelURL().
    static ModelArchiveInstaller
    modelInstaller(uint64_t maxUnpackedBytes = ModelArchiveInstaller::kMaxUnpackedBytes);

    struct LoadTask {
        uint64_t generation = 0;
        std::shared_future<std::shared_ptr<murmex::Murmex>> result;
    };
    EngineLoader loader_;
    std::stop_source cancel_; ///< installed for every load (platform/system/Cancellation.h)
    std::mutex mutex_;
    std::optional<LoadTask> loadTask_;
    uint64_t nextGeneration_ = 1;
};

} // namespace halvex
