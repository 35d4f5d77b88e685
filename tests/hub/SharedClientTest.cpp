// The process-wide objects of the hub client: the shared network monitor that
// makes the offline decision for every client without a flag of its own, and
// the shared client behind the static conveniences. Both live as long as the
// process, so each test here puts back what it replaced.

#include "ScriptedPathMonitor.h"
#include "hub/Hub.h"
#include "hub/HubApi.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHub.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using hub::EnvironmentError;
using hub::HubApi;
using platform::net::NetworkPath;
using zvtest::readFile;
using zvtest::ScopedEnvironment;
using zvtest::ScriptedPathMonitor;
using zvtest::TestHub;

TestHub::Repository smallRepository() {
    TestHub::Repository repository;
    repository.id = "owner/model";
    repository.files = {{"config.json", R"({"a":1})"},
                        {"tokenizer.json", R"({"t":2})"},
                        {"weights.bin", std::string(64, 'w'), true}};
    return repository;
}

TEST(SharedNetworkMonitor, ItsPathsDecideForClientsWithoutAFlag) {
    ScopedEnvironment env;
    env.set("CI_DISABLE_NETWORK_MONITOR", nullptr);
    auto scripted = std::make_unique<ScriptedPathMonitor>();
    ScriptedPathMonitor* paths = scripted.get();
    hub::NetworkMonitor::replaceSharedPathMonitor(std::move(scripted));
    hub::NetworkStateActor& state = hub::NetworkMonitor::shared().state();
    // A replaced monitor starts from a usable path, as a new one would.
    EXPECT_TRUE(state.isConnected());
    EXPECT_FALSE(state.shouldUseOfflineMode());

    TestHub server;
    server.addRepository(smallRepository());
    platform::system::TemporaryDirectory base;
    auto client = [&](std::optional<bool> offline) {
        return HubApi(base.path(), std::string(), server.endpoint(), false, offline);
    };
    const int startsBefore = paths->starts();
    const HubApi undecided = client(std::nullopt);
    // Every client watches through the shared monitor and restarts it.
    EXPECT_EQ(undecided.networkMonitor, &hub::NetworkMonitor::shared());
    EXPECT_EQ(paths->starts(), startsBefore + 1);

    // No usable path: a client without a flag works from the cache, which
    // is empty, and asks the hub nothing.
    paths->send({NetworkPath::Status::unsatisfied, false, true});
    EXPECT_FALSE(state.isConnected());
    EXPECT_TRUE(state.isConstrained());
    EXPECT_TRUE(state.shouldUseOfflineMode());
    try {
        undecided.snapshot(hub::Repo{"owner/model"}, "main", {});
        ADD_FAILURE();
    } catch (const EnvironmentError& e) {
        EXPECT_EQ(e.kind(), EnvironmentError::Kind::offlineModeError);
    }
    EXPECT_TRUE(server.log().empty());
    // A client told to work online does so whatever the monitor says.
    const fs::path folder = client(false).snapshot(hub::Repo{"owner/model"}, "main", {"*.json"});
    EXPECT_EQ(readFile(folder / "config.json"), R"({"a":1})");
    EXPECT_FALSE(server.log().empty());

    // The path comes back (expensive and constrained, still usable): the
    // client without a flag goes online, and one told to work offline still
    // asks nothing.
    paths->send({NetworkPath::Status::satisfied, true, true});
    EXPECT_TRUE(state.isConnected());
    EXPECT_TRUE(state.isExpensive());
    EXPECT_TRUE(state.isConstrained());
    EXPECT_FALSE(state.shouldUseOfflineMode());
    server.clearLog();
    undecided.snapshot(hub::Repo{"owner/model"}, "main", {});
    EXPECT_EQ(readFile(folder / "weights.bin"), std::string(64, 'w'));
    EXPECT_FALSE(server.log().empty());
    server.clearLog();
    EXPECT_EQ(client(true).snapshot(hub::Repo{"owner/model"}, "main", {}), folder);
    EXPECT_TRUE(server.log().empty());

    // A path that needs a connection first counts as none.
    paths->send({NetworkPath::Status::requiresConnection});
    EXPECT_TRUE(state.shouldUseOfflineMode());
    EXPECT_EQ(undecided.snapshot(hub::Repo{"owner/model"}, "main", {}), folder);
    EXPECT_TRUE(server.log().empty());

    hub::NetworkMonitor::replaceSharedPathMonitor(platform::net::NetworkPathMonitor::create());
}

