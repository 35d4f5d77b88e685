/*
 * Runs the WordPiece pipeline: tokenize optionally spaces out ideographs with spacedIdeographs,
 * BasicTokenizer cuts the text into words, and WordpieceTokenizer splits each word by greedy
 * lookups in the model's CanonicalVocabulary. The vocabulary keeps every text under its NFC key,
 * so assigning and finding both normalize first, and the id-to-text map is built from those
 * normalized keys only after every entry is in. The document constructor gathers entries into one
 * list that the main constructor assigns in order, so later entries replace equivalent earlier
 * ones.
 */
#include "tokenizers/models/BertTokenizer.h"

#include "platform/text/CaseMapping.h"
#include "platform/text/Graphemes.h"
#include "platform/text/Normalization.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"
#include "tokenizers/base/TextEdits.h"
#include "tokenizers/base/TokenizerError.h"

#include <algorithm>

namespace tokenizers {
namespace text = platform::text;
namespace {

// The key of a text in a canonical vocabulary: its NFC form (text below
// U+0300 is its own).
template <typename Fn> auto withCanonicalKey(std::string_view text, Fn&& fn) {
    // Text below U+0300 is taken as its own NFC form, so the common case skips normalization. The
    // NFC string is a local, so fn must not keep the view after it returns.
    if (text::isBelowCombiningMarks(text)) return fn(text);
    const std::string nfc = text::normalize(text, text::NormalizationForm::nfc);
    return fn(std::string_view(nfc));
}

// Every printable ASCII character that is not a letter or digit counts as punctuation here,
// whatever its Unicode category, so symbols such as "$" or "^" are cut out as words too.
bool isAsciiPunctuation(char32_t cp) {
    return (cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
           (cp >= 123 && cp <= 126);
}

bool isPunctuationCharacter(std::string_view character) {
    const char32_t cp = text::firstCodePoint(character);
    return isAsciiPunctuation(cp) || text::isPunctuation(cp);
}

// Accents removed without regard to locale: the text decomposed, its
// non-spacing marks dropped, the rest composed again ("é" becomes "e").
std::string withoutDiacritics(std::string_view input) {
    // ASCII has no marks to drop, so it is returned unchanged without normalizing.
    if (text::isAscii(input)) return std::string(input);
    const std::string decomposed = text::normalize(input, text::NormalizationForm::nfd);
    std::string kept;
    kept.reserve(decomposed.size());
    for (std::size_t i = 0; i < decomposed.size();) {
        const std::size_t start = i;
        const char32_t cp = text::decodeNext(decomposed, i);
        // Each decoded code point is kept or dropped whole, by copying its bytes from start to i;
        // "é" decomposes to "e" plus U+0301, and only the "e" is kept.
        if (text::generalCategory(cp) != text::GeneralCategory::nonspacingMark)
            kept.append(decomposed, start, i - start);
    }
    return text::normalize(kept, text::NormalizationForm::nfc);
}

} // namespace

void CanonicalVocabulary::assign(std::string_view text, TokenId id) {
    withCanonicalKey(text, [&](std::string_view key) { table_.assign(key, id); });
}

std::optional<TokenId> CanonicalVocabulary::find(std::string_view text) const {
    return withCanonicalKey(text, [&](std::string_view key) -> std::optional<TokenId> {
        const std::int64_t* id = table_.find(key);
        return id ? std::optional<TokenId>(*id) : std::nullopt;
    });
}

std::vector<std::string> BasicTokenizer::tokenize(std::string_view input) const {
    // Accents are stripped from the whole text only when lower-casing, before it is cut into
    // parts.
    const std::string folded = doLowerCase_ ? withoutDiacritics(input) : std::string(input);
    std::vector<std::string> words;
    auto addPart = [&](std::string_view part) {
        if (part.empty()) return;
        // Parts of neverSplit_ are matched before lower-casing and kept whole, so "[SEP]" stays
        // one word and is not cut at its brackets.
        if (std::find(neverSplit_.begin(), neverSplit_.end(), part) != neverSplit_.end()) {
            words.emplace_back(part);
            return;
        }
        // The part is cut at grapheme boundaries, not bytes or code points, so a base letter and
        // its marks stay in one word; each punctuation character closes the current word and
        // becomes a word of its own.
        const std::string lowered = doLowerCase_ ? text::toLower(part) : std::string(part);
        const auto bounds = text::graphemeBoundaries(lowered);
        std::string word;
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const std::string_view character =
                std::string_view(lowered).substr(bounds[k], bounds[k + 1] - bounds[k]);
            if (isPunctuationCharacter(character)) {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
                words.emplace_back(character);
            } else {
                word.append(character);
            }
        }
        if (!word.empty()) words.push_back(std::move(word));
    };
    // Parts between blanks: space separators and the tab (line breaks are
    // not blanks here).
    std::size_t partStart = 0;
    for (std::size_t i = 0; i < folded.size();) {
        const std::size_t start = i;
        // Empty parts from leading, trailing or repeated blanks are dropped by addPart, and blanks
        // never appear in words: "a,b  c" gives "a", ",", "b", "c".
        if (text::isSpaceSeparatorOrTab(text::decodeNext(folded, i))) {
            addPart(std::string_view(folded).substr(partStart, start - partStart));
            partStart = i;
        }
    }
    addPart(std::string_view(folded).substr(partStart));
    return words;
}

std::vector<std::string> WordpieceTokenizer::tokenize(std::string_view word) const {
    const auto bounds = text::graphemeBoundaries(word);
    // Lengths are counted in graphemes; with the 100 set by BertTokenizer, a word of 101 graphemes
    // becomes the single unknown token.
    const std::size_t characters = bounds.size() - 1;
    if (characters == 0) return {};
    if (characters > maxInputCharsPerWord_) return {unkToken_};
    std::vector<std::string> pieces;
    std::string candidate;
    for (std::size_t start = 0; start < characters;) {
        std::size_t end = characters;
        // The longest span from start is tried first and shrinks one grapheme at a time; spans
        // after the first carry the "##" prefix. With "un", "##aff" and "##able" in the
        // vocabulary, "unaffable" gives those three pieces.
        for (; end > start; --end) {
            candidate.assign(start > 0 ? "##" : "");
            candidate.append(word.substr(bounds[start], bounds[end] - bounds[start]));
            if (vocab_.contains(candidate)) break;
        }
        // One uncovered place makes the whole word the unknown token, discarding pieces already
        // found.
        if (end == start) return {unkToken_}; // nothing covers this place
        pieces.push_back(candidate);
        start = end;
    }
    return pieces;
}

BertTokenizer::BertTokenizer(const Vocabulary& vocab,
                             const std::optional<std::vector<std::string>>& /*merges*/,
                             bool tokenizeChineseChars, std::optional<std::string> bosToken,
                             std::optional<std::string> eosToken, bool fuseUnknownTokens,
                             bool doLowerCase)
    : basicTokenizer_(doLowerCase, {"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"}),
      wordpieceTokenizer_("[UNK]", 100, vocab_), tokenizeChineseChars_(tokenizeChineseChars) {
    // vocab_ is declared before wordpieceTokenizer_, so it is built before the reference is taken
    // and filled here; duplicates and equivalent spellings are merged by assign.
    for (const auto& [token, id] : vocab)
        vocab_.assign(token, id);
    // The map is filled from the table's NFC keys, so convertIdToToken returns the normalized
    // spelling.
    vocab_.forEach([&](std::string_view token, TokenId id) { idsToTokens_.emplace(id, token); });
    auto idOf = [&](const std::optional<std::string>& token) -> std::optional<TokenId> {
        return token ? vocab_.find(*token) : std::nullopt;
    };
    specialTokens_.bos = std::move(bosToken);
    specialTokens_.bosId = idOf(specialTokens_.bos);
    specialTokens_.eos = std::move(eosToken);
    specialTokens_.eosId = idOf(specialTokens_.eos);
    // The unknown token is the word-piece tokenizer's "[UNK]"; its id is absent when the
    // vocabulary lacks it.
    specialTokens_.unknown = wordpieceTokenizer_.unkToken();
    specialTokens_.unknownId = idOf(specialTokens_.unknown);
    specialTokens_.fuseUnknown = fuseUnknownTokens;
}

namespace {

BertTokenizer::Vocabulary vocabularyOf(const hub::Config& tokenizerData,
                                       const AddedTokenIds& addedTokens) {
    const hub::Config& vocab = tokenizerData["model"]["vocab"];
    // A vocabulary member that is not an object throws; entries whose id is not an integer are
    // skipped.
    if (vocab.kind() != hub::Config::Kind::dictionary) throw TokenizerError::missingVocab();
    BertTokenizer::Vocabulary entries;
    vocab.forEachMember([&](std::string_view token, const hub::Config& id) {
        if (const auto value = id.integer()) entries.emplace_back(token, *value);
    });
    // Added tokens of the document come after the model vocabulary and the given addedTokens come
    // last, so for the same text the last one's id is kept.
    tokenizerData["addedTokens"].forEachElement([&](const hub::Config& element) {
        const auto id = element["id"].integer();
        const auto content = element["content"].string();
        if (id && content) entries.emplace_back(*content, *id);
    });
    for (const auto& [content, id] : addedTokens)
        entries.emplace_back(content.str(), id);
    return entries;
}

} // namespace

BertTokenizer::BertTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                             const AddedTokenIds& addedTokens)
    : BertTokenizer(
          vocabularyOf(tokenizerData, addedTokens), tokenizerData["model"]["merges"].stringArray(),
          tokenizerConfig["handleChineseChars"].boolean(true), tokenizerConfig["bosToken"].string(),
          tokenizerConfig["eosToken"].string(), tokenizerConfig["fuseUnk"].boolean(false),
          tokenizerConfig["doLowerCase"].boolean(true)) {}

std::vector<std::string> BertTokenizer::tokenize(std::string_view piece) const {
    // Ideographs are spaced out before basic tokenization so that each becomes a word of its own.
    const std::string spaced = tokenizeChineseChars_ ? spacedIdeographs(piece) : std::string(piece);
    std::vector<std::string> tokens;
    for (const auto& word : basicTokenizer_.tokenize(spaced)) {
        auto pieces = wordpieceTokenizer_.tokenize(word);
        tokens.insert(tokens.end(), std::make_move_iterator(pieces.begin()),
                      std::make_move_iterator(pieces.end()));
    }
    return tokens;
}

std::optional<TokenId> BertTokenizer::convertTokenToId(std::string_view token) const {
    // A token missing from the vocabulary maps to the unknown token's id, which may itself be
    // absent.
    if (auto id = vocab_.find(token)) return id;
    return unknownTokenId();
}

std::optional<std::string> BertTokenizer::convertIdToToken(TokenId id) const {
    const auto found = idsToTokens_.find(id);
    if (found == idsToTokens_.end()) return std::nullopt;
    return found->second;
}

} // namespace tokenizers
