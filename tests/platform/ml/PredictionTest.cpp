/*
 * Runs predictions through the loaded Whisper stages and checks their numbers against independent
 * computations. The text decoder is fed one token at a time through its key/value cache and
 * compared with ReferenceDecoder's full causal pass in double precision. The mel stage is compared
 * with a direct windowed DFT through the generator's filter bank. Other tests cover the decoder's
 * cross-attention cache under rewritten, discarded and numerous encoder outputs, concurrent
 * predictions on one model, input checks that name the feature, the context prefill table, and
 * half-stored weights against their float originals. Encoder outputs come from seeded normal
 * draws, so every run repeats the same numbers.
 */
#include "TestModels.h"
#include "model_gen/MelFilterBank.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/TextDecoderStage.h"
#include "platform/ml/whisper/WhisperLayout.h"
#include "platform/system/TemporaryDirectory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <random>
#include <thread>

using platform::ml::DictionaryFeatureProvider;
using platform::ml::ElementType;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::MultiArray;
using platform::ml::WhisperDimensions;
using platform::ml::WhisperLayout;
using platform::ml::WhisperStage;

namespace {

// A plain-loop Whisper decoder over a whole token sequence with a causal mask.
struct ReferenceDecoder {
    // Weights keyed by parameter name; the test fills them with the generator's values for the
    // text decoder stage.
    WhisperDimensions dims;
    std::map<std::string, std::vector<float>> w;

    using Vector = std::vector<double>;

