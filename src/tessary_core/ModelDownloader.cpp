/*
 * Finds a model's files in a local folder or a hub cache, and downloads them from the hub when
 * they are absent. ModelInfo turns a model name and its optional version and variant into a hub
 * glob pattern and a nested folder path. ModelDownloader combines these with its fixed
 * configuration (repo, token, endpoint, revision, folders) and builds a fresh hub client for each
 * call. resolveModel tries the model folder, then the cache through an offline snapshot, then a
 * real download, and reports each step to the state callback. resolveRepo checks every pattern
 * against the local repo folder before it downloads them all in one snapshot.
 */
#include "tessary_core/ModelDownloader.h"

#include "hub/HubApi.h"
#include "tessary_core/Logging.h"
#include "tessary_core/MLUtilities.h"
#include "tessary_core/ModelUtilities.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

// Every line of the downloader starts "[ModelDownloader] ".
constexpr std::string_view kLoggerName = "ModelDownloader";

// Every repository this downloader addresses is the configured model repo, with type models.
hub::Repo repositoryOf(const ModelDownloadConfig& config) {
    return hub::Repo{config.modelRepo, hub::RepoType::models};
}

// Used only to build log text.
std::string repoText(const hub::Repo& repo) {
    return "Repo(id: \"" + repo.id + "\", type: " + std::string(hub::rawValue(repo.type)) + ")";
}

} // namespace

// ---------------------------------------------------------------------------
// ModelInfo

std::string ModelInfo::downloadPattern() const {
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

// Unlike the pattern, absent parts are skipped rather than wildcarded: base "/c", name "enc",
// variant "fp16" and no version give "/c/enc/fp16".
fs::path ModelInfo::modelURL(const fs::path& baseURL) const {
    fs::path url = baseURL / name;
    if (version) url /= *version;
    if (variant) url /= *variant;
    return url;
}

std::string ModelInfo::description() const {
    std::string text = name;
    if (version) text += "/" + *version;
    if (variant) text += "/" + *variant;
    return text;
}

std::string ModelInfo::debugDescription() const {
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") +
           ", variant: " + variant.value_or("nil") +
           ", computeUnit: " + std::string(tessary::description(computeUnits)) + ")";
}

// Walks up from url to the nearest component equal to name and returns that component's parent, so
// "/c/enc/v2/m" with name "enc" gives "/c". It returns nullopt when no component matches; the loop
// stops once nothing relative is left or the path no longer shrinks.
std::optional<fs::path> ModelInfo::findBaseFolder(const fs::path& url) const {
    for (fs::path current = url; current.has_relative_path(); current = current.parent_path()) {
        if (current.filename() == name) return current.parent_path();
        if (current.parent_path() == current) break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// ModelDownloader

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

// The initializer is positional, so the two nullopt entries and the order of the other values must
// match the field order of ModelDownloadConfig.
ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName,
                                 std::optional<std::string> modelToken, std::string revision,
                                 bool useBackgroundSession)
    : config_{std::nullopt,         std::move(repoName), std::move(modelToken), std::nullopt,
              useBackgroundSession, std::move(endpoint), std::move(revision)} {}

// An explicit argument wins. The configured downloadBase counts only when it is non-empty;
// otherwise the root is left to the hub client.
std::optional<fs::path>
ModelDownloader::cacheRoot(const std::optional<fs::path>& downloadBase) const {
    if (downloadBase) return downloadBase;
    if (config_.downloadBase && !config_.downloadBase->empty())
        return fs::path(*config_.downloadBase);
    return std::nullopt;
}

hub::HubApi ModelDownloader::hubClient(const std::optional<fs::path>& root,
                                       std::optional<bool> useOfflineMode) const {
    return hub::HubApi(root, config_.modelToken, config_.endpoint, config_.useBackgroundSession,
                       useOfflineMode);
}

// In offline mode the files are listed first, so that a successful but empty listing gives a clear
// modelUnavailable error. A listing that fails is tolerated, and the snapshot call then decides.
fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo,
                                        const std::optional<fs::path>& downloadBase,
                                        std::optional<bool> useOfflineMode) const {
    const std::string pattern = modelInfo.downloadPattern();
    const hub::HubApi client = hubClient(downloadBase, useOfflineMode);
    const hub::Repo repo = repositoryOf(config_);
    if (useOfflineMode.value_or(false)) {
        TESSARY_LOGF(debug, "[{}] Searching for models matching \"{}\" in {}", kLoggerName, pattern,
                     repoText(repo));
        std::optional<std::vector<std::string>> names;
        try {
            names = client.getFilenames(repo, config_.revision, {pattern});
        } catch (const std::exception& error) {
            // Without the hub the cache still answers: go on to its check.
            Logging::debugf("[{}] Listing failed, checking the cache only: {}", kLoggerName,
                            error.what());
        }
        // names stays null when the listing threw, so only a successful empty listing throws here.
        if (names && names->empty())
            throw ModelDownloaderError::modelUnavailable("No models found matching \"" + pattern +
                                                         "\" in " + config_.modelRepo);
    }
    Logging::debugf("[{}] Downloading model {} with offline mode: {}", kLoggerName, pattern,
                    useOfflineMode.value_or(false));
    // Returns the snapshot folder. The model's own subfolder inside it is found by
    // ModelInfo::modelURL.
    return client.snapshot(repo, config_.revision, {pattern});
}

// cacheRoot runs here again. resolveRepo passes an already resolved root, which comes back
// unchanged because an explicit argument wins.
fs::path ModelDownloader::localRepoLocation(const std::optional<fs::path>& downloadBase) const {
    return hubClient(cacheRoot(downloadBase), std::nullopt)
        .localRepoLocation(repositoryOf(config_));
}

// Returns the detected URL only when it exists; an error from the existence check counts as
// absent.
std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& folder,
                                                          const std::string& name) const {
    const fs::path url = ModelUtilities::detectModelURL(folder, name);
    std::error_code ec;
    if (fs::exists(url, ec)) return url;
    return std::nullopt;
}

