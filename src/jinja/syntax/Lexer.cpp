/*
 * Turns template text into tokens in two stages. Lexer::preprocess first applies the
 * whitespace-control rewrites, which delete the `-` of `-%}`, `-}}`, `{%-` and `{{-` together with
 * the whitespace on the marker's side. Scanner then walks the rewritten text character by
 * character through CharacterText. Outside tags it emits text and comment tokens; inside a tag it
 * skips whitespace and emits punctuation, operators, strings, numbers, names and keywords until a
 * closing `%}` or `}}`. Each token carries its start as a character index, and the stream ends
 * with an eof token.
 */
#include "jinja/syntax/Lexer.h"

#include "jinja/base/JinjaError.h"
#include "jinja/syntax/CharacterText.h"
#include "platform/text/UnicodeProperties.h"

#include <string>
#include <unordered_map>

namespace jinja {

namespace {

using Kind = Token::Kind;

// Keywords match by exact, case-sensitive spelling. `True`, `None` and `none` are listed, while
// `TRUE` stays an identifier. Every listed word gets its keyword kind wherever it appears in a
// tag.
const std::unordered_map<std::string_view, Kind>& keywords() {
    static const std::unordered_map<std::string_view, Kind> table = {
        {"if", Kind::if_},
        {"else", Kind::else_},
        {"elif", Kind::elif},
        {"endif", Kind::endif},
        {"for", Kind::for_},
        {"endfor", Kind::endfor},
        {"in", Kind::in},
        {"not", Kind::not_},
        {"and", Kind::and_},
        {"or", Kind::or_},
        {"set", Kind::set},
        {"endset", Kind::endset},
        {"macro", Kind::macro},
        {"endmacro", Kind::endmacro},
        {"true", Kind::boolean},
        {"false", Kind::boolean},
        {"null", Kind::null},
        {"none", Kind::null},
        {"break", Kind::break_},
        {"is", Kind::is},
        {"continue", Kind::continue_},
        {"call", Kind::call},
        {"endcall", Kind::endcall},
        {"filter", Kind::filter},
        {"endfilter", Kind::endfilter},
        {"generation", Kind::generation},
        {"endgeneration", Kind::endgeneration},
        {"True", Kind::boolean},
        {"False", Kind::boolean},
        {"None", Kind::null},
    };
    return table;
}

// The operator spelled by one or two ASCII characters (second may be 0), and how many it takes.
std::pair<Kind, std::size_t> lookupOperator(char c, char next) noexcept {
    // `**`, `//`, `==`, `<=`, `>=` and `!=` are tried before their one-character forms. A lone `!`
    // gives length 0, so the scanner reports it as an unexpected character.
    switch (c) {
    case '+':
        return {Kind::plus, 1};
    case '-':
        return {Kind::minus, 1};
    case '*':
        return next == '*' ? std::pair{Kind::power, std::size_t{2}}
                           : std::pair{Kind::multiply, std::size_t{1}};
    case '/':
        return next == '/' ? std::pair{Kind::floorDivide, std::size_t{2}}
                           : std::pair{Kind::divide, std::size_t{1}};
    case '%':
        return {Kind::modulo, 1};
    case '~':
        return {Kind::concat, 1};
    case '=':
        return next == '=' ? std::pair{Kind::equal, std::size_t{2}}
                           : std::pair{Kind::equals, std::size_t{1}};
    case '!':
        return next == '=' ? std::pair{Kind::notEqual, std::size_t{2}}
                           : std::pair{Kind::eof, std::size_t{0}};
    case '<':
        return next == '=' ? std::pair{Kind::lessEqual, std::size_t{2}}
                           : std::pair{Kind::less, std::size_t{1}};
    case '>':
        return next == '=' ? std::pair{Kind::greaterEqual, std::size_t{2}}
                           : std::pair{Kind::greater, std::size_t{1}};
    case '|':
        return {Kind::pipe, 1};
    default:
        return {Kind::eof, 0};
    }
}

std::string positionText(std::size_t position) {
    return std::to_string(position);
}

std::size_t skipWhiteSpace(const CharacterText& chars, std::size_t i) {
    while (chars.isWhiteSpace(i))
        ++i;
    return i;
}

// The whitespace-control rewrites below work on whole characters and replace
// matches from left to right without overlap, as a regular-expression
// replace-all would; each finds the literal marker and looks around it.

// "-%}\s*" -> "%}" and "-}}\s*" -> "}}".
std::string removeAfterClose(const std::string& text, std::string_view marker,
                             std::string_view replacement) {
    // If the marker is not in the bytes, the text comes back unchanged and no table of boundaries
    // is built. Otherwise each marker is replaced and the whitespace after it is dropped. `x -%}\n
    // y` becomes `x %}y`, and the space before the marker stays.
    if (text.find(marker) == std::string::npos) return text;
    CharacterText chars(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t m = chars.find(marker, 0); m != std::string::npos;
         m = chars.find(marker, copied)) {
        out += chars.slice(copied, m);
        out += replacement;
        copied = skipWhiteSpace(chars, m + marker.size());
    }
    out += chars.slice(copied, chars.size());
    return out;
}

// The rewrites of an opening tag with a "-" marker ("{%-" or "{{-"), `open`
// being "{%" or "{{".
std::string removeBeforeOpen(std::string text, std::string_view open) {
    const std::string marker = std::string(open) + "-";
    if (text.find(marker) == std::string::npos) return text;

    // "\{\s+\{%-" -> "{ {%": keeps a brace before the tag from pairing with it.
    {
        CharacterText chars(text);
        std::string out;
        std::size_t copied = 0;
        for (std::size_t m = chars.find(marker, 0); m != std::string::npos;) {
            std::size_t w = m;
            while (w > copied && chars.isWhiteSpace(w - 1))
                --w;
            // This needs at least one whitespace character (w < m) and a brace that has not
            // already been copied. `{ \n{%- if` becomes `{ {% if`.
            if (w < m && w > copied && chars.ascii(w - 1) == '{') {
                out += chars.slice(copied, w - 1);
                out += "{ ";
                out += open;
                copied = m + marker.size();
                m = chars.find(marker, copied);
            } else {
                m = chars.find(marker, m + 1);
            }
        }
        // Only a replacement moves `copied`, so the text is rebuilt only when a replacement was
        // made.
        if (copied > 0) {
            out += chars.slice(copied, chars.size());
            text = std::move(out);
        }
    }

    // "^\s*\{%-" -> "{%": whitespace at the very start goes entirely. This runs
    // before the general rule below, which would otherwise keep the first
    // whitespace character of the text as the character in front of the tag.
    {
        CharacterText chars(text);
        std::size_t j = skipWhiteSpace(chars, 0);
        // For example, `  \n{%- x` becomes `{% x`.
        if (chars.matches(j, marker))
            text = std::string(open) + std::string(text.substr(chars.begin(j + marker.size())));
    }

    // "([^\{])\s*\{%-" -> "$1{%": the whitespace before the tag and the marker
    // go; the character in front of them stays.
    CharacterText chars(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t m = chars.find(marker, 0); m != std::string::npos;) {
        std::size_t w = m;
        while (w > copied && chars.isWhiteSpace(w - 1))
            --w;
        // The match starts at the character before the whitespace unless that
        // is a brace (or already taken); then at the first whitespace character.
        std::size_t kept;
        // `a \n {%- if` keeps `a` (kept = w - 1) and gives `a{% if`, and `a{%-` gives `a{%`. If
        // the character in front is a brace, or the whitespace reaches back to text already
        // copied, the first whitespace character is kept instead. With no whitespace and no usable
        // character in front, the marker stays as written.
        if (w > copied && chars.ascii(w - 1) != '{')
            kept = w - 1;
        else if (w < m)
            kept = w;
        else {
            m = chars.find(marker, m + 1);
            continue;
        }
        out += chars.slice(copied, kept + 1);
        out += open;
        copied = m + marker.size();
        m = chars.find(marker, copied);
    }
    out += chars.slice(copied, chars.size());
    return out;
}

// A single pass over the characters. inTag_ switches between text mode and tag mode at each
// opening and closing token, and depth_ counts the open braces inside the current tag.
class Scanner {
public:
    explicit Scanner(std::string_view text) : chars_(text) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        const std::size_t n = chars_.size();
        tokens.reserve(n / 4);
        std::size_t i = 0;
        while (i < n) {
            if (inTag_) {
                i = skipWhiteSpace(chars_, i);
                if (i >= n) break;
            }
            Token token = extractToken(i);
            switch (token.kind) {
            case Kind::openExpression:
            case Kind::openStatement:
                inTag_ = true;
                // Each tag starts at brace depth 0, so an unbalanced brace in one tag does not
                // carry into the next.
                depth_ = 0;
                break;
            case Kind::closeExpression:
            case Kind::closeStatement:
                inTag_ = false;
                break;
            // Counting braces lets `}}` close nested object literals. In `{{ {'a': {'b': 1}} }}`
            // the first `}}` comes at depth 2 and is read as two closing braces. Only the last
            // one, at depth 0, closes the tag.
            case Kind::openBrace:
                ++depth_;
                break;
            case Kind::closeBrace:
                --depth_;
                break;
            default:
                break;
            }
            if (token.kind == Kind::text && token.value.empty()) continue;
            tokens.push_back(std::move(token));
        }
        // The final eof is positioned at the character count, one past the last character.
        tokens.emplace_back(Kind::eof, std::string_view(), static_cast<std::int64_t>(n));
        return tokens;
    }

private:
    // Moves i to end and records start as the token's position, counted in characters.
    Token make(Kind kind, std::size_t start, std::size_t end, std::size_t& i) {
        i = end;
        return Token(kind, chars_.slice(start, end), static_cast<std::int64_t>(start));
    }

