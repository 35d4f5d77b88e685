#pragma once
// The text decoder's reusable inputs: the prompt they were prepared with, the
// token fed to the next step, and the key-value cache (KeyValueCache: the
// cache length, the key and value caches, the alignment weights, the two
// masks and the prefill caches). The object is shared by reference between
// the text decoder and the transcription loop and takes no lock (one run uses
// it at a time).
//
// Shape of inputIds: [1] int32; the cache's arrays are described with
// KeyValueCache.

#include "murmex/stages/KeyValueCache.h"
#include "murmex/stages/TextDecoderInputFields.h"
#include "platform/ml/MultiArray.h"

#include <utility>
#include <vector>

namespace murmex {

class DecodingInputs : public KeyValueCache {
public:
    DecodingInputs(std::vector<int> initialPrompt, platform::ml::MultiArray inputIds,
                   platform::ml::MultiArray cacheLength, platform::ml::MultiArray keyCache,
                   platform::ml::MultiArray valueCache, platform::ml::MultiArray alignmentWeights,
                   platform::ml::MultiArray kvCacheUpdateMask,
                   platform::ml::MultiArray decoderKeyPaddingMask,
                   platform::ml::MultiArray prefillKeyCache,
                   platform::ml::MultiArray prefillValueCache)
        : KeyValueCache(std::move(cacheLength), std::move(keyCache), std::move(valueCache),
                        std::move(alignmentWeights), std::move(kvCacheUpdateMask),
                        std::move(decoderKeyPaddingMask), std::move(prefillKeyCache),
                        std::move(prefillValueCache)),
          initialPrompt(std::move(initialPrompt)), inputIds(std::move(inputIds)) {}

    DecodingInputs(std::vector<int> initialPrompt, platform::ml::MultiArray inputIds,
                   KeyValueCache cache)
        : KeyValueCache(std::move(cache)), initialPrompt(std::move(initialPrompt)),
          inputIds(std::move(inputIds)) {}

    /// The arrays of the next decoder prediction over `encoderOutputEmbeds`:
    /// every other one is these inputs' own (the arrays, not copies).
    TextDecoderMLMultiArrayInputType
    decoderInput(const platform::ml::MultiArray& encoderOutputEmbeds) const {
        // Inside this function each field name of the list reads the member of
        // that name, and the encoder output's the parameter.
#define MURMEX_FIELD(field, modelInput) field
        return {MURMEX_TEXT_DECODER_INPUTS(MURMEX_FIELD, MURMEX_COMMA)};
#undef MURMEX_FIELD
    }

    std::vector<int> initialPrompt;
    platform::ml::MultiArray inputIds;
};

} // namespace murmex
