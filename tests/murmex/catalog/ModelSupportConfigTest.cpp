/*
 * Tests ModelSupportConfig and the constants around it. One test looks up device identifiers in
 * the built-in fallback table and checks its known and disabled model lists. Another decodes JSON
 * documents, which are merged with the fallback only when their name matches. Others check
 * encoding, ModelSupport equality, model variants, default compute units and language tables.
 * captureLines sends the shared logger's output into a vector while a test body runs, so a test
 * can assert on exact log lines.
 */
#include "murmex/catalog/ModelSupportConfig.h"

#include "murmex/base/Constants.h"
#include "murmex/base/JsonCoding.h"
#include "murmex/catalog/ModelComputeOptions.h"
#include "murmex/catalog/ModelVariant.h"
#include "tessary_core/Logging.h"

#include <gtest/gtest.h>

using namespace murmex;
using tessary::Logging;

namespace {

// Afterwards the level is set to none, not back to the level that was in place before.
std::vector<std::string> captureLines(Logging::LogLevel level, const std::function<void()>& body) {
    std::vector<std::string> lines;
    Logging::shared().setLogLevel(level);
    Logging::shared().setLoggingCallback(
        [&lines](const std::string& line) { lines.push_back(line); });
    body();
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(Logging::LogLevel::none);
    return lines;
}

} // namespace

TEST(ModelSupportConfigTest, FallbackTableLookupByLongestPrefix) {
    const ModelSupportConfig& table = Constants::fallbackModelSupportConfig();
    const auto& rows = table.deviceSupports;
    ASSERT_EQ(rows.size(), 6u);
    struct Case {
        const char* device;
        size_t row;
    };
    // Each device maps to the index of the fallback row whose models it should get. The iPad13
    // cases show that the longest matching prefix decides: iPad13,1 and iPad13,19 go to row 4,
    // while iPad13,10 and iPad13,16 go to row 2.
    const Case cases[] = {
        {"Mac14,2", 3},   {"MacBookPro18,3", 2}, {"iPad13,1", 4},  {"iPad13,10", 2},
        {"iPad13,16", 2}, {"iPad14,1", 5},       {"iPad14,10", 3}, {"iPhone17,3", 1},
        {"Watch8,1", 0},  {"Mac13,1", 2},        {"iPad13,19", 4}, {"iPhone14,5", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.modelSupport(c.device), rows[c.row].models) << c.device;
    EXPECT_EQ(table.modelSupport("Mac14,2").defaultModel, "openai_whisper-large-v3-v20240930");

    // Only the two lookups inside this body are captured at debug level, so the list below must
    // contain exactly their two messages.
    std::vector<std::string> lines = captureLines(Logging::LogLevel::debug, [&] {
        // No row matches this identifier, so the table's default applies: the base model, every
        // known model supported and none disabled.
        ModelSupport fallback = table.modelSupport("RealityDevice14,1");
        EXPECT_EQ(fallback.defaultModel, "openai_whisper-base");
        EXPECT_EQ(fallback.supported, table.knownModels);
        EXPECT_TRUE(fallback.disabled.empty());
        // A match logs the identifiers of the row it matched.
        table.modelSupport("Watch7,1");
    });
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "No device support found for RealityDevice14,1, using default",
            "Matched Watch7,1 to devices: [\"iPhone11\", \"iPhone12\", \"iPad12,1\", \"iPad12,2\", "
            "\"Watch7\", \"Watch8\"]"}));
}

