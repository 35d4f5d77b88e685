/*
 * Loads a model's configuration documents on a background thread that the constructor starts,
 * either from a local folder or from a hub snapshot fetched first. The thread's result, or its
 * exception, sits in a shared future, and every accessor blocks on it. tokenizer.json is required.
 * config.json, tokenizer_config.json and a chat template are optional, and the chat template is
 * merged into the tokenizer config. tokenizerConfig() also fills gaps from a per-model-type
 * fallback file in a resource bundle directory, which a caller can override under a mutex.
 */
#include "hub/LanguageModelConfigurationFromHub.h"

#include "hub/HubClientError.h"
#include "hub/YYJSONParser.h"
#include "platform/net/Url.h"
#include "platform/system/LogSink.h"
#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"

#include <mutex>
#include <vector>

namespace hub {
namespace text = platform::text;
namespace fs = std::filesystem;
namespace {

// Function-local statics are created on first use, which avoids any order-of-initialisation
// dependency; this mutex guards the override below.
std::mutex& bundleMutex() {
    static std::mutex m;
    return m;
}

std::optional<fs::path>& bundleOverride() {
    static std::optional<fs::path> path;
    return path;
}

using Bytes = YYJSONParser::Buffer;

// A tokenizer document is megabytes long: it is read in a block of its own
// when large.
Bytes readDocument(const fs::path& path, std::size_t padding = 0) {
    // The failed read is kept as the cause, because unreadableFile captures the exception being
    // handled.
    try {
        return platform::system::readFile<Bytes>(path, padding);
    } catch (const platform::system::SystemError&) {
        throw HubClientError::unreadableFile(path);
    }
}

std::string_view textOf(const Bytes& bytes) {
    return std::string_view(bytes.data(), bytes.size());
}

/// The file's absolute path as a "file://" URL, each segment percent-encoded.
std::string fileURLString(const fs::path& path) {
    return "file://" + platform::net::Url::encodePathSegment(fs::absolute(path).string(), true);
}

Config parseDocument(const fs::path& path) {
    // Parsed where it was read, without a copy of its texts.
    try {
        // The padded buffer lets the parser work on the bytes in place.
        return YYJSONParser::parseInPlace(readDocument(path, YYJSONParser::inPlacePadding));
    } catch (const YYJSONParser::ParseError&) {
        // Told below from the text as the file holds it (parsing in place
        // changed the bytes).
    }
    // A second, unpadded read is parsed only when the in-place parse failed, so that the error is
    // found in the unmodified text.
    const Bytes bytes = readDocument(path);
    try {
        return YYJSONParser::parseToConfig(textOf(bytes));
    } catch (const YYJSONParser::ParseError& e) {
        throw HubClientError::jsonSerialization(
            path, "JSON parsing failed for " + fileURLString(path) + ": " + e.errorDescription() +
                      ". If this is a private model, verify that QN_TOKEN is set.");
    }
}

// The Jinja file wins. If it exists but cannot be read or is not valid UTF-8, the result is empty
// and the JSON file is not tried.
std::optional<std::string> chatTemplateOf(const fs::path& folder) {
    const fs::path jinjaFile = folder / "chat_template.jinja";
    const fs::path jsonFile = folder / "chat_template.json";
    std::error_code ec;
    if (fs::exists(jinjaFile, ec)) {
        try {
            std::string text(textOf(readDocument(jinjaFile)));
            if (!text::isValidUtf8(text)) return std::nullopt;
            return text;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (fs::exists(jsonFile, ec)) {
        try {
            // A missing key or a non-string value gives no template; the lookup also accepts the
            // snake_case form of the key.
            return parseDocument(jsonFile)["chatTemplate"].string();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// First letter of each blank-separated word upper case, the rest lower case.
std::string capitalized(std::string_view text) {
    // Only blanks and line breaks separate words: "llama model" becomes "Llama Model" and
    // "gpt_neox" becomes "Gpt_neox".
    std::string out;
    bool wordStart = true;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = text::decodeNext(text, i);
        const std::string_view piece = text.substr(start, i - start);
        const bool separator = cp == ' ' || cp == '\t' || text::isNewline(cp);
        if (separator) {
            out.append(piece);
            wordStart = true;
        } else {
            out += wordStart ? text::toUpper(piece) : text::toLower(piece);
            wordStart = false;
        }
    }
    return out;
}

// Only underscores, hyphens and alphanumerics pass, so the type cannot add a slash or a dot to the
// fallback file name built from it.
bool isValidModelType(std::string_view type) {
    if (type.empty()) return false;
    for (std::size_t i = 0; i < type.size();) {
        const char32_t cp = text::decodeNext(type, i);
        if (cp != '_' && cp != '-' && !text::isAlphanumeric(cp)) return false;
    }
    return true;
}

} // namespace

// The files the hub snapshot is asked to fetch.
const std::vector<std::string>& LanguageModelConfigurationFromHub::fileNames() {
    static const std::vector<std::string> names = {"config.json", "tokenizer_config.json",
                                                   "chat_template.jinja", "chat_template.json",
                                                   "tokenizer.json"};
    return names;
}

// An exception from the loader is stored in the shared future and rethrown by each accessor that
// calls get().
LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(fs::path modelFolder)
    : configPromise_(std::async(std::launch::async, [folder = std::move(modelFolder)] {
                         return loadConfig(folder);
                     }).share()) {}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(std::string modelName,
                                                                     std::string revision,
                                                                     HubApi hubApi)
    : configPromise_(std::async(std::launch::async, [name = std::move(modelName),
                                                     revision = std::move(revision),
                                                     hubApi = std::move(hubApi)] {
                         return loadConfig(name, revision, hubApi);
                     }).share()) {}

LanguageModelConfigurationFromHub::Configurations
LanguageModelConfigurationFromHub::loadConfig(const std::string& modelName,
                                              const std::string& revision, const HubApi& hubApi) {
    try {
        const fs::path folder =
            hubApi.snapshot(Repo{modelName, RepoType::models}, revision, fileNames());
        return loadConfig(folder);
    } catch (const platform::system::SystemError& error) {
        // Only errors from the HTTP client become networkError; any other SystemError propagates
        // unchanged.
        if (error.domain() != platform::net::HttpClient::errorDomain) throw;
        throw HubClientError::networkError(error.localizedDescription(), std::current_exception());
    }
}

LanguageModelConfigurationFromHub::Configurations
LanguageModelConfigurationFromHub::loadConfig(const fs::path& folder) {
    try {
        Configurations result;
        std::error_code ec;
        // A missing config.json just leaves modelConfig empty, whereas a missing tokenizer.json
        // fails the whole load.
        if (fs::exists(folder / "config.json", ec))
            result.modelConfig = parseDocument(folder / "config.json");
        if (!fs::exists(folder / "tokenizer.json", ec))
            throw HubClientError::configurationMissing("tokenizer.json");
        result.tokenizerData = parseDocument(folder / "tokenizer.json");
        if (fs::exists(folder / "tokenizer_config.json", ec))
            result.tokenizerConfig = parseDocument(folder / "tokenizer_config.json");
        // The template overrides any chat_template already in the tokenizer config. It also
        // creates that config when absent, or replaces one that is not a dictionary.
        if (auto chatTemplate = chatTemplateOf(folder)) {
            Config::Dictionary members;
            if (result.tokenizerConfig && result.tokenizerConfig->dictionary())
                members = *result.tokenizerConfig->dictionary();
            members.insert_or_assign(BinaryDistinctString("chat_template"),
                                     Config(std::move(*chatTemplate)));
            result.tokenizerConfig = Config(std::move(members));
        }
        return result;
    } catch (const HubClientError&) {
        throw;
    } catch (const std::exception& e) {
        throw HubClientError::fileSystemError(e.what(), std::current_exception());
    }
}

std::optional<Config> LanguageModelConfigurationFromHub::modelConfig() const {
    return configPromise_.get().modelConfig;
}

Config LanguageModelConfigurationFromHub::tokenizerData() const {
    return configPromise_.get().tokenizerData;
}

std::optional<std::string> LanguageModelConfigurationFromHub::modelType() const {
    const auto& modelConfig = configPromise_.get().modelConfig;
    if (!modelConfig) return std::nullopt;
    return (*modelConfig)["modelType"].string();
}

// Without a loaded config, the fallback for the model type is used, or nothing when there is no
// type.
std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfig() const {
    const auto& loaded = configPromise_.get().tokenizerConfig;
    if (!loaded) {
        const auto type = modelType();
        if (!type) return std::nullopt;
        return fallbackTokenizerConfig(*type);
    }
    // A config that already names its tokenizer class is returned untouched.
    if ((*loaded)["tokenizerClass"].string()) return loaded;
    const auto type = modelType();
    if (!type) return loaded;

    Config::Dictionary merged;
    if (const auto* own = loaded->dictionary()) merged = *own;
    // Fallback entries overwrite the loaded ones with the same key.
    if (const auto fallback = fallbackTokenizerConfig(*type)) {
        const auto* entries = fallback->dictionary();
        if (!entries) return Config(Config::Dictionary{});
        for (const auto& [key, value] : *entries)
            merged.insert_or_assign(key, value); // the fallback wins
        return Config(std::move(merged));
    }
    // Without a fallback file the class is derived from the type: "llama" gives "LlamaTokenizer".
    merged.insert_or_assign(BinaryDistinctString("tokenizer_class"),
                            Config(capitalized(*type) + "Tokenizer"));
    return Config(std::move(merged));
}

// The override is read under the lock; the path search below needs no lock.
fs::path LanguageModelConfigurationFromHub::resourceBundleDirectory() {
    {
        std::lock_guard lock(bundleMutex());
        if (bundleOverride()) return *bundleOverride();
    }
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    // An empty path means no bundle, so no fallback config is used.
    if (ec) return {};
    return executable.parent_path() / "drovik_Hub.bundle";
}

void LanguageModelConfigurationFromHub::setResourceBundleDirectory(fs::path directory) {
    std::lock_guard lock(bundleMutex());
    bundleOverride() = std::move(directory);
}

std::optional<Config>
LanguageModelConfigurationFromHub::fallbackTokenizerConfig(const std::string& modelType) {
    // The type is checked before it is used in a file name.
    if (!isValidModelType(modelType)) return std::nullopt;
    const fs::path bundle = resourceBundleDirectory();
    if (bundle.empty()) return std::nullopt;
    const fs::path file = bundle / (modelType + "_tokenizer_config.json");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        Config config = YYJSONParser::parseToConfig(textOf(readDocument(file)));
        // A fallback file whose top level is not an object is treated like a parse failure: logged
        // and ignored.
        if (!config.dictionary())
            throw HubClientError::parseError("Failed to parse fallback tokenizer config");
        return config;
    } catch (const std::exception& e) {
        platform::system::LogSink::writeLine(
            std::string("Error loading fallback tokenizer config: ") + e.what());
        return std::nullopt;
    }
}

} // namespace hub
