/*
 * Turns the token texts of a decode back into text pieces, with one Decoder subclass per
 * configuration "type", chosen by DecoderFactory::fromConfig. Each decode takes a token list and
 * returns a new list, so a DecoderSequence can feed one decoder's output to the next. ByteLevel
 * and ByteFallback gather consecutive tokens into one byte buffer before turning it into text,
 * because one character's bytes may be spread over several tokens. WordPiece, Replace, Strip and
 * Metaspace work token by token, and Fuse collapses the whole list into one string.
 */
#include "tokenizers/pipeline/Decoder.h"

#include "platform/text/Graphemes.h"
#include "platform/text/Utf8.h"
#include "tokenizers/base/ByteEncoder.h"
#include "tokenizers/base/ConfigurationError.h"
#include "tokenizers/base/TextEdits.h"

namespace tokenizers {
namespace text = platform::text;
namespace {

// Joined byte-level text back to bytes, then to text. A character outside
// the byte alphabet keeps its own UTF-8 bytes, so nothing is lost.
void closeByteRun(std::string& run, std::vector<std::string>& out) {
    // An empty run emits nothing, so two added tokens in a row leave no empty piece between them.
    if (run.empty()) return;
    std::string bytes;
    bytes.reserve(run.size());
    for (std::size_t i = 0; i < run.size();) {
        const std::size_t start = i;
        // decodeNext moves i past one code point, so start and i bracket that code point's UTF-8
        // bytes for the fallback below.
        const char32_t cp = text::decodeNext(run, i);
        if (auto b = byteOfCharacter(cp))
            bytes.push_back(static_cast<char>(*b));
        else
            bytes.append(run, start, i - start);
    }
    out.push_back(text::repairUtf8(bytes));
    // The run is cleared so the caller can keep appending to the same string after a flush.
    run.clear();
}

int hexValue(char c) {
    // Example: 'b' and 'B' both give 11, while 'g' gives -1, which byteOfToken treats as "not a
    // byte token".
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

DecoderPtr DecoderFactory::fromConfig(const hub::Config& config,
                                      std::shared_ptr<const AddedTokenIds> addedTokens) {
    const auto type = config["type"].string();
    // A missing or non-text "type" yields null, and DecoderSequence skips such elements.
    if (!type) return nullptr;
    const std::string& t = *type;
    if (t == "Sequence") return std::make_shared<DecoderSequence>(config);
    if (t == "WordPiece") return std::make_shared<WordPieceDecoder>(config);
    if (t == "ByteLevel") return std::make_shared<ByteLevelDecoder>(std::move(addedTokens));
    if (t == "Replace") return std::make_shared<ReplaceDecoder>(config);
    if (t == "ByteFallback") return std::make_shared<ByteFallbackDecoder>();
    if (t == "Fuse") return std::make_shared<FuseDecoder>();
    if (t == "Strip") return std::make_shared<StripDecoder>(config);
    if (t == "Metaspace") return std::make_shared<MetaspaceDecoder>(config);
    throw ConfigurationError("Unsupported Decoder type: " + t);
}

DecoderSequence::DecoderSequence(const hub::Config& config) {
    const auto* elements = config["decoders"].array();
    if (!elements) throw ConfigurationError("No decoders in Sequence");
    // Elements are built without added tokens, so a ByteLevel decoder nested in a Sequence treats
    // every token as byte-level text.
    for (const hub::Config& element : *elements)
        if (auto d = DecoderFactory::fromConfig(element)) decoders_.push_back(std::move(d));
}

std::vector<std::string> DecoderSequence::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> current = tokens;
    // Order matters, because each decoder sees the previous one's output; an empty sequence
    // returns a copy of the input.
    for (const auto& d : decoders_)
        current = d->decode(current);
    return current;
}

WordPieceDecoder::WordPieceDecoder(const hub::Config& config)
    : cleanup_(config["cleanup"].boolean(false)) {
    auto prefix = config["prefix"].string();
    if (!prefix) throw ConfigurationError("Missing `prefix` configuration for WordPieceDecoder.");
    prefix_ = std::move(*prefix);
    // As a function-local static, the regex is compiled once and shared by every WordPieceDecoder.
    static const auto re =
        std::make_shared<const Regex>("\\s(\\.|\\?|\\!|\\,|'\\s|n't|'m|'s|'ve|'re)");
    re_ = re;
}

std::string WordPieceDecoder::cleanUp(const std::string& text) const {
    // Drops the whitespace before punctuation and the listed contractions while keeping the
    // captured text, then turns " do not" into " don't". Example: " ." becomes "." and " 's"
    // becomes "'s".
    return replaceAll(re_->replaceAll(text, "$1"), " do not", " don't");
}

std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        std::string token = tokens[k];
        // The first token is kept as it is. Each later token loses a leading prefix_, or else
        // gains a space. Example with prefix "##": ["un","##able","it"] gives ["un","able"," it"].
        if (k > 0) {
            if (token.rfind(prefix_, 0) == 0)
                token.erase(0, prefix_.size());
            else
                token = std::string(1, ' ').append(token);
        }
        // Cleanup runs on one token at a time, so the only space before punctuation it can see is
        // the one this loop added.
        out.push_back(cleanup_ ? cleanUp(token) : std::move(token));
    }
    return out;
}

