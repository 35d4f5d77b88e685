/*
 * Checks three logits filters that overwrite entries of a float16 [1, 1, vocabulary] array with
 * negative infinity: a fixed id list, blank suppression at one sampled position, and a filter that
 * leaves only language ids. The second argument to filterLogits is the token sequence so far; its
 * length decides whether the position-dependent filters act at all. suppressedIds reads the
 * infinite entries back in flat order, so each test compares id lists.
 */
#include "murmex/support/ScriptedTokenizer.h"
#include "murmex/text/LanguageLogitsFilter.h"
#include "murmex/text/SuppressBlankFilter.h"
#include "murmex/text/SuppressTokensFilter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace murmex;
using platform::ml::ElementType;
using platform::ml::MultiArray;

namespace {

// The test relies on a new array having no infinite entries, as the empty-result checks show.
MultiArray zeroLogits(int64_t vocabulary) {
    return MultiArray({1, 1, vocabulary}, ElementType::float16);
}

// count() and value(i) walk logical elements, so the strided array below still reports vocabulary
// ids.
std::vector<int> suppressedIds(const MultiArray& logits) {
    std::vector<int> ids;
    for (int64_t i = 0; i < logits.count(); ++i) {
        if (std::isinf(logits.value(i))) ids.push_back(static_cast<int>(i));
    }
    return ids;
}

SpecialTokens tokens() {
    return murmex::testing::ScriptedTokenizer::smallLayoutTokens(17, 2);
}

} // namespace

TEST(SuppressTokensFilter, SuppressesEveryListedIdAndNothingOutsideTheArray) {
    // Negative and too-large ids are dropped instead of writing out of bounds.
    SuppressTokensFilter filter({3, -1, 7, 1000, 3});
    // Only the negative id is dropped at construction; the duplicate 3 and the too-large 1000 stay
    // in the stored list.
    EXPECT_EQ(filter.suppressTokens, (std::vector<int>{3, 7, 1000, 3}));
    MultiArray logits = zeroLogits(8);
    MultiArray returned = filter.filterLogits(logits, {});
    // Shared storage shows the filter edits the given array in place and returns a view of it.
    EXPECT_TRUE(returned.sharesStorageWith(logits));
    // 1000 lies outside the eight entries and is skipped when the filter runs.
    EXPECT_EQ(suppressedIds(logits), (std::vector<int>{3, 7}));
    EXPECT_EQ(logits.valueAt({0, 0, 3}), -INFINITY);
}

TEST(SuppressTokensFilter, WorksThroughStridedLogits) {
    // A [1, 1, 4] view whose vocabulary entries sit two elements apart.
    MultiArray logits({1, 1, 4}, ElementType::float16, {8, 8, 2});
    SuppressTokensFilter({1, 2}).filterLogits(logits, {});
    EXPECT_EQ(suppressedIds(logits), (std::vector<int>{1, 2}));
}

TEST(SuppressBlankFilter, ActsAtExactlyTheFirstSampledPosition) {
    // With sample begin 4, only a sequence of exactly four tokens is filtered; three and five
    // leave the logits alone.
    SuppressBlankFilter filter(tokens(), 4);
    for (size_t count : {3u, 4u, 5u}) {
        MultiArray logits = zeroLogits(20);
        filter.filterLogits(logits, std::vector<int>(count, 5));
        if (count == 4) {
            EXPECT_EQ(suppressedIds(logits), (std::vector<int>{2, 10})) << count;
        } else {
            EXPECT_TRUE(suppressedIds(logits).empty()) << count;
        }
    }
}

TEST(LanguageLogitsFilter, LeavesOnlyLanguageIdsOnceTheSampleStartIsReached) {
    // Id 40 lies outside the 20-entry vocabulary, so only 12, 13 and 19 remain open; an empty
    // sequence is below sample begin 1 and is left untouched.
    LanguageLogitsFilter filter({12, 13, 19, 40}, 20, 1);
    MultiArray untouched = zeroLogits(20);
    filter.filterLogits(untouched, {});
    EXPECT_TRUE(suppressedIds(untouched).empty());

    for (size_t count : {1u, 3u}) {
        MultiArray logits = zeroLogits(20);
        filter.filterLogits(logits, std::vector<int>(count, 11));
        std::vector<int> open;
        for (int i = 0; i < 20; ++i) {
            if (!std::isinf(logits.value(i))) open.push_back(i);
        }
        EXPECT_EQ(open, (std::vector<int>{12, 13, 19}));
    }
}