    // Normalizes with the population variance (dividing by the count, not count − 1), adds 1e-5
    // before the square root, then applies the named .weight gain and .bias shift element by
    // element.
    Vector layerNorm(const Vector& x, const std::string& name) const {
        double mean = 0, var = 0;
        for (double v : x)
            mean += v;
        mean /= static_cast<double>(x.size());
        for (double v : x)
            var += (v - mean) * (v - mean);
        var /= static_cast<double>(x.size());
        Vector y(x.size());
        const auto& g = w.at(name + ".weight");
        const auto& b = w.at(name + ".bias");
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = (x[i] - mean) / std::sqrt(var + 1e-5) * g[i] + b[i];
        return y;
    }
    // The .weight matrix is row-major [out][in], so out is its element count divided by the input
    // length; for example, 48 elements with a 4-wide input give 12 outputs.
    Vector linear(const Vector& x, const std::string& name, bool bias = true) const {
        const auto& m = w.at(name + ".weight");
        size_t in = x.size(), out = m.size() / in;
        Vector y(out, 0.0);
        for (size_t o = 0; o < out; ++o) {
            for (size_t i = 0; i < in; ++i)
                y[o] += m[o * in + i] * x[i];
            if (bias) y[o] += w.at(name + ".bias")[o];
        }
        return y;
    }
    // Attention of one query over keys/values (rows), all heads.
    Vector attend(const Vector& q, const std::vector<Vector>& k,
                  const std::vector<Vector>& v) const {
        // Each head works on its own dh = d / nTextHead slice of the query, keys and values; with
        // d = 8 and 2 heads, head 1 uses elements 4 to 7.
        size_t d = q.size(), heads = static_cast<size_t>(dims.nTextHead), dh = d / heads;
        Vector out(d, 0.0);
        for (size_t h = 0; h < heads; ++h) {
            std::vector<double> s(k.size());
            double maximum = -1e300;
            for (size_t j = 0; j < k.size(); ++j) {
                double dotp = 0;
                for (size_t i = 0; i < dh; ++i)
                    dotp += q[h * dh + i] * k[j][h * dh + i];
                // Scores are scaled by 1/√dh, and the largest is kept so that the exponentials
                // below are taken of non-positive values and cannot overflow.
                s[j] = dotp / std::sqrt(static_cast<double>(dh));
                maximum = std::max(maximum, s[j]);
            }
            double sum = 0;
            // Each score is replaced in place by its shifted exponential while the sum
            // accumulates, giving softmax weights s[j] / sum.
            for (double& x : s)
                sum += (x = std::exp(x - maximum));
            for (size_t j = 0; j < k.size(); ++j) {
                for (size_t i = 0; i < dh; ++i)
                    out[h * dh + i] += s[j] / sum * v[j][h * dh + i];
            }
        }
        return out;
    }
    // Logits for every position of `tokens`, given the encoder output [frames][width].
    std::vector<Vector> run(const std::vector<int>& tokens,
                            const std::vector<Vector>& encoder) const {
        size_t d = static_cast<size_t>(dims.nTextState);
        // Each row starts as the token's embedding row plus the positional embedding row for its
        // index, both read from flat [row][d] tables.
        std::vector<Vector> x(tokens.size(), Vector(d));
        for (size_t p = 0; p < tokens.size(); ++p) {
            for (size_t c = 0; c < d; ++c) {
                x[p][c] = w.at("token_embedding")[tokens[p] * d + c] +
                          w.at("positional_embedding")[p * d + c];
            }
        }
        for (int64_t l = 0; l < dims.nTextLayer; ++l) {
            std::string prefix = "layers." + std::to_string(l);
            // Queries, keys and values for every position come from x before the position loop
            // adds this layer's updates, so the keys a position sees are from the layer's input,
            // not from rows already updated.
            std::vector<Vector> q, k, v;
            for (auto& row : x) {
                Vector h = layerNorm(row, prefix + ".attn_ln");
                q.push_back(linear(h, prefix + ".attn.query"));
                k.push_back(linear(h, prefix + ".attn.key", false));
                v.push_back(linear(h, prefix + ".attn.value"));
            }
            // Cross-attention keys and values depend only on the encoder frames, so they are
            // computed once per layer for all positions; the keys, like the self-attention keys,
            // have no bias.
            std::vector<Vector> ck, cv;
            for (auto& frame : encoder) {
                ck.push_back(linear(frame, prefix + ".cross_attn.key", false));
                cv.push_back(linear(frame, prefix + ".cross_attn.value"));
            }
            for (size_t p = 0; p < x.size(); ++p) {
                // Causal mask: position p attends to keys and values 0 through p only; p = 2 sees
                // three rows.
                std::vector<Vector> visibleK(k.begin(), k.begin() + static_cast<long>(p) + 1);
                std::vector<Vector> visibleV(v.begin(), v.begin() + static_cast<long>(p) + 1);
                Vector o = linear(attend(q[p], visibleK, visibleV), prefix + ".attn.out");
                for (size_t c = 0; c < d; ++c)
                    x[p][c] += o[c];
                Vector cq = linear(layerNorm(x[p], prefix + ".cross_attn_ln"),
                                   prefix + ".cross_attn.query");
                o = linear(attend(cq, ck, cv), prefix + ".cross_attn.out");
                for (size_t c = 0; c < d; ++c)
                    x[p][c] += o[c];
                // Pre-norm MLP: fc1, then GELU in its exact erf form, then fc2, added back as a
                // residual.
                Vector hidden = linear(layerNorm(x[p], prefix + ".mlp_ln"), prefix + ".mlp.fc1");
                for (double& value : hidden)
                    value = 0.5 * value * (1.0 + std::erf(value / std::sqrt(2.0)));
                o = linear(hidden, prefix + ".mlp.fc2");
                for (size_t c = 0; c < d; ++c)
                    x[p][c] += o[c];
            }
        }
        // After a final layer norm, each logit is a dot product with a token_embedding row, so the
        // output projection reuses the embedding table and has no bias.
        std::vector<Vector> logits;
        for (auto& row : x) {
            Vector h = layerNorm(row, "ln");
            Vector out(static_cast<size_t>(dims.nVocab), 0.0);
            for (size_t t = 0; t < out.size(); ++t) {
                for (size_t c = 0; c < d; ++c)
                    out[t] += w.at("token_embedding")[t * d + c] * h[c];
            }
            logits.push_back(out);
        }
        return logits;
    }
};

class PredictionTest : public ::testing::Test {
protected:
    static MultiArray melOf(const Model& mel, const std::vector<float>& samples) {
        // Wraps the samples in a one-dimensional float32 array under the "audio" input and returns
        // a copy of the mel stage's output array.
        MultiArray audio({static_cast<int64_t>(samples.size())}, ElementType::float32);
        std::copy(samples.begin(), samples.end(), audio.data<float>());
        DictionaryFeatureProvider input;
        input.set("audio", audio);
        return *mel.prediction(input)->featureValue("melspectrogram_features")->multiArrayValue();
    }

    static MultiArray randomEncoderOutput(const WhisperDimensions& dims, unsigned seed) {
        // Shaped [1, nAudioState, 1, nAudioCtx] in float16, so each normal draw is held at half
        // precision; a fixed seed gives the same array on every run.
        MultiArray array({1, dims.nAudioState, 1, dims.nAudioCtx}, ElementType::float16);
        std::mt19937 random(seed);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (int64_t i = 0; i < array.count(); ++i)
            array.setValue(i, normal(random));
        return array;
    }

