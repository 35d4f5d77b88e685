/*
 * Exercises hub::HubApi against TestHub and LocalHttpServer. The tests cover token lookup from
 * environment variables and home-folder files, and the mapping of HTTP statuses to HubClientError
 * kinds. They also cover header values refused before sending, glob-filtered file listing, refusal
 * of names that would leave the cache, and file metadata from HEAD requests. That metadata
 * includes linked sizes, storage redirects, Link header routes and relative redirects. Several
 * checks count the server's logged requests to prove what was or was not sent.
 */
#include "hub/HubApi.h"

#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/LocalHttpServer.h"
#include "support/PeakMemory.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHub.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using hub::HubApi;
using hub::HubClientError;
using zvtest::ScopedEnvironment;
using zvtest::TestHub;

// Five files, including two under a nested folder, so globs can be tested against names that
// contain "/".
TestHub::Repository sampleRepository() {
    TestHub::Repository repository;
    repository.id = "owner/model";
    repository.files = {{"config.json", R"({"a":1})"},
                        {"a.json", "{}"},
                        {"b.bin", "bytes"},
                        {"AudioEncoder.mlmodelc/weights/weight.bin", "w"},
                        {"AudioEncoder.mlmodelc/model.json", "{}"}};
    return repository;
}

// Defaults to an empty token, which sends no authorization header. Passing nullopt instead lets
// HubApi look the token up itself.
HubApi clientFor(const TestHub& server, const fs::path& base,
                 std::optional<std::string> token = std::string()) {
    return HubApi(base, std::move(token), server.endpoint(), false, false);
}

/// The variables the token lookup reads before the home folder's files.
constexpr const char* kTokenVariables[] = {"QN_TOKEN", "QUILLON_HUB_TOKEN", "QN_TOKEN_PATH",
                                           "QN_HOME"};

/// Leaves the token lookup nothing of the caller's: no token variable, and
/// `home` (empty) for the home folder's token files.
void clearTokenSources(ScopedEnvironment& env, const fs::path& home) {
    // Uses nullptr to unset each variable for the scope of `env`.
    env.set("HOME", home.c_str());
    for (const char* name : kTokenVariables)
        env.set(name, nullptr);
}

TEST(HubApiToken, LookupOrderAndFiles) {
    platform::system::TemporaryDirectory home("zv-hub-home-");
    ScopedEnvironment env;
    clearTokenSources(env, home.path());
    // With no variable set and an empty home folder, no token is found.
    EXPECT_EQ(HubApi::qnTokenFromEnv(), std::nullopt);

    fs::create_directories(home / ".quillon");
    std::ofstream(home / ".quillon" / "token") << "from-dot-folder\r\n";
    // A token file in the home folder's ".quillon" folder is read with its trailing CR LF removed.
    EXPECT_EQ(HubApi::qnTokenFromEnv(), "from-dot-folder"); // line break stripped

    fs::create_directories(home / "qnhome");
    std::ofstream(home / "qnhome" / "token") << "from-qn-home\n";
    // "~" in QN_HOME expands to HOME, and that folder's token is preferred over the dot-folder
    // file. A QN_TOKEN_PATH naming a missing file is passed over.
    env.set("QN_HOME", "~/qnhome");
    env.set("QN_TOKEN_PATH", (home / "missing").c_str());
    EXPECT_EQ(HubApi::qnTokenFromEnv(), "from-qn-home");

    // An empty QN_TOKEN is skipped in favour of QUILLON_HUB_TOKEN, and a non-empty QN_TOKEN comes
    // first.
    env.set("QN_TOKEN", "");
    env.set("QUILLON_HUB_TOKEN", "second");
    EXPECT_EQ(HubApi::qnTokenFromEnv(), "second");
    env.set("QN_TOKEN", "first");
    EXPECT_EQ(HubApi::qnTokenFromEnv(), "first");

    // A passed token is kept as given, even empty; the endpoint variable is
    // used as it stands, even empty.
    env.set("QN_ENDPOINT", "");
    HubApi client(home.path(), std::string());
    EXPECT_EQ(client.qnToken, "");
    EXPECT_EQ(client.endpoint, "");
}

