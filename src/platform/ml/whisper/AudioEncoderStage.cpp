/*
 * Turns a half-float mel spectrogram into half-float encoder embeddings. The constructor reads the
 * two convolutions, the final norm, the positional table in whichever precision the file stores,
 * and one encoder layer for each of nAudioLayer. run leases an arena from the shared pool, widens
 * the mel input and runs both convolutions with GELU. It adds the positions into x, then passes x
 * through every layer in order, normalizes it in place and writes it out transposed and rounded to
 * half.
 */
#include "platform/ml/whisper/AudioEncoderStage.h"

#include "platform/ml/WeightFile.h"
#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/whisper/WhisperFeatures.h"
#include "platform/ml/whisper/WhisperLayout.h"

#include <algorithm>

namespace platform::ml {

AudioEncoderStage::AudioEncoderStage(const WhisperDimensions& dims, const WeightFile& weights)
    : dims_(dims), conv1_(Conv1d::load(weights, "conv1", dims.nAudioState, dims.nMels, 1)),
      conv2_(Conv1d::load(weights, "conv2", dims.nAudioState, dims.nAudioState, 2)),
      lnPost_(LayerNorm::load(weights, "ln_post", dims.nAudioState)) {
    const std::vector<int64_t> positionShape = {dims.nAudioCtx, dims.nAudioState};
    // Only one of halfPositions_ and positions_ is filled; run tests halfPositions_.empty() to
    // choose between them.
    if (weights.entry("positional_embedding", positionShape).dataType == ElementType::float16) {
        halfPositions_ = weights.halves("positional_embedding", positionShape);
    } else {
        positions_ = weights.floats("positional_embedding", positionShape);
    }
    // Layers are stored in index order, which is the order run applies them.
    for (int64_t i = 0; i < dims.nAudioLayer; ++i) {
        layers_.push_back(EncoderLayer::load(weights, "layers." + std::to_string(i),
                                             dims.nAudioState, dims.nAudioHead));
    }
}

std::map<std::string, MultiArray>
AudioEncoderStage::run(const std::map<std::string, MultiArray>& inputs,
                       const PredictionOptions&) const {
    const MultiArray& mel = inputs.at(features::melspectrogram_features);
    const size_t d = static_cast<size_t>(dims_.nAudioState);
    const size_t frames = static_cast<size_t>(dims_.nFrames());
    const size_t positions = static_cast<size_t>(dims_.nAudioCtx);
    auto& pool = kernels::ThreadPool::shared();
    auto workspace = workspaces_->acquire();
    // x is taken before the scope opens, so it outlives the convolution buffers given back at the
    // scope's end and carries the result into the layers.
    float* x = workspace->floats(positions * d);
    {
        // The convolutions' buffers are done with once x holds their
        // result: the layers take the same blocks of the arena after them.
        ScratchArena::Scope convolutions(*workspace);
        const size_t melCount = static_cast<size_t>(mel.count());
        float* melFloats = workspace->floats(melCount);
        // The input is read as half floats and widened in parallel spans of the flat array.
        pool.parallelFor(melCount, size_t{1} << 14, [&](size_t b, size_t e) {
            kernels::halfToFloat(mel.data<uint16_t>() + b, melFloats + b, e - b);
        });

        // Unrolled rows of three taps: every frame's for the first
        // convolution, every second frame's for the second.
        const size_t mels = static_cast<size_t>(dims_.nMels);
        // One buffer serves both convolutions in turn, so it is sized for the larger of the two:
        // frames·3·mels for the first or positions·3·width for the second.
        float* columns = workspace->floats(std::max(frames * 3 * mels, positions * 3 * d));
        float* first = workspace->floats(frames * d);
        conv1_.forward(melFloats, static_cast<int64_t>(frames), true, columns, first);
        pool.parallelFor(frames, 64,
                         [&](size_t b, size_t e) { kernels::gelu(first + b * d, (e - b) * d); });

        conv2_.forward(first, static_cast<int64_t>(frames), false, columns, x);
        // GELU and the positional add share one pass over each chunk of rows. With half positions,
        // each chunk widens one row at a time into its own d-float vector.
        pool.parallelFor(positions, 64, [&](size_t b, size_t e) {
            kernels::gelu(x + b * d, (e - b) * d);
            std::vector<float> widened(halfPositions_.empty() ? 0 : d);
            for (size_t t = b; t < e; ++t) {
                const float* place = widened.data();
                if (halfPositions_.empty()) {
                    place = positions_.data() + t * d;
                } else {
                    kernels::halfToFloat(halfPositions_.data() + t * d, widened.data(), d);
                }
                for (size_t c = 0; c < d; ++c)
                    x[t * d + c] += place[c];
            }
        });
    }

    // The layers run in order on x in place, each drawing its buffers from the same arena.
    for (const EncoderLayer& layer : layers_)
        layer.forward(x, positions, *workspace);
    pool.parallelFor(positions, 32,
                     [&](size_t b, size_t e) { lnPost_.forward(x + b * d, x + b * d, e - b); });

    // [positions, width] -> [1, width, 1, positions], channel-major, rounded to half.
    MultiArray output({1, dims_.nAudioState, 1, dims_.nAudioCtx}, ElementType::float16);
    uint16_t* out = output.data<uint16_t>();
    float* transposed = workspace->floats(d * positions); // a layer's first block again
    // Each thread fills the rows of transposed for channels b..e, so its (e - b)·positions floats
    // are contiguous and are rounded to half at once. For example, with width 4 and 3 positions,
    // channel 1 takes x[1], x[5] and x[9].
    pool.parallelFor(d, 16, [&](size_t b, size_t e) {
        for (size_t c = b; c < e; ++c) {
            for (size_t t = 0; t < positions; ++t)
                transposed[c * positions + t] = x[t * d + c];
        }
        kernels::floatToHalf(transposed + b * positions, out + b * positions, (e - b) * positions);
    });
    return {{features::encoder_output_embeds, output}};
}

} // namespace platform::ml
