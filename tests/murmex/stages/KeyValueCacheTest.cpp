#include "murmex/stages/DecodingInputs.h"
#include "murmex/stages/TextDecoding.h"
#include "murmex/types/DecodingCache.h"

#include <gtest/gtest.h>

using murmex::DecodingInputs;
using murmex::TextDecoding;
using platform::ml::ElementType;
using platform::ml::MultiArray;
using platform::system::Float16;

namespace {

constexpr int64_t kCacheLength = 224;

DecodingInputs makeInputs(int64_t maskLength = kCacheLength) {
    MultiArray update({1, maskLength}, ElementType::int32);
    update.setValue(0, 1);
    MultiArray padding({1, maskLength}, ElementType::float16);
    padding.fill(-10000);
    padding.setValue(0, 0);
    return DecodingInputs({50258}, MultiArray({1}, ElementType::int32),
                          MultiArray({1}, ElementType::int32),
                          MultiArray({1, 4, 1, maskLength}, ElementType::float16),
                          MultiArray({1, 4, 1, maskLength}, ElementType::float16),
                          MultiArray({maskLength, 8}, ElementType::float16), update, padding,
                          MultiArray({1, 4, 1, maskLength}, ElementType::float16),
                          MultiArray({1, 4, 1, maskLength}, ElementType::float16));
}

// Index of the one 1 of the update mask; -1 unless there is exactly one.
int64_t onlyUpdatePosition(const MultiArray& mask) {
    int64_t found = -1;
    for (int64_t i = 0; i < mask.count(); ++i) {
        if (mask.value(i) == 1) {
            if (found >= 0) return -1;
            found = i;
        } else if (mask.value(i) != 0) {
            return -1;
        }
    }
    return found;
}

// Number of leading open (0) positions; the rest must all be -10000.
int64_t openPrefix(const MultiArray& mask) {
    int64_t open = 0;
    while (open < mask.count() && mask.value(open) == 0)
        ++open;
    for (int64_t i = open; i < mask.count(); ++i) {
        if (mask.value(i) != -10000) return -1;
    }
    return open;
}

} // namespace

TEST(KeyValueCache, ResetReturnsToThePostPrefillState) {
    struct Case {
        int prefilled, context;
        int64_t open, update;
    };
    const Case cases[] = {
        {0, 224, 1, 0},
        {3, 224, 4, 3},
        {224, 224, 224, 223}, // P >= M: everything open, write at the last position
    };
    for (const Case& c : cases) {
        DecodingInputs inputs = makeInputs();
        // Dirty the masks as a token loop would.
        inputs.kvCacheUpdateMask.fill(0);
        inputs.kvCacheUpdateMask.setValue(100, 1);
        inputs.decoderKeyPaddingMask.fill(0);
        inputs.reset(c.prefilled, c.context);
        EXPECT_EQ(inputs.cacheLength.value(0), c.prefilled);
        EXPECT_EQ(openPrefix(inputs.decoderKeyPaddingMask), c.open) << c.prefilled;
        EXPECT_EQ(onlyUpdatePosition(inputs.kvCacheUpdateMask), c.update) << c.prefilled;
    }
}

TEST(KeyValueCache, ResetWritesOnlyBelowTheContextAndNeverPastTheMasks) {
    DecodingInputs inputs = makeInputs(8);
    inputs.keyCache.fill(1.5);
    inputs.reset(2, 0); // only the cache length changes
    EXPECT_EQ(inputs.cacheLength.value(0), 2);
    EXPECT_EQ(onlyUpdatePosition(inputs.kvCacheUpdateMask), 0);
    EXPECT_EQ(openPrefix(inputs.decoderKeyPaddingMask), 1);

    inputs.decoderKeyPaddingMask.fill(7);
    inputs.reset(2, 4);
    for (int64_t i = 4; i < 8; ++i)
        EXPECT_EQ(inputs.decoderKeyPaddingMask.value(i), 7) << i;

    // A context longer than the masks is cut to their length (the sanitizer
    // build catches any write past the end).
    inputs.reset(100, 10000);
    EXPECT_EQ(openPrefix(inputs.decoderKeyPaddingMask), 8);
    EXPECT_EQ(onlyUpdatePosition(inputs.kvCacheUpdateMask), 7);
    inputs.reset(1, -5);
    EXPECT_EQ(inputs.cacheLength.value(0), 1);
    EXPECT_EQ(inputs.keyCache.value(0), 1.5); // caches are left alone
}

