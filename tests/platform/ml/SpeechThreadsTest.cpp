// A recording run through a whole model at several thread counts: the
// encoder's output and the decoder's logits at every step must be the same
// to the bit, so that a near-tie between two tokens comes out the same on a
// machine of two cores and one of eight. The project's trained speech model
// stores half-precision weights; a generated model with single-precision
// weights takes the runtime's other products.

#include "TestModels.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/Runtime.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/SpeechModel.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::ml::DictionaryFeatureProvider;
using platform::ml::ElementType;
using platform::ml::Model;
using platform::ml::MultiArray;

namespace {

// The multilingual vocabulary's start of transcript, end of text, "<|ru|>",
// "<|transcribe|>" and "<|notimestamps|>".
constexpr int kStartOfTranscript = 50258;
constexpr int kEndOfText = 50257;
const std::vector<int> kPrompt = {kStartOfTranscript, 50263, 50359, 50363};
constexpr int kSteps = 16;

std::vector<uint16_t> bitsOf(const MultiArray& array) {
    std::vector<uint16_t> bits(static_cast<size_t>(array.count()));
    std::memcpy(bits.data(), array.data<uint16_t>(), bits.size() * sizeof(uint16_t));
    return bits;
}

size_t differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    size_t count = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        count += a[i] != b[i];
    return count;
}

struct Outputs {
    std::vector<uint16_t> encoderOutput;
    std::vector<std::vector<uint16_t>> logits; // one per step
};

// Mel, encoder, then the prompt and greedy tokens through the decoder, with
// the runtime at `threads` threads. Every run computes its own encoder output,
// so no step reads cross-attention keys and values another run computed.
Outputs transcribe(const modelgen::GeneratedModels& folders, const std::vector<float>& samples,
                   int threads) {
    platform::ml::Runtime::setThreadCount(threads);
    auto mel = Model::load(folders.melSpectrogram);
    auto encoder = Model::load(folders.audioEncoder);
    auto decoder = Model::load(folders.textDecoder);

    MultiArray audio({static_cast<int64_t>(samples.size())}, ElementType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    DictionaryFeatureProvider melInput;
    melInput.set("audio", audio);
    DictionaryFeatureProvider encoderInput;
    encoderInput.set(
        "melspectrogram_features",
        *mel->prediction(melInput)->featureValue("melspectrogram_features")->multiArrayValue());
    const MultiArray embeddings = *encoder->prediction(encoderInput)
                                       ->featureValue("encoder_output_embeds")
                                       ->multiArrayValue();
    Outputs run;
    run.encoderOutput = bitsOf(embeddings);

    const auto& inputs = decoder->description().inputDescriptionsByName;
    const auto& cacheShape = inputs.at("key_cache").multiArrayConstraint->shape;
    platform::ml::WhisperDimensions dims;
    dims.nTextLayer = 1; // kvCacheEmbedDim() is layers times width
    dims.nTextState = cacheShape[1];
    dims.kvCacheLength = cacheShape[3];
    mltest::DecoderInputs state(dims);
    int token = kPrompt[0];
    for (int64_t i = 0; i < kSteps; ++i) {
        state.inputIds.setValue(0, token);
        state.cacheLength.setValue(0, static_cast<double>(i));
        auto output = decoder->prediction(state.provider(embeddings));
        const MultiArray logits = *output->featureValue("logits")->multiArrayValue();
        run.logits.push_back(bitsOf(logits));
        state.advance(*output, i);
        if (static_cast<size_t>(i + 1) < kPrompt.size()) {
            token = kPrompt[static_cast<size_t>(i + 1)];
        } else {
            const std::vector<float> scores = logits.toFloatVector();
            token =
                static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
            if (token == kEndOfText) break;
        }
    }
    return run;
}

std::vector<float> firstWindowOfTheDemoRecording() {
    const auto recording = zvtest::speechRecordings().at(0).path;
    auto file = platform::audio::AudioFile::open(recording.string());
    platform::audio::AudioFileReader reader(*file, 16000);
    std::vector<float> samples;
    reader.appendRange(std::nullopt, std::nullopt, true, samples);
    samples.resize(480000, 0.0f);
    return samples;
}

// Gives the runtime back its thread count when the test ends, however it ends.
struct ThreadCountRestorer {
    int previous = platform::ml::Runtime::threadCount();
    ~ThreadCountRestorer() { platform::ml::Runtime::setThreadCount(previous); }
};

void expectTheSameOnAnyNumberOfThreads(const modelgen::GeneratedModels& folders) {
    const std::vector<float> samples = firstWindowOfTheDemoRecording();
    const ThreadCountRestorer restorer;
    const Outputs single = transcribe(folders, samples, 1);
    ASSERT_GT(single.logits.size(), kPrompt.size());
    for (int threads : {2, 3, 4, 8}) {
        const Outputs run = transcribe(folders, samples, threads);
        EXPECT_EQ(differing(run.encoderOutput, single.encoderOutput), 0u)
            << "encoder output at " << threads << " threads";
        ASSERT_EQ(run.logits.size(), single.logits.size()) << threads << " threads";
        for (size_t step = 0; step < single.logits.size(); ++step) {
            EXPECT_EQ(differing(run.logits[step], single.logits[step]), 0u)
                << "logits of step " << step << " at " << threads << " threads";
        }
    }
}

TEST(SpeechModelThreads, HalfWeightsGiveTheSameLogitsOnAnyNumberOfThreads) {
    const auto folder = zvtest::speechModelFolder();
    expectTheSameOnAnyNumberOfThreads({folder / "MelSpectrogram.mlmodelc",
                                       folder / "AudioEncoder.mlmodelc",
                                       folder / "TextDecoder.mlmodelc",
                                       {}});
}

TEST(SpeechModelThreads, SinglePrecisionWeightsGiveTheSameLogitsOnAnyNumberOfThreads) {
    platform::system::TemporaryDirectory scratch("zv-ml-threads-");
    modelgen::GeneratorOptions options;
    options.dimensions = modelgen::tinyTestDimensions();
    options.weightType = ElementType::float32;
    expectTheSameOnAnyNumberOfThreads(modelgen::generateWhisperModels(scratch.path(), options));
}

} // namespace
