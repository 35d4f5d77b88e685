#pragma once
// An engine over the fake stages: a model folder whose three required models
// exist (as empty folders; the fake stages load nothing) and a tokenizer
// folder beside it, both in a temporary folder removed with the fixture.

#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "murmex/MurmexConfig.h"
#include "murmex/support/FakeEngineStages.h"
#include "platform/system/TemporaryDirectory.h"

#include <filesystem>
#include <memory>
#include <string>

namespace murmex::testing {

/// A model folder whose three required models exist (as empty folders; the
/// fake stages do not load models) and a tokenizer folder beside it.
struct EngineFixture {
    platform::system::TemporaryDirectory temp{"zv-murmex-"};
    std::filesystem::path models = temp / "models";
    std::filesystem::path tokenizerFolder = temp / "tok";
    std::shared_ptr<FakeAudioProcessor> audio = std::make_shared<FakeAudioProcessor>();
    std::shared_ptr<FakeFeatureExtractor> mel = std::make_shared<FakeFeatureExtractor>();
    std::shared_ptr<FakeAudioEncoder> encoder = std::make_shared<FakeAudioEncoder>();
    std::shared_ptr<FakeTextDecoder> decoder = std::make_shared<FakeTextDecoder>();
    std::shared_ptr<FakeSegmentSeeker> seeker = std::make_shared<FakeSegmentSeeker>();

    EngineFixture() {
        for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
            std::filesystem::create_directories(models / (std::string(name) + ".mlmodelc"));
        }
        zv::testing::writeWhisperTokenizerFolder(tokenizerFolder);
    }

    MurmexConfig config(std::optional<bool> load = false) const {
        return MurmexConfig{.modelFolder = models.string(),
                            .tokenizerFolder = tokenizerFolder.string(),
                            .audioProcessor = audio,
                            .featureExtractor = mel,
                            .audioEncoder = encoder,
                            .textDecoder = decoder,
                            .segmentSeeker = seeker,
                            .verbose = false,
                            .load = load,
                            .download = false};
    }
};

} // namespace murmex::testing
