/*
 * Implements seven formatting filters (wordwrap, urlize, urlencode, xmlattr, filesizeformat,
 * tojson and pprint) and hands them to the filter table through formattingFilterRows(). Each
 * filter binds its parameters after the operand, and most of them return an empty string, or
 * "null" for tojson, when the operand is missing or of an unsuitable kind. Output is built in one
 * string while work is charged to LoopWork or the work helpers and the render's byte limit is
 * checked as the string grows. Each helper stands just before the filter it serves:
 * forEachWordPiece for wordwrap, percentEncode for urlencode, escapeNonAscii and jsonExceeds for
 * tojson, and prettyPrint for pprint.
 */
#include "jinja/base/CodingError.h"
#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/builtins/filters/FilterSupport.h"
#include "jinja/values/NestingGuard.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

namespace jinja::filters {

namespace {

// ---- wordwrap -----------------------------------------------------------------

// One piece of a word, with its length in characters.
struct Piece {
    // A view into the word passed to forEachWordPiece, so it is valid only while that word's text
    // lives.
    std::string_view text;
    // The count that wordwrap adds to a line's length; it is not the byte size of text.
    std::size_t length;
};

// Calls `emit(piece)` for the pieces of one word for a line of `width`
// characters: the whole word when it fits, or may not be broken; else its
// hyphenated parts (each keeping its hyphen) when allowed, each part longer
// than `width` cut into chunks of `width` characters. A word that ends in a
// hyphen leaves an empty last part. The pieces are found in one walk over
// the word's characters, without a list of them.
template <class Emit>
void forEachWordPiece(std::string_view word, bool breakLongWords, std::size_t width,
                      bool breakOnHyphens, Emit emit) {
    // The count only decides between emitting the word whole and splitting it. For a word that is
    // not split, it is also the length reported to the line.
    const std::size_t count =
        breakLongWords ? text::countCharacters(word, width) : text::graphemeCount(word);
    // With breakLongWords off, a word longer than `width` is still emitted whole, so its line can
    // exceed the width.
    if (!breakLongWords || count <= width) {
        emit(Piece{word, count});
        return;
    }
    // The chunk being built, and the length of the part it belongs to.
    std::size_t chunkStart = 0, chunkLength = 0, partLength = 0;
    std::size_t at = 0;
    // Emits the bytes from chunkStart up to `end`, counted as chunkLength characters, and starts
    // the next chunk at `end`.
    auto flush = [&](std::size_t end) {
        emit(Piece{word.substr(chunkStart, end - chunkStart), chunkLength});
        chunkStart = end;
        chunkLength = 0;
    };
    text::forEachCharacter(word, [&](std::size_t start, std::size_t end) {
        at = end;
        ++chunkLength;
        ++partLength;
        // For example, at width 4 "ab-cdefgh" gives "ab-" at the hyphen, then "cdef" when the
        // chunk reaches the width, and after the walk "gh". The hyphen check comes first, so a
        // hyphen always closes its chunk, even mid-chunk.
        if (breakOnHyphens && word.substr(start, end - start) == "-") {
            flush(end);
            partLength = 0;
        } else if (chunkLength == width) {
            flush(end);
        }
        return true;
    });
    // When the last character filled a chunk of exactly `width`, chunkLength is 0 and partLength
    // is not, so nothing more is emitted. For "ab-" at width 2 the pieces are "ab", "-" and then
    // "".
    if (chunkLength > 0 || partLength == 0) flush(at);
}

JINJA_FILTER(wordwrap) {
    // A missing or non-string operand gives an empty string without binding, so bad keywords go
    // unreported then.
    if (args.empty() || !args[0].isString()) return Value(std::string());
    static const Parameter params[] = {{"width", Value(79)},
                                       {"break_long_words", Value(true)},
                                       {"wrapstring", Value()},
                                       {"break_on_hyphens", Value(true)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    // A width that is not an int, such as 20.5, falls back to 79.
    const std::int64_t width = bound[0].isInt() ? bound[0].asInt() : 79;
    const bool breakLongWords = bound[1].isTruthy(), breakOnHyphens = bound[3].isTruthy();
    // A wrapstring that is not a string gives "\n" as the separator.
    const std::string separator = bound[2].isString() ? bound[2].asString() : "\n";
    // Cutting words into chunks of no characters can never finish.
    if (breakLongWords && width < 1) throw JinjaError::runtime("wordwrap width must be at least 1");
    // With breakLongWords off, a width below 1 becomes 0. Every piece after the first on a line
    // then fails the fit test, so each word gets its own line.
    const std::size_t lineWidth = width < 1 ? 0 : static_cast<std::size_t>(width);
    const std::size_t maxBytes = RenderLimits::current().maxBytes;
    // The lines are written out as they are finished, the separator between
    // two, within the byte limit.
    std::string out;
    // The separator goes only between two finished lines, never before the first line or after the
    // last.
    bool anyLine = false;
    // Charges one item for each piece placed in a line.
    LoopWork work;
    auto finishLine = [&](const std::string& line) {
        if (anyLine) {
            RenderLimits::checkAppend(out.size(), separator.size(), maxBytes);
            work::appendText(out, separator);
        }
        RenderLimits::checkAppend(out.size(), line.size(), maxBytes);
        work::appendText(out, line);
        anyLine = true;
    };
    std::string current;
    // Each input line is wrapped on its own, so an output line never joins text across an input
    // newline. An input line with no words produces no output line.
    text::forEachPiece(args[0].asString(), text::isNewline, [&](std::string_view inputLine) {
        current.clear();
        std::size_t currentLength = 0;
        text::forEachPiece(inputLine, text::isSpaceSeparatorOrTab, [&](std::string_view word) {
            forEachWordPiece(word, breakLongWords, lineWidth, breakOnHyphens,
                             [&](const Piece& piece) {
                                 work.items();
                                 // The first piece of a line is placed even when it is longer than
                                 // lineWidth.
                                 if (current.empty()) {
                                     work::appendText(current, piece.text);
                                     currentLength = piece.length;
                                 } else if (currentLength + piece.length + 1 > lineWidth) {
                                     finishLine(current);
                                     current.clear();
                                     work::appendText(current, piece.text);
                                     currentLength = piece.length;
                                 } else {
                                     current += ' ';
                                     work::appendText(current, piece.text);
                                     currentLength += piece.length + 1;
                                 }
                             });
            return true;
        });
        if (!current.empty()) finishLine(current);
        return true;
    });
    return Value(std::move(out));
}

// ---- urlize -----------------------------------------------------------------------

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

JINJA_FILTER(urlize) {
    // A missing or non-string operand gives an empty string without binding.
    if (args.empty() || !args[0].isString()) return Value(std::string());
    static const Parameter params[] = {{"trim_url_limit", Value()},
                                       {"nofollow", Value(false)},
                                       {"target", Value()},
                                       {"rel", Value()},
                                       {"extra_schemes", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    std::optional<std::size_t> limit;
    // A negative limit keeps no characters of the link text.
    if (bound[0].isInt())
        limit = bound[0].asInt() < 0 ? 0 : static_cast<std::size_t>(bound[0].asInt());
    const bool nofollow = bound[1].isTruthy();
    // extra_schemes entries are lowered before they are added, and entries that are not strings
    // are skipped.
    std::unordered_set<std::string> schemes = {"http", "https", "mailto"};
    if (bound[4].isArray()) {
        work::chargeItems(bound[4].asArray().size());
        for (const Value& s : bound[4].asArray())
            if (s.isString()) schemes.insert(text::toLower(s.asString()));
    }
    // A candidate scheme longer than every known one is rejected by its size before a std::string
    // is built for the set lookup.
    std::size_t longestScheme = 0;
    for (const std::string& scheme : schemes)
        longestScheme = std::max(longestScheme, scheme.size());
    // Built once and appended to every link; the target and rel values are HTML-escaped.
    std::string attributes;
    if (nofollow) attributes += " rel=\"nofollow\"";
    if (bound[2].isString()) attributes += " target=\"" + escapeHtml(bound[2].asString()) + "\"";
    if (bound[3].isString()) attributes += " rel=\"" + escapeHtml(bound[3].asString()) + "\"";

    const std::string& s = args[0].asString();
    std::string out;
    // Renders one word that contains no white space, either as a link or copied as it is.
    auto render = [&](std::string_view word) {
        std::size_t b = 0, e = word.size();
        // Leading '(' and '[' go into `lead`, and trailing punctuation from the set below goes
        // into `trail`; both stay outside the link. For example, "(abc)." gives lead "(", core
        // "abc" and trail ").".
        while (b < e && (word[b] == '(' || word[b] == '['))
            ++b;
        constexpr std::string_view trailing = ".,:;!?)\"]";
        while (e > b && trailing.find(word[e - 1]) != std::string_view::npos)
            --e;
        std::string_view lead = word.substr(0, b), core = word.substr(b, e - b),
                         trail = word.substr(e);
        // A word made only of those brackets and punctuation is copied unchanged.
        if (core.empty()) {
            work::appendText(out, word);
            return;
        }
        std::string lower = text::toLower(core);
        bool mailto = startsWith(lower, "mailto:");
        bool web = startsWith(lower, "http://") || startsWith(lower, "https://");
        bool www = startsWith(lower, "www.");
        bool at = core.find('@') != std::string_view::npos;
        bool scheme = false;
        // Leading colons are skipped, and the text up to the next colon, or to the end, is the
        // candidate scheme. For example, with extra_schemes ["ftp"], "FTP:x" counts as a link.
        if (core.find(':') != std::string_view::npos) {
            std::size_t start = 0;
            while (start < lower.size() && lower[start] == ':')
                ++start;
            const std::string_view first =
                std::string_view(lower).substr(start, lower.find(':', start) - start);
            scheme = first.size() <= longestScheme && schemes.count(std::string(first)) > 0;
        }
        if (!mailto && !web && !www && !at && !scheme) {
            work::appendText(out, word);
            return;
        }
        // The target: the word behind the scheme it lacks (which needs no escape).
        const char* missingScheme = at && !mailto && !web ? "mailto:" : www ? "https://" : "";
        std::string_view display = core;
        bool cut = false;
        // Walks the characters and stops at the first one past the limit. For limit 5 and core
        // "abcdefgh", count ends at 6 and kept at the end of "e", so the text is "abcde...". A
        // core of exactly 5 characters ends with count 5 and is not cut.
        if (limit) {
            // The first `limit` characters, when there are more.
            std::size_t count = 0, kept = 0;
            text::forEachCharacter(core, [&](std::size_t, std::size_t end) {
                if (count++ == *limit) return false;
                kept = end;
                return true;
            });
            cut = count > *limit;
            if (cut) display = core.substr(0, kept);
        }
        work::appendText(out, lead);
        work::appendText(out, "<a href=\"");
        work::appendText(out, missingScheme);
        // The href always holds the whole core; only the displayed text is shortened.
        work::appendText(out, escapeHtml(core));
        work::appendText(out, "\"");
        work::appendText(out, attributes);
        work::appendText(out, ">");
        work::appendText(out, escapeHtml(display));
        if (cut) work::appendText(out, "...");
        work::appendText(out, "</a>");
        work::appendText(out, trail);
        // The byte limit is checked once per rendered word, after all of its appends.
        RenderLimits::checkBytes(out.size());
    };
    std::size_t i = 0;
    LoopWork work;
    // Splits the text into white-space characters, copied one at a time, and maximal runs of other
    // characters, each handed to render(). decodeNext advances its index past one character.
    while (i < s.size()) {
        std::size_t start = i;
        std::size_t j = i;
        char32_t c = text::decodeNext(s, j);
        if (text::isWhiteSpace(c)) {
            work::appendText(out, std::string_view(s).substr(start, j - start));
            i = j;
            continue;
        }
        std::size_t end = j;
        while (end < s.size()) {
            std::size_t k = end;
            if (text::isWhiteSpace(text::decodeNext(s, k))) break;
            // Charges the bytes of each character added to the word.
            work.text(k - end);
            end = k;
        }
        render(std::string_view(s).substr(start, end - start));
        i = end;
    }
    return Value(std::move(out));
}

// ---- urlencode ----------------------------------------------------------------------

std::string percentEncode(std::string_view s, std::string_view extraAllowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::size_t maxBytes = RenderLimits::current().maxBytes;
    // A piece at a time, encoded aside and appended: the output may outgrow
    // the text threefold, and fails the byte limit as soon as it passes it.
    // Its room is made at once for the most it may take (as escapeHtml's).
    std::string out;
    // Each input byte takes at most three output bytes, so that much room is reserved, capped at
    // maxBytes.
    out.reserve(s.size() > maxBytes / 3 ? maxBytes : 3 * s.size());
    const auto encode = [extraAllowed](std::string& piece, char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Letters, digits and "-._~" always stay as they are, and so do the bytes in extraAllowed,
        // except NUL, which is always encoded.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("-._~").find(ch) != std::string_view::npos ||
                           (c != 0 && extraAllowed.find(ch) != std::string_view::npos);
        if (plain) {
            piece.push_back(ch);
        } else {
            piece.push_back('%');
            // Two upper-case hex digits of the byte, so a blank becomes "%20" and the byte 0xC3
            // becomes "%C3".
            piece.push_back(hex[c >> 4]);
            piece.push_back(hex[c & 15]);
        }
    };
    // chargeText is charged with the input bytes of each piece, not with its encoded size.
    appendEscaped(out, s, encode, maxBytes, work::chargeText);
    return out;
}

JINJA_FILTER(urlencode) {
    if (args.empty()) return Value(std::string());
    bindNothing(args, kwargs);
    const Value& v = args[0];
    // A string operand keeps delimiters such as '/', '?', '&' and '=' as they are, so a whole URL
    // or query can pass through.
    if (v.isString()) return Value(percentEncode(v.asString(), "!$&'()*+,;=:@/?"));
    // Only objects become query strings; arrays, numbers and other values give an empty string.
    if (!v.isObject()) return Value(std::string());
    // Inside query items "&", "=" and "+" are encoded too, so that every item
    // reads back as written.
    constexpr std::string_view itemAllowed = "!$'()*,;:@/?";
    std::string out;
    LoopWork work;
    for (const auto& [key, value] : v.asObject()) {
        work.items();
        if (!out.empty()) work::appendByte(out, '&');
        work::appendText(out, percentEncode(key.stringValue(), itemAllowed));
        work::appendByte(out, '=');
        // Values are encoded in their printed form, so {"a": 1, "b c": "x&y"} gives
        // "a=1&b%20c=x%26y", with items in the object's iteration order.
        const std::string encoded = percentEncode(printed(value), itemAllowed);
        RenderLimits::checkAppend(out.size(), encoded.size());
        work::appendText(out, encoded);
    }
    return Value(std::move(out));
}

// ---- xmlattr ------------------------------------------------------------------------

namespace {

// &, <, > and " as the entities of an attribute's value.
const char* attributeEntity(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

} // namespace

JINJA_FILTER(xmlattr) {
    // A missing or non-object operand gives an empty string without binding.
    if (args.empty() || !args[0].isObject()) return Value(std::string());
    static const Parameter params[] = {{"autospace", Value(true)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    std::string out;
    LoopWork work;
    for (const auto& [key, value] : args[0].asObject()) {
        work.items();
        // A null or undefined value writes no attribute at all, and that includes its name.
        if (value.isNull() || value.isUndefined()) continue;
        std::string name = key.stringValue();
        // A key holding a blank, '/', '>' or '=' fails the whole call, even when earlier
        // attributes were already written.
        if (name.find_first_of(" />=") != std::string::npos)
            throw JinjaError::runtime("Invalid character in XML attribute key: '" + name + "'");
        if (!out.empty()) work::appendByte(out, ' ');
        work::appendText(out, name);
        work::appendText(out, "=\"");
        // The value escaped a piece at a time, within the byte limit.
        appendEscaped(out, printed(value), entityEscape(attributeEntity),
                      RenderLimits::current().maxBytes,
                      [&work](std::size_t bytes) { work.text(bytes); });
        work::appendByte(out, '"');
        RenderLimits::checkBytes(out.size());
    }
    // autospace adds one leading blank only when at least one attribute was written, so an object
    // with only null values gives "".
    if (bound[0].isTruthy() && !out.empty()) return Value(" " + out);
    return Value(std::move(out));
}

// ---- filesizeformat -----------------------------------------------------------------

JINJA_FILTER(filesizeformat) {
    if (args.empty()) return Value(std::string());
    static const Parameter params[] = {{"binary", Value(false)}};
    // Binding comes before the numeric check, so bad keywords fail even for a non-numeric operand,
    // which then gives "".
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!args[0].isNumeric()) return Value(std::string());
    const double size = args[0].toDouble();
    // Infinite and NaN sizes fail instead of being formatted.
    if (!std::isfinite(size)) throw JinjaError::runtime("filesizeformat requires a finite size");
    const bool binary = bound[0].isTruthy();
    const double base = binary ? 1024.0 : 1000.0;
    // Large enough for the fixed form of any finite double, whose integer part has at most 309
    // digits.
    char buffer[400];
    // Sizes below the base, negative ones included, are cut to whole bytes: 999.7 gives "999
    // Bytes" and -5000 gives "-5000 Bytes".
    if (size < base) {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, std::trunc(size),
                                    std::chars_format::fixed, 0);
        return Value(std::string(buffer, result.ptr) + " Bytes");
    }
    // The exponent is the floor of the logarithm in the base, clamped to 1 through 8. For example,
    // 1500000 in decimal gives 2, so "1.5 MB", and 2048 in binary gives 1, so "2.0 KiB". Sizes
    // past the eighth unit stay in that unit with a larger number.
    auto exponent =
        static_cast<int>(std::clamp(std::floor(std::log(size) / std::log(base)), 1.0, 8.0));
    const char unit = (binary ? "KMGTPEZY" : "kMGTPEZY")[exponent - 1];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, size / std::pow(base, exponent),
                                std::chars_format::fixed, 1);
    return Value(std::string(buffer, result.ptr) + " " + unit + (binary ? "iB" : "B"));
}

// ---- tojson ---------------------------------------------------------------------------

std::string escapeNonAscii(std::string_view json) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t maxBytes = RenderLimits::current().maxBytes;
    // A piece at a time, escaped aside and appended: a character's escape
    // takes at most three times its bytes, and the output fails the byte
    // limit as soon as it passes it. Its room is made at once for the most
    // it may take (as escapeHtml's).
    std::string out, piece;
    // A character's escape takes at most three times its bytes, so that much room is reserved,
    // capped at maxBytes.
    out.reserve(json.size() > maxBytes / 3 ? maxBytes : 3 * json.size());
    auto unit = [&](unsigned u) {
        piece += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            piece.push_back(hex[(u >> shift) & 15]);
    };
    for (std::size_t i = 0; i < json.size();) {
        const std::size_t start = i;
        piece.clear();
        // A piece ends after the character that reaches kTextPiece input bytes. decodeNext always
        // finishes a character, so a piece can run slightly past that size.
        while (i < json.size() && i - start < work::kTextPiece) {
            const char32_t c = text::decodeNext(json, i);
            if (c < 0x80) {
                piece.push_back(static_cast<char>(c));
            } else if (c < 0x10000) {
                unit(c);
            } else {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        RenderLimits::checkAppend(out.size(), piece.size(), maxBytes);
        work::makeRoom(out, piece.size());
        out += piece;
        // Charges the input bytes this piece consumed.
        work::chargeText(i - start);
    }
    return out;
}

// Whether the JSON text of v takes more than `budget` bytes, counting the
// indentation of the pretty form (two blanks a level on every line): a lower
// bound, since strings count unescaped. Indentation grows with the nesting,
// so a deep value can print far beyond its size; it is refused before any
// of it is written.
bool jsonExceeds(const Value& v, bool pretty, std::size_t level, std::size_t& budget,
                 LoopWork& work) {
    // A NestingGuard is held for each level of this recursion.
    NestingGuard guard;
    work.items();
    // budget is shared by reference across the whole walk. Once a request exceeds what is left,
    // take() refuses it and the caller reports that the limit is exceeded.
    auto take = [&](std::size_t n) {
        if (n > budget) return false;
        budget -= n;
        return true;
    };
    // A line break and the indentation of the next level, before each element.
    const std::size_t line = pretty ? 1 + 2 * (level + 1) : 0;
    switch (v.kind()) {
    case Value::Kind::string:
        // The string's bytes plus its two quotes.
        return !take(v.asString().size() + 2);
    case Value::Kind::array: {
        const Array& a = v.asArray();
        // Brackets, plus for each element its line and one byte for a comma. Three elements at
        // level 0 in pretty form take 2 + 3 * 4 = 14 bytes before the elements themselves.
        if (!take(2 + a.size() * (line + 1))) return true;
        for (const Value& e : a)
            if (jsonExceeds(e, pretty, level + 1, budget, work)) return true;
        return false;
    }
    case Value::Kind::object: {
        const Object& o = v.asObject();
        if (!take(2 + o.size() * (line + 2))) return true;
        for (const auto& [key, e] : o) {
            // A string key counts its text plus 3 bytes; any other key counts 1 plus 3.
            if (!take((key.isString() ? key.text().size() : 1) + 3)) return true;
            if (jsonExceeds(e, pretty, level + 1, budget, work)) return true;
        }
        return false;
    }
    default:
        // Numbers, Booleans and null count one byte each, which keeps the total a lower bound.
        return !take(1);
    }
}

JINJA_FILTER(tojson) {
    // No operand gives the JSON text "null".
    if (args.empty()) return Value("null");
    static const Parameter params[] = {{"indent", Value()}, {"ensure_ascii", Value(true)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    RenderLimits::checkPrintedSize(args[0], 0);
    Value::JsonOptions options;
    options.sortKeys = true;
    options.escapeSlashes = true;
    // Any int indent of 1 or more only turns the pretty form on; its size is not passed to
    // options, and jsonExceeds assumes two blanks per level.
    options.pretty = bound[0].isInt() && bound[0].asInt() >= 1;
    std::size_t budget = RenderLimits::current().maxBytes;
    LoopWork work;
    // Refuses an output that would be too large before any of it is built.
    if (jsonExceeds(args[0], options.pretty, 0, budget, work)) RenderLimits::tooManyBytes();
    std::string json;
    try {
        json = args[0].toJson(options);
    } catch (const CodingError&) {
        // A value toJson cannot encode gives "null" instead of failing the render.
        return Value("null");
    }
    const bool ascii = unicode::isAsciiText(json);
    // Non-ASCII text that is not valid UTF-8 also gives "null", so the invalid bytes are never
    // escaped or returned.
    if (!ascii && !unicode::isValidText(json)) return Value("null");
    if (!ascii && bound[1].isTruthy()) json = escapeNonAscii(json);
    RenderLimits::checkBytes(json.size());
    return Value(std::move(json));
}

// ---- pprint -------------------------------------------------------------------------------

void prettyPrint(std::string& out, const Value& v, std::size_t level, LoopWork& work) {
    NestingGuard guard;
    // Checked on entry to every value, so a large structure fails partway through rather than only
    // at the end.
    RenderLimits::checkBytes(out.size());
    const std::string indent(level * 2, ' ');
    work.items();
    work.text(indent.size());
    // Strings are written between quotes with no escaping.
    if (v.isString()) {
        work::appendByte(out, '"');
        work::appendText(out, v.asString());
        work::appendByte(out, '"');
    } else if (v.isObject() && !v.asObject().empty()) {
        work::appendText(out, "{\n");
        bool first = true;
        for (const auto& [key, value] : v.asObject()) {
            if (!first) work::appendText(out, ",\n");
            first = false;
            work::appendText(out, indent);
            work::appendText(out, "  \"");
            work::appendText(out, key.stringValue());
            work::appendText(out, "\": ");
            prettyPrint(out, value, level + 1, work);
        }
        work::appendByte(out, '\n');
        work::appendText(out, indent);
        work::appendByte(out, '}');
    } else if (v.isArray() && !v.asArray().empty()) {
        work::appendText(out, "[\n");
        bool first = true;
        for (const Value& element : v.asArray()) {
            if (!first) work::appendText(out, ",\n");
            first = false;
            work::appendText(out, indent);
            work::appendText(out, "  ");
            prettyPrint(out, element, level + 1, work);
        }
        work::appendByte(out, '\n');
        work::appendText(out, indent);
        work::appendByte(out, ']');
    } else if (v.isObject()) {
        work::appendText(out, "{}");
    } else if (v.isArray()) {
        work::appendText(out, "[]");
    } else {
        // Numbers, Booleans, null and other values take their printed form.
        RenderLimits::appendPrinted(out, v);
    }
}

JINJA_FILTER(pprint) {
    if (args.empty()) return Value(std::string());
    bindNothing(args, kwargs);
    // The operand's size is checked before the walk begins.
    RenderLimits::checkValueSize(args[0]);
    std::string out;
    LoopWork work;
    prettyPrint(out, args[0], 0, work);
    RenderLimits::checkBytes(out.size());
    return Value(std::move(out));
}

// Filters.cpp builds its table from these names, and every name it lists must be found in a
// group's rows.
constexpr FilterRow kRows[] = {
    {"wordwrap", wordwrap},
    {"urlize", urlize},
    {"urlencode", urlencode},
    {"xmlattr", xmlattr},
    {"filesizeformat", filesizeformat},
    {"tojson", tojson},
    {"pprint", pprint},
};

} // namespace

std::span<const FilterRow> formattingFilterRows() {
    return kRows;
}

} // namespace jinja::filters
