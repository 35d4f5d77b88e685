/*
 * Tests the numeric kernels, the layers built on them and the thread pool against plain
 * double-precision loops, or bit for bit where two paths are meant to agree. Most tests run their
 * body through onEveryVectorLevel. That helper caps the vector level, runs the body only where the
 * machine reaches that level, and finally restores AVX-512 as the cap so the next test starts from
 * the widest level. Further tests cover prefetch policies, processor detection and the pool's
 * scheduling and idling. They read thread states from /proc and also cover the scratch arena and
 * the mel filter bank.
 */
#include "model_gen/MelFilterBank.h"
#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Blas.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/HalfGemv.h"
#include "platform/ml/kernels/LayerNormRows.h"
#include "platform/ml/kernels/PanelGemm.h"
#include "platform/ml/kernels/PrefetchPolicy.h"
#include "platform/ml/kernels/ScoreRows.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/kernels/VectorOps.h"
#include "platform/ml/layers/MultiHeadAttention.h"
#include "platform/ml/ops/Conv1d.h"
#include "platform/ml/ops/Linear.h"
#include "platform/ml/ops/ScratchArena.h"
#include "platform/system/Float16.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace kernels = platform::ml::kernels;
using platform::system::Float16;

namespace {

// Uniform values in [-scale, scale) from a fixed seed. The same seed always gives the same values,
// so a failure can be reproduced.
std::vector<float> randomFloats(size_t count, unsigned seed, float scale = 1.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// Rounds each float to the nearest half float with the scalar Float16 conversion, which the tests
// treat as the reference.
std::vector<uint16_t> halvesOf(const std::vector<float>& values) {
    std::vector<uint16_t> halves(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        halves[i] = Float16::fromFloat(values[i]);
    return halves;
}

// Runs a test body once per vector level this machine has (scalar, AVX2, AVX-512).
template <typename Body> void onEveryVectorLevel(Body body) {
    // limitVectorLevel only caps the level. On a machine without AVX-512, asking for it leaves
    // vectorLevel() lower, and the body is skipped rather than run twice at the same level.
    for (auto level :
         {kernels::VectorLevel::scalar, kernels::VectorLevel::avx2, kernels::VectorLevel::avx512}) {
        kernels::limitVectorLevel(level);
        if (kernels::vectorLevel() == level) body(level);
    }
    kernels::limitVectorLevel(kernels::VectorLevel::avx512);
}

// Widens all 65536 half bit patterns and compares each result with the scalar conversion's bits,
// so signed zeros, subnormals and infinities must match exactly.
TEST(KernelsTest, HalfConversionsAgreeWithTheExactScalarConversionOnEveryVectorLevel) {
    onEveryVectorLevel([](kernels::VectorLevel level) {
        SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level));
        std::vector<uint16_t> all(65536);
        for (uint32_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<uint16_t>(i);
        std::vector<float> wide(all.size());
        kernels::halfToFloat(all.data(), wide.data(), all.size());
        for (uint32_t i = 0; i < all.size(); ++i) {
            float expected = Float16::toFloat(static_cast<uint16_t>(i));
            // NaNs are only required to stay NaN; their payload bits are not compared.
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(wide[i]));
            } else {
                ASSERT_EQ(std::bit_cast<uint32_t>(wide[i]), std::bit_cast<uint32_t>(expected)) << i;
            }
        }
        // Round trip through every finite half, plus ties, subnormals and overflow.
        std::vector<float> floats = randomFloats(1001, 1, 70000.0f);
        // 1.00048828125 is 1 + 2^-11, exactly halfway between two neighbouring halves. 65520 lies
        // halfway between the largest finite half, 65504, and the next step. 1e9 and -INFINITY are
        // far out of range.
        floats.insert(floats.end(),
                      {0.0f, -0.0f, 1.00048828125f, 6e-8f, -3e-5f, 65520.0f, 1e9f, -INFINITY});
        std::vector<uint16_t> narrow(floats.size());
        kernels::floatToHalf(floats.data(), narrow.data(), floats.size());
        for (size_t i = 0; i < floats.size(); ++i)
            ASSERT_EQ(narrow[i], Float16::fromFloat(floats[i])) << floats[i];
    });
}

// Checks gemm as alpha·op(A)·op(B) + beta·C with alpha 0.5 and beta 2, against double sums for
// every pair of transposes.
TEST(KernelsTest, MatrixProductsMatchPlainLoopsInEveryLayoutAndSplit) {
    struct Case {
        size_t m, n, k;
    };
    // Small (one block), tall (row blocks) and wide (column blocks).
    for (Case c : {Case{3, 5, 7}, Case{300, 40, 50}, Case{4, 700, 120}}) {
        for (bool ta : {false, true}) {
            for (bool tb : {false, true}) {
                auto a = randomFloats(c.m * c.k, 2);
                auto b = randomFloats(c.k * c.n, 3);
                auto out = randomFloats(c.m * c.n, 4);
                auto expected = out;
                std::vector<double> product(c.m * c.n);
                // The leading dimension is the stored row length: k for an untransposed m×k A, or
                // m when A is stored transposed as k×m. For the 3×5×7 case with ta, lda is 3.
                size_t lda = ta ? c.m : c.k, ldb = tb ? c.k : c.n;
                for (size_t i = 0; i < c.m; ++i) {
                    for (size_t j = 0; j < c.n; ++j) {
                        double sum = 0;
                        for (size_t p = 0; p < c.k; ++p) {
                            float av = ta ? a[p * lda + i] : a[i * lda + p];
                            float bv = tb ? b[j * ldb + p] : b[p * ldb + j];
                            sum += static_cast<double>(av) * bv;
                        }
                        // The bare product is kept for the packed path below, which ignores alpha
                        // and beta.
                        product[i * c.n + j] = sum;
                        expected[i * c.n + j] =
                            static_cast<float>(0.5 * sum + 2.0 * expected[i * c.n + j]);
                    }
                }
                kernels::gemm(ta, tb, c.m, c.n, c.k, 0.5f, a.data(), lda, b.data(), ldb, 2.0f,
                              out.data(), c.n);
                for (size_t i = 0; i < out.size(); ++i) {
                    ASSERT_NEAR(out[i], expected[i], 1e-4)
                        << c.m << "x" << c.n << "x" << c.k << " " << ta << tb;
                }
                // Packing by columns is only exercised with both operands untransposed.
                if (ta || tb) continue;
                // B packed once by columns, then a product that overwrites C:
                // A · B alone.
                std::vector<float> packed(kernels::packedColumnsFloats(c.n, c.k));
                kernels::packByColumns(c.n, c.k, b.data(), ldb, packed.data());
                // Filling C with 7 shows that gemmByColumns overwrites it; any leftover 7 would
                // break the comparison.
                std::vector<float> columns(c.m * c.n, 7.0f);
                kernels::gemmByColumns(c.m, c.n, c.k, a.data(), lda, packed.data(), columns.data(),
                                       c.n);
                for (size_t i = 0; i < columns.size(); ++i) {
                    ASSERT_NEAR(columns[i], product[i], 1e-4)
                        << c.m << "x" << c.n << "x" << c.k << " by columns";
                }
            }
        }
    }
}

