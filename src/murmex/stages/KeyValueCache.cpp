/*
 * Keeps the decoder's key-value cache and its masks in step. allocate builds the arrays and opens
 * position 0, while prefill and reset set the masks for the start of a run. storeStep and
 * storeAlignment record one step at its position and open the next, and windowCache hands the
 * arrays on. The float16 padding mask is written as raw 16-bit words, where a zero word is 0.0;
 * the update mask is a one-hot int32 array. The copy helpers check ranks and clip every range to
 * what both source and destination hold, so slices that do not fit are cut or skipped rather than
 * rejected.
 */
#include "murmex/stages/KeyValueCache.h"

#include "platform/system/Float16.h"
#include "tessary_core/Logging.h"
#include "tessary_core/MLUtilities.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace murmex {

using platform::ml::ElementType;
using platform::ml::MultiArray;
using platform::system::Float16;
using tessary::Logging;

namespace {

// The padding mask's value for a position the model may not see, written by reset.
constexpr double kMaskedOut = -10000.0;

// A missing dimension reads as 0, so the min-based ranges below come out empty instead of indexing
// past the shape.
int64_t dimension(const MultiArray& array, size_t index) {
    return index < array.shape().size() ? array.shape()[index] : 0;
}

// The rows of the alignment matrix from `firstRow` on, sharing its storage.
MultiArray alignmentRowsFrom(const MultiArray& alignment, int64_t firstRow) {
    // Anything but a 2-D matrix with a first row in 1...rows-1 returns the whole matrix, as row 0
    // does.
    if (firstRow <= 0 || alignment.shape().size() != 2 || firstRow >= alignment.shape()[0])
        return alignment;
    // The view is built over a handle copy of the matrix, passed as its owner, and keeps the
    // matrix's strides.
    auto owner = std::make_shared<MultiArray>(alignment);
    // The view starts firstRow full rows in: with a row stride of 1500 elements and 2-byte
    // float16, row 4 begins 12000 bytes into the storage, and the shape loses 4 rows.
    const auto* base =
        static_cast<const char*>(owner->rawData()) +
        firstRow * alignment.strides()[0] * static_cast<int64_t>(elementSize(alignment.dataType()));
    return MultiArray::wrapping(owner, const_cast<char*>(base),
                                {alignment.shape()[0] - firstRow, alignment.shape()[1]},
                                alignment.dataType(), alignment.strides());
}

} // namespace

KeyValueCache::KeyValueCache(MultiArray cacheLength, MultiArray keyCache, MultiArray valueCache,
                             MultiArray alignmentWeights, MultiArray kvCacheUpdateMask,
                             MultiArray decoderKeyPaddingMask, MultiArray prefillKeyCache,
                             MultiArray prefillValueCache)
    : cacheLength(std::move(cacheLength)), keyCache(std::move(keyCache)),
      valueCache(std::move(valueCache)), alignmentWeights(std::move(alignmentWeights)),
      kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)),
      prefillKeyCache(std::move(prefillKeyCache)), prefillValueCache(std::move(prefillValueCache)) {
}

KeyValueCache KeyValueCache::allocate(int64_t embedDim, int64_t positions, int64_t encoderFrames) {
    const int64_t e = embedDim, s = positions, w = encoderFrames;
    MultiArray cacheLength({1}, ElementType::int32);
    MultiArray keyCache({1, e, 1, s}, ElementType::float16);
    MultiArray valueCache({1, e, 1, s}, ElementType::float16);
    MultiArray alignmentWeights({s, w}, ElementType::float16);
    MultiArray kvCacheUpdateMask({1, s}, ElementType::int32);
    // The padding mask starts with every position at the masked value.
    MultiArray decoderKeyPaddingMask =
        tessary::makeMultiArray({1, s}, ElementType::float16,
                                Float16::fromBits(platform::system::kFloat16MinusTenThousandBits));
    MultiArray prefillKeyCache({1, e, 1, s}, ElementType::float16);
    MultiArray prefillValueCache({1, e, 1, s}, ElementType::float16);
    KeyValueCache cache(cacheLength, keyCache, valueCache, alignmentWeights, kvCacheUpdateMask,
                        decoderKeyPaddingMask, prefillKeyCache, prefillValueCache);
    // Opens position 0 after the fill, so the fill cannot mask it again; the prefill caches stay
    // as allocated.
    cache.openFirstPosition();
    return cache;
}

int64_t KeyValueCache::writablePositions() const {
    // Masks of 448 positions and a key cache of 224 positions give 224; a key cache that is not of
    // rank 4 gives 0.
    return std::min({kvCacheUpdateMask.count(), decoderKeyPaddingMask.count(),
                     keyCache.shape().size() == 4 ? keyCache.shape()[3] : 0});
}

