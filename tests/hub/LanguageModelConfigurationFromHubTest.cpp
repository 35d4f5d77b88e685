/*
 * Checks how LanguageModelConfigurationFromHub assembles a model configuration, a tokenizer
 * configuration and tokenizer data. The sources are first a local folder of JSON and template
 * files, then a repository mirrored from a local test hub server. The getters return optional
 * documents or throw the error met while loading, and a failure is thrown again on every call. The
 * tokenizer configuration is completed from chat-template files, from a class derived from the
 * model type, and from a fallback document in a resource bundle folder set through a static
 * setter. Failures surface as HubClientError or EnvironmentError with kinds and messages pinned
 * down here.
 */
#include "hub/LanguageModelConfigurationFromHub.h"

#include "hub/HubClientError.h"
#include "platform/system/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using hub::HubClientError;
using hub::LanguageModelConfigurationFromHub;

namespace {

class LoaderTest : public ::testing::Test {
protected:
    // The bundle folder is static state shared by all instances, so each test clears it afterwards
    // to keep one test's fallback documents out of the next.
    void TearDown() override { LanguageModelConfigurationFromHub::setResourceBundleDirectory({}); }
    void write(const std::string& name, const std::string& text) {
        // Binary mode writes the text byte for byte, and the temporary stream closes the file at
        // the end of the statement.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    platform::system::TemporaryDirectory dir_{"zv-hub-loader-"};
};

TEST_F(LoaderTest, FolderWithOnlyTokenizerData) {
    write("tokenizer.json", R"({"model":{}})");
    const LanguageModelConfigurationFromHub loader(dir_.path());
    // Only tokenizer.json is required; absent optional documents give empty results rather than
    // errors.
    EXPECT_FALSE(loader.modelConfig());
    EXPECT_FALSE(loader.tokenizerConfig());
    EXPECT_TRUE(loader.tokenizerData().dictionary());
}

TEST_F(LoaderTest, MissingTokenizerDataFailsEveryGetter) {
    write("tokenizer_config.json", R"({"tokenizer_class":"X"})");
    const LanguageModelConfigurationFromHub loader(dir_.path());
    // Asking twice shows that the failure is thrown again on each call, not only the first.
    for (int k = 0; k < 2; ++k) {
        try {
            loader.tokenizerData();
            FAIL();
        } catch (const HubClientError& e) {
            EXPECT_EQ(e.kind(), HubClientError::Kind::configurationMissing);
            EXPECT_STREQ(e.what(), "Required configuration file missing: tokenizer.json");
        }
    }
    // The tokenizer configuration getter fails too, even though tokenizer_config.json is present.
    EXPECT_THROW(loader.tokenizerConfig(), HubClientError);
}

TEST_F(LoaderTest, MalformedOptionalDocumentFailsTheLoad) {
    // The file is named by its URL: what a path segment cannot carry is
    // percent-encoded, byte by byte, and the slashes stay.
    fs::create_directories(dir_ / "model a%b ё");
    write("model a%b ё/tokenizer.json", "{}");
    write("model a%b ё/config.json", "{oops");
    // config.json is optional, but a malformed one makes modelConfig throw its parse error.
    const LanguageModelConfigurationFromHub loader(dir_ / "model a%b ё");
    try {
        loader.modelConfig();
        FAIL();
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.kind(), HubClientError::Kind::jsonSerialization);
        const std::string message = e.what();
        // rfind at position 0 checks that the message starts with this prefix. The URL encodes the
        // space as %20, the percent sign as %25 and the two UTF-8 bytes of ё as %D1%91, while the
        // slashes stay literal.
        EXPECT_EQ(message.rfind("JSON parsing failed for file://" + dir_.path().string() +
                                    "/model%20a%25b%20%D1%91/config.json: yyjson read failed "
                                    "(code ",
                                0),
                  0u)
            << message;
        // The hint about the token variable follows the parser's code, wherever it lands in the
        // message.
        EXPECT_NE(message.find(". If this is a private model, verify that QN_TOKEN is set."),
                  std::string::npos);
    }
}

TEST_F(LoaderTest, ChatTemplateFilesCompleteTheConfiguration) {
    write("tokenizer.json", "{}");
    write("tokenizer_config.json", R"({"tokenizer_class":"X","chat_template":"old"})");
    write("chat_template.jinja", "{{ new }}");
    write("chat_template.json", R"({"chat_template":"from json"})");
    // chat_template.jinja wins over both other sources, and its whole text becomes the template.
    EXPECT_EQ((*LanguageModelConfigurationFromHub(dir_.path()).tokenizerConfig())["chat_template"]
                  .string(),
              "{{ new }}");

    // Without the .jinja file, the string from chat_template.json replaces the configuration's own
    // value.
    fs::remove(dir_ / "chat_template.jinja");
    EXPECT_EQ((*LanguageModelConfigurationFromHub(dir_.path()).tokenizerConfig())["chat_template"]
                  .string(),
              "from json");

    // A list of named templates in chat_template.json is not taken here, so the value from
    // tokenizer_config.json stays.
    write("chat_template.json", R"({"chat_template":[{"name":"default","template":"x"}]})");
    EXPECT_EQ((*LanguageModelConfigurationFromHub(dir_.path()).tokenizerConfig())["chat_template"]
                  .string(),
              "old");
}

TEST_F(LoaderTest, TemplateWithoutConfigurationGetsClassFromModelType) {
    write("tokenizer.json", "{}");
    write("chat_template.jinja", "T");
    write("config.json", R"({"model_type":"bert"})");
    // With no tokenizer_config.json, a configuration is still produced. Its tokenizer_class comes
    // from config.json's model_type (bert giving BertTokenizer), and it carries the template text.
    const auto config = LanguageModelConfigurationFromHub(dir_.path()).tokenizerConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["tokenizer_class"].string(), "BertTokenizer");
    EXPECT_EQ((*config)["chat_template"].string(), "T");
}

