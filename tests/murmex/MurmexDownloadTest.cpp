// The engine's hub branches against a model hub on 127.0.0.1: the model
// folder of a variant (the project's trained Russian speech model), the
// tokenizer of the detected size and the model-support document all come
// from repositories the test serves.

#include "murmex/Murmex.h"
#include "murmex/base/Constants.h"
#include "murmex/base/Extensions.h"
#include "murmex/base/WhisperError.h"
#include "murmex/catalog/ModelUtilities.h"
#include "murmex/support/LogCapture.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/SpeechModel.h"
#include "support/TestHub.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using murmex::Murmex;
using murmex::MurmexConfig;
using zvtest::TestHub;

const char* kModelRepo = "test/murmex-models";

// Serves every file below `folder` under `prefix` in the repository.
void addTree(TestHub::Repository& repository, const fs::path& folder, const std::string& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = prefix + fs::relative(entry.path(), folder).generic_string();
        // Weights go through the storage redirect with their digest, like
        // large files on the hub.
        const bool linked = entry.path().filename() == "weights.bin";
        repository.files.push_back(TestHub::File::onDisk(name, entry.path(), linked));
    }
}

class EngineHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestHub::Repository models;
        models.id = kModelRepo;
        addTree(models, zvtest::speechModelFolder(), "openai_whisper-tiny/");
        models.files.emplace_back("openai_whisper-tiny.en/model.json", "{}");
        models.files.emplace_back("openai_whisper-small_216MB/model.json", "{}");
        models.files.emplace_back("distil_whisper-small_216MB/model.json", "{}");
        hub_.addRepository(models);

        // The speech model has Whisper's multilingual vocabulary and a width
        // of no published size, which reads as "base".
        TestHub::Repository tokenizer;
        tokenizer.id = "openai/whisper-base";
        addTree(tokenizer, zvtest::speechTokenizerFolder(), "");
        hub_.addRepository(tokenizer);

        // The tokenizer client takes the hub's address from the environment.
        const char* old = std::getenv("QN_ENDPOINT");
        savedEndpoint_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("QN_ENDPOINT", hub_.endpoint().c_str(), 1);
    }
    void TearDown() override {
        savedEndpoint_ ? ::setenv("QN_ENDPOINT", savedEndpoint_->c_str(), 1)
                       : ::unsetenv("QN_ENDPOINT");
    }

    MurmexConfig config(const std::string& model) const {
        return MurmexConfig{.model = model,
                            .downloadBase = (cache_ / "hub").string(),
                            .modelRepo = kModelRepo,
                            .modelEndpoint = hub_.endpoint(),
                            .verbose = false};
    }

    platform::system::TemporaryDirectory cache_{"zv-engine-hub-"};
    TestHub hub_;
    std::optional<std::string> savedEndpoint_;
};

TEST_F(EngineHubTest, DownloadsTheVariantAndTheTokenizerThenTranscribes) {
    auto engine = Murmex::create(config("tiny"));
    const fs::path repoFolder = cache_ / "hub" / "models" / "test" / "murmex-models";
    ASSERT_EQ(engine->modelFolder(), repoFolder / "openai_whisper-tiny");
    EXPECT_TRUE(fs::exists(repoFolder / "openai_whisper-tiny/TextDecoder.mlmodelc/weights.bin"));
    EXPECT_FALSE(fs::exists(repoFolder / "openai_whisper-tiny.en")); // only the variant's folder
    EXPECT_EQ(engine->modelState(), tessary::ModelState::loaded);
    ASSERT_TRUE(engine->tokenizer());
    EXPECT_TRUE(fs::exists(cache_ / "hub/models/openai/whisper-base/tokenizer.json"));

    // A second engine finds everything in the cache: listings and HEADs,
    // but no file is transferred again.
    hub_.clearLog();
    auto again = Murmex::create(config("tiny"));
    ASSERT_TRUE(again->tokenizer());
    for (const auto& entry : hub_.log())
        EXPECT_TRUE(entry.method == "HEAD" || entry.path.starts_with("/api/")) << entry.path;

    // The downloaded engine hears what an engine on the local model folder
    // hears, and that is the sentence spoken.
    murmex::DecodingOptions options;
    options.language = "ru";
    const auto recording = zvtest::speechRecordings().at(0);
    const auto downloaded = engine->transcribeAudioPath(recording.path.string(), options);
    ASSERT_EQ(downloaded.size(), 1u);
    auto local =
        Murmex::create(MurmexConfig{.modelFolder = zvtest::speechModelFolder().string(),
                                    .tokenizerFolder = zvtest::speechTokenizerFolder().string(),
                                    .verbose = false,
                                    .download = false});
    const auto expected = local->transcribeAudioPath(recording.path.string(), options);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(downloaded[0].text(), expected[0].text());
    const auto heard = zvtest::speechWords(downloaded[0].text());
    EXPECT_EQ(heard, zvtest::speechWords(recording.text)) << downloaded[0].text();
}

