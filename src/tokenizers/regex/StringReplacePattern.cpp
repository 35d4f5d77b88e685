/*
 * Builds a replacement rule from plain text or a compiled Regex and applies it. from() reads
 * "content" first, then "pattern", trying "String" before "Regex". apply() sends regex rules to
 * Regex::replaceAll, where the replacement is a "$n" template, and literal rules to the plain
 * replaceAll with the same replacement text.
 */
#include "tokenizers/regex/StringReplacePattern.h"

#include "tokenizers/base/ConfigurationError.h"
#include "tokenizers/base/TextEdits.h"

namespace tokenizers {

StringReplacePattern StringReplacePattern::string(std::string pattern, std::string replacement) {
    StringReplacePattern p;
    p.pattern_ = std::move(pattern);
    p.replacement_ = std::move(replacement);
    return p;
}

StringReplacePattern StringReplacePattern::regexp(std::shared_ptr<const Regex> regexp,
                                                  std::string replacement) {
    StringReplacePattern p;
    // pattern_ keeps the expression's text for reference only: apply never reads it while regexp_
    // is set.
    p.pattern_ = regexp->pattern();
    p.regexp_ = std::move(regexp);
    p.replacement_ = std::move(replacement);
    return p;
}

std::optional<StringReplacePattern> StringReplacePattern::from(const hub::Config& config) {
    const auto replacement = config["content"].string();
    if (!replacement) return std::nullopt;
    const hub::Config& pattern = config["pattern"];
    if (auto text = pattern["String"].string()) return string(std::move(*text), *replacement);
    if (auto expression = pattern["Regex"].string()) {
        auto compiled = Regex::compile(*expression);
        // A bad expression throws rather than giving absent, so it is never mistaken for a config
        // with no pattern.
        if (!compiled) throw ConfigurationError("Cannot build regexp from " + *expression);
        return regexp(std::make_shared<const Regex>(std::move(*compiled)), *replacement);
    }
    return std::nullopt;
}

std::string StringReplacePattern::apply(std::string_view text) const {
    if (regexp_) return regexp_->replaceAll(text, replacement_);
    return replaceAll(text, pattern_, replacement_);
}

} // namespace tokenizers
