/*
 * Builds a Unigram tokenization lattice over a sentence's grapheme clusters and finds its
 * highest-scoring path. insert adds scored pieces by character span. viterbi scores every node
 * left to right from the nodes ending where it starts, then walks back from the end node. tokens
 * turns the winning spans into byte substrings.
 */
#include "tokenizers/models/TokenLattice.h"

#include "platform/text/Graphemes.h"

#include <fmt/format.h>
#include <stdexcept>

namespace tokenizers {

std::string TokenLatticeNode::description() const {
    return fmt::format(
        "TokenLatticeNode(tokenId: {}, startOffset: {}, length: {}, score: {}, prev: {}, "
        "backtraceScore: {})",
        tokenId, startOffset, length, score, prev != kNoNode, backtraceScore);
}

// sentence_ is a string_view over the caller's bytes, which tokens() reads later, so the text must
// outlive the lattice.
TokenLattice::TokenLattice(std::string_view sentence, std::int64_t bosTokenId,
                           std::int64_t eosTokenId)
    : sentence_(sentence), bounds_(platform::text::graphemeBoundaries(sentence)) {
    const std::int32_t n = length();
    nodesStartingAt_.resize(static_cast<std::size_t>(n) + 1);
    nodesEndingAt_.resize(static_cast<std::size_t>(n) + 1);
    // The beginning node is index 0 and the end node index 1. The end node is listed only as
    // starting at n, so front() finds it later. The beginning node is listed only as ending at 0,
    // so it is never scored and keeps prev as kNoNode, which stops the backtrace.
    allNodes_.push_back(TokenLatticeNode{bosTokenId, 0, 0, 0});
    allNodes_.push_back(TokenLatticeNode{eosTokenId, n, 0, 0});
    nodesStartingAt_[static_cast<std::size_t>(n)].push_back(kEos);
    nodesEndingAt_[0].push_back(kBos);
}

void TokenLattice::insert(std::int32_t startOffset, std::int32_t length, float score,
                          std::int64_t tokenId) {
    if (startOffset < 0 || length < 0 || startOffset + length > this->length())
        throw std::out_of_range("lattice node outside the sentence");
    const auto index = static_cast<std::int32_t>(allNodes_.size());
    allNodes_.push_back(TokenLatticeNode{tokenId, startOffset, length, score});
    nodesStartingAt_[static_cast<std::size_t>(startOffset)].push_back(index);
    nodesEndingAt_[static_cast<std::size_t>(startOffset + length)].push_back(index);
}

std::vector<TokenLatticeNode> TokenLattice::viterbi() {
    const std::int32_t n = length();
    // With no piece at the first character there is no path. For an empty sentence the end node
    // starts at 0, so this check passes and the path comes out empty.
    if (nodesStartingAt_[0].empty()) return {};
    for (std::int32_t i = 0; i <= n; ++i) {
        for (const std::int32_t index : nodesStartingAt_[static_cast<std::size_t>(i)]) {
            TokenLatticeNode& node = allNodes_[static_cast<std::size_t>(index)];
            node.prev = TokenLatticeNode::kNoNode;
            std::int32_t best = TokenLatticeNode::kNoNode;
            float bestScore = 0;
            for (const std::int32_t left : nodesEndingAt_[static_cast<std::size_t>(i)]) {
                const float candidate =
                    allNodes_[static_cast<std::size_t>(left)].backtraceScore + node.score;
                // Take "ab" with "a" at -1, "b" at -2 and "ab" at -2.5. The end node compares -3
                // via "b" with -2.5 via "ab" and keeps "ab". The strict > keeps the first inserted
                // predecessor on ties.
                if (best == TokenLatticeNode::kNoNode || candidate > bestScore) {
                    best = left;
                    bestScore = candidate;
                }
            }
            if (best != TokenLatticeNode::kNoNode) {
                node.prev = best;
                node.backtraceScore = bestScore;
            }
        }
        // A position where no node starts breaks every chain, so the sentence has no full path and
        // the result is empty.
        if (i < n && nodesStartingAt_[static_cast<std::size_t>(i) + 1].empty()) return {};
    }
    // Back from the end node to, not including, the first node without a
    // predecessor (the beginning node).
    std::vector<TokenLatticeNode> path;
    const TokenLatticeNode& end =
        allNodes_[static_cast<std::size_t>(nodesStartingAt_[static_cast<std::size_t>(n)].front())];
    for (std::int32_t k = end.prev; k != TokenLatticeNode::kNoNode;) {
        const TokenLatticeNode& node = allNodes_[static_cast<std::size_t>(k)];
        if (node.prev == TokenLatticeNode::kNoNode) break;
        path.push_back(node);
        k = node.prev;
    }
    return {path.rbegin(), path.rend()};
}

std::vector<std::string> TokenLattice::tokens() {
    std::vector<std::string> texts;
    for (const TokenLatticeNode& node : viterbi()) {
        // bounds_ turns character offsets into byte offsets. Its last entry is the sentence size,
        // so a node ending at n still has a byte end.
        const std::size_t begin = bounds_[static_cast<std::size_t>(node.startOffset)];
        const std::size_t end = bounds_[static_cast<std::size_t>(node.startOffset + node.length)];
        texts.emplace_back(sentence_.substr(begin, end - begin));
    }
    return texts;
}

} // namespace tokenizers