TEST(KernelsTest, PanelProductsMatchPlainLoopsInEveryLayout) {
    // Skipped where canGemmPanels is false.
    if (!kernels::canGemmPanels()) GTEST_SKIP() << "the panel kernel needs AVX-512";
    struct Case {
        size_t m, n, k;
    };
    // Remainders past the last full step of rows, panel, block of columns and
    // block of k, past sixteen in k, and shapes within one step of each; no k
    // at all (C keeps what it held, or takes the bias) over two blocks of columns.
    const Case cases[] = {{1, 1, 1},       {11, 31, 15},   {13, 33, 17},
                          {131, 300, 600}, {250, 70, 257}, {13, 300, 0}};
    const kernels::PanelLayout layouts[] = {kernels::PanelLayout::halfRows,
                                            kernels::PanelLayout::floatRows,
                                            kernels::PanelLayout::floatColumns};
    for (const Case& c : cases) {
        for (kernels::PanelLayout layout : layouts) {
            SCOPED_TRACE(::testing::Message() << c.m << "x" << c.n << "x" << c.k << ", layout "
                                              << static_cast<int>(layout));
            // Each leading dimension is padded past the logical width, so the kernels must honour
            // strides. The extra columns of C, from n to ldc, let the test check that nothing past
            // n is written.
            const size_t lda = c.k + 3, ldc = c.n + 2;
            const bool rows = layout != kernels::PanelLayout::floatColumns;
            const size_t ldb = rows ? c.k + 5 : c.n + 5; // stored rows need not be packed
            auto a = randomFloats(c.m * lda, 50);
            // The rows layouts store n rows of k values each; floatColumns stores k rows of n.
            auto wide = randomFloats((rows ? c.n : c.k) * ldb, 51);
            auto halves = halvesOf(wide);
            for (size_t i = 0; i < wide.size(); ++i)
                wide[i] = Float16::toFloat(halves[i]); // the values both precisions hold
            auto bias = randomFloats(c.n, 52);
            const auto start = randomFloats(c.m * ldc, 53);
            const float alpha = 0.75f;
            auto bAt = [&](size_t p, size_t j) {
                return rows ? wide[j * ldb + p] : wide[p * ldb + j];
            };
            // Only halfRows reads the half copy; the two float layouts read the rounded floats in
            // wide.
            kernels::PanelSource source{layout == kernels::PanelLayout::halfRows
                                            ? static_cast<const void*>(halves.data())
                                            : static_cast<const void*>(wide.data()),
                                        ldb, layout};
            // Three runs from the same C. added accumulates the plain product with no bias. stored
            // overwrites with bias and GELU. packed overwrites with bias through panels packed
            // beforehand.
            std::vector<float> added = start, stored = start, packed = start;
            kernels::gemmPanels(c.m, c.n, c.k, alpha, a.data(), lda, source, true, added.data(),
                                ldc);
            kernels::gemmPanels(c.m, c.n, c.k, alpha, a.data(), lda, source, false, stored.data(),
                                ldc, bias.data(), true);
            std::vector<float> panels(kernels::panelFloats(c.n, c.k));
            kernels::packPanels(c.n, c.k, source, panels.data());
            kernels::gemmPacked(c.m, c.n, c.k, alpha, a.data(), lda, panels.data(), false,
                                packed.data(), ldc, bias.data());
            for (size_t i = 0; i < c.m; ++i) {
                for (size_t j = 0; j < ldc; ++j) {
                    const size_t at = i * ldc + j;
                    // Only added and stored are checked past column n.
                    if (j >= c.n) { // past the columns: untouched
                        ASSERT_EQ(added[at], start[at]);
                        ASSERT_EQ(stored[at], start[at]);
                        continue;
                    }
                    double sum = 0, magnitude = 0;
                    for (size_t p = 0; p < c.k; ++p) {
                        const double term = static_cast<double>(a[i * lda + p]) * bAt(p, j);
                        sum += term;
                        magnitude += std::abs(term);
                    }
                    // Single-precision sums in another order: within 1e-5 of
                    // the terms' magnitude.
                    const double tolerance = 1e-5 * alpha * magnitude + 1e-6;
                    const double pre = alpha * sum + bias[j];
                    // The exact GELU, using the error function.
                    const double gelu = 0.5 * pre * (1.0 + std::erf(pre / std::sqrt(2.0)));
                    ASSERT_NEAR(added[at], alpha * sum + start[at], tolerance) << i << "," << j;
                    ASSERT_NEAR(stored[at], gelu, tolerance) << i << "," << j;
                    ASSERT_NEAR(packed[at], pre, tolerance) << i << "," << j;
                }
            }
        }
    }
}

TEST(KernelsTest, SelfAttentionMatchesAPlainComputationOnEveryVectorLevel) {
    // Two heads of Whisper's width 64 over rows that end in a partial block.
    constexpr size_t kRows = 150, kWidth = 128, kHeads = 2, kHead = kWidth / kHeads;
    // Each of the four projections is a 128×128 half-weight Linear.
    platform::ml::MultiHeadAttention attention;
    attention.width = kWidth;
    attention.heads = kHeads;
    platform::ml::Linear* layers[] = {&attention.query, &attention.key, &attention.value,
                                      &attention.out};
    for (unsigned i = 0; i < 4; ++i) {
        layers[i]->in = layers[i]->out = kWidth;
        layers[i]->halfWeight = halvesOf(randomFloats(kWidth * kWidth, 60 + i, 0.3f));
        // The key projection, i == 1, gets no bias. project treats an empty bias as zero.
        if (i != 1) layers[i]->bias = randomFloats(kWidth, 70 + i, 0.1f);
    }
    const auto h = randomFloats(kRows * kWidth, 80);
    const auto residual = randomFloats(kRows * kWidth, 81);
    // The plain computation in double precision.
    auto project = [&](const platform::ml::Linear& layer, const std::vector<double>& x) {
        std::vector<double> y(kRows * kWidth);
        for (size_t r = 0; r < kRows; ++r) {
            for (size_t o = 0; o < kWidth; ++o) {
                double sum = layer.bias.empty() ? 0.0 : layer.bias[o];
                for (size_t i = 0; i < kWidth; ++i)
                    sum += x[r * kWidth + i] * Float16::toFloat(layer.halfWeight[o * kWidth + i]);
                y[r * kWidth + o] = sum;
            }
        }
        return y;
    };
    const std::vector<double> hd(h.begin(), h.end());
    const auto q = project(attention.query, hd), k = project(attention.key, hd),
               v = project(attention.value, hd);
    std::vector<double> o(kRows * kWidth), scores(kRows);
    // Each head attends over all 150 rows with no mask. Scores are scaled by the square root of
    // the head width, 8 for 64.
    for (size_t head = 0; head < kHeads; ++head) {
        const size_t c = head * kHead;
        for (size_t r = 0; r < kRows; ++r) {
            // The row maximum is subtracted before the exponential, so the largest term is exactly
            // 1 and no sum overflows.
            double most = -1e300, total = 0;
            for (size_t t = 0; t < kRows; ++t) {
                double dot = 0;
                for (size_t i = 0; i < kHead; ++i)
                    dot += q[r * kWidth + c + i] * k[t * kWidth + c + i];
                scores[t] = dot / std::sqrt(static_cast<double>(kHead));
                most = std::max(most, scores[t]);
            }
            for (double& score : scores)
                total += score = std::exp(score - most);
            for (size_t i = 0; i < kHead; ++i) {
                double sum = 0;
                for (size_t t = 0; t < kRows; ++t)
                    sum += scores[t] * v[t * kWidth + c + i];
                o[r * kWidth + c + i] = sum / total;
            }
        }
    }
    const auto projected = project(attention.out, o);
    onEveryVectorLevel([&](kernels::VectorLevel level) {
        SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level));
        platform::ml::ScratchArena workspace;
        auto actual = residual;
        // selfAttendAll adds its output projection into actual, which starts as the residual. That
        // is why the expected value is residual plus projected.
        attention.selfAttendAll(h.data(), kRows, actual.data(), workspace);
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR(actual[i], residual[i] + projected[i], 1e-4) << i;
    });
}