TEST_F(LoaderTest, FallbackDocumentWinsOnSharedKeys) {
    // The fallback is looked up in the bundle folder as the model type followed by
    // _tokenizer_config.json.
    const fs::path bundle = dir_ / "drovik_Hub.bundle";
    fs::create_directories(bundle);
    std::ofstream(bundle / "gpt2_tokenizer_config.json")
        << R"({"tokenizer_class":"GPT2Tokenizer","eos_token":"fb"})";
    LanguageModelConfigurationFromHub::setResourceBundleDirectory(bundle);
    write("tokenizer.json", "{}");
    write("tokenizer_config.json", R"({"eos_token":"own","unk_token":"u"})");
    write("config.json", R"({"model_type":"gpt2"})");
    const auto config = LanguageModelConfigurationFromHub(dir_.path()).tokenizerConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["tokenizer_class"].string(), "GPT2Tokenizer");
    // On a key present in both documents the fallback's value wins, so eos_token becomes fb. Keys
    // only the folder has, such as unk_token, survive, and tokenizer_class comes from the
    // fallback.
    EXPECT_EQ((*config)["eos_token"].string(), "fb");
    EXPECT_EQ((*config)["unk_token"].string(), "u");
    // A name holding .., a dot, or nothing at all yields no fallback document.
    EXPECT_FALSE(LanguageModelConfigurationFromHub::fallbackTokenizerConfig("../gpt2"));
    EXPECT_FALSE(LanguageModelConfigurationFromHub::fallbackTokenizerConfig("gpt.2"));
    EXPECT_FALSE(LanguageModelConfigurationFromHub::fallbackTokenizerConfig(""));
}

TEST_F(LoaderTest, BrokenFallbackDocumentIsReportedOnStandardErrorAndSkipped) {
    const fs::path bundle = dir_ / "drovik_Hub.bundle";
    fs::create_directories(bundle);
    // A JSON array instead of an object counts as a broken fallback document.
    std::ofstream(bundle / "gpt2_tokenizer_config.json") << "[1, 2]";
    LanguageModelConfigurationFromHub::setResourceBundleDirectory(bundle);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The failure is not thrown: one line goes to standard error, nothing goes to standard output,
    // and the result is empty.
    EXPECT_FALSE(LanguageModelConfigurationFromHub::fallbackTokenizerConfig("gpt2"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error loading fallback tokenizer config: Parse error: Failed to parse fallback "
              "tokenizer config\n");
}

TEST_F(LoaderTest, ConfigurationNamingItsClassIsUnchanged) {
    write("tokenizer.json", "{}");
    write("tokenizer_config.json", R"({"tokenizer_class":"WhisperTokenizer"})");
    write("config.json", R"({"model_type":"whisper"})");
    const LanguageModelConfigurationFromHub loader(dir_.path());
    // A configuration that already names its tokenizer class keeps it, and modelType is read from
    // config.json.
    EXPECT_EQ((*loader.tokenizerConfig())["tokenizer_class"].string(), "WhisperTokenizer");
    EXPECT_EQ(loader.modelType(), "whisper");
}

TEST(LoaderRepository, FailsWithAClearHubError) {
    // Built from a repository id and a revision with no client passed. The tokenizer data then
    // fails as downloadError, and the message names the repository.
    const LanguageModelConfigurationFromHub loader(std::string("openai/whisper-base"),
                                                   std::string("main"));
    try {
        loader.tokenizerData();
        FAIL();
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.kind(), HubClientError::Kind::downloadError);
        EXPECT_NE(std::string(e.what()).find("openai/whisper-base"), std::string::npos);
    }
}

} // namespace