    Token extractToken(std::size_t& i) {
        const std::size_t p = i;
        const char c = chars_.ascii(p);
        const char next = chars_.ascii(p + 1);
        // These checks come before the tag test, so `{{`, `{%` and `{#` open a tag or a comment
        // even inside a tag. Two adjacent opening braces of nested objects are therefore read as a
        // new tag, not as braces. A `{` that is the last character falls through.
        if (c == '{' && p + 1 < chars_.size()) {
            if (next == '{') return make(Kind::openExpression, p, p + 2, i);
            if (next == '%') return make(Kind::openStatement, p, p + 2, i);
            if (next == '#') return extractComment(i);
        }
        if (!inTag_) return extractText(i);
        if (c == '}' && next == '}' && depth_ == 0) return make(Kind::closeExpression, p, p + 2, i);
        // `%}` closes a tag at any brace depth, unlike `}}`.
        if (c == '%' && next == '}') return make(Kind::closeStatement, p, p + 2, i);
        switch (c) {
        case '(':
            return make(Kind::openParen, p, p + 1, i);
        case ')':
            return make(Kind::closeParen, p, p + 1, i);
        case '[':
            return make(Kind::openBracket, p, p + 1, i);
        case ']':
            return make(Kind::closeBracket, p, p + 1, i);
        case '{':
            return make(Kind::openBrace, p, p + 1, i);
        case '}':
            return make(Kind::closeBrace, p, p + 1, i);
        case ',':
            return make(Kind::comma, p, p + 1, i);
        case '.':
            return make(Kind::dot, p, p + 1, i);
        case ':':
            return make(Kind::colon, p, p + 1, i);
        case '|':
            return make(Kind::pipe, p, p + 1, i);
        default:
            break;
        }
        if (auto [kind, length] = lookupOperator(c, next); length > 0)
            return make(kind, p, p + length, i);
        // Strings are tried before numbers and names. The rest is classified by the first code
        // point of the character, so a letter carrying a combining mark starts an identifier.
        if (c == '\'' || c == '"') return extractString(i, c);
        char32_t first = chars_.first(p);
        if (platform::text::isNumeric(first)) return extractNumber(i);
        if (platform::text::isAlphabetic(first) || c == '_') return extractIdentifier(i);
        throw JinjaError::lexer("Unexpected character '" + std::string(chars_.at(p)) +
                                "' at position " + positionText(p));
    }

