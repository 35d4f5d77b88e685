/*
 * Runs fully connected layers whose weight stays in the precision the file stores it in. load
 * picks half or float storage. forward, forwardAccumulate and forwardGelu all go through apply,
 * which streams a half weight row by row for fewer than kWidenRows rows and otherwise hands the
 * whole product to a matrix kernel. product and rowsProduct describe one-vector work on half
 * weights for gemvHalf, and forwardVectors batches such calls so they reach the pool together.
 */
#include "platform/ml/ops/Linear.h"

#include "platform/ml/ModelManifest.h"
#include "platform/ml/WeightFile.h"
#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Blas.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/ThreadPool.h"

namespace platform::ml {

namespace {
// From this many rows on, a half-precision weight is widened before the product.
constexpr size_t kWidenRows = 8;
} // namespace

Linear Linear::load(const WeightFile& file, const std::string& name, int64_t out, int64_t in,
                    bool withBias, std::vector<int64_t> storedShape) {
    Linear layer;
    layer.in = in;
    layer.out = out;
    // An empty shape means the usual [out, in] layout; any other shape is passed to the weight
    // file as it is.
    if (storedShape.empty()) storedShape = {out, in};
    // Only one of halfWeight and weight is filled, and every product below tests
    // halfWeight.empty() to choose its path.
    if (file.entry(name + ".weight", storedShape).dataType == ElementType::float16) {
        layer.halfWeight = file.halves(name + ".weight", storedShape);
    } else {
        layer.weight = file.floats(name + ".weight", storedShape);
    }
    if (withBias) layer.bias = file.floats(name + ".bias", {out});
    return layer;
}

void Linear::forward(const float* x, size_t rows, float* y) const {
    apply(x, rows, y, false);
}

void Linear::forwardAccumulate(const float* x, size_t rows, float* y) const {
    apply(x, rows, y, true);
}

void Linear::forwardGelu(const float* x, size_t rows, float* y) const {
    apply(x, rows, y, false, true);
}

kernels::HalfProduct Linear::product(const float* x, float* y, bool accumulate) const {
    kernels::HalfProduct product;
    product.weights = halfWeight.data();
    product.rows = static_cast<size_t>(out);
    product.columns = product.stride = static_cast<size_t>(in);
    product.x = x;
    product.y = y;
    product.bias = bias.empty() ? nullptr : bias.data();
    product.accumulate = accumulate;
    return product;
}

kernels::HalfProduct Linear::rowsProduct(const float* x, size_t first, size_t count,
                                         float* y) const {
    kernels::HalfProduct part = product(x, y + first);
    // Moves the product to weight row `first`: with in = 8 and first = 4 the weights start 32
    // halves in, and y and the bias move by 4.
    part.weights += first * part.stride;
    part.rows = count;
    if (part.bias) part.bias += first;
    return part;
}

const float* Linear::wideWeight(float* scratch) const {
    if (halfWeight.empty()) return weight.data();
    const size_t i = static_cast<size_t>(in);
    // Each chunk of output rows [begin, end) widens its own (end - begin)·in contiguous halves, so
    // no two chunks write the same floats.
    kernels::ThreadPool::shared().parallelFor(
        static_cast<size_t>(out), 64, [&](size_t begin, size_t end) {
            kernels::halfToFloat(halfWeight.data() + begin * i, scratch + begin * i,
                                 (end - begin) * i);
        });
    return scratch;
}

void Linear::apply(const float* x, size_t rows, float* y, bool accumulate, bool gelu) const {
    const size_t o = static_cast<size_t>(out), i = static_cast<size_t>(in);
    // With beta 1 the matrix kernels add the product to what y holds; with beta 0 they overwrite
    // it.
    const float beta = accumulate ? 1.0f : 0.0f;
    // With fewer than kWidenRows rows on a half weight, there is one gemvHalf product per row:
    // with 3 rows the half weight is read three times and never widened.
    if (!halfWeight.empty() && rows < kWidenRows) {
        for (size_t r = 0; r < rows; ++r) {
            kernels::HalfProduct one = product(x + r * i, y + r * o, accumulate);
            one.gelu = gelu;
            kernels::gemvHalf({&one, 1});
        }
        return; // the bias and GELU are part of the product
    }
    // Products over many rows are compute-bound: a half weight is widened
    // part by part, each thread widening what its share needs; the bias is
    // added while each share of y is in cache.
    const float* biasData = bias.empty() ? nullptr : bias.data();
    if (!halfWeight.empty()) {
        kernels::gemmWeights(rows, o, i, x, i, halfWeight.data(), i, beta, y, o, biasData, gelu);
    } else if (rows == 1) {
        // gemv takes no bias or activation, so both follow it, the bias first and then GELU over
        // the o outputs.
        kernels::gemv(o, i, 1.0f, weight.data(), i, x, beta, y);
        if (biasData) addBiasRows(y, rows, o, biasData);
        if (gelu) kernels::gelu(y, o);
    } else {
        kernels::gemmWeights(rows, o, i, x, i, weight.data(), i, beta, y, o, biasData, gelu);
    }
}

void forwardVectors(std::span<const LinearCall> calls) {
    constexpr size_t kBatch = 8;
    kernels::HalfProduct products[kBatch];
    size_t count = 0;
    for (const LinearCall& call : calls) {
        // Float-weight calls, and half-weight calls past the eighth, run at once through apply.
        // The batched half calls run together only at the end, so no call may read another call's
        // y.
        if (call.layer->halfWeight.empty() || count == kBatch) {
            call.layer->apply(call.x, 1, call.y, call.accumulate, call.gelu);
            continue;
        }
        products[count] = call.layer->product(call.x, call.y, call.accumulate);
        products[count].gelu = call.gelu;
        ++count;
    }
    kernels::gemvHalf({products, count});
}

// The first `columns` entries of bias go onto every row: with rows 2 and columns 3, bias[0..2] is
// added to y[0..2] and to y[3..5].
void addBiasRows(float* y, size_t rows, size_t columns, const float* bias) {
    for (size_t r = 0; r < rows; ++r) {
        float* row = y + r * columns;
        for (size_t c = 0; c < columns; ++c)
            row[c] += bias[c];
    }
}

} // namespace platform::ml
