/*
 * Tests the feature providers that wrap model inputs and outputs by name. Each input answers
 * exactly its own feature names and hands back the very arrays it was given, sharing their
 * storage. The decoder output reports three required features plus optional alignment weights, and
 * reading a missing required feature throws ModelError. The mel, encoder and prefill stage outputs
 * return their arrays through fixed accessors.
 */
#include "murmex/stages/ModelFeatureProviders.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/ModelError.h"

#include <gtest/gtest.h>

using platform::ml::ElementType;
using platform::ml::MultiArray;

namespace {

// Makes an array of the given shape, in half precision unless another element type is named.
MultiArray array(std::vector<int64_t> shape, ElementType type = ElementType::float16) {
    return MultiArray(std::move(shape), type);
}

// Names match exactly: an unknown name such as logits and a name differing only in case, such as
// Audio, both give an empty value.
TEST(FeatureProvidersTest, InputsAnswerExactlyTheirOwnNames) {
    MultiArray ids = array({1}, ElementType::int32);
    murmex::TextDecoderInput input(ids, array({1}, ElementType::int32), array({1, 8, 1, 4}),
                                   array({1, 8, 1, 4}), array({1, 4}, ElementType::int32),
                                   array({1, 8, 1, 10}), array({1, 4}));
    EXPECT_EQ(input.featureNames(),
              (std::set<std::string>{"input_ids", "cache_length", "key_cache", "value_cache",
                                     "kv_cache_update_mask", "encoder_output_embeds",
                                     "decoder_key_padding_mask"}));
    EXPECT_FALSE(input.featureValue("logits"));
    auto value = input.featureValue("input_ids");
    ASSERT_TRUE(value);
    // sharesStorageWith shows that the provider hands out the caller's array itself.
    EXPECT_TRUE(value->multiArrayValue()->sharesStorageWith(ids));

    murmex::MelSpectrogramInput mel(array({480000}, ElementType::float32));
    EXPECT_FALSE(mel.featureValue("Audio"));
    MultiArray replacement = array({480000}, ElementType::float32);
    // After the public audio field is replaced, the provider returns the new array, so it reads
    // the field at lookup time.
    mel.audio = replacement;
    EXPECT_TRUE(mel.featureValue("audio")->multiArrayValue()->sharesStorageWith(replacement));

    murmex::TextDecoderCachePrefillInput prefill(array({1}, ElementType::int32),
                                                 array({1}, ElementType::int32));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
    murmex::AudioEncoderInput encoder(array({1, 80, 1, 3000}));
    EXPECT_TRUE(encoder.featureValue("melspectrogram_features"));
}

// An output built from arrays has no alignment weights. One wrapped around a provider reads
// alignment_heads_weights when the provider has it.
TEST(FeatureProvidersTest, DecoderOutputKeepsThreeFeaturesAndOptionalAlignment) {
    MultiArray logits = array({1, 1, 5});
    murmex::TextDecoderOutput output(logits, array({1, 8, 1, 1}), array({1, 8, 1, 1}),
                                     array({1}, ElementType::int32));
    EXPECT_EQ(output.featureNames(),
              (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
    EXPECT_TRUE(output.logits().sharesStorageWith(logits));
    EXPECT_FALSE(output.alignment_heads_weights());

    auto provider = std::make_shared<platform::ml::DictionaryFeatureProvider>();
    provider->set("logits", logits);
    provider->set("alignment_heads_weights", array({1, 1500}));
    // The provider holds logits and alignment weights but no cache updates.
    murmex::TextDecoderOutput wrapped(provider);
    ASSERT_TRUE(wrapped.alignment_heads_weights());
    EXPECT_EQ(wrapped.alignment_heads_weights()->shape(), (std::vector<int64_t>{1, 1500}));
    // A result without a required feature is reported, not read past.
    EXPECT_THROW(wrapped.key_cache_updates(), platform::ml::ModelError);
}

// Each stage output returns its arrays with the shapes they were built with. The prefill output
// names its two features key_cache_prefill and value_cache_prefill.
TEST(FeatureProvidersTest, StageOutputsWrapTheirArrays) {
    murmex::MelSpectrogramOutput mel(array({1, 80, 1, 3000}));
    EXPECT_EQ(mel.melspectrogramFeatures().shape(), (std::vector<int64_t>{1, 80, 1, 3000}));
    murmex::AudioEncoderOutput encoder(array({1, 384, 1, 1500}));
    EXPECT_EQ(encoder.encoder_output_embeds().shape()[1], 384);
    murmex::TextDecoderCachePrefillOutput prefill(array({1, 8, 1, 3}), array({1, 8, 1, 3}));
    EXPECT_EQ(prefill.featureNames(),
              (std::set<std::string>{"key_cache_prefill", "value_cache_prefill"}));
    EXPECT_EQ(prefill.value_cache_prefill().shape()[3], 3);
}

} // namespace
