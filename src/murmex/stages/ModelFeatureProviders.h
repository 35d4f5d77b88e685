#pragma once
// The named inputs and outputs of the engine's four models. Input classes
// hold their arrays in settable fields and answer a prediction's questions
// for them; output classes wrap a prediction's result and read each feature
// from it by name.

#include "murmex/stages/TextDecoderInputFields.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/MultiArray.h"
#include "platform/ml/whisper/WhisperFeatures.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace murmex {

class MelSpectrogramInput : public platform::ml::FeatureProvider {
public:
    explicit MelSpectrogramInput(platform::ml::MultiArray audio) : audio(std::move(audio)) {}
    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    platform::ml::MultiArray audio;
};

class AudioEncoderInput : public platform::ml::FeatureProvider {
public:
    explicit AudioEncoderInput(platform::ml::MultiArray melspectrogram_features)
        : melspectrogram_features(std::move(melspectrogram_features)) {}
    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    platform::ml::MultiArray melspectrogram_features;
};

/// The text decoder's inputs under their model names; the fields, the
/// constructor's parameters and the names come from the one list of
/// TextDecoderInputFields.h.
class TextDecoderInput : public platform::ml::FeatureProvider {
public:
#define MURMEX_PARAMETER(field, modelInput) platform::ml::MultiArray modelInput
#define MURMEX_TAKE_PARAMETER(field, modelInput) modelInput(std::move(modelInput))
#define MURMEX_TAKE_FIELD(field, modelInput) modelInput(arrays.field)
    TextDecoderInput(MURMEX_TEXT_DECODER_INPUTS(MURMEX_PARAMETER, MURMEX_COMMA))
        : MURMEX_TEXT_DECODER_INPUTS(MURMEX_TAKE_PARAMETER, MURMEX_COMMA) {}

    /// The step record's arrays (the arrays, not copies).
    explicit TextDecoderInput(const TextDecoderMLMultiArrayInputType& arrays)
        : MURMEX_TEXT_DECODER_INPUTS(MURMEX_TAKE_FIELD, MURMEX_COMMA) {}
#undef MURMEX_TAKE_FIELD
#undef MURMEX_TAKE_PARAMETER
#undef MURMEX_PARAMETER

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

#define MURMEX_DECLARE_INPUT(field, modelInput) platform::ml::MultiArray modelInput;
    MURMEX_TEXT_DECODER_INPUTS(MURMEX_DECLARE_INPUT, MURMEX_NO_SEPARATOR)
#undef MURMEX_DECLARE_INPUT
};

class TextDecoderCachePrefillInput : public platform::ml::FeatureProvider {
public:
    TextDecoderCachePrefillInput(platform::ml::MultiArray task, platform::ml::MultiArray language)
        : task(std::move(task)), language(std::move(language)) {}
    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    platform::ml::MultiArray task;
    platform::ml::MultiArray language;
};

/// Shared part of the output classes: the wrapped provider and typed reads.
class ModelOutputFeatures : public platform::ml::FeatureProvider {
public:
    explicit ModelOutputFeatures(std::shared_ptr<const platform::ml::FeatureProvider> provider)
        : provider_(std::move(provider)) {}
    std::set<std::string> featureNames() const override { return provider_->featureNames(); }
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override {
        return provider_->featureValue(name);
    }
    const std::shared_ptr<const platform::ml::FeatureProvider>& provider() const {
        return provider_;
    }

protected:
    /// The named feature's array; throws platform::ml::ModelError when the
    /// result lacks it or holds something else.
    platform::ml::MultiArray requiredArray(const std::string& name) const;
    std::optional<platform::ml::MultiArray> optionalArray(const std::string& name) const;

private:
    std::shared_ptr<const platform::ml::FeatureProvider> provider_;
};

class MelSpectrogramOutput : public ModelOutputFeatures {
public:
    using ModelOutputFeatures::ModelOutputFeatures;
    explicit MelSpectrogramOutput(platform::ml::MultiArray melspectrogram_features);
    platform::ml::MultiArray melspectrogramFeatures() const {
        return requiredArray(platform::ml::features::melspectrogram_features);
    }
};

class AudioEncoderOutput : public ModelOutputFeatures {
public:
    using ModelOutputFeatures::ModelOutputFeatures;
    explicit AudioEncoderOutput(platform::ml::MultiArray encoder_output_embeds);
    platform::ml::MultiArray encoder_output_embeds() const {
        return requiredArray(platform::ml::features::encoder_output_embeds);
    }
};

class TextDecoderOutput : public ModelOutputFeatures {
public:
    using ModelOutputFeatures::ModelOutputFeatures;
    /// Keeps the first three arrays; the index of the largest logit is not stored.
    TextDecoderOutput(platform::ml::MultiArray logits, platform::ml::MultiArray key_cache_updates,
                      platform::ml::MultiArray value_cache_updates,
                      platform::ml::MultiArray logits_max_index);
    platform::ml::MultiArray logits() const {
        return requiredArray(platform::ml::features::logits);
    }
    platform::ml::MultiArray key_cache_updates() const {
        return requiredArray(platform::ml::features::key_cache_updates);
    }
    platform::ml::MultiArray value_cache_updates() const {
        return requiredArray(platform::ml::features::value_cache_updates);
    }
    /// Absent when the model has no alignment heads.
    std::optional<platform::ml::MultiArray> alignment_heads_weights() const {
        return optionalArray(platform::ml::features::alignment_heads_weights);
    }
};

class TextDecoderCachePrefillOutput : public ModelOutputFeatures {
public:
    using ModelOutputFeatures::ModelOutputFeatures;
    TextDecoderCachePrefillOutput(platform::ml::MultiArray key_cache_prefill,
                                  platform::ml::MultiArray value_cache_prefill);
    platform::ml::MultiArray key_cache_prefill() const {
        return requiredArray(platform::ml::features::key_cache_prefill);
    }
    platform::ml::MultiArray value_cache_prefill() const {
        return requiredArray(platform::ml::features::value_cache_prefill);
    }
};

} // namespace murmex
