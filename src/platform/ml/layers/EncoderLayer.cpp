/*
 * Loads one encoder block's weights under a name prefix and runs the block over a batch of rows in
 * place. The first layer norm writes into h, the attention adds its output into x, the second
 * layer norm overwrites h, and fc1 with GELU then fc2 add the feed-forward into x. All scratch
 * comes from the workspace and is released when forward returns.
 */
#include "platform/ml/layers/EncoderLayer.h"

#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/ops/ScratchArena.h"

namespace platform::ml {

EncoderLayer EncoderLayer::load(const WeightFile& file, const std::string& prefix, int64_t width,
                                int64_t heads) {
    EncoderLayer layer;
    layer.attnLn = LayerNorm::load(file, prefix + ".attn_ln", width);
    layer.attn = MultiHeadAttention::load(file, prefix + ".attn", width, heads);
    layer.mlpLn = LayerNorm::load(file, prefix + ".mlp_ln", width);
    layer.fc1 = Linear::load(file, prefix + ".mlp.fc1", 4 * width, width);
    layer.fc2 = Linear::load(file, prefix + ".mlp.fc2", width, 4 * width);
    return layer;
}

void EncoderLayer::forward(float* x, size_t rows, ScratchArena& workspace) const {
    const size_t d = static_cast<size_t>(attn.width);
    auto& pool = kernels::ThreadPool::shared();
    ScratchArena::Scope scope(workspace);
    float* h = workspace.floats(rows * d);
    // Rows are normalized in independent chunks, so the threads write disjoint parts of h.
    pool.parallelFor(rows, 32, [&](size_t begin, size_t end) {
        attnLn.forward(x + begin * d, h + begin * d, end - begin);
    });
    {
        // The nested scope frees the attention's scratch before the feed-forward, while h, taken
        // under the outer scope, stays valid.
        ScratchArena::Scope attention(workspace);
        attn.selfAttendAll(h, rows, x, workspace);
    }

    pool.parallelFor(rows, 32, [&](size_t begin, size_t end) {
        mlpLn.forward(x + begin * d, h + begin * d, end - begin);
    });
    // The block the attention's queries, keys, values and outputs took, of
    // the same size.
    float* hidden = workspace.floats(rows * 4 * d);
    // fc1 widens each row from width to 4·width, and fc2 narrows it back, adding into x as the
    // residual.
    fc1.forwardGelu(h, rows, hidden);
    fc2.forwardAccumulate(hidden, rows, x);
}

} // namespace platform::ml
