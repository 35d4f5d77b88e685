/*
 * Adapts a general tokenizer to the speech engine's tokenizer interface. The constructor resolves
 * the special token ids and language tokens once, each checked by a round trip from text to id and
 * back. Word splitting first detects the dominant language of the text tokens. For the listed
 * languages it cuts the sequence into the shortest pieces that decode to whole characters.
 * Otherwise it merges those same pieces into words that start at a leading space, a special token
 * or a lone punctuation mark.
 */
#include "murmex/text/WhisperTokenizerWrapper.h"

#include "murmex/base/Constants.h"
#include "platform/text/DominantLanguage.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <array>

namespace murmex {

namespace {

namespace text = platform::text;

// A decoded piece containing this character ends inside a multi-byte character.
constexpr std::string_view kReplacementCharacter = text::kReplacementCharacterUtf8;

std::vector<tokenizers::TokenId> toTokenIds(const std::vector<int>& tokens) {
    return std::vector<tokenizers::TokenId>(tokens.begin(), tokens.end());
}

std::optional<int> toInt(std::optional<tokenizers::TokenId> id) {
    // Ids that do not fit in an int become absent instead of being truncated.
    if (!id || *id < INT32_MIN || *id > INT32_MAX) return std::nullopt;
    return static_cast<int>(*id);
}

// True when `piece`, with white space trimmed from both ends, is exactly one
// punctuation character.
bool isLonePunctuation(std::string_view piece) {
    // " ," is a lone punctuation mark; ",," and a piece of only white space are not.
    const std::string_view core = text::trimCodePoints(piece, text::isWhiteSpace);
    if (core.empty()) return false;
    std::size_t end = 0;
    const char32_t c = text::decodeNext(core, end);
    return end == core.size() && text::isPunctuation(c);
}

} // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(
    std::shared_ptr<const tokenizers::Tokenizer> tokenizer,
    std::optional<std::string> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
    // A token text that does not round-trip falls back to the given id.
    auto id = [this](const char* text, int fallback) {
        return verifiedId(text).value_or(fallback);
    };
    // Positional aggregate initialisation: the entries must stay in the field order of
    // SpecialTokens, and specialTokenBegin reads the end-of-text token a second time.
    specialTokens_ = SpecialTokens{
        id("<|endoftext|>", 50257),
        id("<|en|>", 50259),
        id("<|nospeech|>", 50362),
        id("<|notimestamps|>", 50363),
        id("<|endoftext|>", 50257),
        id("<|startofprev|>", 50361),
        id("<|startoftranscript|>", 50258),
        id("<|0.00|>", 50364),
        id("<|transcribe|>", 50359),
        id("<|translate|>", 50358),
        id(" ", 220),
    };
    // Codes with no verified token, or whose id is not above specialTokenBegin, are skipped; the
    // set drops duplicate ids.
    for (const auto& [name, code] : Constants::languages()) {
        std::optional<int> language = verifiedId("<|" + code + "|>");
        if (language && *language > specialTokens_.specialTokenBegin)
            allLanguageTokens_.insert(*language);
    }
}

std::optional<int> WhisperTokenizerWrapper::verifiedId(const std::string& text) const {
    std::optional<tokenizers::TokenId> id = tokenizer_->convertTokenToId(text);
    // Rejects an id whose reverse mapping differs from the text, such as a tokenizer that maps
    // unknown text to a catch-all id.
    if (!id || tokenizer_->convertIdToToken(*id) != text) return std::nullopt;
    return toInt(id);
}

std::vector<int> WhisperTokenizerWrapper::encode(std::string_view text) const {
    std::vector<tokenizers::TokenId> ids = tokenizer_->encode(text);
    return std::vector<int>(ids.begin(), ids.end());
}

std::string WhisperTokenizerWrapper::decode(const std::vector<int>& tokens) const {
    return tokenizer_->decode(toTokenIds(tokens));
}

std::optional<int> WhisperTokenizerWrapper::convertTokenToId(std::string_view token) const {
    return toInt(tokenizer_->convertTokenToId(token));
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(int id) const {
    return tokenizer_->convertIdToToken(id);
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<int>& tokenIds) const {
    std::vector<int> textTokens;
    for (int token : tokenIds) {
        // Only text tokens go into language detection; markers and timestamps would distort it.
        if (token < specialTokens_.specialTokenBegin) textTokens.push_back(token);
    }
    std::optional<std::string> language = platform::text::dominantLanguage(decode(textTokens));
    static constexpr std::array<std::string_view, 6> kUnspaced{"zh", "ja", "th", "lo", "my", "yue"};
    // An undetected language uses the space-based split.
    if (language && std::find(kUnspaced.begin(), kUnspaced.end(), *language) != kUnspaced.end()) {
        return splitTokensOnUnicode(tokenIds);
    }
    return splitTokensOnSpaces(tokenIds);
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<int>& tokens) const {
    WordTokens result;
    if (tokens.empty()) return result;
    // The full decode is the reference for telling a character that is broken everywhere from one
    // split across tokens.
    const std::string full = decode(tokens);

    std::vector<int> current;
    size_t pieceStart = 0; // where the current piece begins within `full`
    for (int token : tokens) {
        current.push_back(token);
        // Each step decodes the whole pending piece again, since a character may only become whole
        // once a later token joins it.
        std::string decoded = decode(current);
        size_t replacement = decoded.find(kReplacementCharacter);
        // A piece with a replacement character is still complete when the
        // whole text holds one at the same place: that character is broken in
        // the whole text too. The place is counted from the piece's start.
        bool complete = replacement == std::string::npos;
        if (!complete) {
            size_t inFull = pieceStart + replacement;
            // The offset is the piece's start in the full text plus the replacement's place in the
            // piece; this relies on the decoded pieces joining up to the full text.
            complete = inFull <= full.size() && full.compare(inFull, kReplacementCharacter.size(),
                                                             kReplacementCharacter) == 0;
        }
        // Tokens still pending when the loop ends never form a complete piece and are not
        // returned.
        if (complete) {
            pieceStart += decoded.size();
            result.words.push_back(std::move(decoded));
            result.wordTokens.push_back(std::move(current));
            current.clear();
        }
    }
    return result;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<int>& tokens) const {
    // Pieces always hold at least one token, so front() below is defined.
    WordTokens pieces = splitTokensOnUnicode(tokens);
    WordTokens result;
    for (size_t i = 0; i < pieces.words.size(); ++i) {
        std::string& piece = pieces.words[i];
        std::vector<int>& pieceTokens = pieces.wordTokens[i];
        const bool special = pieceTokens.front() >= specialTokens_.specialTokenBegin;
        const bool withSpace = !piece.empty() && piece.front() == ' ';
        // Pieces " hel", "lo", "," become the words " hello" and ","; the first piece always
        // starts a word even without a space.
        if (special || withSpace || isLonePunctuation(piece) || result.words.empty()) {
            result.words.push_back(std::move(piece));
            result.wordTokens.push_back(std::move(pieceTokens));
        } else {
            result.words.back() += piece;
            result.wordTokens.back().insert(result.wordTokens.back().end(), pieceTokens.begin(),
                                            pieceTokens.end());
        }
    }
    return result;
}

} // namespace murmex
