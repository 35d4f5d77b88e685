/*
 * Shared helpers for the parser: a single nesting message used both to throw and to recognise the
 * error, ordered upsert of named expressions, and strict reading of unsigned decimal integers.
 * DepthGuard counts nesting on the parser's depth_ and undoes its count on scope exit.
 */
#pragma once
// What the parser's files share: failing with a parser error, the nesting
// guard and the reading of literal texts.

#include "jinja/base/JinjaError.h"
#include "jinja/syntax/Parser.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace jinja::parsing {

using Kind = Token::Kind;
using E = Expression;
using S = Statement;

inline const std::string nestingMessage = "Template nesting is too deep (more than " +
                                          std::to_string(Parser::maxNestingDepth) + " levels)";

// Marked noreturn so that switch defaults that end in fail need no return statement.
[[noreturn]] inline void fail(std::string message) {
    throw JinjaError::parser(std::move(message));
}

inline std::string kindText(Kind kind) {
    return std::string(Token::kindName(kind));
}

// Matches only errors whose message equals nestingMessage exactly, as raised by DepthGuard and
// Parser::checked.
inline bool isNestingError(const JinjaError& error) {
    return error.message() == nestingMessage;
}

// Stores a keyword argument or macro default: a repeated name keeps its place
// and takes the later expression.
inline void upsert(ExpressionMap& map, const std::string& name, Expression value) {
    // The search is linear. For a=1, b=2, a=3 the map becomes [(a, 3), (b, 2)].
    auto found = std::find_if(map.begin(), map.end(),
                              [&](const auto& entry) { return entry.first == name; });
    if (found != map.end())
        found->second = std::move(value);
    else
        map.emplace_back(name, std::move(value));
}

inline bool isAsciiDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only unsigned ASCII digits are read, so "-1" or "+1" gives nullopt. A value beyond the int64
// range, such as "9223372036854775808", makes from_chars report an error and also gives nullopt.
inline std::optional<std::int64_t> readInteger(std::string_view text) {
    if (!isAsciiDigits(text)) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace jinja::parsing

namespace jinja {

class Parser::DepthGuard {
public:
    explicit DepthGuard(Parser& parser) : parser_(parser) {
        // The count is undone before throwing because a destructor does not run when the
        // constructor throws.
        if (++parser_.depth_ > maxNestingDepth) {
            --parser_.depth_;
            parsing::fail(parsing::nestingMessage);
        }
    }
    ~DepthGuard() { --parser_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    Parser& parser_;
};

} // namespace jinja
