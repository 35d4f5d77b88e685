/*
 * Exercises the MultiArray helpers. makeMultiArray applies its optional initial value only when
 * the value's C++ type matches the element type. multiArrayFromInts shapes int32 arrays.
 * linearOffset and fillLastDimension walk strides, fill writes at index vectors, and the compute
 * units are given names. Results are read back through toFloatVector, value and raw data, so both
 * the logical contents and the untouched gaps between strided elements are checked.
 */
#include "tessary_core/MLUtilities.h"

#include "tessary_core/MLMultiArrayCreationError.h"

#include <any>
#include <cmath>
#include <gtest/gtest.h>

using platform::ml::ComputeUnits;
using platform::ml::ElementType;
using platform::ml::MultiArray;
using platform::system::Float16;

TEST(MLUtilitiesTest, InitialValueFillsOnlyWhenItHasTheElementType) {
    MultiArray halves = tessary::makeMultiArray({1, 4}, ElementType::float16, Float16(0.5f));
    EXPECT_EQ(halves.toFloatVector(), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    // A double is not the float16 element type, so the value is ignored and the array keeps its
    // zero fill rather than being converted.
    MultiArray untouched = tessary::makeMultiArray({1, 4}, ElementType::float16, 0.5); // a double
    EXPECT_EQ(untouched.toFloatVector(), (std::vector<float>{0, 0, 0, 0}));
    MultiArray ints = tessary::makeMultiArray({3}, ElementType::int32, int32_t{-7});
    EXPECT_EQ(ints.value(2), -7);
    MultiArray masked =
        tessary::makeMultiArray({1, 3}, ElementType::float16,
                                Float16::fromBits(platform::system::kFloat16MinusTenThousandBits));
    EXPECT_EQ(masked.value(1), -10000.0);
    // An empty float16 shape fails with MLMultiArrayCreationError, with or without an initial
    // value, and the message names the pixel buffer that could not be created.
    EXPECT_THROW(tessary::makeMultiArray({}, ElementType::float16, Float16(0.0f)),
                 tessary::MLMultiArrayCreationError);
    try {
        tessary::makeMultiArray({}, ElementType::float16);
    } catch (const tessary::MLMultiArrayCreationError& error) {
        EXPECT_STREQ(error.what(),
                     "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
    }
}

TEST(MLUtilitiesTest, FloatDoubleAndInt8ArraysFillWithTheirOwnTypeOnly) {
    struct Case {
        ElementType type;
        std::any own;   // fills every element
        std::any other; // a number of another type: the array stays zero
        double expected;
    };
    const Case cases[] = {
        {ElementType::float32, 0.25f, 0.25, 0.25},
        {ElementType::float64, -1.5, -1.5f, -1.5},
        {ElementType::int8, int8_t{-3}, int32_t{-3}, -3.0},
    };
    for (const Case& c : cases) {
        // Labels any failure with the element type's number so the three cases can be told apart.
        SCOPED_TRACE(static_cast<int>(c.type));
        const MultiArray filled = tessary::makeMultiArray({2, 3}, c.type, c.own);
        EXPECT_EQ(filled.dataType(), c.type);
        EXPECT_EQ(filled.shape(), (std::vector<int64_t>{2, 3}));
        for (int64_t i = 0; i < 6; ++i)
            EXPECT_EQ(filled.value(i), c.expected) << i;
        const MultiArray untouched = tessary::makeMultiArray({2, 3}, c.type, c.other);
        for (int64_t i = 0; i < 6; ++i)
            EXPECT_EQ(untouched.value(i), 0.0) << i;
        // An empty shape is fine for every type but float16.
        EXPECT_NO_THROW(tessary::makeMultiArray({}, c.type, c.own));
    }
}

TEST(MLUtilitiesTest, IntArraysHaveOnesBeforeTheCount) {
    // With count 3 the three ints go into a {1, 1, 3} int32 array; with count 1 the shape is just
    // {1}.
    MultiArray array = tessary::multiArrayFromInts({5, 6, 7}, 3);
    EXPECT_EQ(array.shape(), (std::vector<int64_t>{1, 1, 3}));
    EXPECT_EQ(array.dataType(), ElementType::int32);
    EXPECT_EQ(array.toFloatVector(), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(tessary::multiArrayFromInts({9}, 1).shape(), (std::vector<int64_t>{1}));
}

TEST(MLUtilitiesTest, LinearOffsetPairsIndexAndStridePositionByPosition) {
    MultiArray array({2, 10, 100}, ElementType::float32);
    const std::vector<int64_t> index = {0, 0, 7};
    // Index and strides pair up by position: 0*100 + 0*10 + 7*1 = 7.
    EXPECT_EQ(tessary::linearOffset(array, index, std::vector<int64_t>{100, 10, 1}), 7);
    const std::vector<int64_t> shortIndex = {1, 2};
    // A two-element index uses only the first two strides, 1*100 + 2*10 = 120, and the trailing
    // stride is left out.
    EXPECT_EQ(tessary::linearOffset(array, shortIndex, std::vector<int64_t>{100, 10, 1}), 120);
    // Without explicit strides the array's own are used; for shape {2, 10, 100} they are {1000,
    // 100, 1}, so {1, 2} gives 1200.
    EXPECT_EQ(tessary::linearOffset(array, shortIndex), 1000 + 200); // the array's own strides
}

TEST(MLUtilitiesTest, FillLastDimensionWritesTheRangeThroughTheStride) {
    MultiArray logits({1, 1, 6}, ElementType::float16);
    Float16 negativeInfinity = Float16::fromBits(platform::system::kFloat16NegativeInfinityBits);
    // Equal start and end make an empty range that writes nothing; the end is exclusive, so the
    // range 1 to 3 below writes positions 1 and 2 only.
    tessary::fillLastDimension(logits, 3, 3, negativeInfinity);
    EXPECT_EQ(logits.toFloatVector(), (std::vector<float>(6, 0.0f)));
    tessary::fillLastDimension(logits, 1, 3, negativeInfinity);
    EXPECT_EQ(logits.value(0), 0.0);
    EXPECT_EQ(logits.value(1), -INFINITY);
    EXPECT_EQ(logits.value(2), -INFINITY);
    EXPECT_EQ(logits.value(3), 0.0);

    // Strides {6, 6, 2} put the three elements at raw slots 0, 2 and 4, so only those slots are
    // written.
    MultiArray strided({1, 1, 3}, ElementType::float16, {6, 6, 2});
    tessary::fillLastDimension(strided, 0, 3, Float16(1.0f));
    EXPECT_EQ(strided.toFloatVector(), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(strided.data<uint16_t>()[1], 0); // the gap between strided elements stays

    // A leading dimension other than 1, and a range that ends past the last dimension's size of 6,
    // are both refused with std::invalid_argument.
    MultiArray wrongShape({2, 1, 6}, ElementType::float16);
    EXPECT_THROW(tessary::fillLastDimension(wrongShape, 0, 1, Float16(1.0f)),
                 std::invalid_argument);
    EXPECT_THROW(tessary::fillLastDimension(logits, 4, 7, Float16(1.0f)), std::invalid_argument);
}

TEST(MLUtilitiesTest, IndexFillWritesEachVectorAndRefusesBadOnes) {
    MultiArray logits({1, 1, 5}, ElementType::float16);
    tessary::fill(logits, {{0, 0, 1}, {0, 0, 4}}, Float16(-2.0f));
    EXPECT_EQ(logits.toFloatVector(), (std::vector<float>{0, -2, 0, 0, -2}));
    // An index out of range or a value of another type writes nothing.
    EXPECT_THROW(tessary::fill(logits, {{0, 0, 0}, {0, 0, 5}}, Float16(3.0f)),
                 platform::ml::MultiArrayError);
    EXPECT_THROW(tessary::fill(logits, {{0, 0, 0}}, 3.0f), platform::ml::MultiArrayError);
    // The {0, 0, 0} entry comes before the bad index yet stays 0, so the indices and the value's
    // type are checked before anything is written.
    EXPECT_EQ(logits.value(0), 0.0);
}

TEST(MLUtilitiesTest, ComputeUnitNames) {
    // cpuAndGPU is shown as GPU, while description gives the enumerator's own name; a value
    // outside the enum gives unknown and Unknown.
    EXPECT_EQ(tessary::displayName(ComputeUnits::cpuAndGPU), "GPU");
    EXPECT_EQ(tessary::description(ComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(tessary::displayName(ComputeUnits::cpuOnly), "CPU");
    EXPECT_EQ(tessary::displayName(ComputeUnits::all), "All");
    EXPECT_EQ(tessary::description(static_cast<ComputeUnits>(9)), "unknown");
    EXPECT_EQ(tessary::displayName(static_cast<ComputeUnits>(9)), "Unknown");
}