TEST(HubApiToken, WithoutAHomeFolderNothingSharedStandsInForIt) {
    // A user the password database lacks, without HOME: the token files and
    // the download folder of the shared temporary folder, which anybody
    // could have planted, are not taken for the user's.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can become a user the database lacks";
    platform::system::TemporaryDirectory shared("zv-hub-shared-");
    fs::create_directories(shared / ".cache/quillon");
    std::ofstream(shared / ".cache/quillon/token") << "planted";
    ::chmod(shared.path().c_str(), 0755);
    const auto run = zvtest::runMeasured([&] {
        constexpr uid_t kUnknown = 3999999;
        // The group goes first, because once the user ID drops the process may no longer change
        // its group. The saved IDs stay 0.
        if (::setresgid(kUnknown, kUnknown, 0) != 0 || ::setresuid(kUnknown, kUnknown, 0) != 0)
            return std::string("cannot change the user");
        ::unsetenv("HOME");
        ::setenv("TMPDIR", shared.path().c_str(), 1);
        for (const char* name : kTokenVariables)
            ::unsetenv(name);
        std::string out = HubApi::qnTokenFromEnv().value_or("no token");
        try {
            // With neither HOME nor a database entry, a client without a folder refuses with
            // fileSystemError. It does not fall back to the temporary folder.
            out += ", a client downloading to " + HubApi(std::nullopt, "t").downloadBase.string();
        } catch (const HubClientError& error) {
            out += error.kind() == HubClientError::Kind::fileSystemError ? ", no client" : ", ?";
        }
        return out + ", one with a folder given: " +
               HubApi(shared / "mine", "t").downloadBase.filename().string();
    });
    ASSERT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, "no token, no client, one with a folder given: mine");
}

TEST(HubApiRequests, StatusesMapToClientErrors) {
    TestHub server;
    server.addRepository(sampleRepository());
    platform::system::TemporaryDirectory base;
    const HubApi client = clientFor(server, base.path());

    struct Case {
        int status;
        HubClientError::Kind kind;
        std::string message;
    };
    for (const Case& c :
         {Case{401, HubClientError::Kind::authorizationRequired,
               "Authentication required. Please provide a valid Quillon token."},
          Case{403, HubClientError::Kind::authorizationRequired,
               "Authentication required. Please provide a valid Quillon token."},
          Case{404, HubClientError::Kind::fileNotFound, "File not found: config.json"},
          Case{500, HubClientError::Kind::httpStatusCode, "HTTP error with status code: 500"}}) {
        // The rule has an empty method, so it applies to the GET. The same status is then set for
        // HEAD so getFileMetadata can be checked.
        server.addFault({TestHub::FaultKind::status, "", "config.json", c.status});
        try {
            client.httpGet(server.endpoint() + "/owner/model/resolve/main/config.json");
            ADD_FAILURE() << c.status;
        } catch (const HubClientError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
        server.addFault({TestHub::FaultKind::status, "HEAD", "config.json", c.status});
        try {
            client.getFileMetadata(server.endpoint() + "/owner/model/resolve/main/config.json");
            ADD_FAILURE() << c.status;
        } catch (const HubClientError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
    // A GET follows the redirect of a linked file and reports the final status.
    TestHub::Repository linked;
    linked.id = "owner/linked";
    // The third field marks the file as linked, which the hub serves by redirect.
    linked.files = {{"big.bin", "0123456789", true}};
    server.addRepository(linked);
    auto [body, response] =
        client.httpGet(server.endpoint() + "/owner/linked/resolve/main/big.bin");
    EXPECT_EQ(body, "0123456789");
    EXPECT_EQ(response.statusCode, 200);

    // A transport failure of a GET is a download error.
    const HubApi unreachable(base.path(), std::string(), std::string("http://127.0.0.1:1"), false,
                             false);
    try {
        unreachable.getFilenames("owner/model", std::vector<std::string>{});
        ADD_FAILURE();
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.kind(), HubClientError::Kind::downloadError);
    }
}

TEST(HubApiRequests, TokenIsSentOnlyWhenNonEmptyAndNeverWithControlCharacters) {
    TestHub server;
    server.addRepository(sampleRepository());
    platform::system::TemporaryDirectory base;

    // Each listing is one logged request. The empty token adds no header and "secret" adds "Bearer
    // secret".
    clientFor(server, base.path(), std::string()).getFilenames("owner/model", "*.json");
    clientFor(server, base.path(), std::string("secret")).getFilenames("owner/model", "*.json");
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].authorization, "");
    EXPECT_EQ(log[1].authorization, "Bearer secret");

    // A token that would end the header line early is refused before sending.
    const HubApi injected = clientFor(server, base.path(), std::string("x\r\nX-Evil: 1"));
    // CR LF in the token is rejected before any bytes are sent. The listing path throws
    // HubClientError and the HEAD path throws SystemError. The log count staying at 2 proves
    // neither request was sent.
    EXPECT_THROW(injected.getFilenames("owner/model", "*.json"), HubClientError);
    EXPECT_THROW(injected.getFileMetadata(server.endpoint() + "/owner/model/resolve/main/a.json"),
                 platform::system::SystemError);
    EXPECT_EQ(server.log().size(), 2u);

    EXPECT_EQ(clientFor(server, base.path(), std::string("t")).whoami()["name"].string(), "tester");
    // Without a token given, none the caller's environment may hold.
    platform::system::TemporaryDirectory home("zv-hub-home-");
    ScopedEnvironment env;
    clearTokenSources(env, home.path());
    // With nullopt and every token source cleared, whoami runs without credentials and the server
    // refuses it.
    EXPECT_THROW(clientFor(server, base.path(), std::nullopt).whoami(), HubClientError);
}

