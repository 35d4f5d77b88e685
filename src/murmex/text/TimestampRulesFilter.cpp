/*
 * Masks logits so that sampled timestamp tokens keep the pairing and ordering rules, working only
 * on the part of the sequence after the prompt or task token. Each step masks no-timestamps,
 * applies the pair and monotonic rules, or the initial-timestamp cap on the first step. It then
 * compares the timestamp probability mass with the best other token on the already-masked logits.
 * The scratch buffers are members, so an instance is reused across steps and is not meant for
 * concurrent calls.
 */
#include "murmex/text/TimestampRulesFilter.h"

#include "murmex/text/LogitsView.h"
#include "platform/ml/VectorMath.h"
#include "platform/system/Float16.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmex {
namespace {

using platform::system::Float16;

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Rounds to the nearest half-precision value, so these scores compare at the precision the rules
// are defined in.
float roundToHalf(float value) {
    return platform::system::Float16::toFloat(platform::system::Float16::fromFloat(value));
}

} // namespace

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, int sampleBegin,
                                           std::optional<int> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens(specialTokens), sampleBegin(sampleBegin),
      maxInitialTimestampIndex(maxInitialTimestampIndex), isModelMultilingual(isModelMultilingual) {
}

std::optional<int>
TimestampRulesFilter::effectiveSampleBegin(const std::vector<int>& tokens) const {
    if (!isModelMultilingual) return sampleBegin;
    const size_t limit = std::min<size_t>(tokens.size(), 3);
    for (size_t i = 0; i < limit; ++i) {
        // A multilingual prompt such as start, language, transcribe has its task at index 2, so
        // sampling begins at max(3, sampleBegin).
        if (tokens[i] == specialTokens.transcribeToken ||
            tokens[i] == specialTokens.translateToken) {
            return std::max(static_cast<int>(i) + 1, sampleBegin);
        }
    }
    return std::nullopt;
}

platform::ml::MultiArray TimestampRulesFilter::filterLogits(platform::ml::MultiArray logits,
                                                            const std::vector<int>& tokens) {
    const std::optional<int> begin = effectiveSampleBegin(tokens);
    const auto count = static_cast<int64_t>(tokens.size());
    // Before the first sampled position, or with no task token found, the logits pass through
    // unchanged.
    if (!begin || count < *begin) return logits;

    LogitsView view(logits);
    const int64_t vocabulary = view.size();
    const int64_t timeBegin = specialTokens.timeTokenBegin;
    view.suppress(specialTokens.noTimestampsToken);

    if (count > *begin) {
        const int last = tokens.back();
        const bool lastWasTimestamp = last >= timeBegin;
        // With only one sampled token it counts as a completed pair, so a lone first timestamp
        // must be followed by text.
        const bool penultimateWasTimestamp =
            count - *begin < 2 || tokens[static_cast<size_t>(count - 2)] >= timeBegin;
        bool timestampAfterText = false;
        if (lastWasTimestamp) {
            if (penultimateWasTimestamp) {
                view.suppressRange(timeBegin, vocabulary); // a pair is complete: text must follow
            } else {
                // Ids below the end token are text, so only end, other specials and timestamps
                // stay allowed.
                view.suppressRange(0, specialTokens.endToken); // close the pair, or end
                timestampAfterText = true;
            }
        }
        // Timestamps never go back; after a completed pair they must advance.
        for (int64_t i = count - 1; i >= *begin; --i) {
            const int token = tokens[static_cast<size_t>(i)];
            if (token >= timeBegin) {
                // If the last timestamp (id timeBegin+50, say) follows text, ids
                // timeBegin..timeBegin+49 are masked and +50 may close the pair; otherwise +50 is
                // masked too, so the next one must advance.
                view.suppressRange(timeBegin, timestampAfterText ? token : token + 1);
                break;
            }
        }
    } else if (maxInitialTimestampIndex) {
        // The first sampled timestamp may not lie later than the cap.
        const int64_t lastAllowed = timeBegin + std::max(*maxInitialTimestampIndex, -1);
        view.suppressRange(lastAllowed + 1, vocabulary);
    }

    // Runs on the logits as masked above, and masks every non-timestamp id, so a timestamp is
    // forced.
    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits))
        view.suppressRange(0, timeBegin);
    return logits;
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(
    const platform::ml::MultiArray& logits) {
    // The local copy only gives the view a non-const handle; the scores are read, not written.
    platform::ml::MultiArray handle = logits;
    const platform::ml::ScoreRow row = LogitsView(handle).row(scratch_);
    const auto vocabulary = static_cast<int64_t>(row.size);
    const int64_t split = std::clamp<int64_t>(specialTokens.timeTokenBegin, 0, vocabulary);
    // A split at either end leaves one side empty, and then no timestamp is forced.
    if (split == 0 || split == vocabulary) return false;
    const platform::ml::ScoreRow text = row.slice(0, static_cast<size_t>(split));
    const platform::ml::ScoreRow timestamps = row.slice(static_cast<size_t>(split), row.size);

    // Log-softmax of the filtered logits, the scores held in half precision.
    const float textMaximum = platform::ml::rowMaximum(text);
    const float timestampRawMaximum = platform::ml::rowMaximum(timestamps);
    const float maximum = std::max(textMaximum, timestampRawMaximum);
    // All scores at minus infinity, or any infinite or NaN maximum, gives false rather than
    // dividing by nothing.
    if (!std::isfinite(maximum)) return false;
    const auto logSum =
        static_cast<float>(std::log(platform::ml::rowSumOfExponentials(row, maximum)));
    auto logProbability = [&](float v) { return roundToHalf(v - maximum - logSum); };

    // Rounding is monotonic, so the largest timestamp log-probability is
    // that of the largest timestamp score.
    const float timestampMax = timestampRawMaximum == kNegativeInfinity
                                   ? kNegativeInfinity
                                   : logProbability(timestampRawMaximum);
    float timestampScore = kNegativeInfinity;
    if (std::isfinite(timestampMax)) {
        // The timestamp log-probabilities, each rounded to half precision.
        const size_t count = timestamps.size;
        timestampLogProbs_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const float v =
                timestamps.half ? Float16::toFloat(timestamps.half[i]) : timestamps.single[i];
            // A NaN score (v != v) counts as minus infinity so it adds nothing to the sum.
            timestampLogProbs_[i] = v == v ? v - maximum - logSum : kNegativeInfinity;
        }
        timestampHalves_.resize(count);
        platform::ml::floatToHalf(timestampLogProbs_.data(), timestampHalves_.data(), count);
        const double total = platform::ml::rowSumOfExponentials(
            platform::ml::ScoreRow{timestampHalves_.data(), nullptr, count}, timestampMax);
        // This is the log-sum-exp of the rounded timestamp log-probabilities, taken about their
        // maximum so the exponentials stay at most 1.
        timestampScore = roundToHalf(static_cast<float>(timestampMax + std::log(total)));
    }
    const float textScore =
        textMaximum == kNegativeInfinity ? kNegativeInfinity : logProbability(textMaximum);
    // The comparison is strict: equal scores do not force a timestamp.
    return timestampScore > textScore;
}

} // namespace murmex
