/*
 * Each reduction checks on every call whether the row holds halves or floats and whether
 * hasAvx2Fma() holds, then runs either a vector loop or a plain loop. The vector loops cover whole
 * vectors only and pass the index where they stopped to the plain loop of the same reduction,
 * which finishes the tail. For the maximum, the vector loop also passes its running best. Half
 * scores are widened to float as they are read, in both kinds of loop.
 */
#include "platform/ml/kernels/ScoreRows.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/VectorExp.h"
#include "platform/system/Float16.h"

#include <cmath>
#include <limits>

namespace platform::ml::kernels {

namespace {

using platform::system::Float16;

// The maximum starts here, so a row with no number in it (empty, or all NaN) yields negative
// infinity.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// These overloads let each loop template serve both kinds of row: a half is widened one element at
// a time, and a float is read as it is.
inline float scoreAt(const uint16_t* scores, size_t i) {
    return Float16::toFloat(scores[i]);
}
inline float scoreAt(const float* scores, size_t i) {
    return scores[i];
}

// The plain loops, for processors without the vector paths and for the
// elements past a vector loop's last whole vector.
template <class T> float maximumScalar(const T* scores, size_t from, size_t n, float best) {
    // A NaN never compares above `best`, so it is skipped. For example, {1, NaN, 3} from 0 with
    // best -inf gives 1, then 1 again, then 3.
    for (size_t i = from; i < n; ++i) {
        const float v = scoreAt(scores, i);
        if (v > best) best = v;
    }
    return best;
}

template <class T> size_t firstIndexOfScalar(const T* scores, size_t from, size_t n, float value) {
    // A NaN `value` never matches, so the result is n. Both zeros compare equal, so -0 finds a +0.
    for (size_t i = from; i < n; ++i) {
        if (scoreAt(scores, i) == value) return i;
    }
    return n;
}

template <class T>
size_t firstIndexAboveScalar(const T* scores, size_t from, size_t n, float value) {
    for (size_t i = from; i < n; ++i) {
        if (scoreAt(scores, i) > value) return i;
    }
    return n;
}

template <class T>
double sumOfExponentialsScalar(const T* scores, size_t from, size_t n, float maximum) {
    double sum = 0;
    for (size_t i = from; i < n; ++i) {
        const float v = scoreAt(scores, i);
        // v == v is false only for a NaN. Each term is computed in float and then added in double,
        // so a difference small enough to make the float exp underflow adds 0.
        if (v == v) sum += static_cast<double>(std::exp(v - maximum));
    }
    return sum;
}

#if defined(__x86_64__)
// The vector loops, over a vector type V of VectorSets.h. They run on AVX2
// at every vector level: sixteen lanes would change the order of the sum's
// additions, and with it the sum.
ZV_TARGET_BEGIN(ZV_AVX2_TARGETS)

template <class V> inline typename V::Floats loadScores(const uint16_t* p) {
    return V::loadHalves(p);
}
template <class V> inline typename V::Floats loadScores(const float* p) {
    return V::load(p);
}

template <class V, class T> float maximumLoop(const T* scores, size_t n) {
    using F = typename V::Floats;
    constexpr size_t L = V::kLanes;
    // The largest of a lane and a NaN is the second operand, so the loaded
    // scores go first and NaNs are skipped.
    F a = V::broadcast(kNegativeInfinity), b = a;
    size_t i = 0;
    // Two accumulators let successive maxima run independently. With 8 lanes and n = 21, the pair
    // loop covers 0..15, the single-vector loop is skipped (16 + 8 > 21), and the plain loop reads
    // 16..20.
    for (; i + 2 * L <= n; i += 2 * L) {
        a = V::max(loadScores<V>(scores + i), a);
        b = V::max(loadScores<V>(scores + i + L), b);
    }
    for (; i + L <= n; i += L)
        a = V::max(loadScores<V>(scores + i), a);
    // Both accumulators are merged and reduced to one float, which seeds the plain tail loop as
    // its best so far.
    return maximumScalar(scores, i, n, V::maximum(V::max(a, b)));
}

template <class V, class T> size_t firstIndexOfLoop(const T* scores, size_t n, float value) {
    const auto target = V::broadcast(value);
    size_t i = 0;
    for (; i + V::kLanes <= n; i += V::kLanes) {
        // laneBits gives one bit per lane, lowest lane first, so the count of trailing zeros is
        // the first lane that matched. For example, bits 0b0100 at i = 8 give index 10.
        const unsigned bits = V::laneBits(V::equal(loadScores<V>(scores + i), target));
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    }
    return firstIndexOfScalar(scores, i, n, value);
}

template <class V, class T>
size_t firstIndexAboveLoop(const T* scores, size_t from, size_t n, float value) {
    const auto target = V::broadcast(value);
    // The loop starts at `from` itself, which need not be a multiple of the lane count.
    size_t i = from;
    for (; i + V::kLanes <= n; i += V::kLanes) {
        const unsigned bits = V::laneBits(V::above(loadScores<V>(scores + i), target));
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    }
    return firstIndexAboveScalar(scores, i, n, value);
}

// Each vector of terms goes to two double sums (its lower and upper lanes);
// two vectors a step keep four sums, added at the end as (a + b) + (c + d).
template <class V, class T> double sumOfExponentialsLoop(const T* scores, size_t n, float maximum) {
    using D = typename V::Doubles;
    constexpr size_t L = V::kLanes;
    const auto shift = V::broadcast(maximum);
    // The four double sums are always added in the same order, whatever the data, so the result
    // does not vary between calls.
    D a = V::zeroDoubles(), b = a, c = a, d = a;
    auto accumulate = [](typename V::Floats terms, D& low, D& high) {
        low = V::add(low, V::widenLower(terms));
        high = V::add(high, V::widenUpper(terms));
    };
    size_t i = 0;
    for (; i + 2 * L <= n; i += 2 * L) {
        accumulate(exponentialLanes<V>(V::sub(loadScores<V>(scores + i), shift)), a, b);
        accumulate(exponentialLanes<V>(V::sub(loadScores<V>(scores + i + L), shift)), c, d);
    }
    for (; i + L <= n; i += L)
        accumulate(exponentialLanes<V>(V::sub(loadScores<V>(scores + i), shift)), a, b);
    // The plain tail is added after the vector sums, so a row whose length is not a multiple of
    // the lanes gets its last terms added last.
    return V::sum(V::add(V::add(a, b), V::add(c, d))) +
           sumOfExponentialsScalar(scores, i, n, maximum);
}

ZV_TARGET_END
#endif

} // namespace

float rowMaximum(ScoreRow row) {
#if defined(__x86_64__)
    if (hasAvx2Fma())
        return row.half ? maximumLoop<Avx2>(row.half, row.size)
                        : maximumLoop<Avx2>(row.single, row.size);
#endif
    return row.half ? maximumScalar(row.half, 0, row.size, kNegativeInfinity)
                    : maximumScalar(row.single, 0, row.size, kNegativeInfinity);
}

size_t rowFirstIndexOf(ScoreRow row, float value) {
#if defined(__x86_64__)
    if (hasAvx2Fma())
        return row.half ? firstIndexOfLoop<Avx2>(row.half, row.size, value)
                        : firstIndexOfLoop<Avx2>(row.single, row.size, value);
#endif
    return row.half ? firstIndexOfScalar(row.half, 0, row.size, value)
                    : firstIndexOfScalar(row.single, 0, row.size, value);
}

size_t rowFirstIndexAbove(ScoreRow row, size_t from, float value) {
    // A start at or past the end returns "none" before any loop runs.
    if (from >= row.size) return row.size;
#if defined(__x86_64__)
    if (hasAvx2Fma())
        return row.half ? firstIndexAboveLoop<Avx2>(row.half, from, row.size, value)
                        : firstIndexAboveLoop<Avx2>(row.single, from, row.size, value);
#endif
    return row.half ? firstIndexAboveScalar(row.half, from, row.size, value)
                    : firstIndexAboveScalar(row.single, from, row.size, value);
}

double rowSumOfExponentials(ScoreRow row, float maximum) {
#if defined(__x86_64__)
    if (hasAvx2Fma())
        return row.half ? sumOfExponentialsLoop<Avx2>(row.half, row.size, maximum)
                        : sumOfExponentialsLoop<Avx2>(row.single, row.size, maximum);
#endif
    return row.half ? sumOfExponentialsScalar(row.half, 0, row.size, maximum)
                    : sumOfExponentialsScalar(row.single, 0, row.size, maximum);
}

} // namespace platform::ml::kernels