TEST_F(EngineHubTest, VariantSearchRules) {
    const auto base = std::optional<fs::path>(cache_ / "hub");
    // "small" matches two folders whose names end in it; the one with
    // "openai" wins the second search.
    const fs::path small =
        Murmex::download("small_216MB", base, false, kModelRepo, std::nullopt, hub_.endpoint());
    EXPECT_EQ(small.filename(), "openai_whisper-small_216MB");

    try {
        Murmex::download("huge", base, false, kModelRepo, std::nullopt, hub_.endpoint());
        ADD_FAILURE();
    } catch (const murmex::WhisperError& e) {
        EXPECT_EQ(e.message(), "No models found matching \"*openai*huge/*\" in Repo(id: \"" +
                                   std::string(kModelRepo) + "\", type: models)");
    }
    // Through the engine, a failed download is "Model not found".
    try {
        Murmex::create(config("huge"));
        ADD_FAILURE();
    } catch (const murmex::WhisperError& e) {
        EXPECT_TRUE(e.message().starts_with(
            "Model not found. Please check the model or repo name and try again.\nError: "));
    }
}

TEST_F(EngineHubTest, ModelSupportDocumentOrTheBuiltInTable) {
    const auto base = std::optional<fs::path>(cache_ / "hub");
    const auto& fallback = murmex::Constants::fallbackModelSupportConfig();
    // No document in the repository: the built-in table.
    auto config = Murmex::fetchModelSupportConfig(kModelRepo, base, std::nullopt, "config.json",
                                                  hub_.endpoint());
    EXPECT_EQ(config.repoName, fallback.repoName);

    TestHub::Repository withDocument;
    withDocument.id = "test/with-config";
    withDocument.files = {
        {"config.json",
         R"({"name":"with-config","version":"9.9","device_support":[{"identifiers":["x86"],)"
         R"("models":{"default":"openai_whisper-tiny","supported":["openai_whisper-tiny"]}}]})"}};
    hub_.addRepository(withDocument);
    config = Murmex::fetchModelSupportConfig("test/with-config", base, std::nullopt, "config.json",
                                             hub_.endpoint());
    EXPECT_EQ(config.repoName, "with-config");
    EXPECT_EQ(config.repoVersion, "9.9");

    // An unreachable hub is not a failure either.
    config = Murmex::fetchModelSupportConfig("test/with-config", base, std::nullopt, "config.json",
                                             "http://127.0.0.1:1");
    EXPECT_EQ(config.repoName, fallback.repoName);
}

/// A model-support document whose second family is this machine, by its
/// full device name; the first names a device that does not exist.
std::string documentForThisDevice(const std::string& name, const std::string& defaultModel,
                                  const std::vector<std::string>& supported) {
    std::string device;
    for (char c : Murmex::deviceName()) {
        if (c == '"' || c == '\\') device += '\\';
        device += c;
    }
    std::string list;
    for (const auto& model : supported)
        list += (list.empty() ? "\"" : ",\"") + model + "\"";
    return R"({"name":")" + name + R"(","version":"1.0","device_support":[)" +
           R"({"identifiers":["NoSuchDevice1,1"],"models":{"default":"openai_whisper-base",)" +
           R"("supported":["openai_whisper-base"]}},)" + R"({"identifiers":[")" + device +
           R"("],"models":{"default":")" + defaultModel + R"(","supported":[)" + list + "]}}]}";
}