// The lookup order is: model folder, then cache, then download. Only the cache and download paths
// report state through the callback.
fs::path ModelDownloader::resolveModel(const std::string& name, const ModelInfo& info,
                                       const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool download,
                                       const ModelStateCallback& modelStateCallback) const {
    // A modelFolder argument overrides the configured one.
    std::optional<fs::path> folder = modelFolder;
    if (!folder && config_.modelFolder) folder = fs::path(*config_.modelFolder);
    if (folder) {
        if (auto url = modelURLIfExists(info.modelURL(*folder), name)) {
            Logging::debugf("[{}] Found {} in model folder", kLoggerName, name);
            return *url;
        }
    }
    const auto root = cacheRoot(downloadBase);
    try {
        // Runs in offline mode. Any exception it throws, including modelUnavailable from an empty
        // listing, is swallowed below.
        const fs::path cached = downloadModel(info, root, true);
        if (auto url = modelURLIfExists(info.modelURL(cached), name)) {
            Logging::debugf("[{}] Found existing {} in cache", kLoggerName, name);
            if (modelStateCallback) modelStateCallback(ModelState::downloaded);
            return *url;
        }
    } catch (const std::exception&) {
        // Not cached; the download below decides.
    }
    // With download disabled, a model that is in neither the folder nor the cache ends the call
    // here.
    if (!download)
        throw ModelDownloaderError::modelUnavailable("No model found for " + name +
                                                     " (download disabled)");
    if (modelStateCallback) modelStateCallback(ModelState::downloading);
    // Passes no offline flag, so the client's default applies; exceptions from this call reach the
    // caller.
    const fs::path downloaded = downloadModel(info, root, std::nullopt);
    if (auto url = modelURLIfExists(info.modelURL(downloaded), name)) {
        Logging::debugf("[{}] Downloaded {}", kLoggerName, name);
        if (modelStateCallback) modelStateCallback(ModelState::downloaded);
        return *url;
    }
    // A snapshot that completed but lacks the model file still fails.
    throw ModelDownloaderError::modelUnavailable("No model found for " + name);
}

std::string ModelDownloader::resolveModelPath(const std::string& name, const ModelInfo& info,
                                              const std::optional<fs::path>& modelFolder,
                                              const std::optional<fs::path>& downloadBase,
                                              bool download,
                                              const ModelStateCallback& modelStateCallback) const {
    return resolveModel(name, info, modelFolder, downloadBase, download, modelStateCallback)
        .string();
}

bool ModelDownloader::patternExistsLocally(const std::string& pattern,
                                           const fs::path& repoFolder) const {
    fs::path folder = repoFolder;
    bool anyPiece = false;
    size_t start = 0;
    // The <= comparison lets a trailing slash yield one last, empty piece.
    while (start <= pattern.size()) {
        const size_t slash = pattern.find('/', start);
        const std::string piece = pattern.substr(start, slash - start);
        if (piece.find('*') != std::string::npos) break;
        if (!piece.empty()) {
            folder /= piece;
            anyPiece = true;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (!anyPiece) return false;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    fs::directory_iterator it(folder, ec);
    // An error while opening the directory counts as not present.
    return !ec && it != fs::directory_iterator();
}

// Downloads only when at least one pattern is missing locally. The local check inspects folders
// only, not individual files.
fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns,
                                      const std::optional<fs::path>& downloadBase, bool download,
                                      const ProgressCallback& progressCallback) const {
    const auto root = cacheRoot(downloadBase);
    const fs::path repoFolder = localRepoLocation(root);
    bool missing = false;
    for (const std::string& pattern : patterns) {
        if (!patternExistsLocally(pattern, repoFolder)) {
            missing = true;
            break;
        }
    }
    if (!missing) {
        Logging::debugf("[{}] All models found in local cache at {}", kLoggerName,
                        repoFolder.native());
        return repoFolder;
    }
    if (!download)
        throw ModelDownloaderError::modelUnavailable(
            "No local models found for repo '" + config_.modelRepo + "' and download is disabled.");
    // The download uses the client's default mode, with no offline flag.
    const hub::HubApi client = hubClient(root, std::nullopt);
    Logging::infof("[{}] Downloading {} model(s) from {}...", kLoggerName, patterns.size(),
                   config_.modelRepo);
    const fs::path folder = client.snapshot(repositoryOf(config_), config_.revision, patterns,
                                            [&](const platform::system::Progress& progress) {
                                                if (progressCallback) progressCallback(progress);
                                            });
    Logging::infof("[{}] Download complete: {}", kLoggerName, folder.native());
    return folder;
}

// Lists the repo files that match the patterns. Hub errors propagate to the caller.
std::vector<std::string>
ModelDownloader::fetchFilenames(const std::vector<std::string>& patterns,
                                const std::optional<fs::path>& downloadBase) const {
    return hubClient(cacheRoot(downloadBase), std::nullopt)
        .getFilenames(repositoryOf(config_), config_.revision, patterns);
}

} // namespace tessary
