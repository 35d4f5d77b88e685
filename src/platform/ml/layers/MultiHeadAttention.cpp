/*
 * Loads the four width-by-width projections of an attention and runs full self-attention over a
 * batch of rows. The query, key and value rows land side by side in one workspace block, and each
 * head attends with scores scaled by 1/√(head width). The heads run on the panel path when
 * canGemmPanels() holds, otherwise on plain gemms, and the output projection is added into the
 * residual. Both paths share tasks among threads through an atomic counter, with one scratch slot
 * per thread.
 */
#include "platform/ml/layers/MultiHeadAttention.h"

#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Blas.h"
#include "platform/ml/kernels/PanelGemm.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/ops/ScratchArena.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform::ml {

MultiHeadAttention MultiHeadAttention::load(const WeightFile& file, const std::string& name,
                                            int64_t width, int64_t heads) {
    MultiHeadAttention attention;
    attention.width = width;
    attention.heads = heads;
    attention.query = Linear::load(file, name + ".query", width, width);
    attention.key = Linear::load(file, name + ".key", width, width, false);
    attention.value = Linear::load(file, name + ".value", width, width);
    attention.out = Linear::load(file, name + ".out", width, width);
    return attention;
}

void MultiHeadAttention::selfAttendAll(const float* h, size_t rows, float* residual,
                                       ScratchArena& workspace) const {
    const size_t d = static_cast<size_t>(width);
    const size_t dh = static_cast<size_t>(headWidth());
    // Side by side in one block, which the encoder layer's feed-forward
    // takes for its hidden rows once the attention is done.
    const size_t stride = (rows * d + 15) / 16 * 16; // each part 64-byte aligned
    float* q = workspace.floats(4 * stride);
    float* k = q + stride;
    float* v = k + stride;
    float* o = v + stride;
    // Each projection is [rows][width]; a head's columns start at head·dh, with row stride d.
    query.forward(h, rows, q);
    key.forward(h, rows, k);
    value.forward(h, rows, v);
    // A head width of 64, for example, gives a scale of 0.125.
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    if (kernels::canGemmPanels()) {
        attendPanels(q, k, v, rows, scale, o, workspace);
    } else {
        attendBlas(q, k, v, rows, scale, o, workspace);
    }
    // o holds every head's output side by side in each row, so one projection mixes the heads.
    out.forwardAccumulate(o, rows, residual);
}

void MultiHeadAttention::attendBlas(const float* q, const float* k, const float* v, size_t rows,
                                    float scale, float* o, ScratchArena& workspace) const {
    const size_t d = static_cast<size_t>(width);
    const size_t dh = static_cast<size_t>(headWidth());
    // Blocks of query rows per head, so that a block's scores stay in cache;
    // every thread works through blocks with its own score buffer.
    constexpr size_t kBlock = 64;
    // For example, 150 rows make 3 blocks, and the last holds 22 rows (see count below).
    const size_t blocks = (rows + kBlock - 1) / kBlock;
    const size_t tasks = static_cast<size_t>(heads) * blocks;
    auto& pool = kernels::ThreadPool::shared();
    const size_t slots = static_cast<size_t>(pool.threadCount());
    // Each slot's buffer holds a full block's score rows, kBlock × rows floats.
    float* scores = workspace.floats(slots * kBlock * rows);
    std::atomic<size_t> next{0};
    // With a grain of 1, each slot index belongs to one thread, so its score buffer is never
    // shared.
    pool.parallelFor(slots, 1, [&](size_t begin, size_t end) {
        for (size_t slot = begin; slot < end; ++slot) {
            float* s = scores + slot * kBlock * rows;
            // Task numbers are taken in order: task / blocks picks the head, task % blocks picks
            // the block.
            for (size_t task = next++; task < tasks; task = next++) {
                const size_t column = (task / blocks) * dh;
                const size_t first = (task % blocks) * kBlock;
                const size_t count = std::min(kBlock, rows - first);
                // This computes scores = scale · Q_block · K_headᵀ, count × rows. Every key row is
                // scored, with no mask.
                kernels::gemmSerial(false, true, count, rows, dh, scale, q + first * d + column, d,
                                    k + column, d, 0.0f, s, rows);
                kernels::softmaxRows(s, count, rows, rows);
                // This computes O = softmax(S) · V_head, written into this head's columns of rows
                // first…first+count.
                kernels::gemmSerial(false, false, count, dh, rows, 1.0f, s, rows, v + column, d,
                                    0.0f, o + first * d + column, d);
            }
        }
    });
}

void MultiHeadAttention::attendPanels(const float* q, const float* k, const float* v, size_t rows,
                                      float scale, float* o, ScratchArena& workspace) const {
    const size_t d = static_cast<size_t>(width);
    const size_t dh = static_cast<size_t>(headWidth());
    // A head's keys and values are packed into panels once per task and
    // serve every block of query rows the task takes; a block's scores stay
    // in cache between the two products. A task is a head, or a part of its
    // query blocks when there are fewer heads than twice the threads.
    const size_t block = kernels::panelTileRows() * 6;
    const size_t blocks = (rows + block - 1) / block;
    auto& pool = kernels::ThreadPool::shared();
    const size_t slots = static_cast<size_t>(pool.threadCount());
    const size_t h = static_cast<size_t>(heads);
    // For example, 8 threads and 6 heads give (16+5)/6 = 3 parts per head, capped at the number of
    // blocks; with 20 heads the result is 1 part.
    const size_t parts = std::min(blocks, std::max<size_t>(1, (2 * slots + h - 1) / h));
    const size_t tasks = h * parts;
    auto rounded = [](size_t floats) { return (floats + 15) / 16 * 16; };
    const size_t keyFloats = rounded(kernels::panelFloats(rows, dh));
    const size_t valueFloats = rounded(kernels::panelFloats(dh, rows));
    const size_t scoreFloats = rounded(block * rows);
    // Each slot holds the packed keys, packed values and one block's scores, each rounded up to a
    // multiple of 16 floats.
    const size_t slotFloats = keyFloats + valueFloats + scoreFloats;
    float* scratch = workspace.floats(slots * slotFloats);
    std::atomic<size_t> next{0};
    pool.parallelFor(slots, 1, [&](size_t begin, size_t end) {
        for (size_t slot = begin; slot < end; ++slot) {
            float* keys = scratch + slot * slotFloats;
            float* values = keys + keyFloats;
            float* s = values + valueFloats;
            for (size_t task = next++; task < tasks; task = next++) {
                const size_t column = (task / parts) * dh;
                const size_t part = task % parts;
                // A head's keys and values are packed again for every task, so a head split into
                // parts is packed once per part.
                kernels::packPanels(rows, dh, {k + column, d, kernels::PanelLayout::floatRows},
                                    keys);
                kernels::packPanels(dh, rows, {v + column, d, kernels::PanelLayout::floatColumns},
                                    values);
                // For example, with 7 blocks and 3 parts, the parts take blocks {0,1}, {2,3} and
                // {4,5,6}.
                for (size_t b = blocks * part / parts; b < blocks * (part + 1) / parts; ++b) {
                    const size_t first = b * block;
                    const size_t count = std::min(block, rows - first);
                    // These are the same two products as attendBlas, read from the packed panels.
                    kernels::gemmPacked(count, rows, dh, scale, q + first * d + column, d, keys,
                                        false, s, rows);
                    kernels::softmaxRows(s, count, rows, rows);
                    kernels::gemmPacked(count, dh, rows, 1.0f, s, rows, values, false,
                                        o + first * d + column, d);
                }
            }
        }
    });
}

} // namespace platform::ml