TEST_F(EngineHubTest, CatalogueOfThisDeviceFromTheBuiltInTableOrTheRepository) {
    const std::string device = Murmex::deviceName();
    ASSERT_FALSE(device.empty());
    const auto& builtIn = murmex::Constants::fallbackModelSupportConfig();
    {
        murmex::testing::LogCapture log;
        EXPECT_EQ(Murmex::recommendedModels(), builtIn.modelSupport(device));
        EXPECT_TRUE(log.contains("Running on " + device));
    }
    EXPECT_EQ(murmex::ModelUtilities::modelSupport(device), builtIn.modelSupport(device));

    TestHub::Repository withDocument;
    withDocument.id = "test/device-config";
    withDocument.files = {
        {"config.json",
         documentForThisDevice("device-config", "openai_whisper-tiny",
                               {"openai_whisper-tiny", "openai_whisper-tiny.en",
                                "openai_whisper-large-v3_947MB", "distil_whisper-small_216MB"})}};
    hub_.addRepository(withDocument);
    const auto base = std::optional<fs::path>(cache_ / "hub");
    const auto remote = Murmex::recommendedRemoteModels("test/device-config", base, std::nullopt,
                                                        "config.json", hub_.endpoint());
    EXPECT_EQ(remote.defaultModel, "openai_whisper-tiny");
    EXPECT_EQ(remote.supported.size(), 4u);
    const auto fetched = Murmex::fetchModelSupportConfig("test/device-config", base, std::nullopt,
                                                         "config.json", hub_.endpoint());
    EXPECT_EQ(murmex::ModelUtilities::modelSupport(device, fetched), remote);
    EXPECT_EQ(murmex::ModelUtilities::modelSupport("NoSuchDevice1,1", fetched).defaultModel,
              "openai_whisper-base");
    // The free forms: the same entry, and its default and disabled models alone.
    EXPECT_EQ(murmex::modelSupport(device, fetched), remote);
    EXPECT_EQ(murmex::modelSupport(device), builtIn.modelSupport(device));
    const auto [defaultModel, disabled] = murmex::modelSupportDefaultAndDisabled(device, fetched);
    EXPECT_EQ(defaultModel, remote.defaultModel);
    EXPECT_EQ(disabled, remote.disabled);
    EXPECT_FALSE(disabled.empty());

    // The supported models that match a glob, named and ordered by size.
    using Names = std::vector<std::string>;
    const std::vector<std::pair<Names, Names>> cases = {
        {{"*large*", "*tiny*"},
         {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-large-v3_947MB"}},
        {{"*tiny", "*tiny*"}, {"openai_whisper-tiny", "openai_whisper-tiny.en"}},
        {{"*medium*"}, {}},
        {{}, {}},
    };
    for (const auto& [globs, expected] : cases)
        EXPECT_EQ(Murmex::fetchAvailableModels("test/device-config", globs, base, std::nullopt,
                                               "config.json", hub_.endpoint()),
                  expected);

    // Without a hub the built-in table answers.
    EXPECT_EQ(Murmex::recommendedRemoteModels("test/device-config", base, std::nullopt,
                                              "config.json", "http://127.0.0.1:1"),
              builtIn.modelSupport(device));
}

TEST_F(EngineHubTest, WithoutAModelNameTheRepositorysDefaultForThisDeviceIsDownloaded) {
    TestHub::Repository models;
    models.id = "test/device-models";
    addTree(models, zvtest::speechModelFolder(), "openai_whisper-tiny/");
    models.files.emplace_back("openai_whisper-base/model.json", "{}");
    models.files.emplace_back(
        "config.json",
        documentForThisDevice("device-models", "openai_whisper-tiny", {"openai_whisper-tiny"}));
    hub_.addRepository(models);

    MurmexConfig config{.downloadBase = (cache_ / "hub").string(),
                        .modelRepo = "test/device-models",
                        .modelEndpoint = hub_.endpoint(),
                        .verbose = false,
                        .load = true};
    auto engine = Murmex::create(config);
    EXPECT_EQ(engine->modelFolder(),
              cache_ / "hub" / "models" / "test" / "device-models" / "openai_whisper-tiny");
    EXPECT_EQ(engine->modelState(), tessary::ModelState::loaded);
    EXPECT_FALSE(fs::exists(cache_ / "hub/models/test/device-models/openai_whisper-base"));
}

} // namespace