TEST(HubApiListing, GlobsSelectEachNameOnce) {
    TestHub server;
    server.addRepository(sampleRepository());
    platform::system::TemporaryDirectory base;
    const HubApi client = clientFor(server, base.path());
    const hub::Repo repo{"owner/model", hub::RepoType::models};

    // No globs lists every file in the order the hub gives them.
    EXPECT_EQ(client.getFilenames(repo, "main", {}),
              (std::vector<std::string>{"config.json", "a.json", "b.bin",
                                        "AudioEncoder.mlmodelc/weights/weight.bin",
                                        "AudioEncoder.mlmodelc/model.json"}));
    // "*" matches across "/", so "*.json" also selects the nested model.json. config.json matches
    // both globs but appears once.
    auto json = client.getFilenames(repo, "main", {"*.json", "config.json"});
    std::sort(json.begin(), json.end());
    EXPECT_EQ(json, (std::vector<std::string>{"AudioEncoder.mlmodelc/model.json", "a.json",
                                              "config.json"}));
    EXPECT_EQ(client.getFilenames(repo, "main", {"*/weights/*"}),
              (std::vector<std::string>{"AudioEncoder.mlmodelc/weights/weight.bin"}));
    EXPECT_TRUE(client.getFilenames(repo, "main", {"*.gguf"}).empty());

    // A revision is one escaped path segment.
    EXPECT_THROW(client.getFilenames(repo, "refs/pr/1", {}), HubClientError);
    EXPECT_EQ(server.log().back().path, "/api/models/owner/model/revision/refs%2Fpr%2F1");
}

