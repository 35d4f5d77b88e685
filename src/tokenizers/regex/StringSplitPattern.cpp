/*
 * Holds a split separator as plain text or as a compiled Regex. Both factories set pattern_, so
 * text() gives the source either way. matchesEmpty and ranges choose their path by whether regexp_
 * is set.
 */
#include "tokenizers/regex/StringSplitPattern.h"

#include "tokenizers/base/ConfigurationError.h"

namespace tokenizers {

StringSplitPattern StringSplitPattern::string(std::string pattern) {
    StringSplitPattern p;
    p.pattern_ = std::move(pattern);
    return p;
}

StringSplitPattern StringSplitPattern::regexp(const std::string& expression) {
    // Compiling comes before building p, so a bad expression throws ConfigurationError and no
    // half-built pattern is returned.
    auto compiled = Regex::compile(expression);
    if (!compiled) throw ConfigurationError("Cannot build regexp from " + expression);
    StringSplitPattern p;
    p.pattern_ = expression;
    p.regexp_ = std::make_shared<const Regex>(std::move(*compiled));
    return p;
}

std::optional<StringSplitPattern> StringSplitPattern::from(const hub::Config& config) {
    const hub::Config& pattern = config["pattern"];
    if (auto text = pattern["String"].string()) return string(std::move(*text));
    if (auto expression = pattern["Regex"].string()) return regexp(*expression);
    return std::nullopt;
}

bool StringSplitPattern::matchesEmpty() const {
    // A literal counts as matching empty only when it is itself empty, though rangesOfLiteral
    // finds no ranges for it.
    return regexp_ ? regexp_->matchesEmpty() : pattern_.empty();
}

std::vector<TextRange> StringSplitPattern::ranges(std::string_view text) const {
    return regexp_ ? rangesOfRegex(text, *regexp_) : rangesOfLiteral(text, pattern_);
}

} // namespace tokenizers
