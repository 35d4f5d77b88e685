#include "platform/text/CaseMapping.h"

#include "platform/text/IcuText.h"
#include "platform/text/TextWork.h"
#include "platform/text/TitleCuts.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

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

// Room past a piece's length that a mapping is given to write into; an output
// reserved this much beyond its text's length holds a mapping that keeps the
// length without moving.
constexpr std::size_t kMappingSlack = 16;

// Appends the mapping of `text`, a piece or less, to `out`. The room for it
// is made first (makeRoom): resizing past the buffer would move all of `out`
// in one go.
void appendMapped(std::string& out, std::string_view text, Mapping mapping) {
    const int32_t length = detail::icuLength(text);
    const std::size_t start = out.size();
    // Most mappings keep the length; a few characters grow (at most threefold).
    makeRoom(out, text.size() + kMappingSlack);
    out.resize(start + text.size() + kMappingSlack);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t mapped =
            mapping(rootCaseMap(), out.data() + start, static_cast<int32_t>(out.size() - start),
                    text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(start);
            makeRoom(out, static_cast<std::size_t>(mapped) + 1);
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

// ---- Final sigma ------------------------------------------------------------
//
// Of all the mappings here only one looks at a character's neighbours: a
// capital sigma lower-cases to the final form when a cased letter precedes
// it and none follows, looking across case-ignorable characters on both
// sides (to the end of the text). A piece mapped on its own sees only its own
// characters, so the sigmas whose look reaches past its ends are set again by
// the whole text. The characters looked across never change, so the mapped
// piece holds them byte for byte and the sigma's place in it is known.

constexpr char32_t kCapitalSigma = 0x03A3;

bool isCased(char32_t c) {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}

// What the sigma rule looks across: the case-ignorable characters, even
// those that are cased (a modifier letter such as U+02B0). None of them
// changes when lower-cased or title-cased.
bool isLookedAcross(char32_t c) {
    if (c < 0x80) return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

// Whether the first character before (or from) `at` that the sigma rule does
// not look across is cased; false when the text ends first. The bytes looked
// across are reported as work: the run may be as long as the text.
bool casedLetterNear(std::string_view text, std::size_t at, bool before) {
    std::size_t unreported = 0;
    while (before ? at > 0 : at < text.size()) {
        const std::size_t from = at;
        const char32_t c = before ? decodePrevious(text, at) : decodeNext(text, at);
        unreported += before ? from - at : at - from;
        if (unreported >= kWorkPiece) {
            reportWork(unreported);
            unreported = 0;
        }
        if (!isLookedAcross(c)) return isCased(c);
    }
    return false;
}

// The capital sigma of the piece text[start, end) whose look reaches past the
// piece's start (`leading`) or end, mapped to out[outStart...], set to the
// form the whole text gives it. A sigma that was title-cased stays as it is.
void repairSigma(std::string& out, std::size_t outStart, std::string_view text, std::size_t start,
                 std::size_t end, bool leading) {
    std::size_t at = leading ? start : end;
    char32_t c = 0;
    std::size_t sigmaAt = 0;
    while (leading ? at < end : at > start) {
        const std::size_t from = at;
        c = leading ? decodeNext(text, at) : decodePrevious(text, at);
        if (!isLookedAcross(c)) {
            sigmaAt = leading ? from : at;
            break;
        }
    }
    if (c != kCapitalSigma) return;
    // Its place in the output: the characters looked across map to themselves.
    const std::size_t outAt = leading ? outStart + (sigmaAt - start) : out.size() - (end - sigmaAt);
    if (outAt + 2 > out.size() || static_cast<unsigned char>(out[outAt]) != 0xCF) return;
    const auto second = static_cast<unsigned char>(out[outAt + 1]);
    if (second != 0x82 && second != 0x83) return; // not lower-cased (a title-cased sigma)
    const bool final =
        casedLetterNear(text, sigmaAt, true) && !casedLetterNear(text, sigmaAt + 2, false);
    out[outAt + 1] = static_cast<char>(final ? 0x82 : 0x83);
}

void repairSigmas(std::string& out, std::size_t outStart, std::string_view text, std::size_t start,
                  std::size_t end) {
    if (start > 0) repairSigma(out, outStart, text, start, end, true);
    if (end < text.size()) repairSigma(out, outStart, text, start, end, false);
}

// The first place at or after `at` where a code point starts (or the end).
std::size_t codePointAtOrAfter(std::string_view text, std::size_t at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

using AsciiMapping = char (*)(char);
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Maps the text a piece at a time, each piece cut where a code point starts:
// a piece of ASCII by the ASCII rules, any other through ICU, with the
// sigmas at its ends set by the whole text when `sigmas`.
std::string mapCase(std::string_view text, Mapping mapping, AsciiMapping ascii, bool sigmas,
                    std::size_t piece) {
    std::string out;
    out.reserve(text.size() + kMappingSlack);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end =
            text.size() - start <= piece ? text.size() : codePointAtOrAfter(text, start + piece);
        const std::string_view part = text.substr(start, end - start);
        const std::size_t at = out.size();
        if (isAscii(part)) {
            makeRoom(out, part.size());
            out += part;
            for (std::size_t i = at; i < out.size(); ++i)
                out[i] = ascii(out[i]);
        } else {
            appendMapped(out, part, mapping);
            if (sigmas) repairSigmas(out, at, text, start, end);
        }
        reportWork(end - start);
        start = end;
    }
    return out;
}

// ---- Title case -------------------------------------------------------------

int32_t title(UCaseMap* map, char* out, int32_t capacity, const char* in, int32_t length,
              UErrorCode* status) {
    return ucasemap_utf8ToTitle(map, out, capacity, in, length, status);
}

// Narrow no-break space: white space that the word breaks keep inside a word
// (it joins like an underscore), yet white space separates words. The texts
// between are title-cased each on its own. Every other white space character
// already separates words under the word breaks.
constexpr std::string_view kJoiningSpace = "\xE2\x80\xAF";

struct UBreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// The word break iterator case mapping uses (the root locale's), one per thread.
UBreakIterator* wordBreaks() {
    thread_local std::unique_ptr<UBreakIterator, UBreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, UBreakIteratorCloser> created(
            ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
        detail::checkIcu(status, "word breaks are unavailable");
        return created;
    }();
    return iterator.get();
}

// Where the last word of `text` begins, by the word breaks.
std::size_t lastWordStart(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), detail::icuLength(text), &status);
    detail::checkIcu(status, "word breaks failed");
    UBreakIterator* breaks = wordBreaks();
    ubrk_setUText(breaks, utext, &status);
    const int32_t at =
        U_SUCCESS(status) ? ubrk_preceding(breaks, static_cast<int32_t>(text.size())) : UBRK_DONE;
    // Leave the iterator on an empty text, not on one about to go away.
    static const UChar kEmpty[1] = {0};
    UErrorCode reset = U_ZERO_ERROR;
    ubrk_setText(breaks, kEmpty, 0, &reset);
    utext_close(utext);
    detail::checkIcu(status, "word breaks failed");
    return at == UBRK_DONE ? 0 : static_cast<std::size_t>(at);
}

bool anyTitleStart(std::string_view text, std::size_t start, std::size_t end) {
    for (std::size_t at = start; at < end;)
        if (detail::startsTitle(decodeNext(text, at))) return true;
    return false;
}

// Title-cases the text into `out` a piece at a time. Each piece is mapped
// behind a short prefix that puts the word breaks and the title-casing in the
// state the whole text leaves them in where the piece begins (TitleCuts.h);
// what the prefix maps to is dropped. A joining space ends a stretch: the
// text after it is title-cased as if it began there.
void titleInPieces(std::string& out, std::string_view text, std::size_t piece) {
    detail::TitleCursor cursor(text, 0);
    std::string window, mappedPrefix, mappedWindow;
    for (std::size_t pos = 0; pos < text.size();) {
        detail::TitleCut cut;
        const std::size_t left = text.size() - pos;
        const std::size_t looked = piece < left && left - piece > kJoiningSpace.size()
                                       ? piece + kJoiningSpace.size()
                                       : left;
        const void* space =
            ::memmem(text.data() + pos, looked, kJoiningSpace.data(), kJoiningSpace.size());
        if (space) {
            cut.at = static_cast<std::size_t>(static_cast<const char*>(space) - text.data());
            cut.joiningSpace = true;
        } else if (text.size() - pos <= piece) {
            cut.at = text.size();
        } else {
            cut = cursor.findCut(codePointAtOrAfter(text, pos + piece), text.size());
            if (cut.needsWordState) {
                // Whether the word the cut falls in already has its
                // title-cased character, by the word breaks of this piece.
                window = cursor.prefix();
                window.append(text.substr(pos, cut.at - pos));
                const std::size_t wordStart = lastWordStart(window);
                cursor.settleWordState(cut, anyTitleStart(window, wordStart, window.size()));
            }
        }
        const std::string& prefix = cursor.prefix();
        const std::size_t at = out.size();
        if (prefix.empty()) {
            appendMapped(out, text.substr(pos, cut.at - pos), title);
        } else {
            // Mapped aside, so that `out` only ever grows by what it keeps.
            window = prefix;
            window.append(text.substr(pos, cut.at - pos));
            mappedPrefix.clear();
            appendMapped(mappedPrefix, prefix, title);
            mappedWindow.clear();
            appendMapped(mappedWindow, window, title);
            const std::string_view kept =
                std::string_view(mappedWindow).substr(mappedPrefix.size());
            makeRoom(out, kept.size());
            out += kept;
        }
        repairSigmas(out, at, text, pos, cut.at);
        reportWork(cut.at - pos);
        pos = cut.at;
        if (cut.joiningSpace) {
            makeRoom(out, kJoiningSpace.size());
            out += kJoiningSpace;
            pos += kJoiningSpace.size();
            cursor = detail::TitleCursor(text, pos);
        } else if (pos < text.size()) {
            cursor.moveTo(cut);
        }
    }
}

} // namespace

namespace detail {

std::string toLowerInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, lower, asciiLower, true, piece);
}
std::string toUpperInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, upper, asciiUpper, false, piece);
}
std::string foldCaseInPieces(std::string_view text, std::size_t piece) {
    return mapCase(text, fold, asciiLower, false, piece);
}

std::string toTitleInPieces(std::string_view text, std::size_t piece) {
    std::string out;
    out.reserve(text.size() + kMappingSlack);
    titleInPieces(out, text, piece);
    return out;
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
