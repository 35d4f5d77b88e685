/*
 * Checks that Model::load turns a generated model folder (model.json plus weights.bin) into a
 * description that agrees with its manifest. It also checks that damaged or foreign folders are
 * refused with a ModelError whose kind and message name the file at fault. The fixture copies the
 * shared generated decoder folder into a per-test temporary directory before damaging it, so the
 * shared models stay intact. One test measures peak memory while a sparse, oversized weight file
 * is refused. Another uses WeightFile directly to show which precision is handed out as a pointer
 * into the file and which is converted.
 */
#include "TestModels.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/WeightFile.h"
#include "platform/system/Float16.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/PeakMemory.h"

#include <algorithm>
#include <gtest/gtest.h>

using platform::ml::ElementType;
using platform::ml::Model;
using platform::ml::ModelError;

namespace {

class ModelLoadingTest : public ::testing::Test {
protected:
    // The models come from mltest::exactModels and are shared by every test, so tests that alter a
    // folder work on a copy made by damagedCopy instead.
    static const modelgen::GeneratedModels& models() { return mltest::exactModels(); }

    // A copy of a generated folder that a test may damage.
    std::filesystem::path damagedCopy(const std::filesystem::path& source,
                                      const std::string& name) {
        // Every copy lands beside earlier ones in the same scratch directory, so each caller
        // passes a distinct name.
        auto target = scratch_ / name;
        std::filesystem::copy(source, target, std::filesystem::copy_options::recursive);
        return target;
    }

    // Replaces the first `from` after `anchor` in the folder's model.json.
    static void editJson(const std::filesystem::path& folder, const std::string& anchor,
                         const std::string& from, const std::string& to) {
        std::string text = zvtest::readFile(folder / "model.json");
        // If neither the anchor nor `from` is found, find gives npos and std::string::replace
        // throws std::out_of_range, so a case whose text is absent fails loudly instead of leaving
        // model.json unchanged.
        auto at = text.find(from, text.find(anchor));
        text.replace(at, from.size(), to);
        zvtest::writeFile(folder / "model.json", text);
    }

    // Adds `bytes` of unused (sparse) space at the end of weights.bin.
    static void lengthenWeights(const std::filesystem::path& folder, uintmax_t bytes) {
        const auto weights = folder / "weights.bin";
        // Growing a file with resize_file fills the new tail with zero bytes, which many
        // filesystems keep without allocating blocks.
        std::filesystem::resize_file(weights, std::filesystem::file_size(weights) + bytes);
    }

