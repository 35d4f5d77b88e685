#include "jinja/base/UnicodeText.h"

#include <algorithm>
#include <cstring>

namespace jinja::text {

std::string caseFolded(std::string_view s) {
    if (unicode::isAsciiText(s)) return toLower(s);
    return toNFC(foldCase(toNFC(s)));
}

CodePointSet::CodePointSet(std::string_view chars) {
    LoopWork work;
    // Duplicates are dropped whenever the list has doubled since, so it holds
    // at most about twice the distinct code points.
    std::size_t distinct = 0;
    auto dropDuplicates = [&] {
        std::sort(sorted_.begin(), sorted_.end());
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
        distinct = sorted_.size();
        work.items(distinct);
    };
    for (std::size_t i = 0; i < chars.size();) {
        const std::size_t at = i;
        sorted_.push_back(decodeNext(chars, i));
        work.text(i - at);
        if (sorted_.size() > 2 * distinct + 64) dropDuplicates();
    }
    dropDuplicates();
}

bool CodePointSet::contains(char32_t c) const noexcept {
    return std::binary_search(sorted_.begin(), sorted_.end(), c);
}

// The two parts are joined a piece at a time (work::appendText): the rest
// may be a long text.
std::string capitalize(std::string_view s) {
    if (s.empty()) return {};
    std::size_t first = platform::text::nextGraphemeBoundary(s, 0);
    std::string out = toUpper(s.substr(0, first));
    work::appendText(out, toLower(s.substr(first)));
    return out;
}

std::string upperFirst(std::string_view s) {
    if (s.empty()) return {};
    std::size_t i = 0;
    decodeNext(s, i);
    std::string out = toUpper(s.substr(0, i));
    work::appendText(out, s.substr(i));
    return out;
}

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (from > haystack.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    // glibc's memmem runs the two-way search, linear in both lengths. A long
    // haystack is searched a window at a time, each charged: a window holds
    // the starts of a piece (at least the needle's length, so that the
    // needle's preparation adds at most as much again) and the needle's
    // length less one beyond, so the windows find every occurrence, the
    // first first.
    const std::size_t m = needle.size();
    const std::size_t step = std::max<std::size_t>(work::kTextPiece, m);
    for (std::size_t start = from; haystack.size() - start >= m; start += step) {
        const std::size_t length = std::min(haystack.size() - start, step + m - 1);
        const void* at = ::memmem(haystack.data() + start, length, needle.data(), m);
        if (at) return static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data());
        work::chargeText(length);
        if (length < step + m - 1) break;
    }
    return std::string_view::npos;
}

bool anyOccurrence(std::string_view haystack, std::string_view needle,
                   const std::function<bool(std::size_t)>& found) {
    // Knuth-Morris-Pratt: after a match, or a mismatch, the search goes on
    // from the longest border of what matched, never reading a byte twice.
    const std::size_t m = needle.size();
    if (m == 0 || m > haystack.size()) return false;
    // Texts of 4 GiB and more are beyond the text layer (its offsets are 32-bit).
    std::vector<std::uint32_t> border(m, 0);
    LoopWork work;
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        work.text(1);
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = static_cast<std::uint32_t>(k);
    }
    for (std::size_t i = 0, k = 0; i < haystack.size(); ++i) {
        work.text(1);
        while (k > 0 && haystack[i] != needle[k])
            k = border[k - 1];
        if (haystack[i] == needle[k]) ++k;
        if (k == m) {
            if (found(i + 1 - m)) return true;
            k = border[k - 1];
        }
    }
    return false;
}

int compareText(std::string_view a, std::string_view b, bool ignoreCase) {
    work::chargeText(a.size() + b.size());
    if (!ignoreCase) return unicode::compareCanonical(a, b);
    return unicode::compareCanonical(caseFolded(a), caseFolded(b));
}

} // namespace jinja::text
