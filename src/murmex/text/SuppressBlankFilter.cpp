/*
 * Masks the whitespace and end-of-text logits only at the step that samples the first token after
 * the prompt; every other step's logits come back untouched.
 */
#include "murmex/text/SuppressBlankFilter.h"

#include "murmex/text/LogitsView.h"

namespace murmex {

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, int sampleBegin)
    : specialTokens(specialTokens), sampleBegin(sampleBegin) {}

platform::ml::MultiArray SuppressBlankFilter::filterLogits(platform::ml::MultiArray logits,
                                                           const std::vector<int>& tokens) {
    // With a 3-token prompt, only the call that sees exactly 3 tokens acts.
    if (static_cast<int64_t>(tokens.size()) != sampleBegin) return logits;
    LogitsView view(logits);
    view.suppress(specialTokens.whitespaceToken);
    view.suppress(specialTokens.endToken);
    return logits;
}

} // namespace murmex