void KeyValueCache::prefill(MultiArray keyCache, MultiArray valueCache, int insertAt) {
    // The prefill arrays are stored first because the slices are then copied out of them into the
    // caches at insertAt.
    prefillKeyCache = std::move(keyCache);
    prefillValueCache = std::move(valueCache);
    copySlices(this->keyCache, prefillKeyCache, this->valueCache, prefillValueCache, insertAt);

    // The next step writes right behind the prefilled positions and sees all
    // of them; positions that the masks do not have are left alone.
    const int64_t positions = kvCacheUpdateMask.count();
    const int64_t paddingPositions = decoderKeyPaddingMask.count();
    auto* updateMask = kvCacheUpdateMask.data<int32_t>();
    auto* padding = decoderKeyPaddingMask.data<uint16_t>();
    // P, the prefill key cache's position count, becomes the cache length. The loop runs over
    // 0...P inclusive, so with P = 3, positions 0 to 3 turn visible and their update-mask entries
    // are cleared. The single 1 then lands at 3, the next write position. Positions past P keep
    // whatever they held.
    const auto prefilled = static_cast<int32_t>(dimension(prefillKeyCache, 3));
    cacheLength.data<int32_t>()[0] = prefilled;
    for (int64_t i = 0; i <= prefilled; ++i) {
        if (i < positions) updateMask[i] = 0;
        if (i < paddingPositions) padding[i] = 0;
    }
    // When P reaches the mask's length, no position is opened for writing.
    if (prefilled < positions) updateMask[prefilled] = 1;
    kvCacheUpdateMask.markModified();
    decoderKeyPaddingMask.markModified();
}

void KeyValueCache::openFirstPosition() {
    // An empty mask is left as it is; a zero padding word makes position 0 visible, since float16
    // zero has all bits clear.
    if (kvCacheUpdateMask.count() > 0 && decoderKeyPaddingMask.count() > 0) {
        kvCacheUpdateMask.data<int32_t>()[0] = 1;
        decoderKeyPaddingMask.data<uint16_t>()[0] = 0;
        kvCacheUpdateMask.markModified();
        decoderKeyPaddingMask.markModified();
    }
}

void KeyValueCache::storeStep(const MultiArray& keySlice, const MultiArray& valueSlice, int index) {
    copySlices(keyCache, keySlice, valueCache, valueSlice, index);
    // Position index + 1 becomes visible and the single write slot moves there; both writes need
    // index + 1 to be below the masks' lengths.
    decoderKeyPaddingMask.data<uint16_t>()[index + 1] = 0;
    auto* updateMask = kvCacheUpdateMask.data<int32_t>();
    updateMask[index] = 0;
    updateMask[index + 1] = 1;
}

void KeyValueCache::storeAlignment(const MultiArray& slice, int index) {
    copyAlignmentRow(alignmentWeights, slice, index);
}

void KeyValueCache::reset(int prefilledCacheSize, int maxTokenContext) {
    cacheLength.setValue(0, prefilledCacheSize);

    // A context longer than the masks would write past their ends.
    const int64_t positions = std::clamp<int64_t>(
        maxTokenContext, 0, std::min(decoderKeyPaddingMask.count(), kvCacheUpdateMask.count()));
    for (int64_t i = 0; i < positions; ++i) {
        if (i <= prefilledCacheSize) {
            decoderKeyPaddingMask.setValue(i, 0.0);
            kvCacheUpdateMask.setValue(i, 1.0);
            if (i > 0) kvCacheUpdateMask.setValue(i - 1, 0.0);
        } else {
            decoderKeyPaddingMask.setValue(i, kMaskedOut);
            kvCacheUpdateMask.setValue(i, 0.0);
        }
    }
}

DecodingCache KeyValueCache::windowCache(std::optional<int64_t> alignmentFromRow) const {
    // The alignment field stays empty unless a starting row is asked for.
    DecodingCache cache{keyCache, valueCache, std::nullopt};
    if (alignmentFromRow)
        cache.alignmentWeights = alignmentRowsFrom(alignmentWeights, *alignmentFromRow);
    return cache;
}

void KeyValueCache::logPositions(int64_t count) const {
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    // Only positions every array really has; the alignment row length comes
    // from its shape.
    const int64_t positions =
        std::min<int64_t>({count, kvCacheUpdateMask.count(), decoderKeyPaddingMask.count(),
                           keyCache.count(), valueCache.count()});
    const auto& alignmentShape = alignmentWeights.shape();
    const int64_t rowLength = alignmentShape.size() == 2 ? alignmentShape[1] : 0;
    const int64_t alignmentRows = alignmentShape.size() == 2 ? alignmentShape[0] : 0;
    for (int64_t i = 0; i < positions; ++i) {
        // A row beyond the matrix logs 0; otherwise this reads flat element i * rowLength, the
        // start of row i when rows are stored contiguously.
        const double alignment =
            i < alignmentRows && rowLength > 0 ? alignmentWeights.value(i * rowLength) : 0;
        Logging::debugf("{:9.6f} | {:9.6f} | {:9.6f} | {:11.0f} | {:12.0f} | {}",
                        static_cast<float>(keyCache.value(i)),
                        static_cast<float>(valueCache.value(i)), static_cast<float>(alignment),
                        kvCacheUpdateMask.value(i), decoderKeyPaddingMask.value(i), i);
    }
}

