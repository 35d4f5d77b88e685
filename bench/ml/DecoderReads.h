#pragma once
// What one decoder step reads, and how fast the runtime's threads read plain
// memory, shared by ml_bench and engine_bench so that the rates they report
// compare: a step's bytes over its time set against the rate of a plain
// read loop over memory from the same allocator, on the same threads.

#include "platform/ml/whisper/WhisperDimensions.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvbench {

/// Cache positions a step reads for the token at `position`: those up to
/// the token's own, rounded up to the decoder's block of 64.
inline int64_t positionsRead(const platform::ml::WhisperDimensions& dims, int64_t position) {
    return std::min(dims.kvCacheLength, (position + 1 + 63) / 64 * 64);
}

/// Bytes one decoder step reads when its self-attention reads `positions`
/// cache positions: per layer the self-attention projections (4 d²), the
/// cross-attention query and output (2 d²) and the feed-forward pair (8 d²)
/// as half floats, the cross-attention keys and values over every frame and
/// the self-attention cache over the positions read; then the vocabulary
/// projection.
inline double decoderStepBytes(const platform::ml::WhisperDimensions& dims, double positions) {
    const double d = static_cast<double>(dims.nTextState);
    const double layer =
        14 * d * d + 2 * d * static_cast<double>(dims.nAudioCtx) + 2 * d * positions;
    return 2 *
           (static_cast<double>(dims.nTextLayer) * layer + static_cast<double>(dims.nVocab) * d);
}

/// The bytes the last-level cache holds, as the system reports them (0 when
/// it does not say).
size_t lastLevelCacheBytes();

/// A plain read loop: passes over a buffer in the pages the decoder's
/// weights and cross-attention memory stream from (the large-page
/// allocator's: 2 MiB pages where the system grants them) or in 4 KiB
/// pages, split as the decoder splits a product: runs claimed in turn by the
/// runtime pool's threads, long ones first, each summed in one forward
/// stream. The default size is four times the last-level cache the system
/// reports, at least 1 GiB, so that no pass finds its data there.
class ReadLoop {
public:
    explicit ReadLoop(size_t bytes = 0, bool hugePages = true);
    ~ReadLoop();
    ReadLoop(const ReadLoop&) = delete;
    ReadLoop& operator=(const ReadLoop&) = delete;

    /// Reads the whole buffer once.
    void pass();
    /// The rates of `passes` timed passes after one untimed, bytes a second.
    std::vector<double> rates(int passes);

    /// Bytes one pass reads.
    size_t bytesRead() const { return lines_ * kLineFloats * sizeof(float); }
    size_t bufferBytes() const { return bytes_; }
    const float* buffer() const { return buffer_; }
    /// The sum of every float read so far, so that no read can be left out.
    float checksum() const { return checksum_.load(); }

private:
    static constexpr size_t kLineFloats = 16;
    size_t bytes_ = 0;
    float* buffer_ = nullptr;
    size_t lines_ = 0;
    std::atomic<float> checksum_{0};
};

} // namespace zvbench
