/*
 * Masks one fixed list of token ids at every decoding step, whatever has been decoded so far.
 */
#include "murmex/text/SuppressTokensFilter.h"

#include "murmex/text/LogitsView.h"

#include <algorithm>

namespace murmex {

SuppressTokensFilter::SuppressTokensFilter(std::vector<int> tokens)
    : suppressTokens(std::move(tokens)) {
    // Negative ids are removed once here, so no step has to check them.
    std::erase_if(suppressTokens, [](int token) { return token < 0; });
}

platform::ml::MultiArray SuppressTokensFilter::filterLogits(platform::ml::MultiArray logits,
                                                            const std::vector<int>&) {
    LogitsView view(logits);
    view.suppressEach(suppressTokens);
    return logits;
}

} // namespace murmex
