#pragma once
// The special tokens of a tokenization model: the beginning-of-text,
// end-of-text and unknown tokens, each with its id when the vocabulary has
// its text, and whether a run of unknown tokens fuses into one.

#include "tokenizers/base/Tokenizer.h"

#include <optional>
#include <string>

namespace tokenizers {

struct SpecialTokens {
    std::optional<std::string> bos;
    std::optional<TokenId> bosId;
    std::optional<std::string> eos;
    std::optional<TokenId> eosId;
    std::optional<std::string> unknown;
    std::optional<TokenId> unknownId;
    bool fuseUnknown = false;
};

} // namespace tokenizers
