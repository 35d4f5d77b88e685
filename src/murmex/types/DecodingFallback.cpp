/*
 * Implements the fallback verdict by testing a window's measures against the options' thresholds
 * in a fixed order.
 */
#include "murmex/types/DecodingFallback.h"

#include "murmex/types/DecodingOptions.h"

namespace murmex {

std::optional<DecodingFallback> DecodingFallback::decide(const DecodingOptions& options,
                                                         bool isFirstTokenLogProbTooLow,
                                                         float noSpeechProb, float compressionRatio,
                                                         float avgLogProb) {
    // Comes first, so a too-unlikely first token forces a retry even for a window that would count
    // as silence.
    if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
    // Checked before the retry tests: with noSpeechThreshold 0.6, a noSpeechProb of 0.7 and a
    // compression ratio of 3.0 give silence without retry.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
        return DecodingFallback{false, "silence"};
    }
    if (options.compressionRatioThreshold &&
        compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
        return DecodingFallback{true, "logProbThreshold"};
    }
    return std::nullopt;
}

} // namespace murmex
