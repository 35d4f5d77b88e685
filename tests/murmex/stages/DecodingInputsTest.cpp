/*
 * Tests DecodingInputs::reset, which returns the decoder's per-step inputs to their state right
 * after cache prefill. It sets cacheLength to the prefilled count, opens the leading positions of
 * the padding mask and marks one write position in the update mask, with both clamped to the mask
 * length. makeInputs builds inputs with masks of a chosen length, and two helpers reduce each mask
 * to a single number so that cases compare as numbers. Further checks cover the raw bits of a
 * masked value and that a default DecodingCache holds no arrays.
 */
#include "murmex/stages/DecodingInputs.h"

#include "murmex/types/DecodingCache.h"

#include <gtest/gtest.h>

using murmex::DecodingInputs;
using platform::ml::ElementType;
using platform::ml::MultiArray;

namespace {

constexpr int64_t kCacheLength = 224;

// Masks start as a fresh token loop expects: the update mask has a 1 at position 0, and the
// padding mask is open (0) only at position 0, with -10000 everywhere else.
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
    // A second 1, or any value other than 0 or 1, makes the result -1, so a stale mark left behind
    // by reset shows as a failure.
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
    // A mask with a gap such as 0, -10000, 0 gives -1, because the later 0 is not -10000.
    int64_t open = 0;
    while (open < mask.count() && mask.value(open) == 0)
        ++open;
    for (int64_t i = open; i < mask.count(); ++i) {
        if (mask.value(i) != -10000) return -1;
    }
    return open;
}

} // namespace

// Worked numbers with 224 positions: P = 3 opens positions 0 to 3 and writes at 3; P = 0 still
// opens position 0. P = 224 would open 225 positions and write at 224, both past the end, so they
// are cut to 224 and 223.
TEST(DecodingInputsTest, ResetReturnsToThePostPrefillState) {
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

// The second argument bounds how far reset touches the masks. With context 0, only cacheLength
// changes, and the masks stay as makeInputs built them.
TEST(DecodingInputsTest, ResetWritesOnlyBelowTheContextAndNeverPastTheMasks) {
    DecodingInputs inputs = makeInputs(8);
    inputs.keyCache.fill(1.5);
    inputs.reset(2, 0); // only the cache length changes
    EXPECT_EQ(inputs.cacheLength.value(0), 2);
    EXPECT_EQ(onlyUpdatePosition(inputs.kvCacheUpdateMask), 0);
    EXPECT_EQ(openPrefix(inputs.decoderKeyPaddingMask), 1);

    // Filling with 7 marks every position, so each position from 4 up that still holds 7 proves
    // reset(2, 4) wrote nothing there.
    inputs.decoderKeyPaddingMask.fill(7);
    inputs.reset(2, 4);
    for (int64_t i = 4; i < 8; ++i)
        EXPECT_EQ(inputs.decoderKeyPaddingMask.value(i), 7) << i;

    // A context longer than the masks is cut to their length (the sanitizer
    // build catches any write past the end).
    inputs.reset(100, 10000);
    EXPECT_EQ(openPrefix(inputs.decoderKeyPaddingMask), 8);
    EXPECT_EQ(onlyUpdatePosition(inputs.kvCacheUpdateMask), 7);
    // A negative context writes no mask position but still sets cacheLength.
    inputs.reset(1, -5);
    EXPECT_EQ(inputs.cacheLength.value(0), 1);
    EXPECT_EQ(inputs.keyCache.value(0), 1.5); // caches are left alone
}

// Reads the raw half-precision bits at position 1, a closed position after reset(0, 4), and
// compares them with a fixed pattern.
TEST(DecodingInputsTest, MaskedValueIsTheHalfPrecisionMinusTenThousand) {
    DecodingInputs inputs = makeInputs(4);
    inputs.reset(0, 4);
    EXPECT_EQ(inputs.decoderKeyPaddingMask.data<uint16_t>()[1], 0xF0E2);
}

// A default cache has all three arrays empty.
TEST(DecodingInputsTest, DefaultCacheHoldsNothing) {
    murmex::DecodingCache cache;
    EXPECT_FALSE(cache.keyCache);
    EXPECT_FALSE(cache.valueCache);
    EXPECT_FALSE(cache.alignmentWeights);
}