TEST(ModelSupportConfigTest, FallbackTableKnownAndDisabledModels) {
    const ModelSupportConfig& table = Constants::fallbackModelSupportConfig();
    // These are the name and version of the built-in table, which the merge test below depends on.
    EXPECT_EQ(table.repoName, "murmex-coreml-fallback");
    EXPECT_EQ(table.repoVersion, "0.4");
    const std::vector<std::string> expected{"openai_whisper-base",
                                            "openai_whisper-base.en",
                                            "openai_whisper-tiny",
                                            "openai_whisper-tiny.en",
                                            "openai_whisper-small",
                                            "openai_whisper-small.en",
                                            "openai_whisper-large-v2_949MB",
                                            "openai_whisper-large-v2_turbo_955MB",
                                            "openai_whisper-large-v3_947MB",
                                            "openai_whisper-large-v3_turbo_954MB",
                                            "distil-whisper_distil-large-v3_594MB",
                                            "distil-whisper_distil-large-v3_turbo_600MB",
                                            "openai_whisper-large-v3-v20240930_626MB",
                                            "openai_whisper-large-v3-v20240930_turbo_632MB",
                                            "openai_whisper-large-v2",
                                            "openai_whisper-large-v3",
                                            "distil-whisper_distil-large-v3",
                                            "openai_whisper-large-v2_turbo",
                                            "openai_whisper-large-v3_turbo",
                                            "distil-whisper_distil-large-v3_turbo",
                                            "openai_whisper-large-v3-v20240930",
                                            "openai_whisper-large-v3-v20240930_turbo"};
    // Order matters: the comparison is on vectors, and the list returned by Constants::knownModels
    // must be the same list.
    EXPECT_EQ(table.knownModels, expected);
    EXPECT_EQ(Constants::knownModels(), expected);
    // The default row supports all 22 known models.
    EXPECT_EQ(table.defaultSupport.models.supported, expected);
    EXPECT_TRUE(table.deviceSupports[3].models.disabled.empty());
    // Row 0 disables 18 of the 22 known models, and row 4 disables 16. Row 3 disables none.
    EXPECT_EQ(table.deviceSupports[0].models.disabled.size(), 18u);
    EXPECT_EQ(table.deviceSupports[4].models.disabled.size(), 16u);
}

TEST(ModelSupportConfigTest, DocumentsMergeWithTheFallbackOnlyUnderAMatchingName) {
    // %s is filled with the repository name by snprintf. The unknown key "extra" in the row is
    // expected to be tolerated by decoding.
    const char* document = R"({"name":"%s","version":"1.0","device_support":[
        {"identifiers":["Mac14"],"models":{"default":"A","supported":["A"],"disabled":["x"]},"extra":1}]})";
    auto decode = [&](const char* name) {
        char text[512];
        std::snprintf(text, sizeof text, document, name);
        return ModelSupportConfig::fromJson(text);
    };

    // Under the fallback's own name, the document's rows are merged with the fallback table.
    ModelSupportConfig merged = decode("murmex-coreml");
    const auto& fallbackRows = Constants::fallbackModelSupportConfig().deviceSupports;
    // The document's Mac14 row comes first and takes the place of fallback index 3. The other five
    // fallback rows follow it in their original order.
    ASSERT_EQ(merged.deviceSupports.size(), 6u);
    EXPECT_EQ(merged.deviceSupports[0].identifiers, std::vector<std::string>{"Mac14"});
    EXPECT_EQ(merged.deviceSupports[0].models.defaultModel, "A");
    std::vector<std::string> widened{"A"};
    widened.insert(widened.end(), fallbackRows[3].models.supported.begin(),
                   fallbackRows[3].models.supported.end());
    // The supported list is the document's "A" followed by all the models that fallback index 3
    // supported.
    EXPECT_EQ(merged.deviceSupports[0].models.supported, widened);
    const size_t appended[] = {0, 1, 2, 4, 5}; // row 4 (Mac14) is in the document
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(merged.deviceSupports[i + 1].identifiers, fallbackRows[appended[i]].identifiers);
    }
    EXPECT_EQ(merged.knownModels.front(), "A");
    // The document's row now decides the lookup for Mac14,2, which was index 3 before.
    EXPECT_EQ(merged.modelSupport("Mac14,2").defaultModel, "A");

    // Under any other name, the document stands alone: one row, and only "A" is known and
    // supported by default.
    ModelSupportConfig alone = decode("someone-else");
    ASSERT_EQ(alone.deviceSupports.size(), 1u);
    EXPECT_EQ(alone.knownModels, std::vector<std::string>{"A"});
    EXPECT_EQ(alone.defaultSupport.models.supported, std::vector<std::string>{"A"});
    EXPECT_TRUE(
        alone.deviceSupports[0].models.disabled.empty()); // the document's "disabled" is ignored
    // The document has no chips key, so the row carries none.
    EXPECT_FALSE(alone.deviceSupports[0].chips);
}

