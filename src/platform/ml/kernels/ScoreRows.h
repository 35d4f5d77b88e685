#pragma once
// Reductions over one row of scores (a row of logits, once per decoding
// step): the maximum, the first index holding a value, the first index above
// one, and the sum of exponentials below the maximum. Rows are contiguous
// halves (as the decoder returns them) or floats. Not-a-number scores are
// skipped by every reduction, as if suppressed. On processors with AVX2,
// FMA and F16C the loops run eight lanes wide and widen halves as they load
// them, so no float copy of a row is needed.

#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

/// A contiguous row: exactly one of `half` (binary16 bit patterns) and
/// `single` is set.
struct ScoreRow {
    const uint16_t* half = nullptr;
    const float* single = nullptr;
    size_t size = 0;

    ScoreRow slice(size_t begin, size_t end) const {
        return half ? ScoreRow{half + begin, nullptr, end - begin}
                    : ScoreRow{nullptr, single + begin, end - begin};
    }
};

/// The largest score; negative infinity for an empty row or one without a
/// number.
float rowMaximum(ScoreRow row);

/// The first index whose score equals `value`; row.size when there is none.
size_t rowFirstIndexOf(ScoreRow row, float value);

/// The first index at or after `from` whose score is above `value`;
/// row.size when there is none.
size_t rowFirstIndexAbove(ScoreRow row, size_t from, float value);

/// The sum over the row of exp(score - maximum), in double precision. Each
/// difference is taken in float, as the scores are. Terms below e^-87 (and
/// suppressed scores) add nothing. The vector path adds eight lanes in four
/// double sums, in a fixed order, so a row always gives the same sum.
double rowSumOfExponentials(ScoreRow row, float maximum);

} // namespace platform::ml::kernels