    Token extractText(std::size_t& i) {
        const std::size_t start = i;
        const std::size_t n = chars_.size();
        std::size_t j = start;
        while (j < n) {
            // Text runs up to the next `{{`, `{%` or `{#`, or to the end. A lone `{` and any `}}`
            // stay in the text.
            if (chars_.ascii(j) == '{') {
                char after = chars_.ascii(j + 1);
                if (after == '{' || after == '%' || after == '#') break;
            }
            ++j;
        }
        return make(Kind::text, start, j, i);
    }

    Token extractComment(std::size_t& i) {
        const std::size_t start = i;
        const std::size_t n = chars_.size();
        // The token's value is the content between `{#` and `#}`. Without a closing `#}` the lexer
        // throws and names the comment's start.
        for (std::size_t j = start + 2; j + 1 < n; ++j) {
            if (chars_.ascii(j) == '#' && chars_.ascii(j + 1) == '}') {
                i = j + 2;
                return Token(Kind::comment, chars_.slice(start + 2, j),
                             static_cast<std::int64_t>(start));
            }
        }
        throw JinjaError::lexer("Unclosed comment at position " + positionText(start));
    }

    Token extractString(std::size_t& i, char quote) {
        const std::size_t start = i;
        const std::size_t n = chars_.size();
        std::string content;
        std::size_t j = start + 1;
        while (j < n) {
            char c = chars_.ascii(j);
            if (c == quote) {
                i = j + 1;
                // The value is the decoded content, not a slice of the text, and the position is
                // that of the opening quote.
                return Token(Kind::string, content, static_cast<std::int64_t>(start));
            }
            if (c == '\\') {
                // A backslash as the last character ends the loop and is reported as an unclosed
                // string.
                if (j + 1 >= n) break;
                switch (chars_.ascii(j + 1)) {
                case 'n':
                    content += '\n';
                    break;
                case 't':
                    content += '\t';
                    break;
                case 'r':
                    content += '\r';
                    break;
                case 'b':
                    content += '\b';
                    break;
                case 'f':
                    content += '\f';
                    break;
                case 'v':
                    content += '\v';
                    break;
                // Any other escaped character stands for itself: `\'` gives a quote and `\\` gives
                // a backslash.
                default:
                    content += chars_.at(j + 1);
                    break;
                }
                j += 2;
                continue;
            }
            content += chars_.at(j);
            ++j;
        }
        throw JinjaError::lexer("Unclosed string at position " + positionText(start));
    }

