/*
 * Builds pre-tokenizers from a configuration's "type" and runs them to cut one section of text
 * into pieces. The factory picks the class; a Sequence passes its whole list of pieces through
 * each stage in turn, using the vector overload that concatenates each piece's results. The fixed
 * expressions live in function-local statics, so all instances share them. ByteLevel maps every
 * byte of each match through the byte encoder's alphabet, while Metaspace swaps spaces for a
 * marker and splits just before each marker.
 */
#include "tokenizers/pipeline/PreTokenizer.h"

#include "tokenizers/base/ByteEncoder.h"
#include "tokenizers/base/ConfigurationError.h"
#include "tokenizers/regex/TextSplitting.h"

namespace tokenizers {
namespace {

// The fixed expressions are compiled once per process.
std::shared_ptr<const Regex> sharedRegex(const std::string& pattern) {
    // Each call compiles afresh; the once-per-process promise holds only because every caller
    // keeps the result in a function-local static.
    return std::make_shared<const Regex>(pattern);
}

const std::shared_ptr<const Regex>& byteLevelRegex() {
    static const auto re = sharedRegex(ByteLevelPreTokenizer::RE);
    return re;
}

constexpr std::string_view kAsciiPunctuation =
    "\\u0021-\\u002F\\u003A-\\u0040\\u005B-\\u0060\\u007B-\\u007E";

} // namespace

// Every branch consumes at least one character. "\s+(?!\S)" leaves the last space of a run for the
// following piece: "a  b" gives "a", " ", " b".
const std::string ByteLevelPreTokenizer::RE =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts,
                                                   PreTokenizerOptions options) const {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        // The same options reach every piece, so a firstSection flag applies to each text in the
        // list.
        auto pieces = preTokenize(std::string_view(text), options);
        out.insert(out.end(), std::make_move_iterator(pieces.begin()),
                   std::make_move_iterator(pieces.end()));
    }
    return out;
}

PreTokenizerPtr PreTokenizerFactory::fromConfig(const hub::Config& config) {
    const auto type = config["type"].string();
    // A missing type yields no pre-tokenizer; the Sequence constructor skips such null entries.
    if (!type) return nullptr;
    const std::string& t = *type;
    if (t == "Sequence") return std::make_shared<PreTokenizerSequence>(config);
    if (t == "ByteLevel") return std::make_shared<ByteLevelPreTokenizer>(config);
    if (t == "Punctuation") return std::make_shared<PunctuationPreTokenizer>();
    if (t == "Digits") return std::make_shared<DigitsPreTokenizer>(config);
    if (t == "Split") return std::make_shared<SplitPreTokenizer>(config);
    if (t == "Whitespace" || t == "WhitespaceSplit")
        return std::make_shared<WhitespacePreTokenizer>();
    if (t == "Metaspace") return std::make_shared<MetaspacePreTokenizer>(config);
    if (t == "BertPreTokenizer") return std::make_shared<BertPreTokenizer>();
    throw ConfigurationError("Unsupported PreTokenizer type: " + t);
}

PreTokenizerSequence::PreTokenizerSequence(const hub::Config& config) {
    const auto* elements = config["pretokenizers"].array();
    // An empty array is accepted and gives a sequence that returns the text as one piece.
    if (!elements) throw ConfigurationError("No pretokenizers in Sequence");
    for (const hub::Config& element : *elements)
        if (auto p = PreTokenizerFactory::fromConfig(element))
            preTokenizers_.push_back(std::move(p));
}

std::vector<std::string> PreTokenizerSequence::preTokenize(std::string_view text,
                                                           PreTokenizerOptions options) const {
    // Starts from the whole text as a single piece; each stage then re-splits every piece the
    // previous stage produced.
    std::vector<std::string> pieces{std::string(text)};
    for (const auto& p : preTokenizers_)
        pieces = p->preTokenize(pieces, options);
    return pieces;
}

std::vector<std::string> RegexPreTokenizer::preTokenize(std::string_view text,
                                                        PreTokenizerOptions) const {
    // Only matched text is returned, so text between matches disappears, such as the spaces with
    // "\S+".
    return textsOf(text, rangesOfRegex(text, *re_));
}

ByteLevelPreTokenizer::ByteLevelPreTokenizer(const hub::Config& config)
    : addPrefixSpace_(config["addPrefixSpace"].boolean(false)),
      trimOffsets_(config["trimOffsets"].boolean(true)),
      useRegex_(config["useRegex"].boolean(true)) {}