TEST(KernelsTest, WeightProductsMatchPlainLoopsOnEveryVectorLevel) {
    struct Case {
        size_t m, n, k;
    };
    onEveryVectorLevel([](kernels::VectorLevel level) {
        // Edges of every block shape, depths with and without a remainder past
        // the last full vector, and products split into tiles and panels (by
        // columns alone where there are enough of them: 150 x 1000).
        for (Case c : {Case{3, 5, 7}, Case{300, 40, 50}, Case{4, 700, 120}, Case{131, 203, 300},
                       Case{7, 9, 64}, Case{150, 1000, 40}}) {
            auto a = randomFloats(c.m * c.k, 8);
            // n rows of k half weights; row j produces output column j, as the plain loop's index
            // j·k + p shows.
            auto weights = halvesOf(randomFloats(c.n * c.k, 9));
            // The same weights stored as floats: a layer of a model converted
            // with float weights.
            std::vector<float> floatWeights(weights.size());
            for (size_t i = 0; i < weights.size(); ++i)
                floatWeights[i] = Float16::toFloat(weights[i]);
            auto initial = randomFloats(c.m * c.n, 10);
            auto bias = randomFloats(c.n, 11);
            auto expected = initial;
            for (size_t i = 0; i < c.m; ++i) {
                for (size_t j = 0; j < c.n; ++j) {
                    double sum = 0;
                    for (size_t p = 0; p < c.k; ++p)
                        sum += static_cast<double>(a[i * c.k + p]) * floatWeights[j * c.k + p];
                    expected[i * c.n + j] =
                        static_cast<float>(sum + expected[i * c.n + j] + bias[j]);
                }
            }
            // b is either the half or the float copy of the same weights. Both must give the same
            // results, since the float copy holds exactly the rounded halves.
            auto check = [&](const char* stored, const auto* b) {
                SCOPED_TRACE(::testing::Message()
                             << "level " << static_cast<int>(level) << ", " << c.m << "x" << c.n
                             << "x" << c.k << ", weights stored as " << stored);
                // Added to C, with a bias.
                auto out = initial;
                // With a scale of 1 on C, the product and the bias are added to initial.
                kernels::gemmWeights(c.m, c.n, c.k, a.data(), c.k, b, c.k, 1.0f, out.data(), c.n,
                                     bias.data());
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], expected[i], 1e-4) << i;
                // Stored in C, through GELU.
                std::vector<float> activated(c.m * c.n, 5.0f);
                // With a scale of 0, the 5.0 fill must vanish entirely, and the trailing true
                // applies GELU after the bias.
                kernels::gemmWeights(c.m, c.n, c.k, a.data(), c.k, b, c.k, 0.0f, activated.data(),
                                     c.n, bias.data(), true);
                for (size_t i = 0; i < activated.size(); ++i) {
                    const double pre = expected[i] - initial[i]; // the product and the bias
                    const double gelu = 0.5 * pre * (1.0 + std::erf(pre / std::sqrt(2.0)));
                    ASSERT_NEAR(activated[i], gelu, 1e-4) << i;
                }
            };
            check("half floats", weights.data());
            check("floats", floatWeights.data());
        }
    });
}

namespace {

void vectorProductsMatchPlainLoops(kernels::VectorLevel level) {
    for (size_t m : {1u, 5u, 67u, 1031u}) {
        // Shorter than a vector, whole vectors, and rows of a window's 1500
        // frames that end past the unrolled loop and a vector.
        for (size_t n : {3u, 8u, 61u, 384u, 1500u}) {
            auto a = randomFloats(m * n, 5);
            auto x = randomFloats(n, 6);
            auto y = randomFloats(m, 7);
            auto halves = halvesOf(a);
            std::vector<double> plain(m), plainHalf(m);
            for (size_t i = 0; i < m; ++i) {
                for (size_t j = 0; j < n; ++j) {
                    plain[i] += static_cast<double>(a[i * n + j]) * x[j];
                    plainHalf[i] += static_cast<double>(Float16::toFloat(halves[i * n + j])) * x[j];
                }
            }
            auto out = y;
            // gemv with both scales 1 adds A·x to y.
            kernels::gemv(m, n, 1.0f, a.data(), n, x.data(), 1.0f, out.data());
            auto half = y;
            // The trailing flag of gemvHalf chooses between adding into y (true) and overwriting
            // it: fresh starts at 123, which must not survive.
            kernels::gemvHalf(m, n, halves.data(), n, x.data(), half.data(), true);
            std::vector<float> fresh(m, 123.0f);
            kernels::gemvHalf(m, n, halves.data(), n, x.data(), fresh.data(), false);
            for (size_t i = 0; i < m; ++i) {
                ASSERT_NEAR(out[i], plain[i] + y[i], 1e-4);
                ASSERT_NEAR(half[i], plainHalf[i] + y[i], 1e-4);
                ASSERT_NEAR(fresh[i], plainHalf[i], 1e-4);
            }
            // dot and dotHalf read only the first n values, the matrix's first row, so they are
            // compared with row 0's sums.
            float dot = kernels::dot(a.data(), x.data(), n);
            float dotHalf = kernels::dotHalf(x.data(), halves.data(), n);
            ASSERT_NEAR(dot, plain[0], 1e-4);
            ASSERT_NEAR(dotHalf, plainHalf[0], 1e-4);
            auto sum = y;
            auto sumHalf = y;
            // x has n entries and y has m, so the updates run over the shorter of the two.
            kernels::axpy(0.25f, x.data(), sum.data(), std::min(m, n));
            kernels::axpyHalf(0.25f, halves.data(), sumHalf.data(), std::min(m, n));
            for (size_t i = 0; i < std::min(m, n); ++i) {
                ASSERT_FLOAT_EQ(sum[i], y[i] + 0.25f * x[i]);
                ASSERT_FLOAT_EQ(sumHalf[i], y[i] + 0.25f * Float16::toFloat(halves[i]));
            }
            // The vector paths add each product with a single rounding, in the
            // vectors and past them alike.
            auto fused = y;
            kernels::axpyHalf(0.3f, halves.data(), fused.data(), std::min(m, n));
            for (size_t i = 0; i < std::min(m, n); ++i) {
                const float h = Float16::toFloat(halves[i]);
                // The scalar level is held only to within four ulps by ASSERT_FLOAT_EQ, as it may
                // round the product and the sum separately.
                if (level == kernels::VectorLevel::scalar) {
                    ASSERT_FLOAT_EQ(fused[i], y[i] + 0.3f * h);
                } else {
                    ASSERT_EQ(fused[i], std::fma(0.3f, h, y[i])) << "n " << n << ", element " << i;
                }
            }
        }
    }
}

} // namespace

TEST(KernelsTest, VectorProductsMatchPlainLoopsOnEveryVectorLevel) {
    onEveryVectorLevel(vectorProductsMatchPlainLoops);
}

