/*
 * Backs the feature providers with two small helpers. Inputs answer a linear lookup over (model
 * feature name, field) pairs built on each call, and output constructors pack their arrays into a
 * fresh dictionary provider under the model's names. Reads on an output go through optionalArray,
 * which gives nothing when there is no provider, the name is absent, or the value is not a
 * multi-array; requiredArray turns that nothing into a ModelError naming the feature. The text
 * decoder's names and entries are generated from the shared input list, so each field and its
 * model name stay in step.
 */
#include "murmex/stages/ModelFeatureProviders.h"

#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperFeatures.h"

namespace murmex {

namespace features = platform::ml::features;

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

// Looks `name` up among (feature name, array) pairs; exact comparison.
template <size_t N>
std::optional<FeatureValue> lookup(const std::string& name,
                                   const std::pair<const char*, const MultiArray*> (&features)[N]) {
    for (const auto& [featureName, array] : features) {
        // The first exact match wins; an unknown name gives nothing.
        if (name == featureName) return FeatureValue(*array);
    }
    return std::nullopt;
}

std::shared_ptr<const DictionaryFeatureProvider>
dictionaryOf(std::initializer_list<std::pair<const char*, MultiArray>> features) {
    // A new provider is made on each call, so no two output objects share one.
    auto provider = std::make_shared<DictionaryFeatureProvider>();
    for (const auto& [name, array] : features)
        provider->set(name, FeatureValue(array));
    return provider;
}

} // namespace

std::set<std::string> MelSpectrogramInput::featureNames() const {
    return {features::audio};
}
std::optional<FeatureValue> MelSpectrogramInput::featureValue(const std::string& name) const {
    // The table points at the current field, so a field reassigned after construction is what a
    // lookup returns.
    const std::pair<const char*, const MultiArray*> named[] = {{features::audio, &audio}};
    return lookup(name, named);
}

std::set<std::string> AudioEncoderInput::featureNames() const {
    return {features::melspectrogram_features};
}
std::optional<FeatureValue> AudioEncoderInput::featureValue(const std::string& name) const {
    const std::pair<const char*, const MultiArray*> named[] = {
        {features::melspectrogram_features, &melspectrogram_features}};
    return lookup(name, named);
}

// MURMEX_NAME expands a list entry to its model feature name, and MURMEX_ENTRY to a pair of that
// name and the address of the field of the same name.
#define MURMEX_NAME(field, modelInput) features::modelInput
#define MURMEX_ENTRY(field, modelInput)                                                            \
    { features::modelInput, &modelInput }

std::set<std::string> TextDecoderInput::featureNames() const {
    return {MURMEX_TEXT_DECODER_INPUTS(MURMEX_NAME, MURMEX_COMMA)};
}
std::optional<FeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
    const std::pair<const char*, const MultiArray*> named[] = {
        MURMEX_TEXT_DECODER_INPUTS(MURMEX_ENTRY, MURMEX_COMMA)};
    return lookup(name, named);
}

#undef MURMEX_ENTRY
#undef MURMEX_NAME

std::set<std::string> TextDecoderCachePrefillInput::featureNames() const {
    return {features::task, features::language};
}
std::optional<FeatureValue>
TextDecoderCachePrefillInput::featureValue(const std::string& name) const {
    const std::pair<const char*, const MultiArray*> named[] = {{features::task, &task},
                                                               {features::language, &language}};
    return lookup(name, named);
}

MultiArray ModelOutputFeatures::requiredArray(const std::string& name) const {
    if (auto array = optionalArray(name)) return *array;
    throw platform::ml::ModelError(platform::ml::ModelError::Kind::invalidFormat,
                                   "Model output \"" + name + "\" is missing or not a multi-array");
}

std::optional<MultiArray> ModelOutputFeatures::optionalArray(const std::string& name) const {
    // A null provider reads as a missing feature instead of being dereferenced.
    std::optional<FeatureValue> value = provider_ ? provider_->featureValue(name) : std::nullopt;
    return value ? value->multiArrayValue() : std::nullopt;
}

MelSpectrogramOutput::MelSpectrogramOutput(MultiArray melspectrogram_features)
    : ModelOutputFeatures(
          dictionaryOf({{features::melspectrogram_features, std::move(melspectrogram_features)}})) {
}

AudioEncoderOutput::AudioEncoderOutput(MultiArray encoder_output_embeds)
    : ModelOutputFeatures(
          dictionaryOf({{features::encoder_output_embeds, std::move(encoder_output_embeds)}})) {}

// The fourth array, the index of the largest logit, is dropped; only the logits and the two cache
// updates are stored, so alignment_heads_weights reads as absent on such an output.
TextDecoderOutput::TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates,
                                     MultiArray value_cache_updates, MultiArray)
    : ModelOutputFeatures(
          dictionaryOf({{features::logits, std::move(logits)},
                        {features::key_cache_updates, std::move(key_cache_updates)},
                        {features::value_cache_updates, std::move(value_cache_updates)}})) {}

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MultiArray key_cache_prefill,
                                                             MultiArray value_cache_prefill)
    : ModelOutputFeatures(
          dictionaryOf({{features::key_cache_prefill, std::move(key_cache_prefill)},
                        {features::value_cache_prefill, std::move(value_cache_prefill)}})) {}

} // namespace murmex