    // Scratch directory owned by the fixture; every damaged copy and generated folder of a test
    // lives under it.
    platform::system::TemporaryDirectory scratch_{"zv-ml-loading-"};
};

TEST_F(ModelLoadingTest, DescriptionsMatchTheFolderContract) {
    const auto dims = mltest::exactOptions().dimensions;
    auto decoder = Model::load(models().textDecoder);
    const auto& description = decoder->description();
    EXPECT_EQ(description.inputDescriptionsByName.size(), 7u);
    auto shapeOf = [](const platform::ml::FeatureDescription* f) {
        return f->multiArrayConstraint->shape;
    };
    // The key cache's second extent is the product nTextLayer × nTextState and its last extent is
    // kvCacheLength.
    EXPECT_EQ(shapeOf(description.input("key_cache")),
              (std::vector<int64_t>{1, dims.nTextLayer * dims.nTextState, 1, dims.kvCacheLength}));
    EXPECT_EQ(description.input("input_ids")->multiArrayConstraint->dataType, ElementType::int32);
    EXPECT_EQ(description.input("decoder_key_padding_mask")->multiArrayConstraint->dataType,
              ElementType::float16);
    EXPECT_EQ(shapeOf(description.output("logits")), (std::vector<int64_t>{1, 1, dims.nVocab}));
    EXPECT_EQ(shapeOf(description.output("alignment_heads_weights")),
              (std::vector<int64_t>{1, dims.nAudioCtx}));
    EXPECT_EQ(description.metadata.at("kind"), "TextDecoder");

    auto mel = Model::load(models().melSpectrogram);
    EXPECT_EQ(shapeOf(mel->description().input("audio")), (std::vector<int64_t>{480000}));
    EXPECT_EQ(shapeOf(mel->description().output("melspectrogram_features")),
              (std::vector<int64_t>{1, 80, 1, 3000}));
    auto encoder = Model::load(models().audioEncoder);
    EXPECT_EQ(shapeOf(encoder->description().output("encoder_output_embeds")),
              (std::vector<int64_t>{1, dims.nAudioState, 1, 1500}));
    auto prefill = Model::load(models().textDecoderContextPrefill);
    EXPECT_EQ(shapeOf(prefill->description().output("key_cache_prefill")),
              (std::vector<int64_t>{1, dims.nTextLayer * dims.nTextState, 1, 3}));

    // What the folder's model.json declares is what the description reports.
    auto manifest = platform::ml::ModelManifest::read(models().textDecoder);
    // Every input the manifest lists must exist in the description with the same shape; the ASSERT
    // stops the test before shapeOf would dereference a null description.
    for (const auto& feature : manifest.inputs) {
        ASSERT_NE(description.input(feature.name), nullptr) << feature.name;
        EXPECT_EQ(shapeOf(description.input(feature.name)), feature.multiArrayConstraint->shape);
    }
}

TEST_F(ModelLoadingTest, DamagedOrForeignFoldersAreRefusedWithTheFileNamed) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* expectedFile;
        ModelError::Kind kind;
    };
    // Each case pairs a damage with the file the error message must mention and the expected kind:
    // notFound for a missing file, invalidFormat for unreadable or inconsistent content,
    // unsupported for a well-formed manifest of a kind the loader does not handle.
    const std::vector<Case> cases = {
        {"missing-json", [](auto& f) { std::filesystem::remove(f / "model.json"); }, "model.json",
         ModelError::Kind::notFound},
        {"missing-weights", [](auto& f) { std::filesystem::remove(f / "weights.bin"); },
         "weights.bin", ModelError::Kind::notFound},
        {"bad-json",
         [](auto& f) { zvtest::writeFile(f / "model.json", "{\"format\": \"zovuruv-model\", "); },
         "model.json", ModelError::Kind::invalidFormat},
        {"foreign",
         [](auto& f) {
             // Valid JSON, but without the fields the loader looks for.
             zvtest::writeFile(f / "model.json", "{\"kind\": \"pipeline\", \"layers\": []}");
         },
         "model.json", ModelError::Kind::invalidFormat},
        {"truncated",
         [](auto& f) {
             // Halving weights.bin leaves listed tensors reaching past its end.
             std::filesystem::resize_file(f / "weights.bin",
                                          std::filesystem::file_size(f / "weights.bin") / 2);
         },
         "weights.bin", ModelError::Kind::invalidFormat},
        {"weight-shape", [](auto& f) { editJson(f, "\"token_embedding\"", "300", "299"); },
         "weights.bin", ModelError::Kind::invalidFormat},
        {"weight-type",
         [](auto& f) { editJson(f, "\"token_embedding\"", "\"float32\"", "\"int32\""); },
         "weights.bin", ModelError::Kind::invalidFormat},
        {"weight-past-the-end",
         [](auto& f) {
             // Keeps the tensor's size but moves its start to an offset the test expects to lie
             // beyond the file.
             editJson(f, "\"token_embedding\"", "\"offset\": 0", "\"offset\": 64000000");
         },
         "weights.bin", ModelError::Kind::invalidFormat},
        {"longer-than-its-tensors", [](auto& f) { lengthenWeights(f, 4096); }, "weights.bin",
         ModelError::Kind::invalidFormat},
        {"bytes-between-tensors",
         [](auto& f) {
             // The last tensor moved 4 KiB further, the bytes before it unused.
             auto manifest = platform::ml::ModelManifest::read(f);
             // max_element by offset finds the tensor stored last; moving it 4096 bytes on and
             // growing the file by the same 4096 keeps it inside the file, so only the unused gap
             // before it remains to be refused.
             auto last =
                 std::max_element(manifest.weights.begin(), manifest.weights.end(),
                                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
             last->offset += 4096;
             zvtest::writeFile(f / "model.json", manifest.toJson());
             lengthenWeights(f, 4096);
         },
         "weights.bin", ModelError::Kind::invalidFormat},
        {"declared-shape", [](auto& f) { editJson(f, "\"logits\"", "300", "301"); }, "model.json",
         ModelError::Kind::invalidFormat},
        {"unknown-kind", [](auto& f) { editJson(f, "\"kind\"", "TextDecoder", "TextEncoder"); },
         "model.json", ModelError::Kind::unsupported},
    };
    // Each case gets its own fresh copy, so one damage never carries into the next.
    for (const Case& c : cases) {
        auto folder = damagedCopy(models().textDecoder, c.name);
        c.damage(folder);
        try {
            Model::load(folder);
            // Reaching this line means the damaged folder loaded; the case is recorded as a
            // failure and the loop goes on to the next.
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const ModelError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.expectedFile), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
    // A folder that never existed must also raise ModelError.
    EXPECT_THROW(Model::load(scratch_ / "no-such-folder.mlmodelc"), ModelError);
}

TEST_F(ModelLoadingTest, AWeightFileFarLongerThanItsTensorsIsRefusedUnread) {
    // 4 GiB that no tensor lists, sparse on disk: the decoder, whose weights
    // are read in whole at load, would take them all into memory.
    auto folder = damagedCopy(models().textDecoder, "sparse");
    // 4 << 30 bytes is a 4 GiB zero tail that no tensor lists.
    lengthenWeights(folder, uintmax_t{4} << 30);
    // The lambda reports "loaded", "refused" for an invalidFormat error, or the message of any
    // other ModelError, so an unexpected outcome shows up in the failure text.
    const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
        try {
            Model::load(folder);
            return "loaded";
        } catch (const ModelError& error) {
            return error.kind() == ModelError::Kind::invalidFormat ? "refused" : error.what();
        }
    });
    ASSERT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, "refused");
    // 64 × 1024 KB is 64 MiB, far below the 4 GiB tail, so a loader that read the tail before
    // refusing would exceed the bound.
    EXPECT_LT(run.peakRiseKb, 64 * 1024);
}

