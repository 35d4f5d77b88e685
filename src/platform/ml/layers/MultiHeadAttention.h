#pragma once
// Multi-head attention with Whisper's projections: query, key (no bias),
// value and output, all [width, width].

#include "platform/ml/ops/Linear.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::ml {

class WeightFile;
class ScratchArena;

struct MultiHeadAttention {
    int64_t width = 0;
    int64_t heads = 0;
    Linear query, key, value, out;

    static MultiHeadAttention load(const WeightFile& file, const std::string& name, int64_t width,
                                   int64_t heads);

    int64_t headWidth() const { return width / heads; }

    /// Unmasked self-attention over `rows` positions of h[rows, width]; the
    /// projected result is added to residual[rows, width].
    void selfAttendAll(const float* h, size_t rows, float* residual, ScratchArena& workspace) const;

private:
    // o = softmax(scale · q · kᵀ) · v head by head, over [rows, width] each:
    // with the panel product kernel, or with the matrix library.
    void attendPanels(const float* q, const float* k, const float* v, size_t rows, float scale,
                      float* o, ScratchArena& workspace) const;
    void attendBlas(const float* q, const float* k, const float* v, size_t rows, float scale,
                    float* o, ScratchArena& workspace) const;
};

} // namespace platform::ml