TEST(KeyValueCache, MaskedValueIsTheHalfPrecisionMinusTenThousand) {
    DecodingInputs inputs = makeInputs(4);
    inputs.reset(0, 4);
    EXPECT_EQ(inputs.decoderKeyPaddingMask.data<uint16_t>()[1], 0xF0E2);
}

TEST(KeyValueCache, DefaultCacheHoldsNothing) {
    murmex::DecodingCache cache;
    EXPECT_FALSE(cache.keyCache);
    EXPECT_FALSE(cache.valueCache);
    EXPECT_FALSE(cache.alignmentWeights);
}

// The store after each step, as the decoder's loop calls it: one position's
// key and value slices, and one row of alignment weights.
TEST(KeyValueCache, StepSlicesAndAlignmentRowsAreStoredInPlace) {
    MultiArray key({1, 3, 1, 8}, ElementType::float16);
    MultiArray value({1, 3, 1, 8}, ElementType::float16);
    auto slice = [](int length, float base, std::vector<int64_t> strides = {}) {
        MultiArray s = strides.empty()
                           ? MultiArray({1, 3, 1, length}, ElementType::float16)
                           : MultiArray({1, 3, 1, length}, ElementType::float16, strides);
        for (int c = 0; c < 3; ++c) {
            for (int p = 0; p < length; ++p)
                s.setValueAt({0, c, 0, p}, base + 10 * c + p);
        }
        return s;
    };
    TextDecoding::updateKVCache(key, slice(1, 100), value, slice(1, 200, {12, 4, 1, 1}), 5);
    for (int c = 0; c < 3; ++c) {
        for (int p = 0; p < 8; ++p) {
            EXPECT_EQ(key.valueAt({0, c, 0, p}), p == 5 ? 100 + 10 * c : 0);
            EXPECT_EQ(value.valueAt({0, c, 0, p}), p == 5 ? 200 + 10 * c : 0);
        }
    }
    TextDecoding::updateKVCache(key, slice(3, 300), value, slice(3, 400), 0);
    EXPECT_EQ(key.valueAt({0, 2, 0, 2}), 322);
    EXPECT_EQ(value.valueAt({0, 1, 0, 1}), 411);
    EXPECT_EQ(key.valueAt({0, 0, 0, 3}), 0);

    // A cache laid out with gaps receives the values at its strided places.
    MultiArray strided({1, 3, 1, 8}, ElementType::float16, {48, 16, 8, 2});
    MultiArray stridedValue({1, 3, 1, 8}, ElementType::float16, {48, 16, 8, 2});
    TextDecoding::updateKVCache(strided, slice(1, 500), stridedValue, slice(1, 600), 7);
    EXPECT_EQ(strided.valueAt({0, 2, 0, 7}), 520);
    EXPECT_EQ(strided.data<uint16_t>()[2 * 16 + 7 * 2], Float16(520.0f).bits());
    EXPECT_EQ(stridedValue.valueAt({0, 1, 0, 7}), 610);

    // Slices reaching past the end of the cache are cut, never written beyond.
    TextDecoding::updateKVCache(key, slice(3, 700), value, slice(3, 800), 7);
    EXPECT_EQ(key.valueAt({0, 0, 0, 7}), 700);
    TextDecoding::updateKVCache(key, slice(1, 900), value, slice(1, 900), 8);
    TextDecoding::updateKVCache(key, slice(1, 900), value, slice(1, 900), -1);

    MultiArray alignment({4, 3}, ElementType::float16);
    MultiArray row({1, 3}, ElementType::float16);
    for (int j = 0; j < 3; ++j)
        row.setValue(j, j + 1);
    TextDecoding::updateAlignmentWeights(alignment, row, 0);
    TextDecoding::updateAlignmentWeights(alignment, row, 2);
    TextDecoding::updateAlignmentWeights(alignment, row, 3); // would be row 4: left out
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(alignment.valueAt({0, j}), 0);
        EXPECT_EQ(alignment.valueAt({1, j}), j + 1);
        EXPECT_EQ(alignment.valueAt({2, j}), 0);
        EXPECT_EQ(alignment.valueAt({3, j}), j + 1);
    }
}