    Token extractNumber(std::size_t& i) {
        const std::size_t start = i;
        const std::size_t n = chars_.size();
        std::size_t j = start;
        bool sawPoint = false;
        while (j < n) {
            // At most one point is taken, so `1.2.3` gives the number `1.2`, then a dot and `3`. A
            // sign is never part of the number. `.5` starts with a dot token, because `.` is
            // matched before numbers.
            if (chars_.ascii(j) == '.') {
                if (sawPoint) break;
                sawPoint = true;
            } else if (!platform::text::isNumeric(chars_.first(j))) {
                break;
            }
            ++j;
        }
        return make(Kind::number, start, j, i);
    }

    Token extractIdentifier(std::size_t& i) {
        const std::size_t start = i;
        const std::size_t n = chars_.size();
        std::size_t j = start;
        while (j < n) {
            char32_t c = chars_.first(j);
            // Names take letters, digits and underscores, judged by code point. Only a whole-word
            // match is a keyword, so `endfor_x` is an identifier.
            if (!(c == '_' || platform::text::isAlphabetic(c) || platform::text::isNumeric(c)))
                break;
            ++j;
        }
        std::string_view word = chars_.slice(start, j);
        const auto& table = keywords();
        auto found = table.find(word);
        return make(found == table.end() ? Kind::identifier : found->second, start, j, i);
    }

    CharacterText chars_;
    bool inTag_ = false;
    long depth_ = 0;
};

} // namespace

// The closing markers are handled before the opening ones: `-%}`, then `-}}`, then `{%-`, then
// `{{-`.
std::string Lexer::preprocess(std::string_view text) {
    std::string out = removeAfterClose(std::string(text), "-%}", "%}");
    out = removeAfterClose(out, "-}}", "}}");
    out = removeBeforeOpen(std::move(out), "{%");
    return removeBeforeOpen(std::move(out), "{{");
}

std::vector<Token> Lexer::tokenize(std::string_view text) {
    // Token positions are character indexes into the rewritten text, not the input. In `{% x -%}
    // b`, the `b` is at 7 rather than 10, because the marker and two spaces are gone.
    std::string rewritten = preprocess(text);
    return Scanner(rewritten).run();
}

} // namespace jinja