TEST(KernelsTest, EveryPrefetchPolicyComputesWhatTheChosenLoopsComputeBitForBit) {
    using kernels::PrefetchHint;
    // The policies under test are "none" and every pairing of the two hints with each listed
    // distance.
    std::vector<kernels::PrefetchPolicy> policies = {{PrefetchHint::none, 0}};
    for (PrefetchHint hint : {PrefetchHint::t0, PrefetchHint::nta}) {
        for (size_t distance : kernels::kPrefetchDistances)
            policies.push_back({hint, distance});
    }
    // Rows long enough to run past every distance ahead, and rows that end
    // inside the unrolled loop and inside a vector.
    const auto x = randomFloats(20000, 31);
    const auto halves = halvesOf(randomFloats(20000, 32));
    onEveryVectorLevel([&](kernels::VectorLevel level) {
        for (size_t n : {7u, 100u, 1500u, 20000u}) {
            // The default kernels at this level give the reference, and each policy's kernel must
            // reproduce it bit for bit, so prefetching may change speed but never results.
            const float expected = kernels::dotHalf(x.data(), halves.data(), n);
            std::vector<float> expectedSum(x.begin(), x.begin() + n);
            kernels::axpyHalf(0.375f, halves.data(), expectedSum.data(), n);
            for (const auto& policy : policies) {
                SCOPED_TRACE(::testing::Message()
                             << "level " << static_cast<int>(level) << ", "
                             << kernels::prefetchPolicyName(policy) << ", n " << n);
                ASSERT_EQ(std::bit_cast<uint32_t>(
                              kernels::dotHalfKernel(policy)(x.data(), halves.data(), n)),
                          std::bit_cast<uint32_t>(expected));
                std::vector<float> sum(x.begin(), x.begin() + n);
                kernels::axpyHalfKernel(policy)(0.375f, halves.data(), sum.data(), n);
                ASSERT_EQ(0, std::memcmp(sum.data(), expectedSum.data(), n * sizeof(float)));
            }
        }
    });
}

TEST(KernelsTest, PrefetchPoliciesAreNamedParsedAndChosenPerProcessor) {
    using kernels::PrefetchHint;
    using kernels::PrefetchPolicy;
    // Every policy's name reads back as that policy; a hint alone is 4 KiB ahead.
    for (PrefetchHint hint : {PrefetchHint::t0, PrefetchHint::nta}) {
        for (size_t distance : kernels::kPrefetchDistances) {
            const PrefetchPolicy policy{hint, distance};
            EXPECT_EQ(kernels::parsePrefetchPolicy(kernels::prefetchPolicyName(policy)), policy);
        }
    }
    // "none" carries no distance.
    EXPECT_EQ(kernels::parsePrefetchPolicy("none"), (PrefetchPolicy{PrefetchHint::none, 0}));
    EXPECT_EQ(kernels::parsePrefetchPolicy("t0"), (PrefetchPolicy{PrefetchHint::t0, 4096}));
    // Distances are named in KiB with a "k" suffix, so 2048 bytes prints as "2k".
    EXPECT_EQ(kernels::prefetchPolicyName({PrefetchHint::nta, 2048}), "nta/2k");
    // Each of these spellings must be refused: empty, wrong case, an unknown hint, a trailing
    // slash, a distance in bytes, a distance on "none" and trailing space.
    for (const char* wrong : {"", "NTA", "t1", "nta/3k", "t0/", "t0/4096", "none/4k", "nta/4k "})
        EXPECT_EQ(kernels::parsePrefetchPolicy(wrong), std::nullopt) << '"' << wrong << '"';

    // The processor where the non-temporal hint held a core to a third of the
    // memory's rate never gets it, and neither does one nobody measured.
    const kernels::Processor intel{"GenuineIntel", 6, 167};
    const kernels::Processor unknown[] = {
        {"GenuineIntel", 6, 143}, {"AuthenticAMD", 25, 17}, {"HygonGenuine", 24, 1}, {"", 0, 0}};
    EXPECT_TRUE(kernels::prefetchPolicyMeasuredOn(intel));
    EXPECT_NE(kernels::prefetchPolicyFor(intel).hint, PrefetchHint::nta);
    for (const auto& processor : unknown) {
        EXPECT_FALSE(kernels::prefetchPolicyMeasuredOn(processor)) << processor.vendor;
        EXPECT_NE(kernels::prefetchPolicyFor(processor).hint, PrefetchHint::nta)
            << processor.vendor;
    }
    // The measured processors are named by vendor, family and model, so this AMD entry counts as
    // measured while family 25 model 17 above does not.
    EXPECT_TRUE(kernels::prefetchPolicyMeasuredOn({"AuthenticAMD", 26, 2}));
}

TEST(KernelsTest, TheProcessorIsTheOneTheSystemNames) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::map<std::string, std::string> first;
    // Reads only the first processor's block, which ends at the first blank line. emplace keeps
    // the first value for a key.
    for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Keys in /proc/cpuinfo are padded with tabs before the colon, so trailing spaces and tabs
        // are cut to get "vendor_id" and "cpu family".
        key.erase(key.find_last_not_of(" \t") + 1);
        // Values start after ": ". A line that ends at its colon maps to an empty string instead
        // of reading past the line.
        first.emplace(key, colon + 2 <= line.size() ? line.substr(colon + 2) : "");
    }
    const kernels::Processor& processor = kernels::thisProcessor();
    // Other processors name no x86 vendor, and the kernels see none.
    if (!first.count("vendor_id")) {
        EXPECT_EQ(processor.vendor, "");
        return;
    }
    // Family and model are compared as the decimal text cpuinfo prints.
    EXPECT_EQ(processor.vendor, first["vendor_id"]);
    EXPECT_EQ(std::to_string(processor.family), first["cpu family"]);
    EXPECT_EQ(std::to_string(processor.model), first["model"]);
}

TEST(KernelsTest, ActivationsMatchTheirDefinitionsOnEveryVectorLevel) {
    onEveryVectorLevel([](kernels::VectorLevel level) {
        SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level));
        std::vector<float> x;
        // 2401 points from -12 to 12, so GELU is checked deep into both tails.
        for (float v = -12.0f; v <= 12.0f; v += 0.01f)
            x.push_back(v);
        auto gelu = x;
        kernels::gelu(gelu.data(), gelu.size());
        for (size_t i = 0; i < x.size(); ++i) {
            double expected = 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0)));
            // The tolerance is absolute 3e-7 for |x| up to 1 and relative beyond that.
            ASSERT_NEAR(gelu[i], expected, 3e-7 * std::max(1.0, std::abs(double(x[i])))) << x[i];
        }
        // Below the range at both ends, so that the vectors and the elements
        // past them both meet it.
        std::vector<float> inputs{-INFINITY, -1000.0f};
        for (float v = -87.0f; v <= 88.0f; v += 0.037f)
            inputs.push_back(v);
        inputs.push_back(-INFINITY);
        inputs.push_back(-1000.0f);
        std::vector<float> e(inputs.size());
        kernels::exponential(inputs.data(), e.data(), inputs.size());
        for (size_t i = 2; i + 2 < inputs.size(); ++i) {
            ASSERT_NEAR(e[i] / std::exp(double(inputs[i])), 1.0, 3e-7) << inputs[i];
        }
        EXPECT_EQ(e[0], 0.0f);
        EXPECT_EQ(e[1], 0.0f);
        EXPECT_EQ(e[e.size() - 2], 0.0f);
        EXPECT_EQ(e.back(), 0.0f);
    });
}

TEST(KernelsTest, SoftmaxRowsHandleMasksAndFullyMaskedRowsOnEveryVectorLevel) {
    onEveryVectorLevel([](kernels::VectorLevel level) {
        SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level));
        const size_t columns = 37;
        // Three rows of 37, stored with a leading dimension of 37.
        auto x = randomFloats(3 * columns, 8, 5.0f);
        for (size_t j = 10; j < columns; ++j)
            x[j] -= 10000.0f; // row 0: masked tail
        for (size_t j = 0; j < columns; ++j)
            x[2 * columns + j] = -INFINITY;
        auto expected = x;
        // The reference is computed only for rows 0 and 1. Row 0's masked tail lies 10000 below
        // the rest, so its exponentials underflow to exactly zero.
        for (size_t r = 0; r < 2; ++r) {
            double maximum = -1e300, sum = 0;
            for (size_t j = 0; j < columns; ++j)
                maximum = std::max(maximum, double(x[r * columns + j]));
            for (size_t j = 0; j < columns; ++j)
                sum += std::exp(x[r * columns + j] - maximum);
            for (size_t j = 0; j < columns; ++j)
                expected[r * columns + j] = float(std::exp(x[r * columns + j] - maximum) / sum);
        }
        // Arguments are rows, columns and the row stride.
        kernels::softmaxRows(x.data(), 3, columns, columns);
        for (size_t j = 0; j < 2 * columns; ++j)
            ASSERT_NEAR(x[j], expected[j], 1e-6);
        for (size_t j = 10; j < columns; ++j)
            EXPECT_EQ(x[j], 0.0f);
        for (size_t j = 0; j < columns; ++j)
            EXPECT_EQ(x[2 * columns + j], 0.0f); // no NaN from 0/0
    });
}

