#pragma once
// The text decoder's key-value cache, kept outside the model. The model
// attends over the keys and values of every token of the window so far but
// returns only those of the token it has just read, as slices; the cache
// holds them all, copies each step's slices in at the step's position and
// opens the next one. Beside them: how many positions are filled, the two
// masks that tell the model where the next token's keys go and which
// positions it may see, the alignment-head weights collected row by row for
// word timings, and the caches of the prefill model, which computes the keys
// and values of a whole forced prompt at once.
//
// Shapes, with E the cache embedding size, S the cache length and W the
// encoder output length: cacheLength [1] int32; keyCache, valueCache and the
// prefill caches [1, E, 1, S] float16; alignmentWeights [S, W] float16;
// kvCacheUpdateMask [1, S] int32 (one-hot write position);
// decoderKeyPaddingMask [1, S] float16 (0 visible, -10000 masked).
//
// The arrays are allocated once per decoding run and rewritten in place from
// step to step and window to window; copying the cache copies the array
// handles, not their elements. It takes no lock: one run uses it at a time.

#include "murmex/types/DecodingCache.h"
#include "platform/ml/MultiArray.h"

#include <cstdint>
#include <optional>

namespace murmex {

class KeyValueCache {
public:
    KeyValueCache(platform::ml::MultiArray cacheLength, platform::ml::MultiArray keyCache,
                  platform::ml::MultiArray valueCache, platform::ml::MultiArray alignmentWeights,
                  platform::ml::MultiArray kvCacheUpdateMask,
                  platform::ml::MultiArray decoderKeyPaddingMask,
                  platform::ml::MultiArray prefillKeyCache,
                  platform::ml::MultiArray prefillValueCache);

    /// A new cache of E channels, S positions and W encoder frames: every
    /// position empty and masked but the first, which the first step writes
    /// and may see; the prefill caches are allocated but not initialised.
    static KeyValueCache allocate(int64_t embedDim, int64_t positions, int64_t encoderFrames);

    /// The positions a step may write: those that both masks and the caches
    /// hold.
    int64_t writablePositions() const;

    /// Takes the prefill model's key and value caches ([1, E, 1, P]; running
    /// that model is TextDecoding::prefillKVCache), copies them in at
    /// `insertAt` and makes the next step write position P and see positions
    /// 0...P. Positions that the masks do not have are left alone.
    void prefill(platform::ml::MultiArray keyCache, platform::ml::MultiArray valueCache,
                 int insertAt);

    /// Without a prefill: the first step writes position 0 and may see it.
    /// The cache length is not touched.
    void openFirstPosition();

    /// Stores one step's key and value slices at position `index` and opens
    /// position index + 1 for the next step, which must lie inside the masks.
    void storeStep(const platform::ml::MultiArray& keySlice,
                   const platform::ml::MultiArray& valueSlice, int index);

    /// Stores one step's alignment weights in row index + 1 (see
    /// copyAlignmentRow).
    void storeAlignment(const platform::ml::MultiArray& slice, int index);

    /// Returns the masks and the cache length to the state right after a
    /// prefill of `prefilledCacheSize` positions, for a token context of
    /// `maxTokenContext` positions: positions 0...min(P, M-1) open in the
    /// padding mask, later ones masked, and the update mask's one 1 at
    /// min(P, M-1). Writes only positions below M, and never past the end of
    /// either mask: a context longer than a mask is cut to the mask's length,
    /// a negative one counts as 0. The caches keep their contents.
    void reset(int prefilledCacheSize, int maxTokenContext);

    /// The cache a decoded window hands on: the key and value caches
    /// themselves (not copies: later writes show in them) and, when
    /// `alignmentFromRow` is given, the alignment rows from that row on,
    /// sharing their storage.
    DecodingCache windowCache(std::optional<int64_t> alignmentFromRow) const;

    /// Logs, at debug level, a column header and the first `count` positions
    /// of the caches, the first alignment column and the masks; only
    /// positions every array has.
    void logPositions(int64_t count) const;

    /// Copies the key and value slices ([1, E, 1, L]) into the caches
    /// ([1, E, 1, S]) at positions insertAtIndex ..< insertAtIndex + L. Each
    /// array is addressed through its own strides; positions or channels that
    /// do not fit both the slice and the cache are left out.
    static void copySlices(platform::ml::MultiArray& keyTensor,
                           const platform::ml::MultiArray& keySlice,
                           platform::ml::MultiArray& valueTensor,
                           const platform::ml::MultiArray& valueSlice, int insertAtIndex);

    /// Writes one step's alignment weights (read along the slice's last
    /// dimension) into row insertAtIndex + 1 of the [S, W] matrix: the row of
    /// the token that step predicted. Nothing is written past the last row.
    static void copyAlignmentRow(platform::ml::MultiArray& alignmentTensor,
                                 const platform::ml::MultiArray& alignmentSlice, int insertAtIndex);

    platform::ml::MultiArray cacheLength;
    platform::ml::MultiArray keyCache;
    platform::ml::MultiArray valueCache;
    platform::ml::MultiArray alignmentWeights;
    platform::ml::MultiArray kvCacheUpdateMask;
    platform::ml::MultiArray decoderKeyPaddingMask;
    platform::ml::MultiArray prefillKeyCache;
    platform::ml::MultiArray prefillValueCache;
};

} // namespace murmex
