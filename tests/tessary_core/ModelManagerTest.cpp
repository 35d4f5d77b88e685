/*
 * Drives ModelManager through its states with a FakeLoader that counts calls, can sleep and can be
 * told to fail, and records each state change and log line the manager emits. The manager goes
 * from unloaded through downloading and downloaded to prewarmed or loaded. It skips the download
 * when the loader already names a folder, refuses calls from the wrong state with a
 * TessaryCoreError naming that state, and falls back to unloaded when a step fails. Concurrent
 * ensureModelsLoaded calls are checked to share one download and load, and to share one failure.
 */
#include "tessary_core/ModelManager.h"

#include "tessary_core/Logging.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using tessary::Logging;
using tessary::ModelDownloader;
using tessary::ModelManager;
using tessary::ModelState;
using tessary::TessaryCoreError;

// modelFolder returns folder when it is set, download returns a fixed path, and load records the
// path it was given and counts prewarm and plain loads apart. The counters are atomic because
// ensureModelsLoaded is called from two threads at once.
class FakeLoader : public tessary::ModelLoader {
public:
    std::optional<std::string> folder;
    std::atomic<int> downloads{0}, loads{0}, prewarms{0}, unloads{0};
    bool failDownload = false, failLoad = false;
    // Slept inside download and load so that calls from two threads overlap.
    std::chrono::milliseconds delay{0};

    std::optional<std::string> modelFolder() const override { return folder; }
    std::string download(const ModelDownloader&,
                         const ModelDownloader::ProgressCallback&) override {
        ++downloads;
        std::this_thread::sleep_for(delay);
        if (failDownload) throw std::runtime_error("no network");
        return "/models/downloaded";
    }
    void load(const std::string& path, bool prewarmMode) override {
        ++(prewarmMode ? prewarms : loads);
        lastPath = path;
        std::this_thread::sleep_for(delay);
        if (failLoad) throw std::runtime_error("broken model");
    }
    void unload() override { ++unloads; }
    std::string lastPath;
};

class ModelManagerTest : public ::testing::Test {
protected:
    // The logger is shared by the whole process, so SetUp raises it to debug to capture the
    // manager's lines and stores each one under mutex_, because the concurrency test logs from two
    // threads.
    void SetUp() override {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        manager_.setModelStateCallback([this](ModelState from, ModelState to) {
            std::lock_guard lock(mutex_);
            transitions_.emplace_back(from, to);
        });
    }
    // The logging callback captures this, so it is cleared here to keep a later test's logging
    // from reaching a destroyed fixture.
    void TearDown() override {
        Logging::shared().setLoggingCallback({});
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    bool logged(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // loader_ and downloader_ are declared before manager_ so they are constructed first; the
    // downloader's loopback port 1 is never contacted because the fake download ignores it.
    std::shared_ptr<FakeLoader> loader_ = std::make_shared<FakeLoader>();
    std::shared_ptr<ModelDownloader> downloader_ =
        std::make_shared<ModelDownloader>("http://127.0.0.1:1", "o/m");
    ModelManager manager_{loader_, downloader_};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<ModelState, ModelState>> transitions_;
};

TEST_F(ModelManagerTest, LoadDownloadsFirstThenLoads) {
    manager_.loadModels();
    using S = ModelState;
    EXPECT_EQ(transitions_, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloading},
                                                          {S::downloading, S::downloaded},
                                                          {S::downloaded, S::loading},
                                                          {S::loading, S::loaded}}));
    EXPECT_EQ(manager_.modelPath(), std::filesystem::path("/models/downloaded"));
    EXPECT_EQ(loader_->lastPath, "/models/downloaded");
    EXPECT_TRUE(manager_.isLoaded());
    EXPECT_TRUE(logged("[ModelManager] Models downloaded to /models/downloaded"));
    EXPECT_TRUE(logged("[ModelManager] Models loaded successfully"));

    // Wrong states are refused with the state's name; the state stays.
    try {
        manager_.prewarmModels();
        ADD_FAILURE();
    } catch (const TessaryCoreError& e) {
        EXPECT_STREQ(e.what(), "Cannot prewarm in state: Loaded");
    }
    manager_.unloadModels();
    EXPECT_EQ(manager_.modelState(), S::unloaded);
    EXPECT_EQ(loader_->unloads, 1);
    // setModelState forces a state directly, here one that loadModels refuses.
    manager_.setModelState(S::downloading);
    try {
        manager_.loadModels();
        ADD_FAILURE();
    } catch (const TessaryCoreError& e) {
        EXPECT_STREQ(e.what(), "Cannot load in state: Downloading");
    }
}