// The repository form mirrors the documents with a snapshot first.
#include "hub/HubApi.h"
#include "platform/net/HttpClient.h"
#include "platform/system/SystemError.h"
#include "support/TestHub.h"

namespace {

TEST(LoaderFromRepository, MirrorsTheDocumentsThenReadsThem) {
    // The test hub serves the files of each added repository from a local endpoint.
    zvtest::TestHub server;
    zvtest::TestHub::Repository repository;
    repository.id = "owner/chat";
    repository.files = {{"config.json", R"({"model_type":"llama"})"},
                        {"tokenizer.json", R"({"model":{"type":"BPE"}})"},
                        {"tokenizer_config.json", R"({"tokenizer_class":"LlamaTokenizer"})"},
                        {"chat_template.jinja", "{{ messages }}"},
                        {"model.safetensors", std::string(4096, 'w')}};
    server.addRepository(repository);
    platform::system::TemporaryDirectory base;
    // With a last argument of false the client fetches from the server; the copy built below with
    // true is the offline client.
    const hub::HubApi client(base.path(), std::string(), server.endpoint(), false, false);

    const LanguageModelConfigurationFromHub loader("owner/chat", "main", client);
    EXPECT_EQ(loader.modelType(), "llama");
    // The repository's chat_template.jinja completes tokenizer_config.json, as in the local-folder
    // tests.
    EXPECT_EQ((*loader.tokenizerConfig())["chat_template"].string(), "{{ messages }}");
    EXPECT_TRUE(loader.tokenizerData()["model"].dictionary());
    // Only the documents are fetched, never the weights.
    EXPECT_FALSE(fs::exists(base / "models/owner/chat/model.safetensors"));
    // Mirrored documents land under models/owner/chat in the cache root, the same layout
    // localRepoLocation gives.
    EXPECT_TRUE(fs::exists(base / "models/owner/chat/tokenizer.json"));

    // Offline the cached copy serves; a repository never fetched fails.
    const hub::HubApi offline(base.path(), std::string(), server.endpoint(), false, true);
    EXPECT_EQ(LanguageModelConfigurationFromHub("owner/chat", "main", offline).modelType(),
              "llama");
    // Offline, a repository with nothing cached fails as EnvironmentError rather than
    // HubClientError.
    EXPECT_THROW(LanguageModelConfigurationFromHub("owner/other", "main", offline).tokenizerData(),
                 hub::EnvironmentError);
    // A missing repository is the hub's 404.
    try {
        LanguageModelConfigurationFromHub("owner/missing", "main", client).tokenizerData();
        ADD_FAILURE();
    } catch (const HubClientError& e) {
        // The server's answer for an unknown repository maps to the fileNotFound kind.
        EXPECT_EQ(e.kind(), HubClientError::Kind::fileNotFound);
    }
}

// A transfer that breaks off is the hub client's network error, carrying the
// platform's error.
TEST(LoaderFromRepository, ATransportFailureIsTheHubClientsNetworkError) {
    zvtest::TestHub server;
    zvtest::TestHub::Repository repository;
    repository.id = "owner/chat";
    repository.files = {{"tokenizer.json", R"({"model":{"type":"BPE"}})"}};
    server.addRepository(repository);
    zvtest::TestHub::Fault drop;
    // The dropAfter fault makes the server break off the transfer, so the download cannot
    // complete.
    drop.kind = zvtest::TestHub::FaultKind::dropAfter;
    drop.times = -1;
    server.addFault(drop);
    platform::system::TemporaryDirectory base;
    const hub::HubApi client(base.path(), std::string(), server.endpoint(), false, false);
    try {
        LanguageModelConfigurationFromHub("owner/chat", "main", client).tokenizerData();
        ADD_FAILURE() << "no error";
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.kind(), HubClientError::Kind::networkError);
        // The platform error is kept as the cause, and its domain is the HTTP client's. The hub
        // error's message is "Network error: " followed by that cause's localized description.
        ASSERT_TRUE(e.cause());
        try {
            std::rethrow_exception(e.cause());
        } catch (const platform::system::SystemError& cause) {
            EXPECT_EQ(cause.domain(), platform::net::HttpClient::errorDomain);
            EXPECT_EQ(std::string(e.what()), "Network error: " + cause.localizedDescription());
        }
    }
}

} // namespace
