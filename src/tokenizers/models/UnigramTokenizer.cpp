/*
 * Loads a Unigram vocabulary of scored pieces and indexes it both by text and in a grapheme trie.
 * tokenize lattices every matching piece and takes the best path. The constructor checks the
 * vocabulary, derives the unknown piece and special tokens, then fills the trie.
 */
#include "tokenizers/models/UnigramTokenizer.h"

#include "tokenizers/base/TokenizerError.h"
#include "tokenizers/models/TokenLattice.h"

#include <algorithm>

namespace tokenizers {

UnigramTokenizer::UnigramTokenizer(const hub::Config& tokenizerConfig,
                                   const hub::Config& tokenizerData, const AddedTokenIds&) {
    const hub::Config& model = tokenizerData["model"];
    const hub::Config& pieces = model["vocab"];
    if (pieces.kind() != hub::Config::Kind::array) throw TokenizerError::missingVocab();
    bool malformed = false;
    pieces.forEachElement([&](const hub::Config& element) {
        const auto* parts = element.array();
        const auto token = parts && !parts->empty() ? parts->front().string() : std::nullopt;
        const auto score = parts && !parts->empty() ? parts->back().floating() : std::nullopt;
        if (!token || !score) {
            malformed = true;
            return;
        }
        vocab_.push_back(SentencePieceToken{*token, *score});
    });
    if (malformed) throw TokenizerError::malformedVocab();

    // minScore_ starts at 999. With scores -3 and -12.3 it ends at -12.3, and the unknown piece
    // then scores -22.3.
    for (const auto& piece : vocab_)
        minScore_ = std::min(minScore_, piece.score);

    // The unknown piece must be one of the vocabulary's.
    const auto unknownId = model["unkId"].integer();
    // The key read is "unkId". A missing or non-integer value, or one outside the vocabulary,
    // counts as malformed.
    if (!unknownId || *unknownId < 0 || *unknownId >= static_cast<std::int64_t>(vocab_.size()))
        throw TokenizerError::malformedVocab();
    unknownPiece_ =
        SentencePieceToken{vocab_[static_cast<std::size_t>(*unknownId)].token, minScore_ - 10};
    specialTokens_.unknown = unknownPiece_.token;
    specialTokens_.unknownId = *unknownId;
    specialTokens_.fuseUnknown = true;

    // A piece listed twice would have two ids for one text.
    tokensToIds_.reserve(vocab_.size());
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
        // findOrInsert returns the id already stored. If "a" appears at 3 and again at 7, it
        // returns 3 at id 7 and the constructor throws.
        const auto stored =
            tokensToIds_.findOrInsert(vocab_[id].token, static_cast<std::int64_t>(id));
        if (stored != static_cast<std::int64_t>(id)) throw TokenizerError::malformedVocab();
    }

    auto idOf = [&](const std::optional<std::string>& token) -> std::optional<TokenId> {
        const std::int64_t* id = token ? tokensToIds_.find(*token) : nullptr;
        return id ? std::optional<TokenId>(*id) : std::nullopt;
    };
    // The beginning of text is always the blank piece.
    specialTokens_.bos = " ";
    // bosId stays empty unless " " is a vocabulary piece, and eosId stays empty unless the
    // configured text is one.
    specialTokens_.bosId = idOf(specialTokens_.bos);
    specialTokens_.eos = tokenizerConfig["eosToken"].string();
    specialTokens_.eosId = idOf(specialTokens_.eos);

    for (std::size_t id = 0; id < vocab_.size(); ++id)
        trie_.insert(vocab_[id].token, static_cast<std::int64_t>(id));
}

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    TokenLattice lattice(text, bosTokenId().value_or(0), eosTokenId().value_or(0));
    const auto& characters = lattice.characterBounds();
    const auto length = static_cast<std::int32_t>(characters.size()) - 1;
    for (std::int32_t start = 0; start < length; ++start) {
        bool singleCharacter = false;
        auto search = trie_.commonPrefixSearch(text, characters, static_cast<std::size_t>(start));
        while (const auto leaf = search.next()) {
            // The tree holds the vocabulary's own spellings, so every piece it
            // finds has its id.
            lattice.insert(start, static_cast<std::int32_t>(leaf->characters),
                           vocab_[static_cast<std::size_t>(leaf->value)].score, leaf->value);
            singleCharacter = singleCharacter || leaf->characters == 1;
        }
        // A character with no one-character piece gets a one-character node at the unknown score.
        // This way every position has a node starting there and viterbi finds a full path. An
        // empty text gives no tokens.
        if (!singleCharacter)
            lattice.insert(start, 1, unknownPiece_.score, unknownTokenId().value_or(0));
    }
    // tokens() returns substrings of the text, so an unknown character comes back as itself, not
    // as the unknown piece's text.
    return lattice.tokens();
}

std::optional<TokenId> UnigramTokenizer::convertTokenToId(std::string_view token) const {
    if (const std::int64_t* id = tokensToIds_.find(token)) return *id;
    // Text outside the vocabulary, such as an unknown character from tokenize, maps to the unknown
    // piece's id.
    return unknownTokenId();
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(TokenId id) const {
    if (id < 0 || id >= static_cast<TokenId>(vocab_.size())) return std::nullopt;
    return vocab_[static_cast<std::size_t>(id)].token;
}

} // namespace tokenizers
