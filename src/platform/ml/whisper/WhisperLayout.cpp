/*
 * Derives, for each Whisper stage, the features it declares and the weights it stores, from
 * WhisperDimensions and the prefill sizes alone, keeping no state between calls. kindName and
 * stageForKind map the four stages to kind strings and back. inputs, outputs and weights each
 * switch on the stage, and manifest joins all three with the dimensions' hyperparameters. The
 * anonymous helpers append a linear map's, a norm's, an attention block's and an MLP's weights in
 * a fixed order, and that order of appending is the storage order weights reports.
 */
#include "platform/ml/whisper/WhisperLayout.h"

#include "platform/ml/whisper/WhisperFeatures.h"

namespace platform::ml {

namespace {

// Wraps one multi-array feature of fixed shape and element type; no call in this file passes
// `optional`, so every feature declared here is required.
FeatureDescription feature(const char* name, std::vector<int64_t> shape, ElementType type,
                           bool optional = false) {
    FeatureDescription description;
    description.name = name;
    description.type = FeatureType::multiArray;
    description.isOptional = optional;
    description.multiArrayConstraint = MultiArrayConstraint{std::move(shape), type};
    return description;
}

using WeightList = std::vector<std::pair<std::string, std::vector<int64_t>>>;

// Appends the weight [out, in] and then, unless `bias` is false, the bias [out]: name "x" with out
// 8 and in 4 gives "x.weight" {8, 4} and then "x.bias" {8}.
void addLinear(WeightList& list, const std::string& name, int64_t out, int64_t in,
               bool bias = true) {
    list.push_back({name + ".weight", {out, in}});
    if (bias) list.push_back({name + ".bias", {out}});
}

void addNorm(WeightList& list, const std::string& name, int64_t width) {
    list.push_back({name + ".weight", {width}});
    list.push_back({name + ".bias", {width}});
}

// The four projections are query, key, value and out, each width by width; only the key has no
// bias, so each attention block adds seven entries.
void addAttention(WeightList& list, const std::string& name, int64_t width) {
    addLinear(list, name + ".query", width, width);
    addLinear(list, name + ".key", width, width, false);
    addLinear(list, name + ".value", width, width);
    addLinear(list, name + ".out", width, width);
}

// A norm, then fc1 widening to four times the width and fc2 narrowing back: width 512 gives
// "fc1.weight" {2048, 512} and "fc2.weight" {512, 2048}, five entries in all.
void addMlp(WeightList& list, const std::string& prefix, int64_t width) {
    addNorm(list, prefix + ".mlp_ln", width);
    addLinear(list, prefix + ".mlp.fc1", 4 * width, width);
    addLinear(list, prefix + ".mlp.fc2", width, 4 * width);
}

} // namespace

std::string_view WhisperLayout::kindName(WhisperStage stage) {
    switch (stage) {
    case WhisperStage::melSpectrogram:
        return "MelSpectrogram";
    case WhisperStage::audioEncoder:
        return "AudioEncoder";
    case WhisperStage::textDecoder:
        return "TextDecoder";
    case WhisperStage::textDecoderContextPrefill:
        return "TextDecoderContextPrefill";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}

// Tries the four stages in turn, so it accepts exactly the strings kindName returns, compared
// case-sensitively, and gives nullopt for anything else.
std::optional<WhisperStage> WhisperLayout::stageForKind(std::string_view kind) {
    for (WhisperStage stage :
         {WhisperStage::melSpectrogram, WhisperStage::audioEncoder, WhisperStage::textDecoder,
          WhisperStage::textDecoderContextPrefill}) {
        if (kindName(stage) == kind) return stage;
    }
    return std::nullopt;
}

std::vector<FeatureDescription>
WhisperLayout::inputs(WhisperStage stage, const WhisperDimensions& dims, const PrefillSizes&) {
    // The prefill sizes play no part here, because the prefill stage takes only one int32 task and
    // one int32 language. e is the cache width over all layers and s its number of positions.
    const int64_t e = dims.kvCacheEmbedDim(), s = dims.kvCacheLength;
    switch (stage) {
    case WhisperStage::melSpectrogram:
        return {feature(features::audio, {dims.nSamples()}, ElementType::float32)};
    case WhisperStage::audioEncoder:
        // Same name, shape and type as the mel stage's output in outputs, so one array passes
        // between the two stages unchanged; the decoder's encoder_output_embeds likewise matches
        // the encoder's output.
        return {feature(features::melspectrogram_features, {1, dims.nMels, 1, dims.nFrames()},
                        ElementType::float16)};
    case WhisperStage::textDecoder:
        return {feature(features::input_ids, {1}, ElementType::int32),
                feature(features::cache_length, {1}, ElementType::int32),
                feature(features::key_cache, {1, e, 1, s}, ElementType::float16),
                feature(features::value_cache, {1, e, 1, s}, ElementType::float16),
                feature(features::kv_cache_update_mask, {1, s}, ElementType::int32),
                feature(features::encoder_output_embeds, {1, dims.nAudioState, 1, dims.nAudioCtx},
                        ElementType::float16),
                feature(features::decoder_key_padding_mask, {1, s}, ElementType::float16)};
    case WhisperStage::textDecoderContextPrefill:
        return {feature(features::task, {1}, ElementType::int32),
                feature(features::language, {1}, ElementType::int32)};
    }
    return {};
}

std::vector<FeatureDescription> WhisperLayout::outputs(WhisperStage stage,
                                                       const WhisperDimensions& dims,
                                                       const PrefillSizes& prefill) {
    const int64_t e = dims.kvCacheEmbedDim();
    switch (stage) {
    case WhisperStage::melSpectrogram:
        return {feature(features::melspectrogram_features, {1, dims.nMels, 1, dims.nFrames()},
                        ElementType::float16)};
    case WhisperStage::audioEncoder:
        return {feature(features::encoder_output_embeds, {1, dims.nAudioState, 1, dims.nAudioCtx},
                        ElementType::float16)};
    case WhisperStage::textDecoder: {
        std::vector<FeatureDescription> list = {
            feature(features::logits, {1, 1, dims.nVocab}, ElementType::float16),
            feature(features::key_cache_updates, {1, e, 1, 1}, ElementType::float16),
            feature(features::value_cache_updates, {1, e, 1, 1}, ElementType::float16)};
        // TextDecoderStage adds this output on the same condition, so a decoder declares three or
        // four outputs.
        if (!dims.alignmentHeads.empty()) {
            list.push_back(feature(features::alignment_heads_weights, {1, dims.nAudioCtx},
                                   ElementType::float16));
        }
        return list;
    }
    case WhisperStage::textDecoderContextPrefill:
        return {
            feature(features::key_cache_prefill, {1, e, 1, prefill.length}, ElementType::float16),
            feature(features::value_cache_prefill, {1, e, 1, prefill.length},
                    ElementType::float16)};
    }
    return {};
}

std::vector<std::pair<std::string, std::vector<int64_t>>>
WhisperLayout::weights(WhisperStage stage, const WhisperDimensions& dims,
                       const PrefillSizes& prefill) {
    // Entries follow storage order. An encoder layer adds 2 + 7 + 5 = 14 entries; a decoder layer
    // adds 23, with cross_attn_ln and cross_attn between self-attention and the MLP, so nTextLayer
    // 4 gives 2 + 4·23 + 2 = 96 weights.
    WeightList list;
    switch (stage) {
    case WhisperStage::melSpectrogram:
        list.push_back({"mel_filters", {dims.nMels, WhisperDimensions::kFrequencyBins}});
        break;
    case WhisperStage::audioEncoder: {
        const int64_t d = dims.nAudioState;
        list.push_back({"conv1.weight", {d, dims.nMels, 3}});
        list.push_back({"conv1.bias", {d}});
        list.push_back({"conv2.weight", {d, d, 3}});
        list.push_back({"conv2.bias", {d}});
        list.push_back({"positional_embedding", {dims.nAudioCtx, d}});
        for (int64_t i = 0; i < dims.nAudioLayer; ++i) {
            std::string prefix = "layers." + std::to_string(i);
            addNorm(list, prefix + ".attn_ln", d);
            addAttention(list, prefix + ".attn", d);
            addMlp(list, prefix, d);
        }
        addNorm(list, "ln_post", d);
        break;
    }
    case WhisperStage::textDecoder: {
        const int64_t d = dims.nTextState;
        list.push_back({"token_embedding", {dims.nVocab, d}});
        list.push_back({"positional_embedding", {dims.nTextCtx, d}});
        for (int64_t i = 0; i < dims.nTextLayer; ++i) {
            std::string prefix = "layers." + std::to_string(i);
            addNorm(list, prefix + ".attn_ln", d);
            addAttention(list, prefix + ".attn", d);
            addNorm(list, prefix + ".cross_attn_ln", d);
            addAttention(list, prefix + ".cross_attn", d);
            addMlp(list, prefix, d);
        }
        addNorm(list, "ln", d);
        break;
    }
    case WhisperStage::textDecoderContextPrefill: {
        const int64_t e = dims.kvCacheEmbedDim();
        // The leading 2 indexes the task and the second axis the languages, so each task and
        // language pair has its own [e, length] block.
        list.push_back({"key_cache_prefill", {2, prefill.languages, e, prefill.length}});
        list.push_back({"value_cache_prefill", {2, prefill.languages, e, prefill.length}});
        break;
    }
    }
    return list;
}

ModelManifest WhisperLayout::manifest(WhisperStage stage, const WhisperDimensions& dims,
                                      ElementType weightType, const PrefillSizes& prefill) {
    ModelManifest manifest;
    manifest.kind = std::string(kindName(stage));
    manifest.inputs = inputs(stage, dims, prefill);
    manifest.outputs = outputs(stage, dims, prefill);
    dims.writeTo(manifest);
    // Prefill hyperparameters are written only for the prefill stage, after those of the
    // dimensions; weight offsets are left as WeightEntry sets them.
    if (stage == WhisperStage::textDecoderContextPrefill) {
        manifest.hyperParameters["prefill_first_language_token"] = {prefill.firstLanguageToken};
        manifest.hyperParameters["prefill_languages"] = {prefill.languages};
        manifest.hyperParameters["prefill_length"] = {prefill.length};
    }
    for (auto& [name, shape] : weights(stage, dims, prefill)) {
        WeightEntry entry;
        entry.name = name;
        entry.shape = shape;
        // The mel stage's entries stay float32 whatever weightType is passed.
        entry.dataType = stage == WhisperStage::melSpectrogram ? ElementType::float32 : weightType;
        manifest.weights.push_back(std::move(entry));
    }
    return manifest;
}

} // namespace platform::ml
