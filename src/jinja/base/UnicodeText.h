#pragma once

// Text services of the built-ins: the text layer's services under the names
// the built-ins use, plus the rules that are the template engine's own
// (capitalizing, locale-free ordering, splitting by code point). Every
// function takes and returns UTF-8.

#include "jinja/base/Unicode.h"
#include "jinja/base/WorkMeter.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jinja::text {

// The text layer's services under their own names (text::graphemeBoundaries,
// text::toLower, ...), and the engine's canonical string identity.
using namespace platform::text;
using unicode::canonicallyEqual;
using unicode::toNFC;

// First user-perceived character upper-cased, the rest lower-cased.
std::string capitalize(std::string_view s);
// Upper-cases only the first character, keeping the rest unchanged.
std::string upperFirst(std::string_view s);

// Three-way order of two texts by the code points of their composed forms,
// optionally ignoring case (full case folding); independent of any locale.
// Charged to the render by their lengths.
int compareText(std::string_view a, std::string_view b, bool ignoreCase = false);
// The composed form of the full case folding of s: what compareText compares
// when it ignores case, for sorts that fold each text once.
std::string caseFolded(std::string_view s);

// The first position at or after `from` where `needle` occurs in `haystack`
// byte for byte, or npos: in time linear in both lengths, whatever they
// hold (a plain search rescans the needle at every near miss).
std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Calls `found(position)` for every occurrence of a non-empty `needle` in
// `haystack`, overlapping ones included, from left to right, until it
// returns true; true when it did. Linear in both lengths.
bool anyOccurrence(std::string_view haystack, std::string_view needle,
                   const std::function<bool(std::size_t)>& found);

// Calls `visit(piece)` for every piece of s between the scalars for which
// `pred` holds, from the left, dropping empty pieces, until `visit` returns
// false; the bytes scanned are charged to the render (work::Meter).
template <class Pred, class Visit> void forEachPiece(std::string_view s, Pred pred, Visit visit) {
    LoopWork work;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t c = decodeNext(s, i);
        work.text(i - at);
        if (pred(c)) {
            if (at > start && !visit(s.substr(start, at - start))) return;
            start = i;
        }
    }
    if (s.size() > start) visit(s.substr(start));
}

// The number of pieces forEachPiece visits, counted up to `most` + 1.
template <class Pred>
std::size_t countPieces(std::string_view s, Pred pred, std::size_t most = SIZE_MAX - 1) {
    std::size_t count = 0;
    forEachPiece(s, pred, [&](std::string_view) { return ++count <= most; });
    return count;
}

// The code points of a text, as a set (the characters a trim strips): built
// in time linear in the text, holding each code point once, and answering
// in logarithmic time however long the text was.
class CodePointSet {
public:
    explicit CodePointSet(std::string_view chars);
    bool contains(char32_t c) const noexcept;
    bool operator()(char32_t c) const noexcept { return contains(c); }

private:
    std::vector<char32_t> sorted_;
};

// trimCodePoints over a text of any length, a piece at a time, the bytes
// stripped charged to the render.
template <class Strip>
std::string_view trim(std::string_view text, const Strip& stripped, bool front = true,
                      bool back = true) {
    auto strip = [&stripped](char32_t c) { return stripped(c); };
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    auto continues = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    std::size_t begin = 0, end = text.size();
    // Pieces start and end where code points do, so each decodes as in the whole text.
    while (front && begin < end) {
        std::size_t stop = std::min(end, begin + kPiece);
        while (stop < end && continues(stop))
            ++stop;
        const std::string_view piece = text.substr(begin, stop - begin);
        const std::size_t kept = trimCodePoints(piece, strip, true, false).size();
        work::chargeText(piece.size() - kept);
        begin = stop - kept;
        if (kept) break;
    }
    while (back && end > begin) {
        std::size_t start = end - std::min(end - begin, kPiece);
        while (start > begin && start < end && continues(start))
            ++start;
        if (start == end) start = begin; // no code point starts in the piece
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t kept = trimCodePoints(piece, strip, false, true).size();
        work::chargeText(piece.size() - kept);
        end = start + kept;
        if (kept) break;
    }
    return text.substr(begin, end - begin);
}

// Calls `visit(start, end)` for every character of s (the byte offsets of
// its first byte and past its last), from the left, until `visit` returns
// false; the bytes walked are charged to the render. Walks need no memory of
// their own however long the text.
template <class Visit> void forEachCharacter(std::string_view s, Visit visit) {
    GraphemeCursor cursor(s);
    LoopWork work;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t end = cursor.following(at);
        work.text(end - at);
        if (!visit(at, end)) return;
        at = end;
    }
}

// forEachCharacter from the right: the last character first.
template <class Visit> void forEachCharacterBackward(std::string_view s, Visit visit) {
    GraphemeCursor cursor(s);
    LoopWork work;
    for (std::size_t at = s.size(); at > 0;) {
        const std::size_t start = cursor.preceding(at);
        work.text(at - start);
        if (!visit(start, at)) return;
        at = start;
    }
}

// The number of characters of s, counted up to `most` + 1.
inline std::size_t countCharacters(std::string_view s, std::size_t most) {
    std::size_t count = 0;
    forEachCharacter(s, [&](std::size_t, std::size_t) { return ++count <= most; });
    return count;
}

} // namespace jinja::text
