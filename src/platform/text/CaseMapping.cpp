#include "platform/text/CaseMapping.h"

#include "platform/text/IcuText.h"
#include "platform/text/TextWork.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

namespace platform::text {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map per thread: title-casing keeps a word break iterator in it.
UCaseMap* rootCaseMap() {
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> created(ucasemap_open("", 0, &status));
        detail::checkIcu(status, "case mapping is unavailable");
        return created;
    }();
    return map.get();
}

using Mapping = int32_t (*)(UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

void appendMapped(std::string& out, std::string_view text, Mapping mapping) {
    const int32_t length = detail::icuLength(text);
    const std::size_t start = out.size();
    // Most mappings keep the length; a few characters grow (at most threefold).
    out.resize(start + text.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t mapped =
            mapping(rootCaseMap(), out.data() + start, static_cast<int32_t>(out.size() - start),
                    text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(start + static_cast<std::size_t>(mapped) + 1);
            continue;
        }
        detail::checkIcu(status, "case mapping failed");
        out.resize(start + static_cast<std::size_t>(mapped));
        return;
    }
}

int32_t lower(UCaseMap* map, char* out, int32_t capacity, const char* in, int32_t length,
              UErrorCode* status) {
    return ucasemap_utf8ToLower(map, out, capacity, in, length, status);
}

int32_t upper(UCaseMap* map, char* out, int32_t capacity, const char* in, int32_t length,
              UErrorCode* status) {
    return ucasemap_utf8ToUpper(map, out, capacity, in, length, status);
}

int32_t fold(UCaseMap* map, char* out, int32_t capacity, const char* in, int32_t length,
             UErrorCode* status) {
    return ucasemap_utf8FoldCase(map, out, capacity, in, length, status);
}

// Where the pieces of a long text may be mapped apart. Upper-casing and
// folding map each code point on its own, so any code point boundary will
// do; lower- and title-casing look at neighbours (below).
enum class Split { codePoint, lower, title };

constexpr char32_t kCapitalSigma = 0x03A3;

// The nearest code point before (or from) `at` that is not case-ignorable,
// or 0 when the text ends first; U+FFFF when there are too many
// case-ignorable ones to look across.
char32_t nearestNotIgnorable(std::string_view text, std::size_t at, bool before) {
    constexpr int kLongestRun = 32;
    for (int k = 0; k <= kLongestRun; ++k) {
        if (before ? at == 0 : at >= text.size()) return 0;
        const char32_t c = before ? decodePrevious(text, at) : decodeNext(text, at);
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE)) return c;
    }
    return 0xFFFF;
}

// Lower-casing maps one character by its neighbours: a capital sigma is final
// when a cased letter precedes it and none follows, looking across
// case-ignorable characters on both sides. Texts split at `at` map alike
// when the nearest other character on either side of `at` is no sigma.
bool lowerSplitsAt(std::string_view text, std::size_t at) {
    const char32_t before = nearestNotIgnorable(text, at, true);
    const char32_t after = nearestNotIgnorable(text, at, false);
    return before != kCapitalSigma && before != 0xFFFF && after != kCapitalSigma && after != 0xFFFF;
}

// Title-casing maps the words between word boundaries, and lower-cases the
// rest of each word as above. No word-break rule joins white space to a
// letter or looks across it, and no sigma looks past it (it is neither cased
// nor case-ignorable): white space at `at` after a character that does not
// extend what precedes it ends any word before it. Between two white space
// characters the split may part a run the whole text keeps together, which
// changes nothing, since no character of the run is title-cased.
bool titleSplitsAt(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
    std::size_t back = at;
    const char32_t previous = decodePrevious(text, back);
    const auto wordBreak = u_getIntPropertyValue(static_cast<UChar32>(previous), UCHAR_WORD_BREAK);
    return wordBreak != U_WB_EXTEND && wordBreak != U_WB_FORMAT && wordBreak != U_WB_ZWJ;
}

// The first place at or after `from` where the text may be split, or its end.
// Title-casing splits only at white space; the other splits are looked for within a piece's length,
// past which the rest of the text is taken whole.
std::size_t splitAtOrAfter(std::string_view text, std::size_t from, Split split) {
    if (split == Split::title) {
        // Each kind of white space is found by the C library's search, a
        // window at a time, resuming past the last one found: the text is
        // scanned a few times over at most, however much white space it
        // holds and wherever the first split lies.
        static constexpr char kWhiteSpace[] = {' ', '\n', '\t', '\r', '\v', '\f'};
        constexpr std::size_t kKinds = sizeof kWhiteSpace;
        for (std::size_t window = from; window < text.size(); window += kWorkPiece) {
            const std::size_t end = std::min(text.size(), window + kWorkPiece);
            auto find = [&](char c, std::size_t at) {
                const void* found = std::memchr(text.data() + at, c, end - at);
                return found
                           ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                           : end;
            };
            std::size_t next[kKinds];
            for (std::size_t k = 0; k < kKinds; ++k)
                next[k] = find(kWhiteSpace[k], window);
            for (;;) {
                const std::size_t k =
                    static_cast<std::size_t>(std::min_element(next, next + kKinds) - next);
                const std::size_t at = next[k];
                if (at == end) break;
                if (titleSplitsAt(text, at)) return at;
                next[k] = find(kWhiteSpace[k], at + 1);
            }
        }
        return text.size();
    }
    std::size_t at = from;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    const std::size_t last = std::min(text.size(), from + kWorkPiece);
    while (at < last) {
        if (split == Split::codePoint || lowerSplitsAt(text, at)) return at;
        decodeNext(text, at);
    }
    return text.size();
}

using AsciiMapping = char (*)(char);
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Maps the text a piece at a time: a piece of ASCII by the ASCII rules
// (where no character has a context), any other through ICU.
std::string mapCase(std::string_view text, Mapping mapping, AsciiMapping ascii, Split split,
                    std::size_t piece) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end =
            text.size() - start <= piece ? text.size() : splitAtOrAfter(text, start + piece, split);
        const std::string_view part = text.substr(start, end - start);
        if (ascii && isAscii(part)) {
            const std::size_t at = out.size();
            out += part;
            for (std::size_t i = at; i < out.size(); ++i)
                out[i] = ascii(out[i]);
        } else {
            appendMapped(out, part, mapping);
        }
        reportWork(end - start);
        start = end;
    }
    return out;
}

} // namespace

namespace detail {

std::string toLowerInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, lower, asciiLower, Split::lower, piece);
}
std::string toUpperInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, upper, asciiUpper, Split::codePoint, piece);
}
std::string toTitleInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, ucasemap_utf8ToTitle, nullptr, Split::title, piece);
}
std::string foldCaseInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, fold, asciiLower, Split::codePoint, piece);
}

} // namespace detail

std::string toLower(std::string_view text) {
    return detail::toLowerInPieces(text, kWorkPiece);
}

std::string toUpper(std::string_view text) {
    return detail::toUpperInPieces(text, kWorkPiece);
}

std::string toTitle(std::string_view text) {
    return detail::toTitleInPieces(text, kWorkPiece);
}

std::string foldCase(std::string_view text) {
    return detail::foldCaseInPieces(text, kWorkPiece);
}

} // namespace platform::text