// The shared client is made once, from the environment at its first use: this
// is the only test that uses it, and it points it at the loopback hub first.
TEST(SharedClient, StaticFormsUseTheSharedClientAtMain) {
    platform::system::TemporaryDirectory home("zv-shared-home-");
    TestHub server;
    server.addRepository(smallRepository());
    server.requireToken("shared-token");
    ScopedEnvironment env;
    env.set("HOME", home.path().c_str());
    env.set("QN_ENDPOINT", server.endpoint().c_str());
    env.set("QN_TOKEN", "shared-token");
    env.set("CI_DISABLE_NETWORK_MONITOR", "1");

    const HubApi& shared = HubApi::shared();
    EXPECT_EQ(&shared, &HubApi::shared());
    EXPECT_EQ(shared.endpoint, server.endpoint());
    EXPECT_EQ(shared.qnToken, "shared-token");
    EXPECT_EQ(shared.downloadBase, home / "Documents" / "quillon");
    EXPECT_EQ(shared.useOfflineMode, std::nullopt);

    const hub::Repo repo{"owner/model"};
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(hub::Hub::getFilenames("owner/model", {}),
              (std::vector<std::string>{"config.json", "tokenizer.json", "weights.bin"}));
    EXPECT_EQ(sorted(hub::Hub::getFilenames(repo, {"*.json"})),
              (std::vector<std::string>{"config.json", "tokenizer.json"}));
    EXPECT_EQ(shared.getFilenames(repo, "*.bin"), std::vector<std::string>{"weights.bin"});
    EXPECT_EQ(shared.getFilenames("owner/model", "config.*"),
              std::vector<std::string>{"config.json"});
    for (const auto& entry : server.log())
        EXPECT_EQ(entry.path, "/api/models/owner/model/revision/main");

    const auto weights = server.file("owner/model", "weights.bin");
    const auto single =
        hub::Hub::getFileMetadata(server.endpoint() + "/owner/model/resolve/main/weights.bin");
    EXPECT_EQ(single.location, server.endpoint() + "/storage/" + weights.sha256);
    EXPECT_EQ(single.size, 64);
    const auto listed = hub::Hub::getFileMetadata(repo, {"*.bin"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].etag, weights.sha256);
    // The repository-id and one-glob forms give the same list.
    auto etags = [](const std::vector<hub::FileMetadata>& list) {
        std::vector<std::string> out;
        for (const auto& m : list)
            out.push_back(m.etag.value_or("?"));
        return out;
    };
    const std::vector<std::string> weightsOnly{weights.sha256};
    EXPECT_EQ(etags(hub::Hub::getFileMetadata("owner/model", {"*.bin"})), weightsOnly);
    EXPECT_EQ(etags(hub::Hub::getFileMetadata(repo, "weights.*")), weightsOnly);
    EXPECT_EQ(etags(hub::Hub::getFileMetadata("owner/model", std::string("*.bin"))), weightsOnly);
    EXPECT_EQ(etags(shared.getFileMetadata(repo, "main", "*.bin")), weightsOnly);
    EXPECT_EQ(etags(shared.getFileMetadata("owner/model", "main", "w*")), weightsOnly);
    EXPECT_EQ(shared.getFileMetadata(repo, "main", "*.gguf").size(), 0u);

    const fs::path repoFolder = home / "Documents" / "quillon" / "models" / "owner" / "model";
    std::vector<double> fractions;
    EXPECT_EQ(hub::Hub::snapshot(repo, {"*.json"},
                                 [&](const platform::system::Progress& progress) {
                                     fractions.push_back(progress.fractionCompleted());
                                 }),
              repoFolder);
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_EQ(readFile(repoFolder / "tokenizer.json"), R"({"t":2})");
    EXPECT_FALSE(fs::exists(repoFolder / "weights.bin"));
    EXPECT_EQ(hub::Hub::snapshot("owner/model", {"*.bin"}), repoFolder);
    EXPECT_EQ(readFile(repoFolder / "weights.bin"), weights.content);

    EXPECT_EQ(hub::Hub::whoami("shared-token")["name"].string(), "tester");
    for (const auto& entry : server.log())
        EXPECT_EQ(entry.authorization, "Bearer shared-token") << entry.path;
}

} // namespace
