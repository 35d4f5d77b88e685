/*
 * Chooses a Whisper model variant from the output and encoder sizes, finds or downloads the
 * variant's tokenizer, answers which model folders a device supports, and filters and orders
 * folder names from a repository listing. loadTokenizer tries local folders before the hub, and
 * each step falls through to the next on absence or error. The model-support functions all end in
 * ModelSupportConfig::modelSupport, using the built-in fallback table when no config is given.
 */
#include "murmex/catalog/ModelUtilities.h"

#include "hub/HubApi.h"
#include "hub/LanguageModelConfigurationFromHub.h"
#include "murmex/base/Constants.h"
#include "murmex/text/WhisperTokenizerWrapper.h"
#include "tessary_core/Logging.h"
#include "tokenizers/AutoTokenizer.h"
#include "tokenizers/PreTrainedTokenizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

namespace fs = std::filesystem;

namespace murmex {

namespace {

using tessary::Logging;

// Order matters: rank picks the first keyword contained in a name. So "tiny" is found before
// "tiny.en", and "large" before "large-v2" and "large-v3", and those names share a rank.
const std::array<std::string, 11>& sizeKeywords() {
    static const std::array<std::string, 11> keywords = {
        "tiny",   "tiny.en",   "base",  "base.en",  "small",   "small.en",
        "medium", "medium.en", "large", "large-v2", "large-v3"};
    return keywords;
}

} // namespace

// The vocabulary size picks the family, and the encoder width picks the size. For example, (51865,
// 1280) gives largev2, while 51866 gives largev3 whatever the width. Unknown widths fall back to
// base or baseEn; an unknown vocabulary is logged and also gives base.
ModelVariant ModelUtilities::detectVariant(int logitsDim, int encoderDim) {
    switch (logitsDim) {
    case Constants::englishOnlyLogitsSize:
        switch (encoderDim) {
        case 384:
            return ModelVariant::tinyEn;
        case 512:
            return ModelVariant::baseEn;
        case 768:
            return ModelVariant::smallEn;
        case 1024:
            return ModelVariant::mediumEn;
        default:
            return ModelVariant::baseEn;
        }
    case 51865:
        switch (encoderDim) {
        case 384:
            return ModelVariant::tiny;
        case 512:
            return ModelVariant::base;
        case 768:
            return ModelVariant::small;
        case 1024:
            return ModelVariant::medium;
        case 1280:
            return ModelVariant::largev2;
        default:
            return ModelVariant::base;
        }
    case 51866:
        return ModelVariant::largev3;
    default:
        Logging::errorf("Unrecognized vocabulary size: {}, defaulting to base variant", logitsDim);
        return ModelVariant::base;
    }
}

std::string ModelUtilities::tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + description(variant);
}

fs::path ModelUtilities::localRepoLocation(const std::optional<fs::path>& downloadBase,
                                           const std::string& repoId) {
    return hub::HubApi(downloadBase).localRepoLocation(hub::Repo{repoId, hub::RepoType::models});
}

std::shared_ptr<WhisperTokenizer>
ModelUtilities::loadTokenizer(ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
                              const std::vector<fs::path>& additionalSearchPaths,
                              bool useBackgroundSession, std::optional<bool> useOfflineMode) {
    const std::string repoId = tokenizerNameForVariant(variant);
    const hub::HubApi hubApi(tokenizerFolder, std::nullopt, std::nullopt, useBackgroundSession,
                             useOfflineMode);
    const fs::path hubFolder = hubApi.localRepoLocation(hub::Repo{repoId, hub::RepoType::models});

    // The search order is the hub's local folder, then the caller's folder, then the extra paths;
    // the first one holding a regular tokenizer.json wins.
    std::vector<fs::path> candidates{hubFolder};
    if (tokenizerFolder) candidates.push_back(*tokenizerFolder);
    candidates.insert(candidates.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());

    std::optional<fs::path> localFolder;
    for (const auto& candidate : candidates) {
        const fs::path file = candidate / "tokenizer.json";
        std::error_code ec;
        // The error_code overload turns filesystem errors into "not found" instead of throwing.
        const bool found = fs::is_regular_file(file, ec);
        Logging::debugf("Checking for local tokenizer at {} - {}", file.native(),
                        found ? "found" : "not found");
        if (found) {
            Logging::debugf("Found local tokenizer at {}", candidate.native());
            localFolder = candidate;
            break;
        }
    }
    if (!localFolder) Logging::debug("No tokenizer found in any local search paths");

    // Any failure while loading the local copy, whether a missing configuration or an exception,
    // drops through to the download below rather than failing the call.
    if (localFolder) {
        try {
            hub::LanguageModelConfigurationFromHub configuration(*localFolder);
            auto tokenizerConfig = configuration.tokenizerConfig();
            if (!tokenizerConfig) {
                Logging::debug("Tokenizer configuration not found in local config");
            } else {
                auto tokenizerData = configuration.tokenizerData();
                auto tokenizer = std::make_shared<tokenizers::PreTrainedTokenizer>(
                    *tokenizerConfig, tokenizerData, true);
                Logging::debugf("Loading tokenizer from {}", localFolder->native());
                return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer),
                                                                 localFolder->string());
            }
        } catch (const std::exception& e) {
            Logging::debugf("Error loading local tokenizer: {}", e.what());
        }
    }

    Logging::debugf("Downloading tokenizer from Hub at file://{}", hubFolder.native());
    // The downloaded tokenizer is wrapped with hubFolder, the same location the first local
    // candidate checked.
    auto tokenizer = tokenizers::AutoTokenizer::fromPretrained(repoId, hubApi, true);
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), hubFolder.string());
}