TEST_F(ModelManagerTest, ALoaderFolderSkipsTheDownload) {
    loader_->folder = "/models/local";
    // With folder set, the manager moves straight from unloaded to downloaded and takes the folder
    // as its path, without calling download.
    manager_.prewarmModels();
    EXPECT_EQ(loader_->downloads, 0);
    EXPECT_EQ(manager_.modelPath(), std::filesystem::path("/models/local"));
    EXPECT_EQ(manager_.modelState(), ModelState::prewarmed);
    // prewarmed does not count as available, yet loadModels still proceeds from it with a second,
    // non-prewarm load.
    EXPECT_FALSE(manager_.isAvailable());
    manager_.loadModels();
    EXPECT_EQ(loader_->prewarms, 1);
    EXPECT_EQ(loader_->loads, 1);
    EXPECT_EQ(transitions_.front(), std::make_pair(ModelState::unloaded, ModelState::downloaded));
}

TEST_F(ModelManagerTest, FailuresFallBackToUnloaded) {
    loader_->failLoad = true;
    // The loader's exception reaches the caller unchanged, the state returns to unloaded, and the
    // message is logged.
    EXPECT_THROW(manager_.loadModels(), std::runtime_error);
    EXPECT_EQ(manager_.modelState(), ModelState::unloaded);
    EXPECT_TRUE(logged("[ModelManager] Failed to load models: broken model"));

    loader_->failDownload = true;
    EXPECT_THROW(manager_.downloadModels(), std::runtime_error);
    EXPECT_EQ(manager_.modelState(), ModelState::unloaded);

    // Unloading outside loaded and prewarmed does nothing.
    manager_.setModelState(ModelState::downloaded);
    transitions_.clear();
    manager_.unloadModels();
    EXPECT_TRUE(transitions_.empty());
    EXPECT_EQ(loader_->unloads, 0);

    // No path at all.
    ModelManager bare(std::make_shared<FakeLoader>(), nullptr);
    bare.setModelState(ModelState::downloaded);
    // Being in downloaded with no model path set makes loadModels throw TessaryCoreError.
    EXPECT_THROW(bare.loadModels(), TessaryCoreError);

    // Nothing to download with and no folder: an error, not a null downloader used.
    ModelManager noSource(std::make_shared<FakeLoader>(), nullptr);
    EXPECT_THROW(noSource.downloadModels(), TessaryCoreError);
    EXPECT_EQ(noSource.modelState(), ModelState::unloaded);
}

