#include "platform/ml/whisper/TextDecoderStage.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/WeightFile.h"
#include "platform/ml/kernels/Blas.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/HalfGemv.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/whisper/WhisperFeatures.h"
#include "platform/ml/whisper/WhisperLayout.h"
#include "platform/system/LargeAllocator.h"

#include <algorithm>

namespace platform::ml {

namespace {

// Half floats in a block of their own from the large-page allocator.
class LargeHalves {
public:
    explicit LargeHalves(size_t count)
        : bytes_(count * sizeof(uint16_t)),
          data_(static_cast<uint16_t*>(platform::system::allocateLarge(bytes_))) {}
    ~LargeHalves() { platform::system::releaseLarge(data_, bytes_); }
    LargeHalves(const LargeHalves&) = delete;
    LargeHalves& operator=(const LargeHalves&) = delete;
    uint16_t* data() const { return data_; }

private:
    size_t bytes_;
    uint16_t* data_;
};

// Self-attention reads the cache up to the last position in use (one the
// padding mask leaves visible, or the one this token's key and value take),
// rounded up to a block. A masked position (padding -10000 or below) adds
// exactly nothing: its score lies thousands below the maximum, so its
// exponential is 0. The block is a multiple of every vector loop's stride
// (8 lanes in the softmax, 4 sums of 16 lanes in the dot products), so the
// positions read add into the same lanes and sums in the same order as over
// the whole cache, and the results are the same to the bit.
constexpr float kMaskedOut = -10000.0f;
constexpr size_t kReadBlock = 64;

} // namespace

struct TextDecoderStage::CrossMemory {
    // [layers][width][frames] half floats each, every element written by the
    // projection (so left uninitialised until then). Every token reads them
    // from end to end, so they live in large pages where the system has them.
    explicit CrossMemory(size_t count) : keys(count), values(count) {}
    LargeHalves keys;
    LargeHalves values;
};

TextDecoderStage::TextDecoderStage(const WhisperDimensions& dims, const WeightFile& weights)
    : dims_(dims), ln_(LayerNorm::load(weights, "ln", dims.nTextState)),
      alignmentHeadsByLayer_(static_cast<size_t>(dims.nTextLayer)) {
    const std::vector<int64_t> positionShape = {dims.nTextCtx, dims.nTextState};
    if (weights.entry("positional_embedding", positionShape).dataType == ElementType::float16) {
        halfPositions_ = weights.halves("positional_embedding", positionShape);
    } else {
        positions_ = weights.floats("positional_embedding", positionShape);
    }
    // Model::check has made sure the encoder and decoder widths agree.
    const std::vector<int64_t> embeddingShape = {dims.nVocab, dims.nTextState};
    if (weights.entry("token_embedding", embeddingShape).dataType == ElementType::float16) {
        tokenEmbeddingHalf_ = weights.halves("token_embedding", embeddingShape);
    } else {
        tokenEmbedding_ = weights.floats("token_embedding", embeddingShape);
    }
    for (int64_t i = 0; i < dims.nTextLayer; ++i) {
        layers_.push_back(DecoderLayer::load(weights, "layers." + std::to_string(i),
                                             dims.nTextState, dims.nTextHead));
    }
    for (auto [layer, head] : dims.alignmentHeads)
        alignmentHeadsByLayer_[static_cast<size_t>(layer)].push_back(head);
    workspaces_->addIdleMemory(*this);
}

TextDecoderStage::~TextDecoderStage() {
    workspaces_->removeIdleMemory(*this);
}

void TextDecoderStage::releaseIdleMemory() {
    std::list<CrossEntry> gone; // freed on leaving, outside the lock
    std::lock_guard lock(crossMutex_);
    for (auto it = crossEntries_.begin(); it != crossEntries_.end();) {
        auto next = std::next(it);
        if (it->watch.expired() && it->memory.use_count() == 1)
            gone.splice(gone.end(), crossEntries_, it);
        it = next;
    }
}

std::shared_ptr<TextDecoderStage::CrossMemory> TextDecoderStage::reusableMemory() const {
    // Taken from the least recently used end: first an entry whose encoder
    // output is gone, else, with the list full, the one the next entry
    // would push out. An entry a running prediction still reads is kept.
    auto reusable = [](const CrossEntry& e) { return e.memory.use_count() == 1; };
    for (auto it = crossEntries_.rbegin(); it != crossEntries_.rend(); ++it) {
        if (it->watch.expired() && reusable(*it)) {
            auto memory = std::move(it->memory);
            crossEntries_.erase(std::next(it).base());
            return memory;
        }
    }
    if (crossEntries_.size() >= kCrossCacheCapacity && reusable(crossEntries_.back())) {
        auto memory = std::move(crossEntries_.back().memory);
        crossEntries_.pop_back();
        return memory;
    }
    return nullptr;
}

std::shared_ptr<const TextDecoderStage::CrossMemory>
TextDecoderStage::crossMemory(const MultiArray& encoderOutput, bool allowCaching,
                              ScratchArena& workspace) const {
    const uint64_t storage = encoderOutput.storageIdentifier();
    const uint64_t version = encoderOutput.version();
    std::shared_ptr<CrossMemory> memory;
    if (allowCaching) {
        std::lock_guard lock(crossMutex_);
        for (auto it = crossEntries_.begin(); it != crossEntries_.end(); ++it) {
            if (it->storage == storage && it->version == version) {
                crossEntries_.splice(crossEntries_.begin(), crossEntries_, it);
                return it->memory;
            }
        }
        // Every element is written below, so the memory of an entry that is
        // done with serves as it is: a window's first step then faults in
        // no new pages.
        memory = reusableMemory();
    }

    const size_t d = static_cast<size_t>(dims_.nTextState);
    const size_t frames = static_cast<size_t>(dims_.nAudioCtx);
    // The encoder output is already [width][frames]: widened into `scratch`,
    // then laid out once for the products of every layer.
    float* encoder = workspace.floats(kernels::packedColumnsFloats(frames, d));
    float* scratch = workspace.floats(d * frames);
    float* weightScratch = workspace.floats(d * d);
    kernels::halfToFloat(encoderOutput.data<uint16_t>(), scratch, d * frames);
    kernels::packByColumns(frames, d, scratch, frames, encoder);
    if (!memory) memory = std::make_shared<CrossMemory>(layers_.size() * frames * d);
    for (size_t l = 0; l < layers_.size(); ++l) {
        layers_[l].crossKeysValues(encoder, frames, scratch, weightScratch,
                                   memory->keys.data() + l * frames * d,
                                   memory->values.data() + l * frames * d);
    }
    if (allowCaching) {
        std::lock_guard lock(crossMutex_);
        // Another prediction may have computed the same memory meanwhile.
        std::erase_if(crossEntries_, [&](const CrossEntry& e) {
            return e.storage == storage && e.version == version;
        });
        crossEntries_.push_front(
            CrossEntry{storage, version, encoderOutput.storageWatch(), memory});
        if (crossEntries_.size() > kCrossCacheCapacity) crossEntries_.pop_back();
    }
    return memory;
}

bool TextDecoderStage::Outputs::isFree() const {
    return logits.isUniquelyReferenced() && keyUpdates.isUniquelyReferenced() &&
           valueUpdates.isUniquelyReferenced() &&
           (!alignment.isValid() || alignment.isUniquelyReferenced());
}

TextDecoderStage::Outputs TextDecoderStage::takeOutputs() const {
    constexpr size_t kKept = 4;
    std::lock_guard lock(outputsMutex_);
    for (const Outputs& outputs : outputs_) {
        if (outputs.isFree()) return outputs;
    }
    Outputs outputs{MultiArray({1, 1, dims_.nVocab}, ElementType::float16),
                    MultiArray({1, dims_.kvCacheEmbedDim(), 1, 1}, ElementType::float16),
                    MultiArray({1, dims_.kvCacheEmbedDim(), 1, 1}, ElementType::float16),
                    dims_.alignmentHeads.empty()
                        ? MultiArray()
                        : MultiArray({1, dims_.nAudioCtx}, ElementType::float16)};
    if (outputs_.size() < kKept) outputs_.push_back(outputs);
    return outputs;
}

std::map<std::string, MultiArray>
TextDecoderStage::run(const std::map<std::string, MultiArray>& inputs,
                      const PredictionOptions& options) const {
    const int32_t token = inputs.at(features::input_ids).data<int32_t>()[0];
    const int32_t position = inputs.at(features::cache_length).data<int32_t>()[0];
    if (token < 0 || token >= dims_.nVocab) {
        throw ModelError(ModelError::Kind::invalidInput,
                         "Input \"input_ids\" holds the token " + std::to_string(token) +
                             ", outside the vocabulary of " + std::to_string(dims_.nVocab));
    }
    if (position < 0 || position >= dims_.nTextCtx) {
        throw ModelError(ModelError::Kind::invalidInput,
                         "Input \"cache_length\" holds the position " + std::to_string(position) +
                             ", outside 0..<" + std::to_string(dims_.nTextCtx));
    }
    const MultiArray& keyCache = inputs.at(features::key_cache);
    const MultiArray& valueCache = inputs.at(features::value_cache);
    const MultiArray& updateMask = inputs.at(features::kv_cache_update_mask);
    const MultiArray& paddingMask = inputs.at(features::decoder_key_padding_mask);

    const size_t d = static_cast<size_t>(dims_.nTextState);
    const size_t s = static_cast<size_t>(dims_.kvCacheLength);
    const size_t frames = static_cast<size_t>(dims_.nAudioCtx);
    const size_t vocabulary = static_cast<size_t>(dims_.nVocab);
    auto workspace = workspaces_->acquire();
    auto memory =
        crossMemory(inputs.at(features::encoder_output_embeds), options.allowCaching, *workspace);

    float* x = workspace->floats(d);
    if (tokenEmbeddingHalf_.empty()) {
        std::copy_n(tokenEmbedding_.data() + static_cast<size_t>(token) * d, d, x);
    } else {
        kernels::halfToFloat(tokenEmbeddingHalf_.data() + static_cast<size_t>(token) * d, x, d);
    }
    const size_t row = static_cast<size_t>(position) * d;
    const float* place = nullptr;
    if (halfPositions_.empty()) {
        place = positions_.data() + row;
    } else {
        float* widened = workspace->floats(d);
        kernels::halfToFloat(halfPositions_.data() + row, widened, d);
        place = widened;
    }
    for (size_t c = 0; c < d; ++c)
        x[c] += place[c];

    float* padding = workspace->floats(s);
    kernels::halfToFloat(paddingMask.data<uint16_t>(), padding, s);
    auto* replace = reinterpret_cast<uint8_t*>(workspace->floats(s / sizeof(float) + 1));
    const int32_t* mask = updateMask.data<int32_t>();
    size_t inUse = 0;
    for (size_t j = 0; j < s; ++j) {
        replace[j] = mask[j] != 0;
        if (replace[j] || padding[j] > kMaskedOut) inUse = j + 1;
    }
    const size_t read = std::min(s, (inUse + kReadBlock - 1) / kReadBlock * kReadBlock);

    float* alignment = workspace->floats(frames);
    std::fill(alignment, alignment + frames, 0.0f);

    Outputs out = takeOutputs();
    MultiArray& keyUpdates = out.keyUpdates;
    MultiArray& valueUpdates = out.valueUpdates;
    uint16_t* newKeys = keyUpdates.data<uint16_t>();
    uint16_t* newValues = valueUpdates.data<uint16_t>();
    const uint16_t* keys = keyCache.data<uint16_t>();
    const uint16_t* values = valueCache.data<uint16_t>();

    for (size_t l = 0; l < layers_.size(); ++l) {
        DecoderCacheView view{keys + l * d * s, values + l * d * s, s, read, padding, replace};
        CrossAttentionMemory cross{memory->keys.data() + l * frames * d,
                                   memory->values.data() + l * frames * d, frames};
        layers_[l].step(x, view, cross, newKeys + l * d, newValues + l * d,
                        alignmentHeadsByLayer_[l], alignment, *workspace);
    }
    ln_.forward(x, x, 1);

    if (tokenEmbeddingHalf_.empty()) {
        float* logits = workspace->floats(vocabulary);
        kernels::gemv(vocabulary, d, 1.0f, tokenEmbedding_.data(), d, x, 0.0f, logits);
        kernels::floatToHalf(logits, out.logits.data<uint16_t>(), vocabulary);
    } else {
        // The logits are rounded to half precision as each thread computes them.
        kernels::HalfProduct logits;
        logits.weights = tokenEmbeddingHalf_.data();
        logits.rows = vocabulary;
        logits.columns = logits.stride = d;
        logits.x = x;
        logits.halfY = out.logits.data<uint16_t>();
        kernels::gemvHalf({&logits, 1});
    }

    std::map<std::string, MultiArray> outputs = {{features::logits, out.logits},
                                                 {features::key_cache_updates, keyUpdates},
                                                 {features::value_cache_updates, valueUpdates}};
    if (!dims_.alignmentHeads.empty()) {
        const float scale = 1.0f / static_cast<float>(dims_.alignmentHeads.size());
        for (size_t t = 0; t < frames; ++t)
            alignment[t] *= scale;
        kernels::floatToHalf(alignment, out.alignment.data<uint16_t>(), frames);
        outputs.emplace(features::alignment_heads_weights, out.alignment);
    }
    return outputs;
}

} // namespace platform::ml