TEST(HubApiListing, AnAnswerThatNeverEndsFailsAtItsSizeOrAtTheDeadline) {
    // A listing that starts as one and goes on for ever: fast, so only the
    // size cap ends it, or a byte at a time, so only the deadline does.
    zvtest::LocalHttpServer server;
    platform::system::TemporaryDirectory base;
    HubApi client(base.path(), std::string(), server.url(""), false, false);
    const std::string path = "/api/models/owner/model/revision/main";
    struct Case {
        const char* name;
        zvtest::LocalHttpServer::Route route;
        std::chrono::milliseconds deadline;
        std::string says;
    };
    const Case cases[] = {
        {"fast",
         {200, R"({"siblings":[)" + std::string(1 << 16, ' '), {}, {}, true},
         client.answerDeadline,
         "is longer than 33554432 bytes"},
        {"a byte at a time",
         {200, " ", {}, std::chrono::milliseconds(5), true},
         std::chrono::milliseconds(500),
         "Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setRoute(path, c.route);
        // answerDeadline is a public member of the client and is read on each request.
        client.answerDeadline = c.deadline;
        try {
            client.getFilenames("owner/model", std::vector<std::string>{});
            ADD_FAILURE() << "no error";
        } catch (const HubClientError& e) {
            EXPECT_EQ(e.kind(), HubClientError::Kind::downloadError);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(HubApiListing, RefusesNamesThatWouldLeaveTheCache) {
    TestHub server;
    platform::system::TemporaryDirectory base;
    const HubApi client = clientFor(server, base.path());
    // Each name would leave the repository's folder or name something other than a plain relative
    // file: parent references, an absolute path, an empty segment, a dot segment, a backslash, a
    // trailing slash, or an embedded NUL byte.
    const std::vector<std::string> badNames = {"../escape", "/etc/passwd", "a/../../b",
                                               "a//b",      "./a",         "a\\b",
                                               "dir/.",     "dir/",        std::string("a\0b", 3)};
    for (const std::string& bad : badNames) {
        TestHub::Repository repository;
        // Gives each bad name its own repository, so one listing holds one bad name.
        repository.id = "owner/bad" + std::to_string(std::hash<std::string>{}(bad) % 100000);
        repository.files = {{bad, "x"}};
        server.addRepository(repository);
        try {
            client.getFilenames(repository.id, std::vector<std::string>{});
            ADD_FAILURE() << bad;
        } catch (const HubClientError& e) {
            // A listing that carries such a name fails as a whole with parseError.
            EXPECT_EQ(e.kind(), HubClientError::Kind::parseError) << bad;
        }
    }
    // localRepoLocation applies the same checks to repository IDs, and also refuses an empty one.
    for (const std::string badId : {"../x", "/abs", "a/../b", ""})
        EXPECT_THROW(client.localRepoLocation({badId, hub::RepoType::models}), HubClientError);
    try {
        HubApi::checkRelativeName(std::string("a\0b", 3), "name");
        ADD_FAILURE();
    } catch (const HubClientError& e) {
        // The error message shows the NUL byte escaped as \x00, so the text stays printable.
        EXPECT_STREQ(e.what(), "Parse error: Refusing name \"a\\x00b\": it holds a NUL byte");
    }
    EXPECT_NO_THROW(HubApi::checkRelativeName("AudioEncoder.mlmodelc/weights/weight.bin", "name"));
}

TEST(HubApiMetadata, LinkedAndPlainFilesAndRedirects) {
    TestHub server;
    TestHub::Repository repository;
    repository.id = "owner/model";
    repository.files = {{"big.bin", std::string(1000, 'x'), true}, {"config.json", "{}"}};
    server.addRepository(repository);
    platform::system::TemporaryDirectory base;
    const HubApi client = clientFor(server, base.path(), std::string("tok"));
    const auto big = server.file("owner/model", "big.bin");
    const auto config = server.file("owner/model", "config.json");

    // 302 to storage: the linked headers of the hub's own answer, no HEAD on storage.
    auto linked = client.getFileMetadata(client.resolveURL({"owner/model"}, "main", "big.bin"));
    EXPECT_EQ(linked.location, server.endpoint() + "/storage/" + big.sha256);
    EXPECT_EQ(linked.etag, big.sha256);
    EXPECT_EQ(linked.size, 1000);
    EXPECT_EQ(linked.commitHash, repository.commit);
    EXPECT_EQ(server.log().size(), 1u);

    // A plain file's metadata comes from its own HEAD: its etag, a size of 2 for "{}", and the
    // address asked as location.
    auto plain = client.getFileMetadata(client.resolveURL({"owner/model"}, "main", "config.json"));
    EXPECT_EQ(plain.etag, config.etag);
    EXPECT_EQ(plain.size, 2);
    EXPECT_EQ(plain.location, client.resolveURL({"owner/model"}, "main", "config.json"));

    // A relative redirect is followed on the same host with the first
    // request's headers and a Location header naming the new address.
    server.setRelativeRedirects(true);
    server.clearLog();
    auto redirected =
        client.getFileMetadata(client.resolveURL({"owner/model"}, "main", "config.json"));
    EXPECT_EQ(redirected.etag, config.etag);
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 307);
    EXPECT_EQ(log[1].path, "/owner/model/resolve/" + repository.commit + "/config.json");
    EXPECT_EQ(log[1].authorization, "Bearer tok");

    // A relative redirect loop ends after a bounded number of hops.
    server.clearLog();
    // The loop never ends on the server side. The client stops and throws SystemError after at
    // most 11 logged requests.
    server.addFault({TestHub::FaultKind::redirectLoop, "HEAD", "loop", 0, 0, {}, -1});
    EXPECT_THROW(client.getFileMetadata(server.endpoint() + "/owner/model/resolve/main/loop"),
                 platform::system::SystemError);
    EXPECT_LE(server.log().size(), 11u);

    // Datasets and spaces carry their type segment; models none.
    EXPECT_EQ(client.resolveURL({"o/d", hub::RepoType::datasets}, "main", "w/f.bin"),
              server.endpoint() + "/datasets/o/d/resolve/main/w/f.bin");
    EXPECT_EQ(client.resolveURL({"o/m"}, "refs/pr/1", "f"),
              server.endpoint() + "/o/m/resolve/refs%2Fpr%2F1/f");
}

TEST(HubApiMetadata, LinkHeaderTargets) {
    platform::net::HttpResponse response;
    struct Case {
        std::string link;
        std::optional<std::string> target;
    };
    // The target is the URL of the first well-formed entry whose rel matches, quoted or not. A
    // malformed entry is skipped, and no match gives nullopt.
    for (const Case& c :
         {Case{R"(<https://a/x>; rel="other", <https://b/y>; rel="vorn-auth")", "https://b/y"},
          Case{"<https://c/z>; rel=vorn-auth", "https://c/z"},
          Case{R"(>bad<; rel="vorn-auth", <https://d/w>; rel="vorn-auth")", "https://d/w"},
          Case{R"(<https://e/v>; rel="next")", std::nullopt}}) {
        response.headers["link"] = c.link;
        EXPECT_EQ(hub::getLinkURL(response, "vorn-auth"), c.target) << c.link;
    }
}

TEST(HubApiMetadata, EndpointThatIsNotAUrlFailsTheOperation) {
    platform::system::TemporaryDirectory base;
    const HubApi client(base.path(), std::string(), std::string("not a url"), false, false);
    EXPECT_THROW(client.getFilenames("o/m", std::vector<std::string>{}), HubClientError);
}

// One line per metadata value, for comparing lists of them.
std::string describe(const hub::FileMetadata& m) {
    std::string text = m.location + " | " + m.etag.value_or("-") + " | " +
                       (m.size ? std::to_string(*m.size) : "-") + " | " +
                       m.commitHash.value_or("-");
    if (m.vornFileData)
        text += " | " + m.vornFileData->fileHash + " @ " + m.vornFileData->refreshRoute;
    return text;
}

// Sorting lets results be compared without depending on the order in which the HEADs finished.
std::vector<std::string> describe(const std::vector<hub::FileMetadata>& list, bool sorted) {
    std::vector<std::string> lines;
    for (const auto& m : list)
        lines.push_back(describe(m));
    if (sorted) std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(HubApiMetadata, ListFormsReadTheStorageHeadersOfEveryMatchingFile) {
    TestHub server;
    // A refresh route on the default endpoint, which the client rewrites to its own endpoint.
    const std::string hubRoute =
        std::string(HubApi::defaultEndpoint) +
        "/api/models/owner/model/vorn-token/main?back=" + std::string(HubApi::defaultEndpoint) +
        "/owner/model";
    TestHub::Repository repository;
    repository.id = "owner/model";
    repository.files = {{"model.bin", std::string(300, 'm'), true},
                        {"weights/w.bin", std::string(70, 'w'), true},
                        {"config.json", "{}"},
                        {"tokenizer.json", R"({"t":1})"},
                        {"README.md", "# model"}};
    // model.bin: a refresh route on the default hub, in a Link header.
    repository.files[0].vornHash = "vh-model";
    repository.files[0].refreshRoute = hubRoute;
    // weights/w.bin: an absolute redirect other than 302, a weak etag, and
    // a route elsewhere in a header of its own.
    repository.files[1].redirectStatus = 307;
    repository.files[1].weakEtag = true;
    repository.files[1].vornHash = "vh-w";
    // This route is on the test server, not the default endpoint, so it is kept as it stands.
    repository.files[1].refreshRoute = server.endpoint() + "/refresh/w";
    repository.files[1].refreshRouteInLink = false;
    // A hash without a route, and a route without a hash, give no file data.
    repository.files[2].weakEtag = true;
    repository.files[3].vornHash = "vh-alone";
    repository.files[4].refreshRoute = hubRoute;
    server.addRepository(repository);
    TestHub::Repository dataset;
    dataset.id = "owner/data";
    dataset.type = "datasets";
    dataset.files = {{"train/part.bin", std::string(5, 'd'), true}};
    server.addRepository(dataset);

    platform::system::TemporaryDirectory base;
    // The endpoint ends in "/": the rewritten route takes it without that "/".
    const HubApi client(base.path(), std::string(), server.endpoint() + "/", false, false);
    const hub::Repo repo{"owner/model"};
    auto served = [&](const std::string& name) { return server.file("owner/model", name); };
    const std::string commit = repository.commit;
    const std::string rewritten =
        server.endpoint() + "/api/models/owner/model/vorn-token/main?back=" + server.endpoint() +
        "/owner/model";
    const std::string model = server.endpoint() + "/storage/" + served("model.bin").sha256 + " | " +
                              served("model.bin").sha256 + " | 300 | " + commit + " | vh-model @ " +
                              rewritten;
    // Only a 302 names the location in its Location header; a 307 is not
    // followed either, and its location is the address asked.
    const std::string weights = client.resolveURL(repo, "main", "weights/w.bin") + " | " +
                                served("weights/w.bin").sha256 + " | 70 | " + commit +
                                " | vh-w @ " + server.endpoint() + "/refresh/w";
    auto plain = [&](const std::string& name) {
        const auto file = served(name);
        return client.resolveURL(repo, "main", name) + " | " + file.etag + " | " +
               std::to_string(file.size) + " | " + commit;
    };

    auto sortedLines = [](std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // "*.bin" matches both the top-level and the nested binary.
    EXPECT_EQ(describe(client.getFileMetadata(repo, "main", {"*.bin"}), true),
              sortedLines({model, weights}));
    EXPECT_EQ(describe(client.getFileMetadata("owner/model", "main", {"*.json", "model.*"}), true),
              sortedLines({model, plain("config.json"), plain("tokenizer.json")}));
    // No globs: every file, in the hub's order, one HEAD each after the listing.
    server.clearLog();
    EXPECT_EQ(describe(client.getFileMetadata(repo, "main", {}), false),
              (std::vector<std::string>{model, weights, plain("config.json"),
                                        plain("tokenizer.json"), plain("README.md")}));
    // One listing plus five HEADs gives six requests, and the listing comes first.
    EXPECT_EQ(server.log().size(), 6u);
    EXPECT_EQ(server.log()[0].path, "/api/models/owner/model/revision/main");

    // The revision names the listing and every resolve address.
    const auto atCommit = client.getFileMetadata(repo, commit, {"config.json"});
    ASSERT_EQ(atCommit.size(), 1u);
    EXPECT_EQ(atCommit[0].location, client.resolveURL(repo, commit, "config.json"));

    // Nothing matches: an empty list, and no HEAD at all.
    server.clearLog();
    EXPECT_TRUE(client.getFileMetadata("owner/model", "main", {"*.gguf"}).empty());
    // Only the listing request is logged when no name matches.
    EXPECT_EQ(server.log().size(), 1u);

    // Other repository types resolve under their type's path.
    const auto data = client.getFileMetadata(hub::Repo{"owner/data", hub::RepoType::datasets},
                                             "main", {"train/*"});
    ASSERT_EQ(data.size(), 1u);
    // The dataset's linked file also reports its storage location and linked size, and has no file
    // data.
    EXPECT_EQ(data[0].location,
              server.endpoint() + "/storage/" + server.file("owner/data", "train/part.bin").sha256);
    EXPECT_EQ(data[0].size, 5);
    EXPECT_FALSE(data[0].vornFileData);

    // One failing file fails the whole list with its error.
    server.addFault({TestHub::FaultKind::status, "HEAD", "tokenizer.json", 404});
    // Any HEAD that fails makes the whole call throw that file's error, with no partial list.
    try {
        client.getFileMetadata(repo, "main", {});
        ADD_FAILURE();
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.kind(), HubClientError::Kind::fileNotFound);
        EXPECT_STREQ(e.what(), "File not found: tokenizer.json");
    }
}

TEST(HubApiMetadata, LinkedSizeIsASignedDecimalOrAbsent) {
    TestHub server;
    struct Case {
        std::string text;
        std::optional<int64_t> size;
    };
    // Accepted: an optional sign followed by decimal digits that fit in int64_t. One past
    // INT64_MAX, stray characters, a double sign, a lone "-" and hex all give no size.
    const Case cases[] = {{"42", 42},
                          {"+42", 42},
                          {"-7", -7},
                          {"9223372036854775807", INT64_MAX},
                          {"9223372036854775808", std::nullopt},
                          {"4x2", std::nullopt},
                          {"+-4", std::nullopt},
                          {"-", std::nullopt},
                          {"0x10", std::nullopt}};
    TestHub::Repository repository;
    repository.id = "owner/sizes";
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each case gets its own linked file, whose X-Linked-Size header carries the case's text.
        repository.files.emplace_back("f" + std::to_string(i), "content", true);
        repository.files.back().linkedSizeText = cases[i].text;
    }
    server.addRepository(repository);
    platform::system::TemporaryDirectory base;
    const HubApi client = clientFor(server, base.path());
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A present but unreadable X-Linked-Size does not fall back to
        // Content-Length.
        const auto metadata = client.getFileMetadata(
            client.resolveURL({"owner/sizes"}, "main", "f" + std::to_string(i)));
        EXPECT_EQ(metadata.size, cases[i].size) << cases[i].text;
    }
}

} // namespace
