/*
 * Maps tokenizer class names to functions that build the matching model from the tokenizer
 * configuration, tokenizer data and added tokens. Several names share one builder. T5Tokenizer
 * builds the Unigram model under its own type.
 */
#include "tokenizers/models/TokenizerModel.h"

#include "tokenizers/models/BPETokenizer.h"
#include "tokenizers/models/BertTokenizer.h"
#include "tokenizers/models/UnigramTokenizer.h"

namespace tokenizers {
namespace {

template <typename Model>
std::shared_ptr<const TokenizingModel> make(const hub::Config& config, const hub::Config& data,
                                            const AddedTokenIds& added) {
    // The builder passes all three arguments straight to the model's constructor, so whatever that
    // constructor throws reaches the caller.
    return std::make_shared<const Model>(config, data, added);
}

} // namespace

const std::unordered_map<std::string, PreTrainedTokenizerModel>& TokenizerModel::knownTokenizers() {
    // The function-local static is built once, on the first call, and C++ makes that
    // initialization thread-safe.
    static const std::unordered_map<std::string, PreTrainedTokenizerModel> registry = [] {
        // Keys are matched exactly, so both DistilBert spellings and both XLM-Roberta spellings
        // are listed.
        return std::unordered_map<std::string, PreTrainedTokenizerModel>{
            {"BertTokenizer", make<BertTokenizer>},
            {"CodeGenTokenizer", make<BPETokenizer>},
            {"CodeLlamaTokenizer", make<BPETokenizer>},
            {"CohereTokenizer", make<BPETokenizer>},
            {"DistilbertTokenizer", make<BertTokenizer>},
            {"DistilBertTokenizer", make<BertTokenizer>},
            {"FalconTokenizer", make<BPETokenizer>},
            {"GemmaTokenizer", make<BPETokenizer>},
            {"GPT2Tokenizer", make<BPETokenizer>},
            {"LlamaTokenizer", make<BPETokenizer>},
            {"RobertaTokenizer", make<BPETokenizer>},
            {"T5Tokenizer", make<T5Tokenizer>},
            {"TokenizersBackend", make<BPETokenizer>},
            {"PreTrainedTokenizer", make<BPETokenizer>},
            {"Qwen2Tokenizer", make<BPETokenizer>},
            {"WhisperTokenizer", make<BPETokenizer>},
            {"XLMRobertaTokenizer", make<UnigramTokenizer>},
            {"Xlm-RobertaTokenizer", make<UnigramTokenizer>},
        };
    }();
    return registry;
}

} // namespace tokenizers