std::vector<std::string> ByteLevelDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    std::string run;
    for (const auto& token : tokens) {
        // Added tokens are emitted unchanged and split the byte run. Every other token is joined
        // to the run first, because one character's bytes may span several tokens.
        if (addedTokens_ && addedTokens_->count(std::string_view(token))) {
            closeByteRun(run, out);
            out.push_back(token);
        } else {
            run += token;
        }
    }
    // Flushes whatever run is left after the last token.
    closeByteRun(run, out);
    return out;
}

std::vector<std::string> ReplaceDecoder::decode(const std::vector<std::string>& tokens) const {
    // With no pattern, the tokens are returned unchanged.
    if (!pattern_) return tokens;
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens)
        out.push_back(pattern_->apply(token));
    return out;
}

std::optional<std::uint8_t> ByteFallbackDecoder::byteOfToken(std::string_view token) {
    // Six ASCII characters "<0xHH>"; a sign or any non-hex character makes
    // it an ordinary token, so no value outside 0-255 is ever taken.
    if (token.size() != 6 || token.substr(0, 3) != "<0x" || token[5] != '>') return std::nullopt;
    const int hi = hexValue(token[3]), lo = hexValue(token[4]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Example: "<0xE2>" gives 14*16+2 = 226.
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::vector<std::string> ByteFallbackDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    std::string bytes;
    // Consecutive byte tokens are gathered, so a multi-byte character written as several "<0xHH>"
    // tokens becomes one piece. Any other token flushes the gathered bytes first, which keeps the
    // output in order.
    auto flush = [&] {
        if (bytes.empty()) return;
        out.push_back(text::repairUtf8(bytes));
        bytes.clear();
    };
    for (const auto& token : tokens) {
        if (auto b = byteOfToken(token)) {
            bytes.push_back(static_cast<char>(*b));
        } else {
            flush();
            out.push_back(token);
        }
    }
    flush();
    return out;
}

std::vector<std::string> FuseDecoder::decode(const std::vector<std::string>& tokens) const {
    std::string joined;
    for (const auto& t : tokens)
        joined += t;
    // The result always has exactly one element: an empty string when the input is empty.
    return {joined};
}

StripDecoder::StripDecoder(const hub::Config& config) {
    auto content = config["content"].string();
    if (!content)
        throw ConfigurationError("Incorrect StripDecoder configuration: can't parse `content`.");
    auto start = config["start"].integer();
    if (!start)
        throw ConfigurationError("Incorrect StripDecoder configuration: can't parse `start`.");
    auto stop = config["stop"].integer();
    if (!stop)
        throw ConfigurationError("Incorrect StripDecoder configuration: can't parse `stop`.");
    // Members are assigned only after content, start and stop have all parsed.
    content_ = std::move(*content);
    start_ = *start;
    stop_ = *stop;
}

std::vector<std::string> StripDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto bounds = text::graphemeBoundaries(token);
        // These are grapheme-cluster indices, and last points one past the final cluster.
        std::size_t first = 0, last = bounds.size() - 1;
        auto is = [&](std::size_t k) {
            return std::string_view(token).substr(bounds[k], bounds[k + 1] - bounds[k]) == content_;
        };
        // Drops up to start_ leading clusters equal to content_, stopping at the first cluster
        // that differs. Example with content "_" and start 1: for token "__ab", first moves to 1,
        // giving "_ab".
        for (std::int64_t n = 0; n < start_ && first < last && is(first); ++n)
            ++first;
        // The check last > first stops the two ends from crossing, so a token made only of
        // content_ comes out empty.
        for (std::int64_t n = 0; n < stop_ && last > first && is(last - 1); ++n)
            --last;
        out.push_back(token.substr(bounds[first], bounds[last] - bounds[first]));
    }
    return out;
}

std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens)
        out.push_back(replaceAll(token, replacement_, " "));
    // Only the first piece loses one leading space, the one its prefix marker became; later pieces
    // keep theirs. Example with replacement "_": ["_Hi","_there"] gives ["Hi"," there"].
    if (addPrefixSpace_ && !out.empty() && !out.front().empty() && out.front().front() == ' ')
        out.front().erase(0, 1);
    return out;
}

} // namespace tokenizers
