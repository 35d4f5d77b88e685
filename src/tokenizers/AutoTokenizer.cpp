/*
 * Builds tokenizers from configuration documents, read either from a local folder or from a hub
 * repository, choosing LlamaPreTrainedTokenizer when the configured class is in the class table
 * and PreTrainedTokenizer otherwise.
 */
#include "tokenizers/AutoTokenizer.h"

#include "hub/LanguageModelConfigurationFromHub.h"
#include "tokenizers/LlamaPreTrainedTokenizer.h"
#include "tokenizers/PreTrainedTokenizer.h"
#include "tokenizers/base/TextEdits.h"
#include "tokenizers/base/TokenizerError.h"

namespace tokenizers {
namespace {

// Throws missingConfig when there is no tokenizer configuration. When consultClasses is false, the
// configured class is ignored and a plain PreTrainedTokenizer is built.
std::shared_ptr<Tokenizer> fromLoader(const hub::LanguageModelConfigurationFromHub& loader,
                                      bool strict, bool consultClasses) {
    const auto tokenizerConfig = loader.tokenizerConfig();
    if (!tokenizerConfig) throw TokenizerError::missingConfig();
    const hub::Config tokenizerData = loader.tokenizerData();
    if (consultClasses) return AutoTokenizer::from(*tokenizerConfig, tokenizerData, strict);
    return std::make_shared<PreTrainedTokenizer>(*tokenizerConfig, tokenizerData, strict);
}

} // namespace

// The function-local static is built once, on first use.
const std::unordered_map<std::string, PreTrainedTokenizerClasses::TokenizerClass>&
PreTrainedTokenizerClasses::tokenizerClasses() {
    static const std::unordered_map<std::string, TokenizerClass> classes = {
        {"LlamaTokenizer", TokenizerClass::llama}};
    return classes;
}

std::shared_ptr<Tokenizer> AutoTokenizer::from(const hub::Config& tokenizerConfig,
                                               const hub::Config& tokenizerData, bool strict) {
    // Only a string tokenizerClass is consulted, and the name goes through withoutFast before the
    // lookup. The table holds only the llama entry, so any hit yields the Llama tokenizer.
    if (auto name = tokenizerConfig["tokenizerClass"].string()) {
        if (PreTrainedTokenizerClasses::tokenizerClasses().count(withoutFast(*name)))
            return std::make_shared<LlamaPreTrainedTokenizer>(tokenizerConfig, tokenizerData,
                                                              strict);
    }
    return std::make_shared<PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
}

std::shared_ptr<Tokenizer> AutoTokenizer::fromModelFolder(const std::filesystem::path& modelFolder,
                                                          bool strict) {
    const hub::LanguageModelConfigurationFromHub loader(modelFolder);
    // Folder loading never consults the class table.
    return fromLoader(loader, strict, false);
}

std::shared_ptr<Tokenizer> AutoTokenizer::fromPretrained(const std::string& repoId,
                                                         const hub::HubApi& hubApi, bool strict) {
    // The revision is always "main".
    const hub::LanguageModelConfigurationFromHub loader(repoId, "main", hubApi);
    return fromLoader(loader, strict, true);
}

} // namespace tokenizers
