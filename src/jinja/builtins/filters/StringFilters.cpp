/*
 * Implements the string filters of the template language and lists them by name in a table that
 * stringFilterRows hands out. Each filter gets its operand as args[0], with further positional
 * arguments and kwargs bound by bindNothing or bindAfterOperand against a static parameter list.
 * Most filters give an empty string, or the operand unchanged, when it is not a string; upper and
 * lower throw instead. Growth of the output is checked against RenderLimits before room is
 * reserved, and the work of each loop is charged through LoopWork or the work:: helpers.
 * escapeHtml is shared by forceescape and escape.
 */
#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/builtins/filters/FilterSupport.h"
#include "jinja/runtime/PropertyMembers.h"

namespace jinja::filters {

namespace {

// Maps the five characters that HTML escaping replaces to their entities, and every other byte to
// null so the caller keeps it as it is.
const char* htmlEntity(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&#34;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

} // namespace

std::string escapeHtml(std::string_view s) {
    const std::size_t maxBytes = RenderLimits::current().maxBytes;
    // The output may outgrow the text fivefold. Its room is made at once for
    // the most it may take: room not written to is never touched, and an
    // output that never moves copies nothing.
    std::string out;
    // Comparing against maxBytes / 5 keeps 5 * size from overflowing. With maxBytes 1000, a
    // 100-byte text reserves 500, while a 300-byte text (more than 200) reserves only the limit,
    // 1000.
    out.reserve(s.size() > maxBytes / 5 ? maxBytes : 5 * s.size());
    appendEscaped(out, s, entityEscape(htmlEntity), maxBytes, work::chargeText);
    return out;
}

namespace {

bool hasString(const Array& args) {
    return !args.empty() && args[0].isString();
}

// Zero and negative counts give 0: -3 becomes 0, and 7 stays 7.
std::size_t clampCount(std::int64_t n) {
    return n <= 0 ? 0 : static_cast<std::size_t>(n);
}

JINJA_FILTER(upper) {
    // Unlike capitalize and title, a missing or non-string operand is an error here rather than an
    // empty string.
    if (!hasString(args)) throw JinjaError::runtime("upper filter requires string");
    bindNothing(args, kwargs);
    return Value(text::toUpper(args[0].asString()));
}

JINJA_FILTER(lower) {
    if (!hasString(args)) throw JinjaError::runtime("lower filter requires string");
    bindNothing(args, kwargs);
    return Value(text::toLower(args[0].asString()));
}

JINJA_FILTER(capitalize) {
    if (!hasString(args)) return Value(std::string());
    bindNothing(args, kwargs);
    return Value(text::capitalize(args[0].asString()));
}

JINJA_FILTER(title) {
    if (!hasString(args)) return Value(std::string());
    bindNothing(args, kwargs);
    return Value(text::toTitle(args[0].asString()));
}

JINJA_FILTER(center) {
    if (args.empty()) return Value(std::string());
    // Non-string operands pass through untouched, and so does any string already as wide as asked.
    if (!args[0].isString()) return args[0];
    static const Parameter params[] = {{"width", std::nullopt}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isInt()) throw JinjaError::runtime("center filter requires width parameter");
    const std::string& s = args[0].asString();
    // The width counts graphemes, not bytes. The difference is taken in 128 bits so that a width
    // near the int64 limits cannot overflow. "abc" at width 8 gives missing 5.
    __int128 missing = __int128(bound[0].asInt()) - static_cast<__int128>(text::graphemeCount(s));
    if (missing < 1) return args[0];
    // A fill beyond maxBytes is handed to checkBytes as the largest possible size, which no limit
    // admits, before the narrowing cast below.
    if (missing > __int128(RenderLimits::current().maxBytes))
        RenderLimits::checkBytes(std::size_t(-1));
    auto d = static_cast<std::size_t>(missing);
    RenderLimits::checkAppend(s.size(), d);
    std::string out;
    out.reserve(s.size() + d);
    // The odd space goes to the right: a fill of 5 around "abc" gives two spaces, "abc", then
    // three spaces.
    work::appendFill(out, d / 2, ' ');
    work::appendText(out, s);
    work::appendFill(out, d - d / 2, ' ');
    return Value(std::move(out));
}

JINJA_FILTER(wordcount) {
    // A missing or non-string operand counts as zero words.
    if (!hasString(args)) return Value(0);
    bindNothing(args, kwargs);
    return Value(
        static_cast<std::int64_t>(text::countPieces(args[0].asString(), text::isWhiteSpace)));
}

JINJA_FILTER(replace) {
    if (args.empty()) return Value(std::string());
    if (!args[0].isString()) return args[0];
    static const Parameter params[] = {
        {"old", std::nullopt}, {"new", std::nullopt}, {"count", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isString() || !bound[1].isString())
        throw JinjaError::runtime("replace() requires 'old' and 'new' string arguments.");
    std::optional<std::int64_t> limit;
    // A negative count becomes 0. A count that is not an integer, such as the default none, leaves
    // limit unset.
    if (bound[2].isInt()) limit = std::max<std::int64_t>(bound[2].asInt(), 0);
    return Value(PropertyMembers::replaceOccurrences(args[0].asString(), bound[0].asString(),
                                                     bound[1].asString(), limit));
}

JINJA_FILTER(trim) {
    if (!hasString(args)) return Value(std::string());
    const std::string& s = args[0].asString();
    if (args.size() == 1 && kwargs.empty()) {
        // The common form, without a set of characters.
        std::string_view trimmed = text::trim(s, text::isWhiteSpace);
        // When nothing was trimmed, the operand Value itself is returned, so no text is copied.
        return trimmed.size() == s.size() ? args[0] : Value(work::copyText(trimmed));
    }
    static const Parameter params[] = {{"chars", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    // An empty or non-string chars argument falls back to trimming white space, the same as the
    // plain form.
    if (bound[0].isString() && !bound[0].asString().empty()) {
        return Value(work::copyText(text::trim(s, text::CodePointSet(bound[0].asString()))));
    }
    return Value(work::copyText(text::trim(s, text::isWhiteSpace)));
}

JINJA_FILTER(forceescape) {
    if (!hasString(args)) return Value(std::string());
    bindNothing(args, kwargs);
    return Value(escapeHtml(args[0].asString()));
}

JINJA_FILTER(escape) {
    // Binds the arguments before delegating, so unexpected arguments are caught under this filter;
    // a non-string operand then gives an empty string through forceescape.
    bindNothing(args, kwargs);
    return forceescape(args, kwargs, env);
}

JINJA_FILTER(safe) {
    bindNothing(args, kwargs);
    // Returns the operand unchanged; nothing here marks or alters it.
    return args.empty() ? Value(std::string()) : args[0];
}

JINJA_FILTER(string) {
    if (args.empty()) return Value(std::string());
    bindNothing(args, kwargs);
    if (args[0].isString()) return args[0];
    // Strings are returned as they are, and any other value as its printed text.
    return Value(printed(args[0]));
}

JINJA_FILTER(striptags) {
    if (!hasString(args)) return Value(std::string());
    bindNothing(args, kwargs);
    const std::string& s = args[0].asString();
    // Drop every "<" ... ">" run that holds at least one character. The ">"
    // that ends a run is the first after its "<"; it is looked up once for
    // all the "<" before it, so the scan stays linear however many "<" find
    // no ">" (a search from each of them would be quadratic).
    std::string stripped;
    stripped.reserve(s.size());
    LoopWork work;
    std::size_t i = 0, close = 0;
    while (i < s.size()) {
        if (s[i] == '<') {
            // close is searched for again only when this "<" is at or past the last ">" found.
            // Once no ">" remains, close stays npos and later "<" search nothing.
            if (close != std::string::npos && close <= i) close = s.find('>', i + 1);
            // A run must hold a character: "<>" is kept, while in "a<<b>" the run "<<b>" is
            // dropped, leaving "a".
            if (close != std::string::npos && close > i + 1) {
                work.text(close + 1 - i);
                i = close + 1;
                continue;
            }
        }
        stripped.push_back(s[i++]);
        work.text(1);
    }
    // The words joined by single blanks take at most the stripped text's room.
    std::string out;
    out.reserve(stripped.size());
    // Splitting on white space and joining with single blanks collapses runs of spaces and drops
    // leading and trailing ones.
    text::forEachPiece(stripped, text::isWhiteSpace, [&](std::string_view word) {
        if (!out.empty()) out.push_back(' ');
        work::appendText(out, word);
        return true;
    });
    return Value(std::move(out));
}

JINJA_FILTER(format) {
    if (args.empty()) return Value(std::string());
    // With no values to insert, or a format that is not a string, the operand comes back
    // unchanged.
    if (args.size() == 1 || !args[0].isString()) return args[0];
    bindNothing(args, kwargs);
    const std::string_view f = args[0].asString();
    std::string out;
    out.reserve(f.size());
    std::size_t next = 1;
    LoopWork work;
    // The text between two "%" is copied as a run; once the values run out,
    // so is the rest.
    for (std::size_t i = 0; i < f.size();) {
        // Once every value has been used, percent is npos, so the rest of the format is copied as
        // one run.
        const std::size_t percent = next < args.size() ? f.find('%', i) : std::string_view::npos;
        const std::size_t stop = std::min(percent, f.size());
        work.text(stop - i);
        RenderLimits::checkAppend(out.size(), stop - i);
        work::appendText(out, f.substr(i, stop - i));
        if (stop == f.size()) break;
        // A "%" at the very end is kept as it is.
        if (stop + 1 == f.size()) {
            work::appendByte(out, '%');
            break;
        }
        const char d = f[stop + 1];
        work.text(2);
        // Only "%s" takes a value. Any other pair, "%d" or "%%" alike, is copied as its two bytes
        // and takes none: "%d %s" with 5 gives "%d 5".
        if (d == 's') {
            RenderLimits::appendPrinted(out, args[next++]);
        } else {
            work::appendByte(out, '%');
            work::appendByte(out, d);
        }
        i = stop + 2;
    }
    return Value(std::move(out));
}

JINJA_FILTER(truncate) {
    if (!hasString(args)) return Value(std::string());
    static const Parameter params[] = {{"length", Value(255)},
                                       {"killwords", Value(false)},
                                       {"end", Value("...")},
                                       {"leeway", Value(5)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    // A length that is not an integer falls back to 255, and likewise leeway to 5.
    std::int64_t length = bound[0].isInt() ? bound[0].asInt() : 255;
    bool killwords = bound[1].isTruthy();
    std::int64_t leeway = bound[3].isInt() ? std::max<std::int64_t>(bound[3].asInt(), 0) : 5;
    static const std::string dots = "...";
    const std::string& end = bound[2].isString() ? bound[2].asString() : dots;
    const std::string& s = args[0].asString();
    // A negative length keeps nothing of the text.
    const std::size_t keep = clampCount(length);
    // One walk over the characters up to the first past length + leeway:
    // where the kept ones end, and where the last of them that begins with
    // white space starts.
    const __int128 most = __int128(length) + leeway;
    // most is computed in 128 bits so that a huge length plus leeway cannot overflow. The walk
    // stops at the first character past most, leaving count at most + 1 in that case.
    __int128 count = 0;
    std::size_t keptEnd = 0;
    std::optional<std::size_t> lastSpace;
    // keptEnd ends up at the end of character number keep, and lastSpace at the start of the last
    // white-space character among those kept.
    text::forEachCharacter(s, [&](std::size_t start, std::size_t stop) {
        if (count < __int128(keep)) {
            keptEnd = stop;
            std::size_t i = start;
            if (text::isWhiteSpace(text::decodeNext(s, i))) lastSpace = start;
        }
        return ++count <= most;
    });
    // A text of at most length + leeway characters is returned whole: with length 10 and leeway 5,
    // 15 characters stay and 16 are cut.
    if (most >= count) return args[0];
    std::string_view prefix = std::string_view(s).substr(0, keptEnd);
    // Without killwords, the cut moves back to the last white space among the kept characters:
    // "hello world foo bar" at length 8 keeps "hello wo", cuts at 5, and gives "hello...". With no
    // such space, the cut stays at keep.
    if (!killwords && lastSpace) prefix = prefix.substr(0, *lastSpace);
    std::string out;
    out.reserve(prefix.size() + end.size());
    work::appendText(out, prefix);
    // end is added after the kept text, so the result can be longer than length by end's size.
    out += end;
    return Value(std::move(out));
}

JINJA_FILTER(indent) {
    if (!hasString(args)) return Value(std::string());
    static const Parameter params[] = {
        {"width", Value(4)}, {"first", Value(false)}, {"blank", Value(false)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    std::string indentation;
    // An integer width gives that many spaces, a string is used as the indentation itself, and
    // anything else gives four spaces.
    if (bound[0].isInt()) {
        // A negative width indents by nothing.
        std::size_t width = clampCount(bound[0].asInt());
        RenderLimits::checkBytes(width);
        indentation.assign(width, ' ');
    } else if (bound[0].isString()) {
        indentation = bound[0].asString();
    } else {
        indentation = "    ";
    }
    bool first = bound[1].isTruthy(), blank = bound[2].isTruthy();
    const std::string& s = args[0].asString();
    std::size_t lines = 1;
    LoopWork work;
    // Counts every line feed, including those after a carriage return, so the room reserved below
    // is never too small.
    for (std::size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', nl + 1)) {
        work.items();
        ++lines;
    }
    // The product of lines and indentation size is checked before it is used for the reserve.
    RenderLimits::checkBytes(lines, indentation.size());
    RenderLimits::checkAppend(s.size(), lines * indentation.size());
    // The most it can take: every line indented.
    std::string out;
    out.reserve(s.size() + lines * indentation.size());
    std::size_t start = 0, search = 0, line = 0;
    while (true) {
        work.items();
        // Lines end at line feeds; a carriage return and line feed together are
        // one character and do not end a line.
        std::size_t nl = s.find('\n', search);
        // For a carriage return and line feed pair, only search moves on; start stays where it is,
        // so the pair remains inside the current piece.
        if (nl != std::string::npos && nl > 0 && s[nl - 1] == '\r') {
            search = nl + 1;
            continue;
        }
        std::string_view piece = std::string_view(s).substr(
            start, nl == std::string::npos ? std::string::npos : nl - start);
        // The first line is indented only with first, and empty lines only with blank: "a\n\nb" at
        // width 2 gives "a", an empty line, then "  b".
        if ((line > 0 || first) && (!piece.empty() || blank)) {
            work.text(indentation.size());
            work::appendText(out, indentation);
        }
        work.text(piece.size());
        work::appendText(out, piece);
        if (nl == std::string::npos) break;
        out.push_back('\n');
        start = search = nl + 1;
        ++line;
    }
    return Value(std::move(out));
}

// "e" is a second name for escape.
constexpr FilterRow kRows[] = {
    {"upper", upper},
    {"lower", lower},
    {"capitalize", capitalize},
    {"title", title},
    {"center", center},
    {"wordcount", wordcount},
    {"replace", replace},
    {"trim", trim},
    {"forceescape", forceescape},
    {"escape", escape},
    {"e", escape},
    {"safe", safe},
    {"string", string},
    {"striptags", striptags},
    {"format", format},
    {"truncate", truncate},
    {"indent", indent},
};

} // namespace

// The span covers the static table, so it stays valid for the life of the program.
std::span<const FilterRow> stringFilterRows() {
    return kRows;
}

} // namespace jinja::filters
