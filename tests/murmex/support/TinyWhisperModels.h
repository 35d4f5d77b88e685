#pragma once
// Tiny seeded Whisper model folders for stage tests, generated once per test
// program into a temporary folder that is removed when the program ends.

#include "model_gen/ModelGenerator.h"
#include "platform/system/TemporaryDirectory.h"

namespace murmex::testing {

/// The mel-spectrogram, audio-encoder, text-decoder and cache-prefill folders
/// of modelgen::tinyTestDimensions() (a 30-second window of 480,000 samples,
/// 80 mels, 1500 encoder positions of width 16), seed 7.
inline const modelgen::GeneratedModels& tinyWhisperModels() {
    struct Folder {
        platform::system::TemporaryDirectory scratch{"zv-tiny-whisper-"};
        modelgen::GeneratedModels models;
        Folder() {
            modelgen::GeneratorOptions options;
            options.dimensions = modelgen::tinyTestDimensions();
            options.seed = 7;
            options.prefill = platform::ml::WhisperPrefillSizes{};
            models = modelgen::generateWhisperModels(scratch.path(), options);
        }
    };
    static const Folder folder;
    return folder.models;
}

} // namespace murmex::testing
