#include "platform/ml/kernels/LayerNormRows.h"

#include <cmath>

namespace platform::ml::kernels {

namespace {

// Rows normalised together: each row's totals are one chain of additions in
// the order of its elements, and the chains of a group's rows interleave, so
// that the processor overlaps them instead of waiting on each addition.
constexpr size_t kGroup = 8;

// Two passes in float with double totals: stable for the ranges activations
// reach. Rows [0, G) of x into y.
template <size_t G>
void layerNormGroup(const float* x, float* y, size_t columns, const float* gamma, const float* beta,
                    float epsilon) {
    double sums[G] = {};
    for (size_t i = 0; i < columns; ++i) {
        for (size_t r = 0; r < G; ++r)
            sums[r] += x[r * columns + i];
    }
    float means[G];
    for (size_t r = 0; r < G; ++r)
        means[r] = static_cast<float>(sums[r] / static_cast<double>(columns));
    double squares[G] = {};
    for (size_t i = 0; i < columns; ++i) {
        for (size_t r = 0; r < G; ++r) {
            const float d = x[r * columns + i] - means[r];
            squares[r] += static_cast<double>(d) * d;
        }
    }
    for (size_t r = 0; r < G; ++r) {
        const float inverse =
            1.0f /
            std::sqrt(static_cast<float>(squares[r] / static_cast<double>(columns)) + epsilon);
        const float* in = x + r * columns;
        float* out = y + r * columns;
        for (size_t i = 0; i < columns; ++i)
            out[i] = (in[i] - means[r]) * inverse * gamma[i] + beta[i];
    }
}

} // namespace

void layerNorm(const float* x, float* y, size_t rows, size_t columns, const float* gamma,
               const float* beta, float epsilon) {
    size_t r = 0;
    for (; r + kGroup <= rows; r += kGroup)
        layerNormGroup<kGroup>(x + r * columns, y + r * columns, columns, gamma, beta, epsilon);
    for (; r < rows; ++r)
        layerNormGroup<1>(x + r * columns, y + r * columns, columns, gamma, beta, epsilon);
}

} // namespace platform::ml::kernels
