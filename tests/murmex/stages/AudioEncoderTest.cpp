/*
 * Tests the audio encoder stage on the tiny test models. Its sizes must come from the loaded
 * model's output shape and vanish after unloading. Encoding must give exactly what a direct
 * prediction on the same model gives. It must refuse a wrong input kind, a missing model and a
 * cancelled task. The encoder input is a real spectrogram, made by running noise through the tiny
 * mel model after padding to that model's window length.
 */
#include "murmex/stages/AudioEncoder.h"

#include "murmex/audio/AudioProcessor.h"
#include "murmex/base/WhisperError.h"
#include "murmex/stages/FeatureExtractor.h"
#include "murmex/support/TinyWhisperModels.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/system/Cancellation.h"

#include <gtest/gtest.h>
#include <random>

namespace murmex {
namespace {

using platform::ml::MultiArray;

/// The spectrogram of one window of noise, made by the tiny mel model.
MultiArray spectrogram() {
    // The fixed seed makes the noise, and so the spectrogram, the same on every run. The 300000
    // samples are fewer than the 480000-sample window the tiny mel model reads, so padOrTrim pads
    // them up.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> samples(300000);
    for (float& sample : samples)
        sample = noise(random);
    FeatureExtractor extractor;
    extractor.loadModel(testing::tinyWhisperModels().melSpectrogram,
                        platform::ml::ComputeUnits::cpuOnly, false);
    AudioProcessor processor;
    auto mel =
        extractor.logMelSpectrogram(*processor.padOrTrim(samples, 0, *extractor.windowSamples()));
    // logMelSpectrogram returns a type-erased value; this any_cast throws std::bad_any_cast unless
    // it holds a MultiArray.
    return std::any_cast<MultiArray>(*mel);
}

// Both sizes are read from the encoder_output_embeds shape: dimension 1 is the embedding size and
// dimension 3 the sequence length, 16 and 1500 for the tiny model. Both are empty before loading
// and after unloading.
TEST(AudioEncoder, SizesComeFromTheLoadedModelOnly) {
    AudioEncoder encoder;
    EXPECT_FALSE(encoder.embedSize());
    EXPECT_FALSE(encoder.sequenceLength());
    encoder.loadModel(testing::tinyWhisperModels().audioEncoder,
                      platform::ml::ComputeUnits::cpuOnly, false);
    const auto& shape =
        encoder.model()->description().output("encoder_output_embeds")->multiArrayConstraint->shape;
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_EQ(encoder.embedSize(), shape[1]);
    EXPECT_EQ(encoder.embedSize(), 16);
    EXPECT_EQ(encoder.sequenceLength(), shape[3]);
    EXPECT_EQ(encoder.sequenceLength(), 1500);
    encoder.unloadModel();
    EXPECT_FALSE(encoder.embedSize());
    EXPECT_FALSE(encoder.sequenceLength());
}

TEST(AudioEncoder, GivesTheRuntimeOutputUnchanged) {
    AudioEncoder encoder;
    encoder.loadModel(testing::tinyWhisperModels().audioEncoder,
                      platform::ml::ComputeUnits::cpuOnly, false);
    const MultiArray mel = spectrogram();
    const auto result = encoder.encodeFeatures(FeatureExtractorOutputType(mel));
    ASSERT_TRUE(result);
    // The pointer form of any_cast returns null instead of throwing, so a result of another kind
    // fails the assertion cleanly.
    const auto* embedding = std::any_cast<MultiArray>(&*result);
    ASSERT_TRUE(embedding);

    // The same input is built by hand and run through the loaded model directly, so shape, element
    // type and every value can be compared.
    platform::ml::DictionaryFeatureProvider input;
    input.set("melspectrogram_features", mel);
    const auto direct = encoder.model()
                            ->prediction(input)
                            ->featureValue("encoder_output_embeds")
                            ->multiArrayValue();
    ASSERT_EQ(embedding->shape(), direct->shape());
    EXPECT_EQ(embedding->dataType(), direct->dataType());
    EXPECT_EQ(embedding->toFloatVector(), direct->toFloatVector());
    // The multi-array form gives the same.
    EXPECT_EQ(encoder.encodeFeatures(mel)->toFloatVector(), direct->toFloatVector());
}

// The refusals come in a fixed order. The input kind is rejected before any model is needed, a
// missing model gives modelsUnavailable, and with a model loaded a stop already requested makes
// encodeFeatures throw CancellationError.
TEST(AudioEncoder, RefusesWhatItCannotRun) {
    AudioEncoder encoder;
    try {
        encoder.encodeFeatures(FeatureExtractorOutputType(std::string("mel")));
        ADD_FAILURE() << "accepted";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error,
                  WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray"));
    }
    const MultiArray mel = spectrogram();
    try {
        encoder.encodeFeatures(FeatureExtractorOutputType(mel));
        ADD_FAILURE() << "ran without a model";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::modelsUnavailable("Models are unavailable"));
    }
    encoder.loadModel(testing::tinyWhisperModels().audioEncoder,
                      platform::ml::ComputeUnits::cpuOnly, false);
    std::stop_source stop;
    // The stop is requested before the scope is entered, so cancellation is already in force when
    // encodeFeatures runs.
    stop.request_stop();
    platform::system::CancellationScope scope(stop.get_token());
    EXPECT_THROW(encoder.encodeFeatures(mel), platform::system::CancellationError);
}

} // namespace
} // namespace murmex