TEST(KernelsTest, WideActivationsEqualTheEightLaneOnesBitForBit) {
    // Sets the cap to AVX-512 before asking the level, so a cap left lower by an earlier test
    // cannot cause a skip.
    kernels::limitVectorLevel(kernels::VectorLevel::avx512);
    if (kernels::vectorLevel() != kernels::VectorLevel::avx512)
        GTEST_SKIP() << "the sixteen-lane activations need AVX-512";
    // Lengths around a group of eight and of sixteen, and a row of scores
    // as long as a window's.
    for (size_t n : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 37, 1500}) {
        SCOPED_TRACE(::testing::Message() << n << " values");
        auto x = randomFloats(3 * n, 9, 8.0f);
        // x[n / 2] lies in row 0, so for each length row 0 carries one masked score and row 2 is
        // masked throughout.
        x[n / 2] = -INFINITY; // a masked score
        for (size_t j = 0; j < n; ++j)
            x[2 * n + j] = -INFINITY; // a fully masked row
        // Runs GELU and softmax at the given level, then restores the AVX-512 cap so the next run,
        // and the next test, see the widest level.
        auto run = [&](kernels::VectorLevel level) {
            kernels::limitVectorLevel(level);
            auto gelu = x;
            kernels::gelu(gelu.data() + 3, gelu.size() - 3); // not on a vector boundary
            auto softmax = x;
            kernels::softmaxRows(softmax.data(), 3, n, n);
            kernels::limitVectorLevel(kernels::VectorLevel::avx512);
            return std::pair{gelu, softmax};
        };
        const auto [narrowGelu, narrowSoftmax] = run(kernels::VectorLevel::avx2);
        const auto [wideGelu, wideSoftmax] = run(kernels::VectorLevel::avx512);
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(wideGelu[i]), std::bit_cast<uint32_t>(narrowGelu[i]))
                << "gelu at " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(wideSoftmax[i]),
                      std::bit_cast<uint32_t>(narrowSoftmax[i]))
                << "softmax at " << i;
        }
    }
}

TEST(KernelsTest, PanelProductsFinishTheirTilesAsASeparatePassWouldBitForBit) {
    if (!kernels::canGemmPanels()) GTEST_SKIP() << "the panel kernel needs AVX-512";
    // One block of k and several, into C and added to it, a partial panel.
    // Rows are whole groups of eight values, which the separate GELU pass
    // computes in vector lanes as the tiles do (it leaves the values past
    // the last group to the plain loop).
    struct Case {
        size_t m, n, k;
        bool accumulate;
    };
    for (const Case c :
         {Case{13, 40, 100, false}, Case{30, 72, 600, true}, Case{5, 64, 257, false}}) {
        SCOPED_TRACE(::testing::Message() << c.m << "x" << c.n << "x" << c.k);
        // Shared inputs for the three paths: A is m×k, the half weights are n×k at scale 0.2, and
        // C starts from the same random values.
        const auto a = randomFloats(c.m * c.k, 60);
        const auto halves = halvesOf(randomFloats(c.n * c.k, 61, 0.2f));
        const auto bias = randomFloats(c.n, 62);
        const auto start = randomFloats(c.m * c.n, 63);
        // The half weights are stored as rows with a stride of exactly k, so no padding lies
        // between rows.
        const kernels::PanelSource source{halves.data(), c.k, kernels::PanelLayout::halfRows};
        for (bool gelu : {false, true}) {
            // fused applies bias and GELU inside the panel kernel. apart runs the plain product
            // and then addBiasGeluRows as a second pass. packed goes through prepacked panels. All
            // three must agree bit for bit, with and without GELU.
            auto fused = start, apart = start, packed = start;
            kernels::gemmPanels(c.m, c.n, c.k, 1.0f, a.data(), c.k, source, c.accumulate,
                                fused.data(), c.n, bias.data(), gelu);
            kernels::gemmPanels(c.m, c.n, c.k, 1.0f, a.data(), c.k, source, c.accumulate,
                                apart.data(), c.n);
            kernels::addBiasGeluRows(c.m, c.n, apart.data(), c.n, bias.data(), gelu);
            std::vector<float> panels(kernels::panelFloats(c.n, c.k));
            kernels::packPanels(c.n, c.k, source, panels.data());
            kernels::gemmPacked(c.m, c.n, c.k, 1.0f, a.data(), c.k, panels.data(), c.accumulate,
                                packed.data(), c.n, bias.data(), gelu);
            for (size_t i = 0; i < fused.size(); ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(fused[i]), std::bit_cast<uint32_t>(apart[i]))
                    << "gelu " << gelu << " at " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(packed[i]), std::bit_cast<uint32_t>(apart[i]))
                    << "packed, gelu " << gelu << " at " << i;
            }
        }
    }
}

TEST(KernelsTest, ScoreRowReductionsSkipNaNsAndMatchPlainLoopsOnEveryVectorLevel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lengths around one and two vectors of eight, and a Whisper vocabulary.
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16},
                        size_t{17}, size_t{33}, size_t{51865}}) {
        auto values = randomFloats(size, static_cast<unsigned>(size), 10.0f);
        // NaNs at 3, 14, 25 and so on land both inside vectors of eight and in the leftover tails.
        for (size_t i = 3; i < size; i += 11)
            values[i] = nan; // suppressed scores, inside vectors and in the tails
        if (size > 5) values[5] = -INFINITY;
        // The maximum 12 appears at size/2 and at the last index, so the first index must be
        // size/2. For size 9 that is 4, not 8.
        if (size > 2) values[size - 1] = values[size / 2] = 12.0f; // the maximum, twice
        if (size > 20) values[size - 2] = -100.0f;                 // its term is below e^-87
        // The half row holds the values as halves hold them.
        const auto halves = halvesOf(values);
        std::vector<float> rounded(size);
        for (size_t i = 0; i < size; ++i)
            rounded[i] = Float16::toFloat(halves[i]);
        for (bool half : {false, true}) {
            // Each reduction is checked on float data and on the same values rounded to halves,
            // against a reference built from the values that precision holds.
            const std::vector<float>& v = half ? rounded : values;
            const kernels::ScoreRow row = half ? kernels::ScoreRow{halves.data(), nullptr, size}
                                               : kernels::ScoreRow{nullptr, values.data(), size};
            float maximum = -INFINITY;
            for (float x : v)
                if (x > maximum) maximum = x;
            // For an empty row, first stays 0, which equals size, the "not found" answer.
            size_t first = size;
            for (size_t i = 0; i < size && first == size; ++i)
                if (v[i] == maximum) first = i;
            double sum = 0;
            // x == x drops NaNs, and the -87 cut drops -INFINITY and the -100 entry, so the
            // reference adds only terms the kernel is expected to count.
            for (float x : v)
                if (x == x && x - maximum >= -87.0f) sum += std::exp(double(x - maximum));
            onEveryVectorLevel([&](kernels::VectorLevel level) {
                SCOPED_TRACE(::testing::Message() << "size " << size << (half ? " half" : " float")
                                                  << " level " << static_cast<int>(level));
                EXPECT_EQ(kernels::rowMaximum(row), maximum);
                EXPECT_EQ(kernels::rowFirstIndexOf(row, maximum), first);
                // A value the row lacks and a NaN probe both give size.
                EXPECT_EQ(kernels::rowFirstIndexOf(row, 99.0f), size);
                EXPECT_EQ(kernels::rowFirstIndexOf(row, nan), size);
                // Starting points include size and size + 3, past the end, where the answer must
                // be size.
                for (size_t from : {size_t{0}, size_t{4}, size / 2 + 1, size, size + 3}) {
                    size_t above = size;
                    for (size_t i = from; i < size && above == size; ++i)
                        if (v[i] > 9.0f) above = i;
                    EXPECT_EQ(kernels::rowFirstIndexAbove(row, from, 9.0f), above) << from;
                }
                const double got = kernels::rowSumOfExponentials(row, maximum);
                EXPECT_NEAR(got, sum, 1e-6 * std::max(sum, 1.0));
                if (size > 2) {
                    // A slice starts its ids at its own first score.
                    const auto tail = row.slice(size / 2, size);
                    EXPECT_EQ(kernels::rowFirstIndexOf(tail, maximum), 0u);
                    EXPECT_EQ(tail.size, size - size / 2);
                }
            });
        }
    }
    // A row without a number has no maximum, and adds nothing.
    const std::vector<float> unknown(19, std::numeric_limits<float>::quiet_NaN());
    onEveryVectorLevel([&](kernels::VectorLevel) {
        const kernels::ScoreRow row{nullptr, unknown.data(), unknown.size()};
        EXPECT_EQ(kernels::rowMaximum(row), -INFINITY);
        EXPECT_EQ(kernels::rowSumOfExponentials(row, 0.0f), 0.0);
    });
}

