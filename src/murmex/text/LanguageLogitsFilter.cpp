/*
 * Precomputes the non-language id ranges once, so each filtering step writes a few ranges through
 * LogitsView instead of testing every id against the set.
 */
#include "murmex/text/LanguageLogitsFilter.h"

#include "murmex/text/LogitsView.h"

#include <algorithm>

namespace murmex {

LanguageLogitsFilter::LanguageLogitsFilter(std::unordered_set<int> languageTokens, int logitsDim,
                                           int sampleBegin)
    : allLanguageTokens(std::move(languageTokens)), logitsDim(logitsDim), sampleBegin(sampleBegin) {
    // Walks the sorted ids with `next` as the first id not yet covered. For example, tokens {5, 6,
    // 9} with logitsDim 12 give [0, 5), [7, 9) and [10, 12). Negative ids are skipped, and the
    // first id at or past logitsDim ends the walk.
    std::vector<int> sorted(allLanguageTokens.begin(), allLanguageTokens.end());
    std::sort(sorted.begin(), sorted.end());
    int64_t next = 0;
    for (int token : sorted) {
        if (token < next) continue;
        if (token >= logitsDim) break;
        if (token > next) nonLanguageRanges_.emplace_back(next, token);
        next = token + 1;
    }
    if (next < logitsDim) nonLanguageRanges_.emplace_back(next, logitsDim);
}

platform::ml::MultiArray LanguageLogitsFilter::filterLogits(platform::ml::MultiArray logits,
                                                            const std::vector<int>& tokens) {
    if (static_cast<int64_t>(tokens.size()) < sampleBegin) return logits;
    LogitsView view(logits);
    for (auto [begin, end] : nonLanguageRanges_)
        view.suppressRange(begin, end);
    return logits;
}

} // namespace murmex
