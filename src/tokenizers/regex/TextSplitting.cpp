/*
 * Finds byte ranges of literal or regex matches and cuts text around them. The splitting functions
 * walk their ranges in order and assume offsets are ascending and lie within text.
 */
#include "tokenizers/regex/TextSplitting.h"

namespace tokenizers {

std::vector<TextRange> rangesOfLiteral(std::string_view text, std::string_view literal) {
    std::vector<TextRange> ranges;
    // Without this, find of an empty literal returns pos each time and pos += 0 would loop
    // forever.
    if (literal.empty()) return ranges;
    // Moving on by the literal's length keeps occurrences from overlapping: "aa" in "aaaa" gives
    // [0,2) and [2,4), not three ranges.
    for (std::size_t pos = 0; (pos = text.find(literal, pos)) != std::string_view::npos;
         pos += literal.size())
        ranges.push_back({pos, pos + literal.size()});
    return ranges;
}

std::vector<TextRange> rangesOfRegex(std::string_view text, const Regex& regex) {
    std::vector<TextRange> ranges;
    for (const auto& m : regex.allMatches(text))
        ranges.push_back({m.begin, m.end});
    return ranges;
}

std::vector<std::string> textsOf(std::string_view text, const std::vector<TextRange>& ranges) {
    std::vector<std::string> out;
    out.reserve(ranges.size());
    for (const auto& r : ranges)
        out.emplace_back(text.substr(r.begin, r.end - r.begin));
    return out;
}

std::vector<std::string> splitAt(std::string_view text, const std::vector<TextRange>& separators,
                                 bool includeSeparators) {
    std::vector<std::string> pieces;
    std::size_t cursor = 0;
    for (const auto& s : separators) {
        // Empty separators, and those starting before the cursor (overlapping one already used),
        // are skipped.
        if (s.end == s.begin || s.begin < cursor) continue;
        if (s.begin > cursor) pieces.emplace_back(text.substr(cursor, s.begin - cursor));
        if (includeSeparators) pieces.emplace_back(text.substr(s.begin, s.end - s.begin));
        cursor = s.end;
    }
    if (cursor < text.size()) pieces.emplace_back(text.substr(cursor));
    return pieces;
}

std::vector<std::string> splitAt(std::string_view text, const std::vector<TextRange>& separators,
                                 SplitDelimiterBehavior behavior) {
    switch (behavior) {
    case SplitDelimiterBehavior::removed:
        return splitAt(text, separators, false);
    case SplitDelimiterBehavior::isolated:
        return splitAt(text, separators, true);
    // Each separator ends the piece before it: "a,b" with separator [1,2) gives "a," and "b".
    case SplitDelimiterBehavior::mergedWithPrevious: {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (const auto& s : separators) {
            if (s.end <= start) continue;
            pieces.emplace_back(text.substr(start, s.end - start));
            start = s.end;
        }
        if (start < text.size()) pieces.emplace_back(text.substr(start));
        return pieces;
    }
    case SplitDelimiterBehavior::mergedWithNext: {
        std::vector<std::string> pieces;
        if (text.empty()) return pieces;
        std::size_t start = 0;
        for (const auto& s : separators) {
            // A separator at offset 0, or one not past the current start, would leave an empty
            // piece: "a,b" with [1,2) gives "a" and ",b".
            if (s.begin == 0 || s.begin <= start) continue;
            pieces.emplace_back(text.substr(start, s.begin - start));
            start = s.begin;
        }
        pieces.emplace_back(text.substr(start));
        return pieces;
    }
    }
    // Reached only for a value outside the four enumerators, which gives no pieces.
    return {};
}

std::vector<std::string> splitKeepingCaptures(std::string_view text,
                                              const std::vector<Regex::Match>& matches) {
    if (matches.empty()) return {std::string(text)};
    std::vector<std::string> pieces;
    std::size_t cursor = 0;
    for (const auto& m : matches) {
        if (m.begin > cursor) pieces.emplace_back(text.substr(cursor, m.begin - cursor));
        // An empty capture group still adds an empty piece here.
        pieces.emplace_back(text.substr(m.groupBegin, m.groupEnd - m.groupBegin));
        // max keeps the cursor from moving back when a match ends before an earlier one.
        cursor = std::max(cursor, m.end);
    }
    if (cursor < text.size()) pieces.emplace_back(text.substr(cursor));
    return pieces;
}

} // namespace tokenizers