TEST_F(ModelLoadingTest, WeightsStoredInTheComputedPrecisionAreUsedInPlace) {
    using platform::ml::WeightBuffer;
    using platform::system::Float16;
    modelgen::GeneratorOptions halfOptions = mltest::exactOptions();
    // Only the text decoder is needed here, so generating the mel and encoder stages is turned
    // off.
    halfOptions.weightType = ElementType::float16;
    halfOptions.melSpectrogram = halfOptions.audioEncoder = false;
    const auto halfFolder =
        modelgen::generateWhisperModels(scratch_ / "half", halfOptions).textDecoder;
    // `half` records the stored type of token_embedding in each folder, so each pass checks the
    // matching expectation.
    for (const auto& folder : {models().textDecoder, halfFolder}) {
        auto manifest = platform::ml::ModelManifest::read(folder);
        const auto& entry = *manifest.weight("token_embedding");
        const bool half = entry.dataType == ElementType::float16;
        WeightBuffer<uint16_t> halves;
        WeightBuffer<float> floats;
        std::vector<float> stored(static_cast<size_t>(entry.count()));
        {
            platform::ml::WeightFile file(folder / "weights.bin", manifest);
            halves = file.halves("token_embedding", entry.shape);
            floats = file.floats("token_embedding", entry.shape);
            // The precision stored is used in place; the other is converted.
            EXPECT_EQ(halves.data() == file.bytes(entry), half);
            EXPECT_EQ(floats.data() == file.bytes(entry), !half);
            for (size_t i = 0; i < stored.size(); ++i) {
                // stored is read straight from the file bytes, widening halves with
                // Float16::toFloat, and serves as the reference for both buffers.
                stored[i] =
                    half ? Float16::toFloat(static_cast<const uint16_t*>(file.bytes(entry))[i])
                         : static_cast<const float*>(file.bytes(entry))[i];
            }
        }
        // The weights outlive the file object: they keep the mapping.
        ASSERT_EQ(halves.size(), stored.size());
        ASSERT_EQ(floats.size(), stored.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            ASSERT_EQ(floats[i], stored[i]) << i;
            // For a half-stored tensor, stored[i] came from a half, so converting it back must
            // give the same bits; for float storage the halves buffer must equal
            // Float16::fromFloat's rounding.
            ASSERT_EQ(halves[i], Float16::fromFloat(stored[i])) << i;
        }
    }
}

} // namespace
