#pragma once
// The text decoder model's seven input arrays, listed once, in the model's
// order. Each entry names the field that holds the array in the engine's
// records and the model input it is fed to. The step record below, the
// model's input provider (TextDecoderInput) and the step input that the
// decoder's inputs make (DecodingInputs::decoderInput) are all written from
// this list, so that an input added to it reaches all three.
//
// MURMEX_TEXT_DECODER_INPUTS(X, SEP) expands X(field, modelInput) for every
// entry with SEP() between two entries; MURMEX_COMMA separates them with
// commas (parameter and initializer lists), MURMEX_NO_SEPARATOR with nothing
// (declarations).

#include "platform/ml/MultiArray.h"

// clang-format off
#define MURMEX_TEXT_DECODER_INPUTS(X, SEP)                          \
    X(inputIds,              input_ids)                SEP()        \
    X(cacheLength,           cache_length)             SEP()        \
    X(keyCache,              key_cache)                SEP()        \
    X(valueCache,            value_cache)              SEP()        \
    X(kvCacheUpdateMask,     kv_cache_update_mask)     SEP()        \
    X(encoderOutputEmbeds,   encoder_output_embeds)    SEP()        \
    X(decoderKeyPaddingMask, decoder_key_padding_mask)
// clang-format on

#define MURMEX_COMMA() ,
#define MURMEX_NO_SEPARATOR()

namespace murmex {

/// The seven arrays of one decoder prediction, each fed to the model input
/// of the same name in snake case ("input_ids", "cache_length", ...).
struct TextDecoderMLMultiArrayInputType {
#define MURMEX_DECLARE_FIELD(field, modelInput) platform::ml::MultiArray field;
    MURMEX_TEXT_DECODER_INPUTS(MURMEX_DECLARE_FIELD, MURMEX_NO_SEPARATOR)
#undef MURMEX_DECLARE_FIELD
};

} // namespace murmex