TEST(KernelsTest, LayerNormMatchesAPlainComputation) {
    const size_t rows = 3, columns = 50;
    auto x = randomFloats(rows * columns, 9, 3.0f);
    for (float& v : x)
        v += 100.0f; // a large mean must not cost precision
    auto gamma = randomFloats(columns, 10), beta = randomFloats(columns, 11);
    // Layer norm of each 50-wide row with the given gamma and beta.
    std::vector<float> y(x.size());
    kernels::layerNorm(x.data(), y.data(), rows, columns, gamma.data(), beta.data());
    for (size_t r = 0; r < rows; ++r) {
        double mean = 0, var = 0;
        for (size_t c = 0; c < columns; ++c)
            mean += x[r * columns + c];
        // The reference uses the population variance, dividing by columns, with an epsilon of
        // 1e-5.
        mean /= columns;
        for (size_t c = 0; c < columns; ++c)
            var += (x[r * columns + c] - mean) * (x[r * columns + c] - mean);
        var /= columns;
        for (size_t c = 0; c < columns; ++c) {
            double expected =
                (x[r * columns + c] - mean) / std::sqrt(var + 1e-5) * gamma[c] + beta[c];
            ASSERT_NEAR(y[r * columns + c], expected, 1e-4);
        }
    }
}

TEST(KernelsTest, ConvolutionMatchesAPlainLoopInBothLayoutsAndPrecisions) {
    // Five input channels, seven outputs and a kernel of three taps, so the projection takes 15
    // values per output step.
    platform::ml::Conv1d conv;
    conv.in = 5;
    conv.out = 7;
    // Values a half float holds exactly, so both precisions compute the same sums.
    auto halves = halvesOf(randomFloats(7 * 5 * 3, 12));
    std::vector<float> weight(halves.size());
    kernels::halfToFloat(halves.data(), weight.data(), halves.size());
    auto bias = randomFloats(7, 13);
    // The convolution's weights live in a Linear of 15 inputs per output, indexed (o·5 + c)·3 + k,
    // as the reference loop reads them.
    conv.projection.in = 15;
    conv.projection.out = 7;
    conv.projection.bias = bias;
    const int64_t length = 41;
    auto channelMajor = randomFloats(5 * length, 14);
    // The same signal transposed to time-major, so both input layouts must give equal outputs.
    std::vector<float> timeMajor(channelMajor.size());
    for (int64_t c = 0; c < 5; ++c) {
        for (int64_t t = 0; t < length; ++t)
            timeMajor[t * 5 + c] = channelMajor[c * length + t];
    }
    for (bool half : {false, true}) {
        // Exactly one of the float and half weights is filled per pass, choosing the precision.
        conv.projection.weight = half ? std::vector<float>{} : weight;
        conv.projection.halfWeight = half ? halves : std::vector<uint16_t>{};
        for (int64_t stride : {1, 2}) {
            conv.stride = stride;
            const int64_t outLength = conv.outputLength(length);
            // columns is scratch holding 15 values per output step; a and b take the outputs of
            // the two layouts.
            std::vector<float> columns(outLength * 5 * 3), a(outLength * 7), b(outLength * 7);
            conv.forward(channelMajor.data(), length, true, columns.data(), a.data());
            conv.forward(timeMajor.data(), length, false, columns.data(), b.data());
            for (int64_t t = 0; t < outLength; ++t) {
                for (int64_t o = 0; o < 7; ++o) {
                    double sum = bias[o];
                    for (int64_t c = 0; c < 5; ++c) {
                        for (int64_t k = 0; k < 3; ++k) {
                            // The reference reads position t·stride + k − 1 and treats anything
                            // outside [0, length) as zero: one step of zero padding on each side.
                            int64_t source = t * stride + k - 1;
                            if (source >= 0 && source < length)
                                sum +=
                                    weight[(o * 5 + c) * 3 + k] * channelMajor[c * length + source];
                        }
                    }
                    ASSERT_NEAR(a[t * 7 + o], sum, 1e-5) << "stride " << stride << " " << half;
                    ASSERT_NEAR(b[t * 7 + o], sum, 1e-5) << "stride " << stride << " " << half;
                }
            }
        }
    }
}

TEST(KernelsTest, BatchedHalfProductsMatchPlainLoopsOnEveryVectorLevel) {
    onEveryVectorLevel([](kernels::VectorLevel level) {
        // Tails of every width, and products large enough to be split over threads.
        for (auto [m, n] : {std::pair<size_t, size_t>{1, 3}, {37, 61}, {300, 384}, {1031, 136}}) {
            const size_t stride = n + 5; // rows need not be packed
            // Four independent weight matrices of the same shape share one x, and each has a
            // different output.
            std::vector<std::vector<uint16_t>> weights;
            for (unsigned p = 0; p < 4; ++p)
                weights.push_back(halvesOf(randomFloats(m * stride, 30 + p)));
            auto x = randomFloats(n, 40);
            auto bias = randomFloats(m, 41);
            auto start = randomFloats(m, 42);
            std::vector<float> plain(m), withBias(m), accumulated(start), activated(m);
            std::vector<uint16_t> rounded(m);
            kernels::HalfProduct products[4];
            for (unsigned p = 0; p < 4; ++p) {
                products[p].weights = weights[p].data();
                products[p].rows = m;
                products[p].columns = n;
                products[p].stride = stride;
                products[p].x = x.data();
            }
            // Product 0 writes rounded halves. Product 1 adds a bias. Product 2 accumulates into
            // start. Product 3 applies bias and GELU. All four run in one gemvHalf call.
            products[0].halfY = rounded.data();
            products[1].y = withBias.data();
            products[1].bias = bias.data();
            products[2].y = accumulated.data();
            products[2].accumulate = true;
            products[3].y = activated.data();
            products[3].bias = bias.data();
            products[3].gelu = true;
            kernels::gemvHalf(products);
            for (size_t r = 0; r < m; ++r) {
                double dots[4] = {};
                for (unsigned p = 0; p < 4; ++p) {
                    for (size_t j = 0; j < n; ++j) {
                        dots[p] +=
                            static_cast<double>(Float16::toFloat(weights[p][r * stride + j])) *
                            x[j];
                    }
                }
                const double pre = dots[3] + bias[r];
                const double gelu = 0.5 * pre * (1.0 + std::erf(pre / std::sqrt(2.0)));
                SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level) << ", "
                                                  << m << "x" << n << ", row " << r);
                // The half output carries half-float rounding, about 5e-4 relative, so it gets a
                // looser 2e-3 relative tolerance.
                ASSERT_NEAR(Float16::toFloat(rounded[r]), dots[0], 2e-3 * (1 + std::abs(dots[0])));
                ASSERT_NEAR(withBias[r], dots[1] + bias[r], 1e-4);
                ASSERT_NEAR(accumulated[r], dots[2] + start[r], 1e-4);
                ASSERT_NEAR(activated[r], gelu, 1e-4);
            }
        }
    });
}

