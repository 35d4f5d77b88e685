#include "jinja/base/UnicodeText.h"

#include <cstring>

namespace jinja::text {

namespace {

// Composed form of the full case folding.
std::string composedFolding(std::string_view s) {
    if (isAscii(s)) return toLower(s);
    return toNFC(foldCase(toNFC(s)));
}

} // namespace

std::vector<std::string_view> graphemes(std::string_view s) {
    std::vector<std::size_t> b = graphemeBoundaries(s);
    std::vector<std::string_view> out;
    out.reserve(b.size());
    for (std::size_t k = 0; k + 1 < b.size(); ++k)
        out.push_back(s.substr(b[k], b[k + 1] - b[k]));
    return out;
}

std::string capitalize(std::string_view s) {
    if (s.empty()) return {};
    std::size_t first = platform::text::nextGraphemeBoundary(s, 0);
    return toUpper(s.substr(0, first)) + toLower(s.substr(first));
}

std::string upperFirst(std::string_view s) {
    if (s.empty()) return {};
    std::size_t i = 0;
    decodeNext(s, i);
    return toUpper(s.substr(0, i)) + std::string(s.substr(i));
}

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (from > haystack.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    // glibc's memmem runs the two-way search, linear in both lengths.
    const void* at =
        ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data())
              : std::string_view::npos;
}

bool anyOccurrence(std::string_view haystack, std::string_view needle,
                   const std::function<bool(std::size_t)>& found) {
    // Knuth-Morris-Pratt: after a match, or a mismatch, the search goes on
    // from the longest border of what matched, never reading a byte twice.
    const std::size_t m = needle.size();
    if (m == 0 || m > haystack.size()) return false;
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < haystack.size(); ++i) {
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
    if (!ignoreCase) return unicode::compareCanonical(a, b);
    return unicode::compareCanonical(composedFolding(a), composedFolding(b));
}

} // namespace jinja::text
