/*
 * Moves a model set through its states (unloaded, downloading, downloaded, prewarming, prewarmed,
 * loading, loaded, unloading). The loader does the actual work. The state and the model path are
 * read and written under mutex_, while loader calls and the state callback run outside it.
 * downloadModels records the path. prewarmModels and loadModels first download when the state is
 * unloaded, then require a path. ensureModelsLoaded runs the download and load through a
 * coordinator, so that concurrent callers share one run.
 */
#include "tessary_core/ModelManager.h"

#include "tessary_core/Logging.h"

#include <cxxabi.h>
#include <typeinfo>

namespace tessary {

namespace fs = std::filesystem;

// The first caller runs the operation. Callers arriving during that run wait on the shared future
// and receive its result or its exception. inflightLoad_ is cleared before the promise is
// fulfilled, so a caller arriving afterwards starts a new run, and a failure is not remembered.
void ModelManager::LoadModelsCoordinator::run(const std::function<void()>& operation) {
    std::unique_lock lock(mutex_);
    if (inflightLoad_) {
        std::shared_future<void> running = *inflightLoad_;
        lock.unlock();
        // get() rethrows the exception of the run being joined.
        running.get();
        return;
    }
    std::promise<void> promise;
    inflightLoad_ = promise.get_future().share();
    lock.unlock();
    std::exception_ptr error;
    try {
        operation();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    inflightLoad_.reset();
    lock.unlock();
    if (error) {
        promise.set_exception(error);
        // The runner and every waiter see the same exception.
        std::rethrow_exception(error);
    }
    promise.set_value();
}

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader,
                           std::shared_ptr<ModelDownloader> downloader)
    : loader_(std::move(loader)), downloader_(std::move(downloader)) {}

ModelState ModelManager::modelState() const {
    std::lock_guard lock(mutex_);
    return modelState_;
}

// Setting the current state again is a no-op with no callback. The callback is copied under the
// lock and called after the lock is released, so it can call back into the manager without
// deadlocking.
void ModelManager::setModelState(ModelState state) {
    ModelState old;
    ModelStateCallback callback;
    {
        std::lock_guard lock(mutex_);
        old = modelState_;
        if (old == state) return;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    if (callback) callback(old, state);
}

ModelManager::ModelStateCallback ModelManager::modelStateCallback() const {
    std::lock_guard lock(mutex_);
    return modelStateCallback_;
}

void ModelManager::setModelStateCallback(ModelStateCallback callback) {
    std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(callback);
}

std::optional<fs::path> ModelManager::modelPath() const {
    std::lock_guard lock(mutex_);
    return modelPath_;
}

void ModelManager::setModelPath(std::optional<fs::path> path) {
    std::lock_guard lock(mutex_);
    modelPath_ = std::move(path);
}

std::optional<fs::path> ModelManager::modelFolder() const {
    if (auto folder = loader_->modelFolder()) return fs::path(*folder);
    return std::nullopt;
}

// Computed once, then cached. typeid(*this) gives the dynamic type, so a subclass reports its own
// name. If demangling fails, the mangled name is kept. "tessary::FooManager" becomes "FooManager".
std::string ModelManager::loggerName() const {
    std::lock_guard lock(mutex_);
    if (loggerName_.empty()) {
        int status = 0;
        const char* mangled = typeid(*this).name();
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
        if (auto colon = name.rfind("::"); colon != std::string::npos)
            name = name.substr(colon + 2);
        loggerName_ = name;
    }
    return loggerName_;
}

bool ModelManager::isLoaded() const {
    return modelState() == ModelState::loaded;
}

// Only loading, loaded and downloaded count as available.
bool ModelManager::isAvailable() const {
    const ModelState state = modelState();
    return state == ModelState::loading || state == ModelState::loaded ||
           state == ModelState::downloaded;
}

// A stored path takes precedence over the loader's folder.
fs::path ModelManager::requireModelPath() const {
    if (auto path = modelPath()) return *path;
    if (auto folder = modelFolder()) return *folder;
    throw TessaryCoreError::invalidConfiguration(
        "No model path available. Call downloadModels() first, or provide modelFolder.");
}

// Runs only from unloaded. Any other state, including a download already under way, returns at
// once. On failure the state goes back to unloaded and the exception is rethrown.
void ModelManager::downloadModels(const ModelDownloader::ProgressCallback& progressCallback) {
    const ModelState state = modelState();
    if (state != ModelState::unloaded) {
        TESSARY_LOGF(debug, "[{}] Models already downloaded (state: {}), skipping download",
                     loggerName(), description(state));
        return;
    }
    if (auto folder = modelFolder()) {
        TESSARY_LOGF(debug, "[{}] modelFolder is set, skipping download", loggerName());
        setModelPath(*folder);
        setModelState(ModelState::downloaded);
        return;
    }
    if (!downloader_)
        throw TessaryCoreError::invalidConfiguration(
            "No model downloader and no modelFolder: nothing to load the models from.");
    TESSARY_LOGF(info, "[{}] Starting download process...", loggerName());
    setModelState(ModelState::downloading);
    try {
        const std::string path = loader_->download(*downloader_, progressCallback);
        setModelPath(fs::path(path));
        setModelState(ModelState::downloaded);
        TESSARY_LOGF(info, "[{}] Models downloaded to {}", loggerName(), path);
    } catch (const std::exception& error) {
        setModelState(ModelState::unloaded);
        TESSARY_LOGF(error, "[{}] Failed to download models: {}", loggerName(), error.what());
        throw;
    }
}

// After the optional download the state must be downloaded. prewarmed returns early, and any other
// state, loaded included, throws.
void ModelManager::prewarmModels() {
    if (modelState() == ModelState::unloaded) downloadModels();
    const fs::path path = requireModelPath();
    const ModelState state = modelState();
    if (state == ModelState::prewarmed) {
        TESSARY_LOGF(debug, "[{}] Models already prewarmed, skipping", loggerName());
        return;
    }
    if (state != ModelState::downloaded)
        throw TessaryCoreError::invalidConfiguration("Cannot prewarm in state: " +
                                                     std::string(description(state)));
    setModelState(ModelState::prewarming);
    try {
        loader_->load(path.string(), true);
        setModelState(ModelState::prewarmed);
        TESSARY_LOGF(info, "[{}] Models prewarmed successfully", loggerName());
    } catch (const std::exception& error) {
        setModelState(ModelState::unloaded);
        TESSARY_LOGF(error, "[{}] Failed to prewarm models: {}", loggerName(), error.what());
        throw;
    }
}

// Loading is accepted from prewarmed or downloaded.
void ModelManager::loadModels() {
    if (modelState() == ModelState::unloaded) downloadModels();
    const fs::path path = requireModelPath();
    const ModelState state = modelState();
    if (state == ModelState::loaded) {
        TESSARY_LOGF(debug, "[{}] Models already loaded, skipping", loggerName());
        return;
    }
    if (state != ModelState::prewarmed && state != ModelState::downloaded)
        throw TessaryCoreError::invalidConfiguration("Cannot load in state: " +
                                                     std::string(description(state)));
    setModelState(ModelState::loading);
    try {
        loader_->load(path.string(), false);
        setModelState(ModelState::loaded);
        TESSARY_LOGF(info, "[{}] Models loaded successfully", loggerName());
    } catch (const std::exception& error) {
        setModelState(ModelState::unloaded);
        TESSARY_LOGF(error, "[{}] Failed to load models: {}", loggerName(), error.what());
        throw;
    }
}

// Only a loaded or prewarmed set is unloaded; calls in any other state do nothing.
void ModelManager::unloadModels() {
    const ModelState state = modelState();
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setModelState(ModelState::unloading);
    loader_->unload();
    setModelState(ModelState::unloaded);
}

// The first check avoids the coordinator when the models are already loaded. The second check,
// inside the coordinator, catches a run that finished in the meantime.
void ModelManager::ensureModelsLoaded() {
    if (modelState() == ModelState::loaded) return;
    coordinator_.run([this] {
        if (modelState() == ModelState::loaded) return;
        downloadModels();
        loadModels();
    });
}

} // namespace tessary