TEST(KernelsTest, LayersRunTogetherMatchEachLayerRunAlone) {
    // Three layers on the same 16-wide input: half weights, float weights, and a square half layer
    // without bias that accumulates into a residual.
    platform::ml::Linear half, wide, noBias;
    half.in = wide.in = noBias.in = 16;
    half.out = 5;
    wide.out = 3;
    noBias.out = 16;
    half.halfWeight = halvesOf(randomFloats(5 * 16, 20));
    half.bias = randomFloats(5, 21);
    wide.weight = randomFloats(3 * 16, 22);
    wide.bias = randomFloats(3, 23);
    noBias.halfWeight = halvesOf(randomFloats(16 * 16, 24));
    auto x = randomFloats(16, 25);
    std::vector<float> expectedHalf(5), expectedWide(3), expectedResidual = randomFloats(16, 26);
    auto residual = expectedResidual;
    // The expected values come one layer at a time: forward then gelu for the first two,
    // forwardAccumulate for the third.
    half.forward(x.data(), 1, expectedHalf.data());
    kernels::gelu(expectedHalf.data(), 5);
    wide.forward(x.data(), 1, expectedWide.data());
    kernels::gelu(expectedWide.data(), 3);
    noBias.forwardAccumulate(x.data(), 1, expectedResidual.data());

    std::vector<float> actualHalf(5), actualWide(3);
    // Each call gives the layer, its input, its output and two flags. Compared with the expected
    // values, the flags are accumulation into the output and GELU.
    const platform::ml::LinearCall calls[] = {{&half, x.data(), actualHalf.data(), false, true},
                                              {&wide, x.data(), actualWide.data(), false, true},
                                              {&noBias, x.data(), residual.data(), true, false}};
    platform::ml::forwardVectors(calls);
    // The results must be exactly equal, not just close, to the layers run alone.
    EXPECT_EQ(actualHalf, expectedHalf);
    EXPECT_EQ(actualWide, expectedWide);
    EXPECT_EQ(residual, expectedResidual);
}

TEST(KernelsTest, ParallelForCoversEveryIndexOnceAndReportsErrors) {
    // A pool of four threads, used here with a grain of three indices per chunk.
    kernels::ThreadPool pool(4);
    for (size_t count : {1u, 7u, 1000u}) {
        // The counters start at zero; each index must be hit exactly once across all chunks.
        std::vector<std::atomic<int>> hits(count);
        pool.parallelFor(count, 3, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                hits[i]++;
        });
        for (auto& hit : hits)
            ASSERT_EQ(hit.load(), 1);
    }
    // A chunk that throws makes parallelFor rethrow on the caller.
    EXPECT_THROW(pool.parallelFor(100, 1,
                                  [](size_t begin, size_t) {
                                      if (begin >= 50) throw std::runtime_error("chunk failed");
                                  }),
                 std::runtime_error);
    // Loops started from several threads at once, and nested loops, all finish.
    std::vector<std::thread> threads;
    std::atomic<size_t> total{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            pool.parallelFor(64, 1, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    // A loop nested inside a chunk runs on the same pool. The total of 4·64·10
                    // shows that every nested loop finished and none was counted twice.
                    pool.parallelFor(10, 1, [&](size_t b, size_t e) { total += e - b; });
                }
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(total.load(), 4u * 64u * 10u);
}

TEST(KernelsTest, GuidedLoopsCoverEveryIndexOnceInRunsThatShrinkToTheSmallest) {
    kernels::ThreadPool pool(4);
    for (auto [count, smallest] :
         {std::pair<size_t, size_t>{1, 1}, {5, 8}, {1000, 3}, {4096, 16}}) {
        std::vector<std::atomic<int>> hits(count);
        std::mutex mutex;
        std::vector<std::pair<size_t, size_t>> runs;
        pool.parallelGuided(count, smallest, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                hits[i]++;
            std::lock_guard lock(mutex);
            runs.emplace_back(begin, end);
        });
        for (auto& hit : hits)
            ASSERT_EQ(hit.load(), 1) << count;
        // Sorted by start, runs must not grow. The last run is exempt from the minimum length, as
        // it takes whatever is left.
        std::sort(runs.begin(), runs.end());
        for (size_t r = 0; r + 1 < runs.size(); ++r) {
            const size_t length = runs[r].second - runs[r].first;
            EXPECT_GE(length, smallest) << count << ", run " << r;
            // Each run is a share of what was left when it was claimed.
            EXPECT_GE(length, runs[r + 1].second - runs[r + 1].first) << count << ", run " << r;
        }
        if (count >= 1000) {
            // For the larger counts the first run must take a real share of the range: more than
            // 24 indices of 1000, and more than 128 of 4096.
            EXPECT_GT(runs.front().second, 8 * smallest) << count;
        }
    }
    EXPECT_THROW(pool.parallelGuided(100, 1,
                                     [](size_t begin, size_t) {
                                         if (begin >= 50) throw std::runtime_error("run failed");
                                     }),
                 std::runtime_error);
}