TEST(ModelSupportConfigTest, EncodingWritesTheDocumentKeysOnly) {
    ModelSupportConfig config(
        "own", "2",
        {{"M9", {"Mac99"}, {"B", {"B", "C"}, {"D"}}}, {std::nullopt, {"X1"}, {"C", {"C"}}}}, false);
    // Encoding writes name, version, chips (only when present), identifiers, default and
    // supported. Disabled lists and known models are left out.
    EXPECT_EQ(
        config.toJson(),
        R"({"name":"own","version":"2","device_support":[{"chips":"M9","identifiers":["Mac99"],"models":{"default":"B","supported":["B","C"]}},)"
        R"({"identifiers":["X1"],"models":{"default":"C","supported":["C"]}}]})");
    // Row 1 still ends up with B disabled, a model that row 0 supports and row 1 does not.
    EXPECT_EQ(config.deviceSupports[1].models.disabled, std::vector<std::string>{"B"});
    ModelSupportConfig back = ModelSupportConfig::fromJson(config.toJson());
    // Even though the text carries no disabled lists, decoding gives rows equal to the originals,
    // and that equality includes disabled.
    EXPECT_EQ(back.deviceSupports, config.deviceSupports);

    // A document without "version" is rejected.
    EXPECT_THROW(ModelSupportConfig::fromJson(R"({"name":"a","device_support":[]})"),
                 json::CodingError);
    // A row without a models object is rejected.
    EXPECT_THROW(ModelSupportConfig::fromJson(
                     R"({"name":"a","version":"1","device_support":[{"identifiers":[]}]})"),
                 json::CodingError);
}

TEST(ModelSupportConfigTest, ModelSupportEqualityIncludesDisabled) {
    EXPECT_NE((ModelSupport{"a", {"a"}, {}}), (ModelSupport{"a", {"a"}, {"b"}}));
    // An omitted disabled list equals an empty one.
    EXPECT_EQ((ModelSupport{"a", {"a"}}), (ModelSupport{"a", {"a"}, {}}));
}

TEST(ModelSupportConfigTest, VariantsComputeOptionsAndConstants) {
    EXPECT_EQ(description(ModelVariant::largev2), "large-v2");
    EXPECT_EQ(description(ModelVariant::mediumEn), "medium.en");
    EXPECT_FALSE(isMultilingual(ModelVariant::mediumEn));
    EXPECT_TRUE(isMultilingual(ModelVariant::largev3));
    EXPECT_EQ(allModelVariants.front(), ModelVariant::tiny);
    EXPECT_EQ(allModelVariants.back(), ModelVariant::largev3);

    ModelComputeOptions compute;
    // These are the default compute units, one for each model stage.
    EXPECT_EQ(compute.melCompute, platform::ml::ComputeUnits::cpuAndGPU);
    EXPECT_EQ(compute.audioEncoderCompute, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(compute.textDecoderCompute, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(compute.prefillCompute, platform::ml::ComputeUnits::cpuOnly);

    // 112 language names map to 100 codes, so some codes have more than one name.
    EXPECT_EQ(Constants::languages().size(), 112u);
    EXPECT_EQ(Constants::languageCodes().size(), 100u);
    EXPECT_EQ(Constants::languages().at("mandarin"), "zh");
    EXPECT_EQ(Constants::languages().at("haitian creole"), "ht");
    EXPECT_EQ(Constants::languages().at("cantonese"), "yue");
    EXPECT_EQ(Constants::defaultRemoteEndpoint.size(), 22u);
    // These sets of punctuation include full-width and CJK marks as well as ASCII ones.
    EXPECT_EQ(Constants::defaultPrependPunctuations, "\"'“¡¿([{-");
    EXPECT_EQ(Constants::defaultAppendPunctuations, "\"'.。,，!！?？:：”)]}、");
}
