/*
 * Tests the checkpoint converter end to end. writeCheckpoint builds a checkpoint from the same
 * generator options that produce the direct models: a config.json, an empty tokenizer.json and a
 * safetensors file. The tests convert that checkpoint and run the results. One test feeds the same
 * audio through the mel, encoder and decoder models of both sets and expects identical outputs at
 * each stage. The others check the default alignment heads and weight type, exact widening of F16
 * and BF16 tensors, and that damaged checkpoints are refused with an error naming the file or
 * tensor at fault.
 */
#include "TestModels.h"
#include "convert/CheckpointConverter.h"
#include "convert/SafetensorsFile.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelManifest.h"
#include "platform/system/Float16.h"
#include "platform/system/TemporaryDirectory.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using platform::ml::DictionaryFeatureProvider;
using platform::ml::ElementType;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::WhisperLayout;
using platform::ml::WhisperStage;

namespace {

// One tensor as writeSafetensors lays it out. Only the length of bytes decides the tensor's span
// in the data section. The writer never checks that length against dtype or shape, which lets
// tests store tensors whose sizes disagree with their headers.
struct StoredTensor {
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    std::string bytes;
};

// Builds the JSON header by appending text. The __metadata__ entry comes first, so every tensor
// entry can begin with a comma. Each tensor's data_offsets are its start and end in the data
// section, taken from data.size() before its bytes are appended. For example, two one-float
// tensors get [0,4] and [4,8].
void writeSafetensors(const std::filesystem::path& file, const std::vector<StoredTensor>& tensors) {
    std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
    std::string data;
    for (const auto& t : tensors) {
        header += ",\"";
        header += t.name;
        header += "\":{\"dtype\":\"";
        header += t.dtype;
        header += "\",\"shape\":[";
        for (size_t i = 0; i < t.shape.size(); ++i) {
            if (i) header += ',';
            header += std::to_string(t.shape[i]);
        }
        header += "],\"data_offsets\":[";
        header += std::to_string(data.size());
        header += ',';
        header += std::to_string(data.size() + t.bytes.size());
        header += "]}";
        data += t.bytes;
    }
    header += "}";
    std::ofstream out(file, std::ios::binary);
    // The header's byte length goes first as eight bytes, least significant first, whatever the
    // host's byte order.
    uint64_t length = header.size();
    for (int i = 0; i < 8; ++i)
        out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
    // The header is followed directly by the tensor bytes, with no padding, so offsets count from
    // the first byte after the header.
    out << header << data;
}

// Copies the floats' in-memory bytes, four per value. The values come out as F32 data in the
// host's byte order.
std::string floatBytes(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// A checkpoint holding exactly the generator's weights under the checkpoint's names.
void writeCheckpoint(const std::filesystem::path& folder,
                     const modelgen::GeneratorOptions& options) {
    const auto& dims = options.dimensions;
    std::filesystem::create_directories(folder);
    // Writes the generator's dimensions under the checkpoint's configuration keys, so the
    // converter can rebuild the same shapes from the file.
    std::ofstream(folder / "config.json")
        << "{\"num_mel_bins\": " << dims.nMels << ", \"d_model\": " << dims.nAudioState
        << ", \"encoder_layers\": " << dims.nAudioLayer
        << ", \"encoder_attention_heads\": " << dims.nAudioHead
        << ", \"decoder_layers\": " << dims.nTextLayer
        << ", \"decoder_attention_heads\": " << dims.nTextHead
        << ", \"vocab_size\": " << dims.nVocab << ", \"max_source_positions\": " << dims.nAudioCtx
        << ", \"max_target_positions\": " << dims.nTextCtx << "}";
    // An empty object is enough here; the first test only checks that the tokenizer file is
    // carried into the converted output's tokenizerFolder.
    std::ofstream(folder / "tokenizer.json") << "{}";
    std::vector<StoredTensor> tensors;
    // Every weight of both stages takes the generator's own values. It is renamed through
    // checkpointTensorName, given the "model." prefix and stored as F32 in the layout's shape, so
    // a lossless conversion reproduces the direct models.
    for (WhisperStage stage : {WhisperStage::audioEncoder, WhisperStage::textDecoder}) {
        auto values = modelgen::weightValues(stage, options);
        for (auto& [name, shape] : WhisperLayout::weights(stage, dims)) {
            tensors.push_back({"model." + convert::checkpointTensorName(stage, name), "F32", shape,
                               floatBytes(values[name])});
        }
    }
    // The output projection tied to the token embedding is ignored.
    tensors.push_back({"proj_out.weight", "F32", {1}, floatBytes({0.0f})});
    writeSafetensors(folder / "model.safetensors", tensors);
}

// Each test gets a fresh temporary directory with this prefix, so the files written by one test
// never meet another's.
class ConverterTest : public ::testing::Test {
protected:
    platform::system::TemporaryDirectory folder_{"zv-ml-convert-"};
};

// With float32 weights and the generator's own alignment heads and KV-cache length, the converted
// models are meant to equal the direct ones exactly. That is why every stage is compared with
// EXPECT_EQ and not within a tolerance.
TEST_F(ConverterTest, ConvertedCheckpointGivesTheSameOutputsAsTheDirectModels) {
    auto options = mltest::exactOptions();
    auto direct = modelgen::generateWhisperModels(folder_ / "direct", options);
    writeCheckpoint(folder_ / "checkpoint", options);
    convert::ConvertOptions convertOptions;
    convertOptions.weightType = ElementType::float32;
    convertOptions.alignmentHeads = options.dimensions.alignmentHeads;
    convertOptions.kvCacheLength = options.dimensions.kvCacheLength;
    auto converted =
        convert::convertCheckpoint(folder_ / "checkpoint", folder_ / "converted", convertOptions);
    EXPECT_TRUE(std::filesystem::exists(converted.tokenizerFolder / "tokenizer.json"));

    MultiArray audio({480000}, ElementType::float32);
    for (int64_t i = 0; i < audio.count(); ++i)
        audio.data<float>()[i] = 0.2f * std::sin(0.03f * static_cast<float>(i));
    // Chains the three models: the mel features feed the encoder, the encoder's embeds feed the
    // decoder, and the decoder gets token 42 in its first position. All three outputs are
    // returned, so a mismatch shows which stage it started in.
    auto run = [&](const std::filesystem::path& mel, const std::filesystem::path& encoder,
                   const std::filesystem::path& decoder) {
        DictionaryFeatureProvider melInput;
        melInput.set("audio", audio);
        auto features = *Model::load(mel)
                             ->prediction(melInput)
                             ->featureValue("melspectrogram_features")
                             ->multiArrayValue();
        DictionaryFeatureProvider encoderInput;
        encoderInput.set("melspectrogram_features", features);
        auto embeds = *Model::load(encoder)
                           ->prediction(encoderInput)
                           ->featureValue("encoder_output_embeds")
                           ->multiArrayValue();
        mltest::DecoderInputs inputs(options.dimensions);
        inputs.inputIds.setValue(0, 42);
        auto output = Model::load(decoder)->prediction(inputs.provider(embeds));
        auto logits = output->featureValue("logits")->multiArrayValue()->toFloatVector();
        return std::make_tuple(features.toFloatVector(), embeds.toFloatVector(), logits);
    };
    auto expected = run(direct.melSpectrogram, direct.audioEncoder, direct.textDecoder);
    auto actual = run(converted.models.melSpectrogram, converted.models.audioEncoder,
                      converted.models.textDecoder);
    EXPECT_EQ(std::get<0>(actual), std::get<0>(expected));
    EXPECT_EQ(std::get<1>(actual), std::get<1>(expected));
    EXPECT_EQ(std::get<2>(actual), std::get<2>(expected));
}

// Converts with default options and three decoder layers. The expected heads cover layers 1 and 2,
// heads 0 and 1 of each, so the upper half of three layers starts at layer 1. The expected pairs
// assume the test options give the decoder two heads.
TEST_F(ConverterTest, AlignmentHeadsDefaultToEveryHeadOfTheUpperHalf) {
    auto options = mltest::exactOptions();
    options.dimensions.nTextLayer = 3;
    writeCheckpoint(folder_ / "checkpoint", options);
    auto result = convert::convertCheckpoint(folder_ / "checkpoint", folder_ / "out");
    using Heads = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(result.dimensions.alignmentHeads, (Heads{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
    // The manifest stores the heads flattened into layer, head, layer, head order: {1,0},{1,1}
    // becomes 1,0,1,1.
    auto manifest = platform::ml::ModelManifest::read(result.models.textDecoder);
    EXPECT_EQ(manifest.hyperParameters.at("alignment_heads"),
              (std::vector<int64_t>{1, 0, 1, 1, 2, 0, 2, 1}));
    // Without a weightType option the converter stores weights as float16, unlike the float32
    // conversion in the first test.
    EXPECT_EQ(manifest.weight("token_embedding")->dataType, ElementType::float16);
}

TEST_F(ConverterTest, HalfAndBrainFloatTensorsAreWidenedExactly) {
    // -1.5 is exact in a half float, so the widened value must equal it exactly.
    uint16_t half = platform::system::Float16::fromFloat(-1.5f);
    // A bfloat16 is the top 16 bits of a float. 3.25 is 1.101 in binary times two, which fits in
    // bfloat16's seven mantissa bits, so truncating loses nothing.
    uint16_t brain = static_cast<uint16_t>(std::bit_cast<uint32_t>(3.25f) >> 16);
    writeSafetensors(folder_ / "small.safetensors",
                     {{"h", "F16", {1}, std::string(reinterpret_cast<const char*>(&half), 2)},
                      {"b", "BF16", {1}, std::string(reinterpret_cast<const char*>(&brain), 2)}});
    convert::SafetensorsFile file(folder_ / "small.safetensors");
    EXPECT_EQ(file.floats("h", {1}), (std::vector<float>{-1.5f}));
    EXPECT_EQ(file.floats("b", {1}), (std::vector<float>{3.25f}));
    // Asking for two elements of a one-element tensor must throw, not read past the tensor.
    EXPECT_THROW(file.floats("h", {2}), std::runtime_error);
}

TEST_F(ConverterTest, BrokenCheckpointsAreRefusedWithTheCulpritNamed) {
    auto options = mltest::exactOptions();
    writeCheckpoint(folder_ / "checkpoint", options);
    // Runs a conversion that must fail. Success is a test failure, and the runtime_error's message
    // must contain fragment.
    auto expectError = [&](const std::string& fragment) {
        try {
            convert::convertCheckpoint(folder_ / "checkpoint", folder_ / "out");
            ADD_FAILURE() << "converted despite " << fragment;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        }
    };
    auto file = folder_ / "checkpoint" / "model.safetensors";
    // Cutting 100 bytes off the end leaves the header's data offsets pointing past the file's end.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 100);
    expectError("model.safetensors");

    // Replaces the checkpoint with one holding only conv1.weight, and that with a single element.
    // The error must name that tensor.
    writeSafetensors(file, {{"model.encoder.conv1.weight", "F32", {1}, floatBytes({1.0f})}});
    expectError("model.encoder.conv1.weight");

    // The safetensors file is still the broken one from above, so naming config.json means the
    // configuration is read and checked before the tensors.
    std::filesystem::remove(folder_ / "checkpoint" / "config.json");
    expectError("config.json");
}

} // namespace