TEST(KernelsTest, MoreLoopsAtOnceThanThePoolTracksRunOnTheirCallers) {
    // Each loop's chunks wait until every loop has begun, so all of them are
    // running at the same moment: far more than the pool keeps track of.
    kernels::ThreadPool pool(4);
    constexpr int kLoops = 100;
    std::atomic<int> begun{0};
    std::atomic<size_t> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoops; ++t) {
        threads.emplace_back([&] {
            // counted makes each loop add to begun once, however many of its chunks run.
            std::atomic<bool> counted{false};
            pool.parallelFor(8, 1, [&](size_t begin, size_t end) {
                if (!counted.exchange(true)) begun++;
                // Every chunk spins until all 100 loops have begun. If any loop's chunks could not
                // run without a free worker, begun would never reach 100 and the test would hang.
                while (begun.load() < kLoops)
                    std::this_thread::yield();
                total += end - begin;
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(total.load(), size_t{kLoops} * 8);
}

TEST(KernelsTest, ACallersShareLimitsItsOwnLoopsOnly) {
    kernels::ThreadPool pool(4);
    auto threadsUsed = [&] {
        std::mutex mutex;
        std::set<std::thread::id> seen;
        pool.parallelFor(64, 1, [&](size_t, size_t) {
            // Each chunk sleeps a millisecond so that workers have time to take chunks and show up
            // in the set.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        return seen;
    };
    {
        // setCallerShare returns the previous share so it can be restored at the end, and
        // threadCount() reflects the share on the calling thread.
        const int previous = kernels::ThreadPool::setCallerShare(1);
        EXPECT_EQ(pool.threadCount(), 1);
        // A share of one runs every chunk on the caller, without the workers.
        EXPECT_EQ(threadsUsed(), std::set<std::thread::id>{std::this_thread::get_id()});
        // Another thread keeps the pool's whole width.
        std::thread([&] { EXPECT_EQ(pool.threadCount(), 4); }).join();
        kernels::ThreadPool::setCallerShare(3);
        EXPECT_EQ(pool.threadCount(), 3);
        kernels::ThreadPool::setCallerShare(9); // more than the pool has: the pool's width
        EXPECT_EQ(pool.threadCount(), 4);
        kernels::ThreadPool::setCallerShare(previous);
    }
    EXPECT_EQ(pool.threadCount(), 4);
    EXPECT_GT(threadsUsed().size(), 1u);
}

TEST(KernelsTest, ManyShortLoopsFromSeveralThreadsNeitherHangNorLoseChunks) {
    kernels::ThreadPool pool(4);
    std::atomic<size_t> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                // Each round adds 16 from parallelFor and 10 from parallelChunks, so the total is
                // 3 × 2000 × 26.
                pool.parallelFor(16, 1, [&](size_t begin, size_t end) { total += end - begin; });
                pool.parallelChunks(10, 3, [&](size_t begin, size_t end) { total += end - begin; });
            }
        });
    }
    // The main thread keeps resizing the pool between two and four threads while the loops run.
    for (int round = 0; round < 5; ++round) {
        pool.setThreadCount(2 + round % 3); // workers restart while loops run
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(total.load(), 3u * 2000u * 26u);
}

namespace {

// One thread's sample as read from /proc.
struct ThreadSample {
    char state = '?'; // R running or runnable, S asleep, ...
    long ticks = 0;   // processor time spent so far, in clock ticks
};

// The state and processor time of each of this process's threads named
// `name`, by thread id.
std::map<std::string, ThreadSample> threadSamples(const std::string& name) {
    std::map<std::string, ThreadSample> samples;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        // Only threads with the pool's worker name are sampled.
        if (threadName != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (line.empty()) continue; // the thread has just ended
        // After the parenthesised name: state and ten more fields, then utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::vector<std::string> values(13);
        for (std::string& value : values)
            fields >> value;
        // Keyed by the thread id, the task directory's name. The state is the first letter of
        // field 0, and the ticks add utime (index 11) and stime (index 12).
        samples[task.path().filename()] = {values[0][0],
                                           std::stol(values[11]) + std::stol(values[12])};
    }
    return samples;
}

} // namespace

TEST(KernelsTest, IdleWorkersGiveTheirProcessorsBack) {
    const auto others = threadSamples(kernels::ThreadPool::kWorkerName); // the shared pool's
    kernels::ThreadPool pool(4);
    // An empty loop of 1000 indices wakes the new pool's workers before they are watched going
    // idle.
    pool.parallelFor(1000, 1, [](size_t, size_t) {});
    // The new pool's workers are the worker-named threads minus those that existed before it.
    auto ours = [&] {
        auto samples = threadSamples(kernels::ThreadPool::kWorkerName);
        for (const auto& [thread, sample] : others)
            samples.erase(thread);
        return samples;
    };
    auto allAsleep = [](const std::map<std::string, ThreadSample>& samples) {
        return std::all_of(samples.begin(), samples.end(),
                           [](const auto& entry) { return entry.second.state == 'S'; });
    };
    // Idle workers spin briefly, then sleep. On a busy machine a worker may
    // start or finish spinning late, so wait for the sleep itself rather
    // than for a fixed time; one that spins forever never shows asleep.
    auto before = ours();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A pool of four is expected to show three worker threads; the deadline keeps a worker that
    // never sleeps from stalling the test forever.
    while ((before.size() != 3 || !allAsleep(before)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        before = ours();
    }
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(allAsleep(before)) << "idle workers still running";
    // Asleep, they stay asleep while nothing is published: three spinning
    // workers would burn up to 90 ticks of 10 ms here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = ours();
    long spent = 0;
    for (const auto& [thread, sample] : after) {
        if (before.count(thread)) spent += sample.ticks - before.at(thread).ticks;
    }
    // Two ticks of slack allow for the brief wake-ups of an otherwise sleeping worker.
    EXPECT_LE(spent, 2);
    EXPECT_TRUE(allAsleep(after));
}

TEST(KernelsTest, ScratchArenaScopesHandTheirBuffersToTheNextScope) {
    platform::ml::ScratchArena workspace;
    // outer is taken outside any scope and must never be handed out again while the arena lives.
    float* outer = workspace.floats(10);
    std::vector<float*> first;
    for (int layer = 0; layer < 3; ++layer) {
        // Each Scope gives back, when it ends, what was taken inside it. So layer 1 receives the
        // same a and b as layer 0.
        platform::ml::ScratchArena::Scope scope(workspace);
        float* a = workspace.floats(1000);
        float* b = workspace.floats(layer == 2 ? 5000 : 2000); // may grow
        EXPECT_NE(a, b);
        EXPECT_NE(a, outer);
        if (layer == 0) first = {a, b};
        if (layer == 1) {
            EXPECT_EQ((std::vector<float*>{a, b}), first);
        }
        if (layer == 2) {
            // In layer 2, b must grow from 2000 to 5000 floats, while a, the first buffer, keeps
            // its address.
            EXPECT_EQ(a, first[0]);
            std::fill(b, b + 5000, 1.0f); // the grown buffer is really that large
        }
    }
    // outer is still held after all scopes have ended, so a new request outside any scope must get
    // a different buffer.
    EXPECT_NE(workspace.floats(10), outer);

    // A buffer that grows past 2 MiB moves from the heap to a block mapped
    // on its own: each is aligned for whole vectors and as large as asked,
    // and each is given back the way it was taken (the sanitizers check).
    platform::ml::ScratchArena growing;
    // 1000 floats is about 4 KB, while 1 << 20 floats (4 MiB) and 3 << 20 floats (12 MiB) both
    // pass the 2 MiB threshold.
    for (size_t count : {size_t{1000}, size_t{1} << 20, size_t{3} << 20}) {
        growing.reset();
        float* buffer = growing.floats(count);
        // 64-byte alignment fits a full AVX-512 vector.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 64, 0u) << count;
        std::fill(buffer, buffer + count, 2.0f);
        EXPECT_EQ(buffer[count - 1], 2.0f);
    }
}

TEST(KernelsTest, MelFiltersAreAreaNormalisedTrianglesOnTheSlaneyScale) {
    for (int64_t mels : {80, 128}) {
        // Each filter has 201 frequency bins, stored as one row per filter.
        auto bank = modelgen::melFilterBank(mels);
        ASSERT_EQ(bank.size(), static_cast<size_t>(mels * 201));
        int64_t previousPeak = -1;
        for (int64_t m = 0; m < mels; ++m) {
            const float* row = bank.data() + m * 201;
            int64_t peak = std::max_element(row, row + 201) - row;
            EXPECT_GE(peak, previousPeak) << m; // centres rise with the filter index
            previousPeak = peak;
            for (int64_t k = 0; k < 201; ++k)
                ASSERT_GE(row[k], 0.0f);
            // Only the upper quarter of filters is held to unit area.
            if (m >= 3 * mels / 4) {
                // Wide filters: the sampled triangle has unit area in Hz (40 Hz per bin).
                double area = 0;
                for (int64_t k = 0; k < 201; ++k)
                    area += row[k] * 40.0;
                EXPECT_NEAR(area, 1.0, 0.1) << "filter " << m;
            }
        }
        // Below 1 kHz the scale is linear: centres 200/3 Hz apart (1.667 bins) for 80 mels.
        if (mels == 80) {
            const float* first = bank.data();
            EXPECT_EQ(std::max_element(first, first + 201) - first, 1);
        }
    }
}

} // namespace