// With no config, the built-in fallback table answers.
ModelSupport ModelUtilities::modelSupport(std::string_view deviceIdentifier,
                                          const std::optional<ModelSupportConfig>& config) {
    return config ? config->modelSupport(deviceIdentifier)
                  : Constants::fallbackModelSupportConfig().modelSupport(deviceIdentifier);
}

ModelSupport modelSupport(std::string_view deviceIdentifier,
                          const std::optional<ModelSupportConfig>& config) {
    return ModelUtilities::modelSupport(deviceIdentifier, config);
}

std::pair<std::string, std::vector<std::string>>
modelSupportDefaultAndDisabled(std::string_view deviceIdentifier,
                               const std::optional<ModelSupportConfig>& config) {
    // support is a local copy, so its default and its disabled list can be moved out.
    ModelSupport support = ModelUtilities::modelSupport(deviceIdentifier, config);
    return {std::move(support.defaultModel), std::move(support.disabled)};
}

std::vector<std::string>
ModelUtilities::formatModelFiles(const std::vector<std::string>& modelFiles) {
    const auto& keywords = sizeKeywords();
    std::vector<std::string> filters;
    for (const auto& keyword : keywords) {
        // Small sizes get a trailing slash, so "tiny/" matches only a first segment that ends in
        // that keyword: "openai_whisper-tiny/" but not "openai_whisper-tiny_x/". Large keywords
        // match anywhere in the segment.
        filters.push_back(keyword.find("large") != std::string::npos ? keyword : keyword + "/");
    }
    std::set<std::string> heads;
    for (const auto& file : modelFiles) {
        // The first path segment plus "/" is the folder; a file with no "/" counts as a folder
        // named by the whole string. The set removes duplicates across files of the same folder,
        // and the slash is stripped on insert.
        std::string head = file.substr(0, file.find('/')) + "/";
        bool keep = std::any_of(filters.begin(), filters.end(), [&](const std::string& f) {
            return head.find(f) != std::string::npos;
        });
        if (keep) heads.insert(head.substr(0, head.size() - 1));
    }
    auto rank = [&](const std::string& name) -> size_t {
        for (size_t i = 0; i < keywords.size(); ++i) {
            if (name.find(keywords[i]) != std::string::npos) return i;
        }
        return keywords.size();
    };
    auto firstKeyword = [&](const std::string& name) -> std::string {
        size_t r = rank(name);
        return r < keywords.size() ? keywords[r] : std::string();
    };
    // For example, "openai_whisper-tiny.en" and "openai_whisper-tiny" share rank 0 and sort by
    // text, so tiny comes before tiny.en. "distil-whisper_distil-large-v3" has rank 8 and goes
    // after both.
    std::vector<std::string> names(heads.begin(), heads.end());
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        // Names that share their first size keyword (or have none) sort by
        // text; otherwise by the keyword's rank.
        if (firstKeyword(a) == firstKeyword(b)) return a < b;
        return rank(a) < rank(b);
    });
    return names;
}

} // namespace murmex