    static const modelgen::GeneratedModels& models() { return mltest::exactModels(); }
};

TEST_F(PredictionTest, TokenByTokenDecodingMatchesAFullCausalPass) {
    auto options = mltest::exactOptions();
    const auto& dims = options.dimensions;
    auto decoder = Model::load(models().textDecoder);
    // Seed 3 gives one fixed encoder output, shared by the stepwise run and the reference.
    MultiArray encoder = randomEncoderOutput(dims, 3);

    const std::vector<int> tokens = {5, 17, 250, 3, 99, 42, 7};
    mltest::DecoderInputs inputs(dims);
    // Stale values in positions not yet reached must not matter: the padding mask hides them.
    for (int64_t c = 0; c < inputs.keyCache.shape()[1]; ++c) {
        // Positions 1 onward get nonzero junk in both caches; the reference never sees these
        // values, so any leak of them into the logits shows up as a mismatch.
        for (int64_t p = 1; p < dims.kvCacheLength; ++p) {
            inputs.keyCache.setValueAt({0, c, 0, p}, 3.0 * std::sin(c + p));
            inputs.valueCache.setValueAt({0, c, 0, p}, -2.0);
        }
    }
    std::vector<std::vector<float>> stepLogits;
    for (size_t i = 0; i < tokens.size(); ++i) {
        inputs.inputIds.setValue(0, tokens[i]);
        // cache_length is i for the i-th token; advance then receives this step's output and index
        // before the next token is set.
        inputs.cacheLength.setValue(0, static_cast<double>(i));
        auto output = decoder->prediction(inputs.provider(encoder));
        stepLogits.push_back(output->featureValue("logits")->multiArrayValue()->toFloatVector());
        inputs.advance(*output, static_cast<int64_t>(i));
    }

    // The reference runs in double precision on the weights the generator produced for the same
    // options, so the bound below has to absorb the decoder's float16 inputs and rounding.
    ReferenceDecoder reference{dims, modelgen::weightValues(WhisperStage::textDecoder, options)};
    std::vector<ReferenceDecoder::Vector> frames(
        static_cast<size_t>(dims.nAudioCtx),
        ReferenceDecoder::Vector(static_cast<size_t>(dims.nTextState)));
    // The encoder array is [1, channels, 1, frames], and the reference wants one row per frame, so
    // it is transposed into frames[t][c].
    for (int64_t c = 0; c < dims.nTextState; ++c) {
        for (int64_t t = 0; t < dims.nAudioCtx; ++t)
            frames[t][c] = encoder.valueAt({0, c, 0, t});
    }
    auto expected = reference.run(tokens, frames);
    for (size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_EQ(stepLogits[i].size(), expected[i].size());
        double worst = 0;
        for (size_t t = 0; t < expected[i].size(); ++t) {
            // The error is divided by 1 + |expected|, mixing absolute and relative tolerance: an
            // expected 10 produced as 10.05 scores 0.05 / 11 ≈ 0.0045, under the 1e-2 bound.
            worst = std::max(worst, std::abs(stepLogits[i][t] - expected[i][t]) /
                                        (1.0 + std::abs(expected[i][t])));
        }
        EXPECT_LT(worst, 1e-2) << "step " << i;
    }
}

TEST_F(PredictionTest, AlignmentWeightsAreADistributionOverFrames) {
    auto dims = mltest::exactOptions().dimensions;
    auto decoder = Model::load(models().textDecoder);
    mltest::DecoderInputs inputs(dims);
    inputs.inputIds.setValue(0, 1);
    // A single step with token 1 on the starting inputs from DecoderInputs.
    auto output = decoder->prediction(inputs.provider(randomEncoderOutput(dims, 4)));
    auto weights =
        output->featureValue("alignment_heads_weights")->multiArrayValue()->toFloatVector();
    ASSERT_EQ(weights.size(), static_cast<size_t>(dims.nAudioCtx));
    double sum = 0;
    for (float w : weights) {
        EXPECT_GE(w, 0.0f);
        sum += w;
    }
    // Every weight must be non-negative and the sum must be 1 within 0.02, which leaves room for
    // rounding over nAudioCtx frames.
    EXPECT_NEAR(sum, 1.0, 0.02);
}

TEST_F(PredictionTest, ChangedEncoderOutputIsNotServedFromTheCrossAttentionCache) {
    auto dims = mltest::exactOptions().dimensions;
    auto decoder = Model::load(models().textDecoder);
    MultiArray encoder = randomEncoderOutput(dims, 5);
    mltest::DecoderInputs inputs(dims);
    inputs.inputIds.setValue(0, 11);
    auto first = decoder->prediction(inputs.provider(encoder))
                     ->featureValue("logits")
                     ->multiArrayValue()
                     ->toFloatVector();
    // Repeating the same input must give identical logits, whether or not the second call is
    // served from a cache.
    auto again = decoder->prediction(inputs.provider(encoder))
                     ->featureValue("logits")
                     ->multiArrayValue()
                     ->toFloatVector();
    EXPECT_EQ(first, again);
    // Rewriting the same array in place (as a window loop reusing its buffer would).
    MultiArray other = randomEncoderOutput(dims, 6);
    // The arrays are float16, so copying the raw uint16_t words replaces the values exactly while
    // keeping the same MultiArray object and buffer.
    std::copy(other.data<uint16_t>(), other.data<uint16_t>() + other.count(),
              encoder.data<uint16_t>());
    auto changed = decoder->prediction(inputs.provider(encoder))
                       ->featureValue("logits")
                       ->multiArrayValue()
                       ->toFloatVector();
    auto fresh = decoder->prediction(inputs.provider(other))
                     ->featureValue("logits")
                     ->multiArrayValue()
                     ->toFloatVector();
    EXPECT_NE(changed, first);
    // changed must differ from the first logits and equal fresh, which got the same contents in a
    // separate array.
    EXPECT_EQ(changed, fresh);
}

TEST_F(PredictionTest, CrossAttentionMemoryIsReusedOnlyWhenNothingCanAskForIt) {
    // Windows one after another, each encoder output gone before the next,
    // and more living outputs than the cache keeps: every prediction gives
    // the logits of one that computes the keys and values afresh.
    auto dims = mltest::exactOptions().dimensions;
    auto decoder = Model::load(models().textDecoder);
    mltest::DecoderInputs inputs(dims);
    inputs.inputIds.setValue(0, 12);
    platform::ml::PredictionOptions computing;
    // Reference options: with allowCaching off, each prediction here is expected to compute
    // cross-attention keys and values from the encoder output it is given.
    computing.allowCaching = false;
    auto logits = [&](const MultiArray& encoder, const platform::ml::PredictionOptions& options) {
        return decoder->prediction(inputs.provider(encoder), options)
            ->featureValue("logits")
            ->multiArrayValue()
            ->toFloatVector();
    };
    std::vector<MultiArray> living;
    // i runs from 0 through kCrossCacheCapacity inclusive, so the last pass holds
    // kCrossCacheCapacity + 1 living outputs, one more than the cache keeps.
    for (unsigned i = 0; i <= platform::ml::TextDecoderStage::kCrossCacheCapacity; ++i) {
        living.push_back(randomEncoderOutput(dims, 40 + i));
        for (unsigned window = 0; window < 2; ++window) {
            // Each window's output is destroyed at the end of its iteration, so its memory may be
            // reused by the next; seeds 60 + 2i + window never repeat across passes.
            const MultiArray gone = randomEncoderOutput(dims, 60 + 2 * i + window);
            EXPECT_EQ(logits(gone, {}), logits(gone, computing)) << "window " << i << window;
        }
        // After each pass, every output still alive, including those predicted several passes
        // earlier, must give the uncached logits.
        for (const MultiArray& encoder : living)
            EXPECT_EQ(logits(encoder, {}), logits(encoder, computing)) << "after " << i;
    }
}

TEST_F(PredictionTest, ConcurrentPredictionsOnOneModelAgreeWithSerialOnes) {
    auto dims = mltest::exactOptions().dimensions;
    auto decoder = Model::load(models().textDecoder);
    std::vector<MultiArray> encoders;
    std::vector<std::vector<float>> serial;
    // Serial baseline: six encoders with seeds 20 to 25 and tokens 30 to 35, one prediction each.
    for (unsigned i = 0; i < 6; ++i) {
        encoders.push_back(randomEncoderOutput(dims, 20 + i));
        mltest::DecoderInputs inputs(dims);
        inputs.inputIds.setValue(0, 30 + i);
        serial.push_back(decoder->prediction(inputs.provider(encoders[i]))
                             ->featureValue("logits")
                             ->multiArrayValue()
                             ->toFloatVector());
    }
    std::vector<std::vector<float>> parallel(encoders.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < encoders.size(); ++i) {
        // Each thread captures i by value and builds its own DecoderInputs, so the threads share
        // only the decoder and the encoder arrays, and each writes its own slot of parallel.
        threads.emplace_back([&, i] {
            mltest::DecoderInputs inputs(dims);
            inputs.inputIds.setValue(0, 30 + static_cast<double>(i));
            parallel[i] = decoder->prediction(inputs.provider(encoders[i]))
                              ->featureValue("logits")
                              ->multiArrayValue()
                              ->toFloatVector();
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Equality is exact: concurrent calls must give bit-identical logits, not merely close ones.
    EXPECT_EQ(parallel, serial);
}

TEST_F(PredictionTest, WrongInputsAreRefusedWithTheFeatureNamed) {
    auto dims = mltest::exactOptions().dimensions;
    auto decoder = Model::load(models().textDecoder);
    MultiArray encoder = randomEncoderOutput(dims, 1);
    struct Case {
        const char* expected;
        std::function<void(DictionaryFeatureProvider&)> change;
    };
    // Each case alters one feature of otherwise valid inputs; expected is a fragment that must
    // appear in the error message.
    const std::vector<Case> cases = {
        {"\"input_ids\" is missing",
         [](auto& p) {
             DictionaryFeatureProvider without;
             for (auto& [name, value] : p.dictionary()) {
                 if (name != "input_ids") without.set(name, value);
             }
             // The provider is replaced by a copy holding every entry except input_ids.
             p = without;
         }},
        {"\"key_cache\" has shape",
         [&](auto& p) {
             // Last extent 7 instead of kvCacheLength.
             p.set("key_cache",
                   MultiArray({1, dims.kvCacheEmbedDim(), 1, 7}, ElementType::float16));
         }},
        {"\"decoder_key_padding_mask\" has element type float32",
         [&](auto& p) {
             p.set("decoder_key_padding_mask",
                   MultiArray({1, dims.kvCacheLength}, ElementType::float32));
         }},
        {"\"encoder_output_embeds\" must be a multi-array",
         [](auto& p) { p.set("encoder_output_embeds", FeatureValue::fromInt64(3)); }},
        {"\"input_ids\" holds the token 300",
         [](auto& p) {
             // The test expects the token 300 to be refused.
             MultiArray ids({1}, ElementType::int32);
             ids.setValue(0, 300);
             p.set("input_ids", ids);
         }},
        {"\"cache_length\" holds the position -1",
         [](auto& p) {
             MultiArray length({1}, ElementType::int32);
             length.setValue(0, -1);
             p.set("cache_length", length);
         }},
    };
    // Each case starts from fresh inputs, so earlier changes cannot carry over.
    for (const Case& c : cases) {
        mltest::DecoderInputs inputs(dims);
        DictionaryFeatureProvider provider = inputs.provider(encoder);
        c.change(provider);
        try {
            decoder->prediction(provider);
            ADD_FAILURE() << c.expected;
        } catch (const ModelError& error) {
            EXPECT_EQ(error.kind(), ModelError::Kind::invalidInput);
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(PredictionTest, SilenceGivesTheFloorValue) {
    auto mel = Model::load(models().melSpectrogram);
    // 480000 zero samples.
    MultiArray features = melOf(*mel, std::vector<float>(480000, 0.0f));
    EXPECT_EQ(features.shape(), (std::vector<int64_t>{1, 80, 1, 3000}));
    EXPECT_EQ(features.dataType(), ElementType::float16);
    for (float value : features.toFloatVector())
        ASSERT_EQ(value, -1.5f); // (log10(1e-10) + 4) / 4
}

TEST_F(PredictionTest, PureToneLandsInTheFilterOfItsFrequency) {
    auto mel = Model::load(models().melSpectrogram);
    const std::vector<float> bank = modelgen::melFilterBank(80);
    for (double frequency : {440.0, 1000.0, 3000.0}) {
        std::vector<float> samples(480000);
        for (size_t i = 0; i < samples.size(); ++i) {
            // A sine of amplitude 0.5 sampled at 16000 Hz.
            samples[i] =
                0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / 16000.0));
        }
        MultiArray features = melOf(*mel, samples);
        // The filter that weighs the tone's transform bin most.
        size_t bin = static_cast<size_t>(std::lround(frequency * 400 / 16000));
        // Bins are 16000 / 400 = 40 Hz apart, so the tone's bin is frequency × 400 / 16000
        // rounded: 11 for 440 Hz, 25 for 1000 Hz, 75 for 3000 Hz; expected becomes the filter
        // weighing that bin most, and ties keep the lower index because only a strictly larger
        // weight replaces it.
        int64_t expected = 0;
        // bank holds 80 rows of 201 weights, indexed m × 201 + bin.
        for (int64_t m = 1; m < 80; ++m) {
            if (bank[m * 201 + bin] > bank[expected * 201 + bin]) expected = m;
        }
        // Frames near the start, middle and end; the tone fills every frame, so all three must
        // agree.
        for (int64_t frame : {10, 1500, 2990}) {
            int64_t best = 0;
            for (int64_t m = 1; m < 80; ++m) {
                if (features.valueAt({0, m, 0, frame}) > features.valueAt({0, best, 0, frame}))
                    best = m;
            }
            EXPECT_EQ(best, expected) << frequency << " Hz, frame " << frame;
        }
    }
}

TEST_F(PredictionTest, MelMatchesAPlainTransformOfTheSameFrames) {
    auto mel = Model::load(models().melSpectrogram);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> samples(480000);
    for (float& s : samples)
        s = uniform(random);
    MultiArray features = melOf(*mel, samples);
    const std::vector<float> bank = modelgen::melFilterBank(80);
    // White noise keeps every value far above the (maximum − 8) floor, so the
    // plain log-mel of a frame can be compared directly. Frame 0 covers the reflected edge.
    for (int64_t frame : {0, 1, 777, 2999}) {
        // The reference frame is 400 samples centered on frame × 160, the hop; indices outside the
        // signal reflect about the end samples without repeating them.
        std::vector<double> padded(400);
        for (int64_t n = 0; n < 400; ++n) {
            // For frame 0 and n = 0 the index is −200, reflected to 200; for frame 2999 and n =
            // 399 it is 480039, reflected to 2 × 479999 − 480039 = 479959.
            int64_t index = frame * 160 + n - 200;
            if (index < 0) index = -index;
            if (index >= 480000) index = 2 * 479999 - index;
            // Each sample is weighted by a periodic Hann window of length 400.
            padded[n] = samples[index] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 400));
        }
        for (int64_t m = 0; m < 80; ++m) {
            double energy = 0;
            // Direct DFT of the windowed frame at bins 0 through 200; each bin's power re² + im²
            // is weighted by filter m's row of the bank.
            for (int64_t k = 0; k < 201; ++k) {
                double re = 0, im = 0;
                for (int64_t n = 0; n < 400; ++n) {
                    re += padded[n] * std::cos(2 * std::numbers::pi * k * n / 400);
                    im -= padded[n] * std::sin(2 * std::numbers::pi * k * n / 400);
                }
                energy += bank[m * 201 + k] * (re * re + im * im);
            }
            // The same scaling as the silence floor: log10 of the energy clamped at 1e-10, plus 4,
            // divided by 4.
            double expected = (std::log10(std::max(energy, 1e-10)) + 4) / 4;
            EXPECT_NEAR(features.valueAt({0, m, 0, frame}), expected, 4e-3)
                << "frame " << frame << " mel " << m;
        }
    }
}

TEST_F(PredictionTest, EncoderMapsMelToEmbeddingsOfTheDeclaredShape) {
    auto mel = Model::load(models().melSpectrogram);
    auto encoder = Model::load(models().audioEncoder);
    std::vector<float> samples(480000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * static_cast<float>(std::sin(i * 0.05));
    DictionaryFeatureProvider input;
    // The encoder is fed the mel stage's own output, not synthetic features.
    input.set("melspectrogram_features", melOf(*mel, samples));
    auto output =
        encoder->prediction(input)->featureValue("encoder_output_embeds")->multiArrayValue();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->shape(), (std::vector<int64_t>{1, 16, 1, 1500}));
    for (float v : output->toFloatVector())
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace

namespace {

TEST(ContextPrefillTest, ReturnsTheStoredRowsOfTaskAndLanguage) {
    platform::system::TemporaryDirectory folder("zv-ml-prefill-");
    auto options = mltest::exactOptions();
    options.melSpectrogram = options.audioEncoder = options.textDecoder = false;
    // The prefill sizes are 50259, 5 and 3; the lookups below treat the stored table as 5 rows per
    // task, indexed by language − 50259, each row e × 3 values.
    options.prefill = platform::ml::WhisperPrefillSizes{50259, 5, 3};
    auto model = Model::load(
        modelgen::generateWhisperModels(folder.path(), options).textDecoderContextPrefill);
    const auto table = modelgen::weightValues(WhisperStage::textDecoderContextPrefill, options);
    const int64_t e = options.dimensions.kvCacheEmbedDim();

    auto predict = [&](int task, int language) {
        DictionaryFeatureProvider input;
        MultiArray taskArray({1}, ElementType::int32), languageArray({1}, ElementType::int32);
        taskArray.setValue(0, task);
        languageArray.setValue(0, language);
        input.set("task", taskArray);
        input.set("language", languageArray);
        return model->prediction(input);
    };
    auto output = predict(1, 50259 + 2);
    MultiArray keys = *output->featureValue("key_cache_prefill")->multiArrayValue();
    EXPECT_EQ(keys.shape(), (std::vector<int64_t>{1, e, 1, 3}));
    // Task 1 with language 50259 + 2 selects row 1 × 5 + 2 = 7, which starts 7 × e × 3 values into
    // the stored key table.
    const float* row = table.at("key_cache_prefill").data() + (1 * 5 + 2) * e * 3;
    for (int64_t i = 0; i < e * 3; ++i) {
        // Each stored value is rounded through Float16 before the comparison, so the row is
        // checked at half precision.
        ASSERT_EQ(keys.value(i),
                  platform::system::Float16::toFloat(platform::system::Float16::fromFloat(row[i])));
    }
    // Task 2, a language offset of 5 (one past the last of 5), and a language below 50259 must all
    // be refused.
    EXPECT_THROW(predict(2, 50259), ModelError);
    EXPECT_THROW(predict(0, 50259 + 5), ModelError);
    EXPECT_THROW(predict(0, 7), ModelError);
}

} // namespace

namespace {

// Models stored in half precision (the generator's and converter's default)
// run the same network as their float32 originals, up to the weights' rounding.
TEST(HalfWeightsTest, HalfStoredModelsTrackTheirFloatOriginals) {
    platform::system::TemporaryDirectory folder("zv-ml-half-");
    auto options = mltest::exactOptions();
    // The same options are generated twice, the second time with weights stored as float16, so the
    // two folders differ only in stored weight type.
    auto wide = modelgen::generateWhisperModels(folder / "wide", options);
    options.weightType = ElementType::float16;
    auto half = modelgen::generateWhisperModels(folder / "half", options);

    MultiArray mel({1, 80, 1, 3000}, ElementType::float16);
    for (int64_t i = 0; i < mel.count(); ++i)
        mel.setValue(i, std::sin(0.001 * static_cast<double>(i)));
    auto encode = [&](const std::filesystem::path& model) {
        DictionaryFeatureProvider input;
        input.set("melspectrogram_features", mel);
        return *Model::load(model)
                    ->prediction(input)
                    ->featureValue("encoder_output_embeds")
                    ->multiArrayValue();
    };
    MultiArray embedsWide = encode(wide.audioEncoder);
    MultiArray embedsHalf = encode(half.audioEncoder);
    auto a = embedsWide.toFloatVector(), b = embedsHalf.toFloatVector();
    // The tolerance is 0.05 × (1 + |a|); a wide value of 1 allows ±0.1.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 0.05 * (1.0 + std::abs(a[i]))) << i;

    const auto& dims = options.dimensions;
    auto decode = [&](const std::filesystem::path& model) {
        mltest::DecoderInputs inputs(dims);
        inputs.inputIds.setValue(0, 17);
        // Both decoders receive embedsWide, so their logits differ only through the decoder
        // weights.
        auto output = Model::load(model)->prediction(inputs.provider(embedsWide));
        return output->featureValue("logits")->multiArrayValue()->toFloatVector();
    };
    auto logitsWide = decode(wide.textDecoder), logitsHalf = decode(half.textDecoder);
    for (size_t i = 0; i < logitsWide.size(); ++i)
        ASSERT_NEAR(logitsWide[i], logitsHalf[i], 0.02 * (1.0 + std::abs(logitsWide[i])));
}

} // namespace