void KeyValueCache::copySlices(MultiArray& keyTensor, const MultiArray& keySlice,
                               MultiArray& valueTensor, const MultiArray& valueSlice,
                               int insertAtIndex) {
    for (const MultiArray* array : {static_cast<const MultiArray*>(&keyTensor), &keySlice,
                                    static_cast<const MultiArray*>(&valueTensor), &valueSlice}) {
        // Any invalid array, or one not of rank 4, makes the whole copy a no-op.
        if (!array->isValid() || array->shape().size() != 4) return;
    }
    const int64_t n = insertAtIndex;
    if (n < 0) return;
    const int64_t channels = std::min({dimension(keyTensor, 1), dimension(valueTensor, 1),
                                       dimension(keySlice, 1), dimension(valueSlice, 1)});
    // A cache of 448 positions, n = 446 and a slice of 3 give length 2, so only positions 446 and
    // 447 are written; an n at or past the end gives length <= 0 and returns.
    const int64_t length = std::min({dimension(keySlice, 3), dimension(valueSlice, 3),
                                     dimension(keyTensor, 3) - n, dimension(valueTensor, 3) - n});
    if (channels <= 0 || length <= 0) return;

    const auto& ks = keySlice.strides();
    const auto& vs = valueSlice.strides();
    const auto& kt = keyTensor.strides();
    const auto& vt = valueTensor.strides();
    // The fast path copies raw 16-bit words only when all four arrays are float16, indexing by
    // element strides; dimensions 0 and 2 are taken at index 0.
    const bool allHalf = keyTensor.dataType() == ElementType::float16 &&
                         valueTensor.dataType() == ElementType::float16 &&
                         keySlice.dataType() == ElementType::float16 &&
                         valueSlice.dataType() == ElementType::float16;
    if (allHalf) {
        auto* keyOut = keyTensor.data<uint16_t>();
        auto* valueOut = valueTensor.data<uint16_t>();
        const auto* keyIn = keySlice.data<uint16_t>();
        const auto* valueIn = valueSlice.data<uint16_t>();
        for (int64_t c = 0; c < channels; ++c) {
            for (int64_t p = 0; p < length; ++p) {
                keyOut[c * kt[1] + (n + p) * kt[3]] = keyIn[c * ks[1] + p * ks[3]];
                valueOut[c * vt[1] + (n + p) * vt[3]] = valueIn[c * vs[1] + p * vs[3]];
            }
        }
        return;
    }
    // Other element types convert element by element.
    for (int64_t c = 0; c < channels; ++c) {
        for (int64_t p = 0; p < length; ++p) {
            keyTensor.setValueAt({0, c, 0, n + p}, keySlice.valueAt({0, c, 0, p}));
            valueTensor.setValueAt({0, c, 0, n + p}, valueSlice.valueAt({0, c, 0, p}));
        }
    }
}

void KeyValueCache::copyAlignmentRow(MultiArray& alignmentTensor, const MultiArray& alignmentSlice,
                                     int insertAtIndex) {
    if (!alignmentTensor.isValid() || !alignmentSlice.isValid() ||
        alignmentTensor.shape().size() != 2 || alignmentSlice.shape().empty()) {
        return;
    }
    // Widened before adding 1, so no int overflow can occur. A negative index gives row < 1 and is
    // skipped, as is an index whose row reaches the row count.
    const int64_t row = static_cast<int64_t>(insertAtIndex) + 1;
    if (row < 1 || row >= alignmentTensor.shape()[0]) return;
    // The row is cut to the shorter of W and the slice's last dimension.
    const int64_t columns = std::min(alignmentTensor.shape()[1], alignmentSlice.shape().back());
    const int64_t sliceStride = alignmentSlice.strides().back();
    const auto& ts = alignmentTensor.strides();
    if (alignmentTensor.dataType() == ElementType::float16 &&
        alignmentSlice.dataType() == ElementType::float16) {
        auto* out = alignmentTensor.data<uint16_t>();
        const auto* in = alignmentSlice.data<uint16_t>();
        for (int64_t j = 0; j < columns; ++j)
            out[row * ts[0] + j * ts[1]] = in[j * sliceStride];
        return;
    }
    // The generic path reads the slice with every index but the last at 0, converting element by
    // element.
    std::vector<int64_t> index(alignmentSlice.shape().size(), 0);
    for (int64_t j = 0; j < columns; ++j) {
        index.back() = j;
        alignmentTensor.setValueAt({row, j}, alignmentSlice.valueAt(index));
    }
}

} // namespace murmex