TEST_F(ModelManagerTest, ConcurrentEnsureModelsLoadedShareOneLoad) {
    // The 200 ms delay keeps the first call inside download and load while the second arrives, so
    // the second must wait for the first instead of starting its own.
    loader_->delay = std::chrono::milliseconds(200);
    std::thread first([&] { manager_.ensureModelsLoaded(); });
    std::thread second([&] { manager_.ensureModelsLoaded(); });
    first.join();
    second.join();
    EXPECT_EQ(loader_->downloads, 1);
    EXPECT_EQ(loader_->loads, 1);
    EXPECT_TRUE(manager_.isLoaded());
    // Once the models are loaded, a further call returns without loading again.
    manager_.ensureModelsLoaded();
    EXPECT_EQ(loader_->loads, 1);

    // Both callers see a shared failure; the next call starts afresh.
    ModelManager failing(loader_, downloader_);
    loader_->failLoad = true;
    std::atomic<int> failures{0};
    std::thread a([&] {
        try {
            failing.ensureModelsLoaded();
        } catch (const std::exception&) {
            ++failures;
        }
    });
    std::thread b([&] {
        try {
            failing.ensureModelsLoaded();
        } catch (const std::exception&) {
            ++failures;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(failures, 2);
    // failing shares loader_, whose loads count was already 1, so reaching 2 shows that the two
    // failing callers made a single load attempt.
    EXPECT_EQ(loader_->loads, 2);
    loader_->failLoad = false;
    failing.ensureModelsLoaded();
    EXPECT_TRUE(failing.isLoaded());
}

TEST_F(ModelManagerTest, CallsThatFitNoRowSayWhyTheySkipAndAFailedPrewarmUnloads) {
    using S = ModelState;
    // The callback a caller set is the one the manager hands back.
    ASSERT_TRUE(manager_.modelStateCallback());
    // Calling the returned callback runs the fixture's recorder, which shows it is the same one;
    // the pair it records is then cleared.
    manager_.modelStateCallback()(S::unloaded, S::loading);
    transitions_.clear();

    // A second prewarm from prewarmed is skipped with a log line instead of being refused.
    manager_.prewarmModels();
    manager_.prewarmModels();
    EXPECT_EQ(loader_->prewarms, 1);
    EXPECT_TRUE(logged("[ModelManager] Models already prewarmed, skipping"));
    EXPECT_TRUE(logged("[ModelManager] Models prewarmed successfully"));
    // downloadModels from prewarmed only logs and skips, naming the state by its description,
    // Specialized.
    manager_.downloadModels();
    EXPECT_EQ(loader_->downloads, 1);
    EXPECT_TRUE(logged("[ModelManager] Models already downloaded (state: Specialized), "
                       "skipping download"));
    manager_.loadModels();
    manager_.loadModels();
    EXPECT_EQ(loader_->loads, 1);
    EXPECT_TRUE(logged("[ModelManager] Models already loaded, skipping"));
    EXPECT_EQ(transitions_, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloading},
                                                          {S::downloading, S::downloaded},
                                                          {S::downloaded, S::prewarming},
                                                          {S::prewarming, S::prewarmed},
                                                          {S::prewarmed, S::loading},
                                                          {S::loading, S::loaded}}));

    // A prewarm that fails leaves the models unloaded and passes its error on.
    ModelManager failing(loader_, downloader_);
    std::vector<std::pair<S, S>> seen;
    failing.setModelStateCallback([&](S from, S to) { seen.emplace_back(from, to); });
    // setModelState also notifies the callback, which is why seen begins with unloaded to
    // downloaded.
    failing.setModelState(S::downloaded);
    failing.setModelPath(std::filesystem::path("/models/downloaded"));
    // failLoad makes the prewarm load throw as well, since FakeLoader fails both modes alike.
    loader_->failLoad = true;
    EXPECT_THROW(failing.prewarmModels(), std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloaded},
                                                  {S::downloaded, S::prewarming},
                                                  {S::prewarming, S::unloaded}}));
    EXPECT_TRUE(logged("[ModelManager] Failed to prewarm models: broken model"));
}

// Inherits only the constructors, so its log name can be compared with the base class's.
class CustomManager : public ModelManager {
    using ModelManager::ModelManager;
};

TEST_F(ModelManagerTest, LogLinesNameTheClass) {
    CustomManager custom(loader_, nullptr);
    // loggerName follows the object's dynamic class, not the class that declares it.
    EXPECT_EQ(custom.loggerName(), "CustomManager");
    EXPECT_EQ(manager_.loggerName(), "ModelManager");
}

} // namespace
