/*
 * Maps the two chunking strategies to and from their raw strings, which the options JSON uses.
 */
#include "murmex/types/ChunkingStrategy.h"

namespace murmex {

std::string rawValue(ChunkingStrategy strategy) {
    return strategy == ChunkingStrategy::vad ? "vad" : "none";
}

std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) {
    // Linear search over both cases; "VAD" gives absent.
    for (ChunkingStrategy strategy : allChunkingStrategies) {
        if (rawValue(strategy) == raw) return strategy;
    }
    return std::nullopt;
}

} // namespace murmex
