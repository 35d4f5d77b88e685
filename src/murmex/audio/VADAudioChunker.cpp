/*
 * Splits long audio into chunks for separate transcription and maps the results back. chunkAll
 * walks each seek clip prepared from the decoding options, and the detector's per-frame decisions
 * place each cut. updateSeekOffsetsForResults expects results indexed like those chunks and shifts
 * their times by each chunk's start offset. Both keep chunk order, which the pairing of results
 * with chunks relies on.
 */
#include "murmex/audio/VADAudioChunker.h"

#include "murmex/audio/EnergyVAD.h"
#include "murmex/base/Constants.h"
#include "murmex/base/WhisperError.h"
#include "platform/system/Outcome.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace murmex {

namespace {

using tessary::Logging;

} // namespace

// A null detector is replaced by a default EnergyVAD, so vad_ is never null.
VADAudioChunker::VADAudioChunker(int64_t windowPadding,
                                 std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>()) {}

std::vector<AudioChunk>
VADAudioChunker::chunkAll(std::span<const float> audioArray, int64_t maxChunkLength,
                          const std::optional<DecodingOptions>& decodeOptions) {
    const auto n = int64_t(audioArray.size());
    const int64_t longest = maxChunkLength;
    // Audio no longer than the limit comes back as one chunk at offset 0, without consulting clips
    // or the detector, even when the limit is not positive.
    if (n <= longest) return {AudioChunk{0, {audioArray.begin(), audioArray.end()}}};
    if (longest <= 0) {
        throw WhisperError::audioProcessingFailed("Chunks must hold at least one sample, got " +
                                                  std::to_string(longest));
    }
    const DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
    const int64_t frameLength = vad_->frameLengthSamples();
    // A negative padding counts as none.
    const int64_t padding = std::max<int64_t>(windowPadding_, 0);

    std::vector<AudioChunk> chunks;
    auto append = [&](int64_t start, int64_t end) {
        Logging::debugf("Found chunk from {:.2f} to {:.2f}",
                        float(start) / float(Constants::sampleRate),
                        float(end) / float(Constants::sampleRate));
        chunks.push_back({start, {audioArray.begin() + start, audioArray.begin() + end}});
    };

    for (const auto& [clipStart, clipEnd] : options.prepareSeekClips(n)) {
        int64_t startIndex = std::max<int64_t>(clipStart, 0);
        // A clip may name an end past the audio; the audio ends there.
        const int64_t end = std::min(clipEnd, n);
        // A clip starting at or past the audio is an error only if it is longer than the padding;
        // otherwise it yields no chunk.
        if (startIndex >= n && startIndex < clipEnd - padding)
            throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
        while (startIndex < end - padding) {
            int64_t chunkEnd = end;
            // When the rest fits in one chunk, chunkEnd stays at end, and the loop finishes after
            // appending it.
            if (startIndex + longest < end) {
                // The cut must leave more than the padding (plus a frame) after
                // it: audio within the padding of the end never starts a window,
                // so a shorter last piece would never be transcribed.
                const int64_t latest = std::min(startIndex + longest, end - padding - frameLength);
                // The window always ends at least one sample past its start, so the loop advances
                // even when the padding leaves no room.
                const int64_t windowEnd = std::max(latest, startIndex + 1);
                chunkEnd = windowEnd;
                // Only the second half of the window is searched for a silence.
                const int64_t middle = startIndex + (startIndex + longest - startIndex) / 2;
                if (middle < windowEnd) {
                    const std::vector<bool> decisions = vad_->voiceActivity(
                        audioArray.subspan(size_t(middle), size_t(windowEnd - middle)));
                    if (const auto silence = vad_->findLongestSilence(decisions)) {
                        const int64_t frame =
                            silence->startIndex + (silence->endIndex - silence->startIndex) / 2;
                        // The cut lands at the silence's middle frame. With start 0, limit 480000,
                        // frames of 1600 and a silence with startIndex 100 and endIndex 110 in the
                        // searched half, the cut is 240000 + 105 * 1600 = 408000.
                        chunkEnd = middle + frame * frameLength;
                    }
                }
                // A cut that would not move forward becomes a hard cut.
                if (chunkEnd <= startIndex || chunkEnd > windowEnd) chunkEnd = windowEnd;
            }
            append(startIndex, chunkEnd);
            startIndex = chunkEnd;
        }
        // A clip no longer than the padding is a chunk of its own too.
        if (startIndex < end) append(startIndex, end);
    }
    return chunks;
}

std::vector<TranscriptionResult> AudioChunking::updateSeekOffsetsForResults(
    std::vector<platform::system::Outcome<std::vector<TranscriptionResult>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) {
    // More chunks than results is accepted and the extra chunks are ignored; fewer chunks throws.
    if (audioChunks.size() < chunkedResults.size()) {
        throw WhisperError::transcriptionFailed(
            "The number of audio chunks and chunk results must be balanced.");
    }
    std::vector<TranscriptionResult> merged;
    for (size_t i = 0; i < chunkedResults.size(); ++i) {
        auto& outcome = chunkedResults[i];
        // A failed chunk is logged and skipped, so its audio contributes no results.
        if (!outcome.ok()) {
            TESSARY_LOGF(debug, "Error transcribing chunk {}: {}", i,
                         platform::system::describeError(outcome.error()));
            continue;
        }
        // Samples move by the whole offset; seconds by the offset over the rate.
        const int64_t offset = audioChunks[i].seekOffsetIndex;
        // At a rate of 16000, a chunk starting at 408000 samples adds 25.5 seconds to each time.
        const float seconds = float(offset) / float(Constants::sampleRate);
        for (TranscriptionResult& result : outcome.get()) {
            std::vector<TranscriptionSegment> segments = result.segments();
            for (TranscriptionSegment& segment : segments) {
                // The sample seek is widened to 64 bits and saturated at the int range instead of
                // wrapping.
                segment.seek = int(std::clamp<int64_t>(int64_t(segment.seek) + offset,
                                                       std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max()));
                segment.start += seconds;
                segment.end += seconds;
                if (segment.words) {
                    for (WordTiming& word : *segment.words) {
                        word.start += seconds;
                        word.end += seconds;
                    }
                }
            }
            // Every result of the chunk gets the chunk's start as its seek time.
            result.setSeekTime(seconds);
            result.setSegments(std::move(segments));
            // Results are appended in chunk order, and within a chunk in their own order.
            merged.push_back(result);
        }
    }
    return merged;
}

} // namespace murmex