std::vector<std::string> ByteLevelPreTokenizer::preTokenize(std::string_view text,
                                                            PreTokenizerOptions options) const {
    std::vector<std::string> pieces;
    forEachPiece(text, options, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

void ByteLevelPreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions,
                                         const std::function<void(std::string_view)>& sink) const {
    const auto& alphabet = byteEncoder();
    std::string encoded;
    auto emit = [&](std::string_view piece) {
        // The buffer is reused for every piece, so the sink must copy the view before returning if
        // it keeps it.
        encoded.clear();
        // Every piece not starting with a raw space gets one, not just the first: with "hi there",
        // "hi" gains a space and " there" is left alone.
        if (addPrefixSpace_ && (piece.empty() || piece.front() != ' ')) encoded += alphabet[' '];
        for (unsigned char b : piece)
            encoded += alphabet[b];
        sink(encoded);
    };
    if (!useRegex_) {
        // Without the expression the whole text becomes a single encoded piece.
        emit(text);
        return;
    }
    Regex::Scanner scanner(*byteLevelRegex(), text);
    std::size_t pos = 0;
    // The Scanner throws RegexError when the text is not valid UTF-8.
    while (auto m = scanner.find(pos)) {
        emit(text.substr(m->begin, m->end - m->begin));
        pos = m->end; // every branch of the expression consumes at least one character
    }
}

PunctuationPreTokenizer::PunctuationPreTokenizer()
    : RegexPreTokenizer([] {
          // Every character falls in one of the two alternatives, so no text is lost: "a,,b" gives
          // "a", ",,", "b".
          static const auto re = sharedRegex("[^\\p{P}" + std::string(kAsciiPunctuation) +
                                             "]+|[\\p{P}" + std::string(kAsciiPunctuation) + "]+");
          return re;
      }()) {}

DigitsPreTokenizer::DigitsPreTokenizer(const hub::Config& config)
    : RegexPreTokenizer([&] {
          static const auto individual = sharedRegex("[^\\d]+|\\d");
          static const auto runs = sharedRegex("[^\\d]+|\\d+");
          // Both expressions are built on the first call, whichever one is picked: "a12" gives
          // "a","1","2" when individual and "a","12" otherwise.
          return config["individualDigits"].boolean(false) ? individual : runs;
      }()) {}

WhitespacePreTokenizer::WhitespacePreTokenizer()
    : RegexPreTokenizer([] {
          static const auto re = sharedRegex("\\S+");
          return re;
      }()) {}

BertPreTokenizer::BertPreTokenizer()
    : RegexPreTokenizer([] {
          // Punctuation is cut one character at a time, and white space matches neither branch, so
          // it is dropped: "a,,b c" gives "a", ",", ",", "b", "c".
          static const auto re = sharedRegex("[^\\s\\p{P}" + std::string(kAsciiPunctuation) +
                                             "]+|[\\p{P}" + std::string(kAsciiPunctuation) + "]");
          return re;
      }()) {}

SplitPreTokenizer::SplitPreTokenizer(const hub::Config& config)
    : pattern_(StringSplitPattern::from(config)), invert_(config["invert"].boolean(false)) {
    // A separator that can be empty would cut nowhere useful (or everywhere):
    // refuse the document instead.
    if (pattern_ && pattern_->matchesEmpty())
        throw ConfigurationError("Split pattern matches the empty text: " + pattern_->text());
}

std::vector<std::string> SplitPreTokenizer::preTokenize(std::string_view text,
                                                        PreTokenizerOptions) const {
    if (!pattern_) return {std::string(text)};
    // Only a literal pattern combined with invert drops the separators; every regexp pattern keeps
    // them.
    const bool keepSeparators = pattern_->isRegexp() || !invert_;
    return splitAt(text, pattern_->ranges(text), keepSeparators);
}

MetaspacePreTokenizer::MetaspacePreTokenizer(const hub::Config& config)
    : addPrefixSpace_(config["addPrefixSpace"].boolean(false)),
      replacement_(config["replacement"].string(" ")),
      stringReplacement_(config["strRep"].string(replacement_)),
      prependScheme_(PrependScheme::always) {
    if (auto scheme = config["prependScheme"].string()) {
        // Any scheme text other than "first" or "never" means always.
        prependScheme_ = *scheme == "first"   ? PrependScheme::first
                         : *scheme == "never" ? PrependScheme::never
                                              : PrependScheme::always;
    } else {
        // With no scheme, addPrefixSpace decides, and here a missing value counts as true.
        prependScheme_ =
            config["addPrefixSpace"].boolean(true) ? PrependScheme::always : PrependScheme::never;
    }
    // The replacement is read as an expression; it is what the text is split on later.
    auto compiled = Regex::compile(replacement_);
    if (!compiled) throw ConfigurationError("Cannot build regexp from " + replacement_);
    // An expression that matches empty text would split at every position.
    if (compiled->matchesEmpty())
        throw ConfigurationError("Metaspace replacement matches the empty text: " + replacement_);
    replacementRegex_ = std::make_shared<const Regex>(std::move(*compiled));
}

std::vector<std::string> MetaspacePreTokenizer::preTokenize(std::string_view text,
                                                            PreTokenizerOptions options) const {
    std::string replaced;
    replaced.reserve(text.size() + stringReplacement_.size());
    // Works byte by byte: bytes of multi-byte UTF-8 characters never equal ' ', so only real
    // spaces are replaced.
    for (char c : text) {
        if (c == ' ')
            replaced += stringReplacement_;
        else
            replaced += c;
    }
    // rfind(replacement_, 0) == 0 checks for a prefix. The scheme first prepends only when the
    // caller passes firstSection.
    const bool prefix = !(replaced.rfind(replacement_, 0) == 0) &&
                        prependScheme_ != PrependScheme::never &&
                        !(prependScheme_ == PrependScheme::first &&
                          !options.contains(PreTokenizerOption::firstSection));
    if (prefix) replaced.insert(0, stringReplacement_);
    // Each marker joins the piece after it: with replacement "_", "hello world" becomes
    // "_hello_world" and then "_hello", "_world".
    return splitAt(replaced, rangesOfRegex(replaced, *replacementRegex_),
                   SplitDelimiterBehavior::mergedWithNext);
}

} // namespace tokenizers
