// Speed of the Whisper stages at published model sizes, with random weights
// generated into a temporary folder: mel time per 30-second window, encoder
// time per window, decoder time per token (one defined step: the token at
// position 64 over the cross-attention keys and values of a full window,
// computed beforehand) with the bytes it reads per second, plus peak
// resident memory and the threads used. read_bandwidth gives the most the
// same threads read from memory (over a buffer four times the last-level
// cache) and, over as many bytes as one token reads, what reading the same
// bytes again and again gets from the caches, for comparison. page_faults
// gives what a fresh page costs the first time it is written, in 4 KiB and
// in 2 MiB pages.
//
// kernel/... times the vector kernels alone on the calling thread, on the
// shapes the decoder and the encoder give them: the half-precision dot
// products and scaled additions over rows of a window's 1500 frames (one
// layer's cross-attention keys and values of base, read from the caches),
// the activations, the conversions between half and single precision, and
// the panel product kernel with a half-precision weight on one tile of the
// encoder's. kernel/dot_half/from_memory/POLICY times the dot products over
// rows of large-v3-turbo's width read from memory (a buffer sized as
// read_bandwidth's) on the runtime's threads, split as a product is, under
// each prefetch policy (none; t0 or nta, so many KiB ahead) and under the one
// this process chose (`chosen`); a line after the report gives the chosen
// policy's fastest pass against the best policy's, every policy's share, and
// the chosen one's against read_bandwidth/pages2M's fastest pass when it ran.
//
// The ceilings reported beside the encoder: fma_peak runs independent
// fused multiply-adds of the widest vectors on every thread of the pool, the
// most arithmetic this processor does per second; product/onednn/... runs
// oneDNN's single-precision product, with as many threads, on the encoder's
// three product shapes (1500 positions of width 1280 to 1280, to 5120, and
// from 5120 back), and product/half_weights/... the runtime's own product with
// half-precision weights on the same shapes. The encoder reports its rate over
// its count of operations, and a summary line per preset gives its share of
// fma_peak (best of the runs).
//
// A "_min" row is the fastest repetition, with every figure of that
// repetition: its rates are those of the time shown.
//
//   ml_bench [--threads=N] [--keep-models=DIR] [benchmark flags]
//
// --threads defaults to the processors this process may use.

#include "DecoderReads.h"
#include "model_gen/ModelGenerator.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/Runtime.h"
#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Blas.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/HalfGemv.h"
#include "platform/ml/kernels/PanelGemm.h"
#include "platform/ml/kernels/PrefetchPolicy.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/kernels/VectorOps.h"
#include "platform/system/LargeAllocator.h"
#include "platform/system/MachineInfo.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if ZV_HAVE_ONEDNN
#include <omp.h>
#include <oneapi/dnnl/dnnl.h>
#endif

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::ElementType;
using platform::ml::Model;
using platform::ml::MultiArray;

std::filesystem::path modelRoot;
bool keepModels = false;
int threads = 0;

// Best rates seen, in floating-point operations per second: the encoder's
// per preset, and fma_peak's.
std::map<std::string, double> bestEncoderRates;
double bestPeakRate = 0;

struct Loaded {
    platform::ml::WhisperDimensions dims;
    std::shared_ptr<Model> mel, encoder, decoder;
};

// Drops the models' weight files from the page cache, so that loading reads
// them again through the runtime's mapping, which asks for large pages: how
// the page cache held a file before (written by the generator, read by an
// earlier run) then no longer decides the pages the decoder streams from.
void dropFromPageCache(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename() != "weights.bin") continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd); // dirty pages stay cached
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

Loaded& models(const std::string& preset) {
    static std::map<std::string, std::unique_ptr<Loaded>> cache;
    auto& slot = cache[preset];
    if (!slot) {
        modelgen::GeneratorOptions options;
        options.dimensions = *modelgen::presetDimensions(preset);
        std::filesystem::path folder = modelRoot / preset;
        if (!std::filesystem::exists(folder / "TextDecoder.mlmodelc"))
            modelgen::generateWhisperModels(folder, options);
        dropFromPageCache(folder);
        slot = std::make_unique<Loaded>();
        slot->dims = options.dimensions;
        slot->mel = Model::load(folder / "MelSpectrogram.mlmodelc");
        slot->encoder = Model::load(folder / "AudioEncoder.mlmodelc");
        slot->decoder = Model::load(folder / "TextDecoder.mlmodelc");
    }
    return *slot;
}

double processCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Peak memory, threads, and the CPU time of all threads per iteration: on a
// busy machine wall time depends on the other work on it, the CPU time much less.
void report(benchmark::State& state, double cpuAtStart) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["threads"] = platform::ml::Runtime::threadCount();
    state.counters["all_threads_cpu_ms"] =
        (processCpuSeconds() - cpuAtStart) * 1000.0 /
        static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

MultiArray speechLikeAudio(int64_t samples) {
    MultiArray audio({samples}, ElementType::float32);
    float* data = audio.data<float>();
    for (int64_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / 16000.0;
        data[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) *
                                         (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                     0.05 * std::sin(2 * M_PI * 1800 * t));
    }
    return audio;
}

void melWindow(benchmark::State& state, std::string preset) {
    Loaded& m = models(preset);
    DictionaryFeatureProvider input;
    input.set("audio", speechLikeAudio(m.dims.nSamples()));
    double cpu = processCpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(m.mel->prediction(input));
    report(state, cpu);
}

// Multiply-adds of one encoder window, counted twice (one multiply, one add):
// the two convolutions, then per layer the four attention projections, the
// two feed-forward products and the two attention products over positions.
double encoderOperations(const platform::ml::WhisperDimensions& dims) {
    const double d = static_cast<double>(dims.nAudioState);
    const double t = static_cast<double>(dims.nAudioCtx);
    const double frames = static_cast<double>(dims.nFrames());
    const double convolutions =
        2 * frames * 3 * static_cast<double>(dims.nMels) * d + 2 * t * 3 * d * d;
    const double layer = 8 * t * d * d + 16 * t * d * d + 4 * t * t * d;
    return convolutions + static_cast<double>(dims.nAudioLayer) * layer;
}

// Reports operations per second as a counter; returns the rate.
double recordRate(benchmark::State& state, double operationsPerIteration,
                  std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["GFLOPS"] = benchmark::Counter(operationsPerIteration * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate);
    return operationsPerIteration * static_cast<double>(state.iterations()) /
           std::max(seconds, 1e-9);
}

// Independent fused multiply-adds on every thread of the pool, `kChains`
// chains of the widest vectors each, so that no addition waits for the one
// before: the processor's arithmetic peak at this many threads.
#if defined(__x86_64__)
__attribute__((target("avx512f"))) double fmaChainsAvx512(size_t rounds) {
    constexpr int kChains = 24;
    __m512 sums[kChains];
    for (int i = 0; i < kChains; ++i)
        sums[i] = _mm512_set1_ps(static_cast<float>(i) * 1e-3f);
    const __m512 scale = _mm512_set1_ps(0.999999f), step = _mm512_set1_ps(1e-7f);
    for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 24
        for (int i = 0; i < kChains; ++i)
            sums[i] = _mm512_fmadd_ps(sums[i], scale, step);
    }
    __m512 total = _mm512_setzero_ps();
    for (int i = 0; i < kChains; ++i)
        total = _mm512_add_ps(total, sums[i]);
    float lanes[16];
    _mm512_storeu_ps(lanes, total);
    return lanes[0];
}
__attribute__((target("avx2,fma"))) double fmaChainsAvx2(size_t rounds) {
    constexpr int kChains = 12;
    __m256 sums[kChains];
    for (int i = 0; i < kChains; ++i)
        sums[i] = _mm256_set1_ps(static_cast<float>(i) * 1e-3f);
    const __m256 scale = _mm256_set1_ps(0.999999f), step = _mm256_set1_ps(1e-7f);
    for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i)
            sums[i] = _mm256_fmadd_ps(sums[i], scale, step);
    }
    __m256 total = _mm256_setzero_ps();
    for (int i = 0; i < kChains; ++i)
        total = _mm256_add_ps(total, sums[i]);
    float lanes[8];
    _mm256_storeu_ps(lanes, total);
    return lanes[0];
}
#endif

void fmaPeak(benchmark::State& state) {
#if defined(__x86_64__)
    const bool wide = __builtin_cpu_supports("avx512f");
    const double flopsPerRound = wide ? 2.0 * 24 * 16 : 2.0 * 12 * 8;
    constexpr size_t kRounds = 1 << 18;
    auto& pool = platform::ml::kernels::ThreadPool::shared();
    const auto width = static_cast<size_t>(pool.threadCount());
    std::vector<double> sink(width);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pool.parallelChunks(width, width, [&](size_t begin, size_t end) {
            for (size_t t = begin; t < end; ++t)
                sink[t] = wide ? fmaChainsAvx512(kRounds) : fmaChainsAvx2(kRounds);
        });
        benchmark::DoNotOptimize(sink.data());
    }
    const double rate =
        recordRate(state, flopsPerRound * kRounds * static_cast<double>(width), start);
    bestPeakRate = std::max(bestPeakRate, rate);
    state.counters["threads"] = static_cast<double>(width);
#else
    state.SkipWithError("no vector path on this processor");
#endif
}

// The encoder's products: 1500 positions times a layer's weight [n × k],
// those of large-v3-turbo (width 1280) and of base (width 512).
struct ProductShape {
    size_t m, n, k;
};
constexpr ProductShape kEncoderProducts[] = {{1500, 1280, 1280}, {1500, 5120, 1280},
                                             {1500, 1280, 5120}, {1500, 512, 512},
                                             {1500, 2048, 512},  {1500, 512, 2048}};

std::string productName(const char* family, const ProductShape& shape) {
    return std::string("product/") + family + "/m" + std::to_string(shape.m) + "_n" +
           std::to_string(shape.n) + "_k" + std::to_string(shape.k);
}

std::vector<float> randomFloats(size_t count, unsigned seed);
template <class T> std::vector<T> randomValues(size_t count, unsigned seed);

void productGflops(benchmark::State& state, const ProductShape& shape) {
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * static_cast<double>(shape.m * shape.n * shape.k) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = platform::ml::Runtime::threadCount();
}

// The runtime's product of rows with a half-precision weight, over its pool.
void productHalfWeights(benchmark::State& state, ProductShape shape) {
    const auto a = randomFloats(shape.m * shape.k, 21);
    const auto b = randomValues<uint16_t>(shape.n * shape.k, 22);
    std::vector<float> c(shape.m * shape.n);
    for (auto _ : state) {
        platform::ml::kernels::gemmWeights(shape.m, shape.n, shape.k, a.data(), shape.k, b.data(),
                                           shape.k, 0.0f, c.data(), shape.n);
        benchmark::DoNotOptimize(c.data());
    }
    productGflops(state, shape);
}

#if ZV_HAVE_ONEDNN
// oneDNN's single-precision product with its own threads (as many as the
// runtime's), on a weight widened beforehand.
void productOnednn(benchmark::State& state, ProductShape shape) {
    const auto a = randomFloats(shape.m * shape.k, 21);
    const auto b = randomFloats(shape.n * shape.k, 22);
    std::vector<float> c(shape.m * shape.n);
    omp_set_num_threads(threads);
    const auto m = static_cast<dnnl_dim_t>(shape.m), n = static_cast<dnnl_dim_t>(shape.n),
               k = static_cast<dnnl_dim_t>(shape.k);
    auto product = [&] {
        return dnnl_sgemm('N', 'T', m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
    };
    if (product() != dnnl_success) {
        state.SkipWithError("dnnl_sgemm failed");
        return;
    }
    for (auto _ : state) {
        product();
        benchmark::DoNotOptimize(c.data());
    }
    productGflops(state, shape);
}
#endif

void encoderWindow(benchmark::State& state, std::string preset) {
    Loaded& m = models(preset);
    DictionaryFeatureProvider melInput;
    melInput.set("audio", speechLikeAudio(m.dims.nSamples()));
    DictionaryFeatureProvider input;
    input.set(
        "melspectrogram_features",
        *m.mel->prediction(melInput)->featureValue("melspectrogram_features")->multiArrayValue());
    double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(m.encoder->prediction(input));
    const double rate = recordRate(state, encoderOperations(m.dims), start);
    bestEncoderRates[preset] = std::max(bestEncoderRates[preset], rate);
    report(state, cpu);
}

// One decoding step at a fixed place: the token at position `context`, with
// `context` earlier tokens in the cache (the rest of the cache masked out),
// over the cross-attention keys and values of a full window of frames,
// computed before the timing starts. Every iteration runs the same step, so
// every iteration does the same work.
void decoderToken(benchmark::State& state, std::string preset, int64_t context) {
    Loaded& m = models(preset);
    const auto& d = m.dims;
    MultiArray encoder({1, d.nAudioState, 1, d.nAudioCtx}, ElementType::float16);
    for (int64_t i = 0; i < encoder.count(); ++i)
        encoder.setValue(i, std::sin(0.001 * static_cast<double>(i)));
    MultiArray ids({1}, ElementType::int32), length({1}, ElementType::int32);
    ids.setValue(0, 50364);
    length.setValue(0, context);
    MultiArray keys({1, d.kvCacheEmbedDim(), 1, d.kvCacheLength}, ElementType::float16);
    MultiArray values({1, d.kvCacheEmbedDim(), 1, d.kvCacheLength}, ElementType::float16);
    keys.fill(0.1);
    values.fill(-0.1);
    MultiArray update({1, d.kvCacheLength}, ElementType::int32),
        padding({1, d.kvCacheLength}, ElementType::float16);
    padding.fill(-10000);
    for (int64_t i = 0; i <= context; ++i)
        padding.setValue(i, 0);
    update.setValue(context, 1);
    DictionaryFeatureProvider input;
    input.set("input_ids", ids);
    input.set("cache_length", length);
    input.set("key_cache", keys);
    input.set("value_cache", values);
    input.set("kv_cache_update_mask", update);
    input.set("encoder_output_embeds", encoder);
    input.set("decoder_key_padding_mask", padding);
    // The first step computes the cross-attention keys and values; the next
    // ones bring the weights' pages, the workspaces and the reused outputs
    // to the state every later step finds them in.
    for (int i = 0; i < 4; ++i)
        m.decoder->prediction(input);
    double cpu = processCpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(m.decoder->prediction(input));
    state.counters["read_GB"] = benchmark::Counter(
        zvbench::decoderStepBytes(d, static_cast<double>(zvbench::positionsRead(d, context))) *
            1e-9,
        benchmark::Counter::kIsIterationInvariantRate);
    report(state, cpu);
}

// The most the runtime's threads read from memory: zvbench::ReadLoop's
// passes over a buffer in 2 MiB pages (pages2M) or in 4 KiB pages (pages4K).
// With `bytes` 0 the buffer is four times the last-level cache the system
// reports, so that no pass finds its data there: the memory's rate. A buffer
// the size of what one token reads shows what reading it again and again can
// get from the caches; where that is higher, the decoder's own read rate is
// partly a cache rate.
// The fastest pass of read_bandwidth/pages2M in this process, bytes a second.
double fastestReadPass = 0;

void readBandwidth(benchmark::State& state, bool hugePages, size_t bytes) {
    zvbench::ReadLoop loop(bytes, hugePages);
    loop.pass();
    double fastest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        loop.pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        fastest = std::max(fastest, static_cast<double>(loop.bytesRead()) / took.count());
        benchmark::DoNotOptimize(loop.checksum());
    }
    if (hugePages && bytes == 0) fastestReadPass = std::max(fastestReadPass, fastest);
    state.counters["fastest_pass_GB"] = fastest * 1e-9;
    state.counters["read_GB"] = benchmark::Counter(static_cast<double>(loop.bytesRead()) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["buffer_MB"] = static_cast<double>(loop.bufferBytes()) * 1e-6;
    state.counters["llc_MB"] = static_cast<double>(zvbench::lastLevelCacheBytes()) * 1e-6;
    state.counters["huge_share"] =
        platform::system::largePageShare(loop.buffer(), loop.bufferBytes());
    state.counters["threads"] =
        static_cast<double>(platform::ml::kernels::ThreadPool::shared().threadCount());
}

// Fresh pages of the large-page allocator written one byte a page, in 2 MiB
// pages (pages2M) or 4 KiB pages (pages4K): what the page faults that fill
// every new buffer cost, per page.
void pageFaults(benchmark::State& state, bool hugePages) {
    constexpr size_t kBytes = size_t{64} << 20;
    const size_t page = hugePages ? size_t{2} << 20 : size_t{4} << 10;
    double seconds = 0, huge = 0;
    for (auto _ : state) {
        auto* block = static_cast<char*>(platform::system::allocateLarge(kBytes));
        if (!hugePages) ::madvise(block, kBytes, MADV_NOHUGEPAGE);
        const auto start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < kBytes; b += page)
            block[b] = 1;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
        huge = platform::system::largePageShare(block, kBytes);
        benchmark::DoNotOptimize(block);
        platform::system::releaseLarge(block, kBytes);
    }
    const double pages = static_cast<double>(state.iterations()) * (kBytes / page);
    state.counters["us_per_page"] = seconds * 1e6 / pages;
    state.counters["huge_share"] = huge;
}

// One loop over the pool with 5 us of work per thread: what it takes beyond
// 5 us is the cost of handing work to the workers and waiting for them, paid
// by every split product.
void poolLoop(benchmark::State& state) {
    auto& pool = platform::ml::kernels::ThreadPool::shared();
    const auto width = static_cast<size_t>(pool.threadCount());
    for (auto _ : state) {
        pool.parallelFor(width, 1, [](size_t, size_t) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
            while (std::chrono::steady_clock::now() < end) {
            }
        });
    }
}

std::vector<float> randomFloats(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// Random floats, or the same rounded to half floats.
template <class T> std::vector<T> randomValues(size_t count, unsigned seed) {
    std::vector<float> values = randomFloats(count, seed);
    if constexpr (std::is_same_v<T, float>) {
        return values;
    } else {
        std::vector<uint16_t> halves(count);
        platform::ml::kernels::floatToHalf(values.data(), halves.data(), count);
        return halves;
    }
}

// A layer's cross-attention keys or values of base: 512 rows of a window's
// 1500 frames.
constexpr size_t kAttentionRows = 512;
constexpr size_t kFrames = 1500;

template <class T> using DotFunction = float (*)(const float*, const T*, size_t);
template <class T> using AxpyFunction = void (*)(float, const T*, float*, size_t);

// Σ x · row for every one of `count` rows of T, as attention weighs the
// values and a product with half weights reads its rows.
template <class T>
void timeDots(benchmark::State& state, DotFunction<T> dot, const T* rows, size_t count,
              size_t columns) {
    const auto x = randomFloats(columns, 2);
    for (auto _ : state) {
        float total = 0;
        for (size_t r = 0; r < count; ++r)
            total += dot(x.data(), rows + r * columns, columns);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count * columns * sizeof(T)));
}

template <class T> void kernelDots(benchmark::State& state, DotFunction<T> dot) {
    const auto rows = randomValues<T>(kAttentionRows * kFrames, 1);
    timeDots(state, dot, rows.data(), kAttentionRows, kFrames);
}

// Rows of large-v3-turbo's width (1280 halves) filling a buffer that no
// cache holds (sized as read_bandwidth's: four times the last-level cache,
// at least 1 GiB), in the large-page allocator's pages as the decoder's
// weights are. Made once for every row that reads it, released at the end.
constexpr size_t kMemoryColumns = 1280;

class HalfRowsInMemory {
public:
    static HalfRowsInMemory& shared() {
        if (!instance_) instance_.reset(new HalfRowsInMemory());
        return *instance_;
    }
    static void release() { instance_.reset(); }
    ~HalfRowsInMemory() { platform::system::releaseLarge(rows_, bytes_); }

    const uint16_t* rows() const { return rows_; }
    size_t count() const { return count_; }
    size_t bytes() const { return count_ * kMemoryColumns * sizeof(uint16_t); }

private:
    HalfRowsInMemory()
        : bytes_(std::max(size_t{4} * zvbench::lastLevelCacheBytes(), size_t{1} << 30)),
          count_(bytes_ / (kMemoryColumns * sizeof(uint16_t))) {
        rows_ = static_cast<uint16_t*>(platform::system::allocateLarge(bytes_));
        const auto pattern = randomValues<uint16_t>(kMemoryColumns, 3);
        platform::ml::kernels::ThreadPool::shared().parallelFor(
            count_, 1024, [&](size_t begin, size_t end) {
                for (size_t r = begin; r < end; ++r)
                    std::copy(pattern.begin(), pattern.end(), rows_ + r * kMemoryColumns);
            });
    }
    static inline std::unique_ptr<HalfRowsInMemory> instance_;
    size_t bytes_;
    size_t count_;
    uint16_t* rows_ = nullptr;
};

// The fastest pass each policy's row has made in this process, bytes a
// second, by the policy's name: the pass other work disturbed least.
std::map<std::string, double> fastestPolicyPasses;

// The half-weight dot loop over those rows as a product reads its weights:
// HalfGemv's split of the rows over the runtime's threads (runs claimed in
// turn, each read front to back), with the loop of one prefetch policy.
// Each pass is timed: fastest_pass_GB is the fastest of the repetition.

void kernelDotHalfFromMemory(benchmark::State& state, const std::string& name,
                             platform::ml::kernels::PrefetchPolicy policy) {
    HalfRowsInMemory& memory = HalfRowsInMemory::shared();
    const auto x = randomFloats(kMemoryColumns, 2);
    std::vector<float> y(memory.count());
    platform::ml::kernels::HalfProduct product;
    product.weights = memory.rows();
    product.rows = memory.count();
    product.columns = kMemoryColumns;
    product.stride = kMemoryColumns;
    product.x = x.data();
    product.y = y.data();
    const auto dot = platform::ml::kernels::dotHalfKernel(policy);
    platform::ml::kernels::gemvHalf({&product, 1}, dot);
    const double bytes = static_cast<double>(memory.bytes());
    double fastest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        platform::ml::kernels::gemvHalf({&product, 1}, dot);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        fastest = std::max(fastest, bytes / took.count());
        benchmark::DoNotOptimize(y.data());
    }
    double& best = fastestPolicyPasses[name];
    best = std::max(best, fastest);
    state.counters["fastest_pass_GB"] = fastest * 1e-9;
    state.counters["read_GB"] =
        benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] =
        static_cast<double>(platform::ml::kernels::ThreadPool::shared().threadCount());
}

constexpr const char* kPolicyRows = "kernel/dot_half/from_memory/";

// One line after the report: the chosen policy's fastest pass against the
// best policy's, and every policy's share of the best (`rates`, bytes a
// second by the policy's name).
void reportPolicies(std::FILE* notes, const std::map<std::string, double>& rates,
                    bool interleaved) {
    const auto chosen = rates.find("chosen");
    if (chosen == rates.end()) return;
    std::string best;
    double bestRate = 0;
    for (const auto& [name, rate] : rates) {
        if (name != "chosen" && rate > bestRate) {
            best = name;
            bestRate = rate;
        }
    }
    const auto& choice = platform::ml::kernels::chosenPrefetch();
    std::fprintf(notes,
                 "dot_half from memory at %d threads, the fastest pass of each policy: chosen %s "
                 "(%s) %.1f GB/s",
                 threads, platform::ml::kernels::prefetchPolicyName(choice.policy).c_str(),
                 choice.reason.c_str(), chosen->second * 1e-9);
    if (bestRate > 0) {
        std::fprintf(notes, ", %.0f %% of the best, %s %.1f GB/s; of the best:",
                     100 * chosen->second / bestRate, best.c_str(), bestRate * 1e-9);
        for (const auto& [name, rate] : rates) {
            if (name != "chosen")
                std::fprintf(notes, " %s %.0f %%", name.c_str(), 100 * rate / bestRate);
        }
    }
    if (fastestReadPass > 0) {
        std::fprintf(notes,
                     "; the plain read loop read_bandwidth/pages2M %.1f GB/s, chosen at %.0f %%",
                     fastestReadPass * 1e-9, 100 * chosen->second / fastestReadPass);
    }
    if (!interleaved) {
        std::fprintf(notes, " (the rows ran one after the other; with "
                            "--benchmark_enable_random_interleaving=true and repetitions every "
                            "policy meets the same load)");
    }
    std::fprintf(notes, "\n");
}

// y += a · row for every row, as attention scores a query against the keys.
template <class T> void kernelAxpys(benchmark::State& state, AxpyFunction<T> axpy) {
    const auto rows = randomValues<T>(kAttentionRows * kFrames, 5);
    const auto scales = randomFloats(kAttentionRows, 6);
    std::vector<float> y(kFrames);
    for (auto _ : state) {
        for (size_t r = 0; r < kAttentionRows; ++r)
            axpy(scales[r] * 1e-3f, rows.data() + r * kFrames, y.data(), kFrames);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(kAttentionRows * kFrames * sizeof(T)));
}

// The in-place kernels get their input back before each timed pass, so that
// every pass sees the same values.
constexpr size_t kActivationCount = 65536; // 256 KiB of floats

void kernelGelu(benchmark::State& state) {
    const auto input = randomFloats(kActivationCount, 11);
    std::vector<float> x(kActivationCount);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        const auto start = std::chrono::steady_clock::now();
        platform::ml::kernels::gelu(x.data(), x.size());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kActivationCount});
}

void kernelExponential(benchmark::State& state) {
    auto x = randomFloats(kActivationCount, 12);
    for (float& v : x)
        v *= 20.0f;
    std::vector<float> y(kActivationCount);
    for (auto _ : state) {
        platform::ml::kernels::exponential(x.data(), y.data(), x.size());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kActivationCount});
}

// One head's attention rows of a window: 64 rows of 1500 scores.
void kernelSoftmaxRows(benchmark::State& state) {
    constexpr size_t kRows = 64;
    auto input = randomFloats(kRows * kFrames, 13);
    for (float& v : input)
        v *= 8.0f;
    std::vector<float> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        const auto start = std::chrono::steady_clock::now();
        platform::ml::kernels::softmaxRows(x.data(), kRows, kFrames, kFrames);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kRows * kFrames});
}

constexpr size_t kConvertCount = size_t{1} << 20;

// A conversion between half and single precision over 2^20 values.
template <class From, class To>
void kernelConvert(benchmark::State& state, void (*convert)(const From*, To*, size_t)) {
    const auto source = randomValues<From>(kConvertCount, 14);
    std::vector<To> destination(kConvertCount);
    for (auto _ : state) {
        convert(source.data(), destination.data(), kConvertCount);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kConvertCount});
}

// One tile of base's first feed-forward product in the encoder: 192 positions
// of width 512 times 384 rows of the half weight.
void kernelGemmPanels(benchmark::State& state) {
    if (!platform::ml::kernels::canGemmPanels()) {
        state.SkipWithError("the panel product kernel needs AVX-512 BW and VL");
        return;
    }
    constexpr size_t m = 192, n = 384, k = 512;
    const auto a = randomFloats(m * k, 16);
    const auto b = randomValues<uint16_t>(n * k, 17);
    std::vector<float> c(m * n);
    for (auto _ : state) {
        platform::ml::kernels::gemmPanels(
            m, n, k, 1.0f, a.data(), k, {b.data(), k, platform::ml::kernels::PanelLayout::halfRows},
            false, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * m * n * k * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// The report the flags ask for (--benchmark_format: console, json or csv)
// with each "_min" row replaced by the fastest repetition, whole: the
// library's own takes the least of every figure apart, so that its rates
// (GFLOPS, read_GB) would be the slowest repetition's beside the fastest
// time. To see the repetitions it must be handed all of them, so it hides
// them itself when only the aggregates are asked for. Colour and tabular
// counters follow the flags as the library's own console report does.
class FastestRepetitionReporter : public benchmark::BenchmarkReporter {
public:
    FastestRepetitionReporter(bool aggregatesOnly, std::unique_ptr<BenchmarkReporter> shown)
        : shown_(std::move(shown)), aggregatesOnly_(aggregatesOnly) {}

    bool ReportContext(const Context& context) override {
        // The library points this reporter at its stream (a file for
        // --benchmark_out); the report it wraps writes there.
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }
    void Finalize() override { shown_->Finalize(); }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration) {
                auto [fastest, first] = fastest_.try_emplace(name, run);
                if (!first && perIteration(run) < perIteration(fastest->second))
                    fastest->second = run;
                if (!aggregatesOnly_ || run.repetitions <= 1) shown.push_back(run);
            } else if (run.aggregate_name == "min" && fastest_.count(name) != 0) {
                Run row = fastest_.at(name);
                row.run_type = Run::RT_Aggregate;
                row.aggregate_name = run.aggregate_name;
                row.aggregate_unit = run.aggregate_unit;
                row.repetitions = run.repetitions;
                row.repetition_index = run.repetition_index;
                shown.push_back(row);
            } else {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) shown_->ReportRuns(shown);
    }

private:
    static double perIteration(const Run& run) {
        return run.real_accumulated_time /
               static_cast<double>(std::max<int64_t>(1, run.iterations));
    }
    std::unique_ptr<BenchmarkReporter> shown_;
    bool aggregatesOnly_;
    std::map<std::string, Run> fastest_;
};

// Whether a flag of the form --name, --name=true or --name=1 is set.
bool flagSet(const char* argument, const char* name) {
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    const char* value = argument + length;
    return *value == '\0' || std::strcmp(value, "=true") == 0 || std::strcmp(value, "=1") == 0;
}

int main(int argc, char** argv) {
    threads = platform::system::MachineInfo::availableProcessorCount();
    std::vector<char*> rest;
    bool aggregatesOnly = false;
    bool interleaved = false;
    // As the library decides: colour on a terminal unless asked otherwise.
    bool color = ::isatty(STDOUT_FILENO) != 0, tabular = false;
    std::string format = "console", outFile, outFormat = "json";
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) format = argv[i] + 19;
        if (std::strncmp(argv[i], "--benchmark_out=", 16) == 0) outFile = argv[i] + 16;
        if (std::strncmp(argv[i], "--benchmark_out_format=", 23) == 0) outFormat = argv[i] + 23;
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            const std::string value = argv[i] + 18;
            if (value != "auto") color = value == "true" || value == "yes" || value == "1";
        } else if (std::strncmp(argv[i], "--benchmark_counters_tabular", 28) == 0) {
            tabular = flagSet(argv[i], "--benchmark_counters_tabular");
        }
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
            interleaved = flagSet(argv[i], "--benchmark_enable_random_interleaving");
        if (flagSet(argv[i], "--benchmark_report_aggregates_only") ||
            flagSet(argv[i], "--benchmark_display_aggregates_only")) {
            aggregatesOnly = true;
        } else if (std::strncmp(argv[i], "--benchmark_report_aggregates_only", 34) == 0 ||
                   std::strncmp(argv[i], "--benchmark_display_aggregates_only", 35) == 0) {
            aggregatesOnly = false;
        } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads = std::atoi(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--keep-models=", 14) == 0) {
            modelRoot = argv[i] + 14;
            keepModels = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (modelRoot.empty()) {
        modelRoot =
            std::filesystem::temp_directory_path() / ("zv-ml-bench-" + std::to_string(::getpid()));
    }
    threads = std::max(1, threads);
    platform::ml::Runtime::setThreadCount(threads);
    // The fastest repetition: on a busy machine the least disturbed one.
    auto minimum = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    for (bool huge : {false, true}) {
        benchmark::RegisterBenchmark(huge ? "read_bandwidth/pages2M" : "read_bandwidth/pages4K",
                                     readBandwidth, huge, size_t{0})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
    }
    // Over as many bytes as one token of each size reads, again and again.
    for (const char* preset : {"base", "large-v3-turbo"}) {
        const auto dims = *modelgen::presetDimensions(preset);
        const auto bytes = static_cast<size_t>(
            zvbench::decoderStepBytes(dims, static_cast<double>(zvbench::positionsRead(dims, 64))));
        benchmark::RegisterBenchmark(
            (std::string("read_bandwidth/pages2M/token_of_") + preset).c_str(), readBandwidth, true,
            bytes)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
    }
    for (bool huge : {false, true}) {
        benchmark::RegisterBenchmark(huge ? "page_faults/pages2M" : "page_faults/pages4K",
                                     pageFaults, huge)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->ComputeStatistics("min", minimum);
    }
    benchmark::RegisterBenchmark("pool_loop", poolLoop)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->ComputeStatistics("min", minimum);
    // The dot loop from memory under every prefetch policy, and the chosen one.
    {
        using platform::ml::kernels::PrefetchHint;
        using platform::ml::kernels::PrefetchPolicy;
        std::vector<std::pair<std::string, PrefetchPolicy>> policies = {
            {"none", {PrefetchHint::none, 0}}};
        for (PrefetchHint hint : {PrefetchHint::t0, PrefetchHint::nta}) {
            for (size_t distance : platform::ml::kernels::kPrefetchDistances) {
                const PrefetchPolicy policy{hint, distance};
                policies.emplace_back(platform::ml::kernels::prefetchPolicyName(policy), policy);
            }
        }
        policies.emplace_back("chosen", platform::ml::kernels::prefetchPolicy());
        for (const auto& [name, policy] : policies) {
            benchmark::RegisterBenchmark((kPolicyRows + name).c_str(), kernelDotHalfFromMemory,
                                         name, policy)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->ComputeStatistics("min", minimum);
        }
    }
    const std::pair<const char*, void (*)(benchmark::State&)> kernelBenchmarks[] = {
        {"kernel/dot_half/rows512_frames1500",
         [](benchmark::State& state) {
             kernelDots<uint16_t>(state, platform::ml::kernels::dotHalfKernel());
         }},
        {"kernel/axpy_half/rows512_frames1500",
         [](benchmark::State& state) {
             kernelAxpys<uint16_t>(state, platform::ml::kernels::axpyHalf);
         }},
        {"kernel/dot/rows512_frames1500",
         [](benchmark::State& state) { kernelDots<float>(state, platform::ml::kernels::dot); }},
        {"kernel/axpy/rows512_frames1500",
         [](benchmark::State& state) { kernelAxpys<float>(state, platform::ml::kernels::axpy); }},
        {"kernel/gelu/65536", kernelGelu},
        {"kernel/exponential/65536", kernelExponential},
        {"kernel/softmax_rows/rows64_frames1500", kernelSoftmaxRows},
        {"kernel/half_to_float/1048576",
         [](benchmark::State& state) {
             kernelConvert<uint16_t, float>(state, platform::ml::kernels::halfToFloat);
         }},
        {"kernel/float_to_half/1048576",
         [](benchmark::State& state) {
             kernelConvert<float, uint16_t>(state, platform::ml::kernels::floatToHalf);
         }},
        {"kernel/gemm_panels/m192_n384_k512", kernelGemmPanels},
    };
    for (const auto& [name, function] : kernelBenchmarks) {
        auto* benchmark = benchmark::RegisterBenchmark(name, function)
                              ->Unit(benchmark::kMicrosecond)
                              ->ComputeStatistics("min", minimum);
        // The in-place kernels time each pass themselves, without restoring their input.
        if (function == kernelGelu || function == kernelSoftmaxRows) {
            benchmark->UseManualTime();
        } else {
            benchmark->UseRealTime();
        }
    }
    // The ceilings beside the encoder, and the runtime's product on the same shapes.
    benchmark::RegisterBenchmark("fma_peak", fmaPeak)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", minimum);
    for (const ProductShape& shape : kEncoderProducts) {
#if ZV_HAVE_ONEDNN
        benchmark::RegisterBenchmark(productName("onednn", shape).c_str(), productOnednn, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
#endif
        benchmark::RegisterBenchmark(productName("half_weights", shape).c_str(), productHalfWeights,
                                     shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
    }
    for (const char* preset : {"tiny", "base", "large-v3-turbo"}) {
        std::string name = preset;
        benchmark::RegisterBenchmark(("mel_window/" + name).c_str(), melWindow, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
        benchmark::RegisterBenchmark(("encoder_window/" + name).c_str(), encoderWindow, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
        const std::string frames = std::to_string(modelgen::presetDimensions(name)->nAudioCtx);
        benchmark::RegisterBenchmark(
            ("decoder_token/" + name + "/context64_frames" + frames).c_str(), decoderToken, name,
            int64_t{64})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    // The library has checked the formats' names.
    auto report = [&](const std::string& name, bool console) {
        std::unique_ptr<benchmark::BenchmarkReporter> shown;
        if (name == "json") {
            shown = std::make_unique<benchmark::JSONReporter>();
        } else if (name == "csv") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // still one of the library's formats
            shown = std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
        } else {
            shown = std::make_unique<benchmark::ConsoleReporter>(
                static_cast<benchmark::ConsoleReporter::OutputOptions>(
                    (console && color ? benchmark::ConsoleReporter::OO_Color : 0) |
                    (tabular ? benchmark::ConsoleReporter::OO_Tabular : 0)));
        }
        return FastestRepetitionReporter(aggregatesOnly, std::move(shown));
    };
    FastestRepetitionReporter reporter = report(format, true);
    if (outFile.empty()) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        FastestRepetitionReporter fileReporter = report(outFormat, false);
        benchmark::RunSpecifiedBenchmarks(&reporter, &fileReporter);
    }
    benchmark::Shutdown();
    // The encoders' share of the peak after the report, on standard output
    // beside the console's report only: a machine-readable one stays whole.
    std::FILE* notes = format == "console" ? stdout : stderr;
    for (const auto& [preset, rate] : bestEncoderRates) {
        if (bestPeakRate > 0 && rate > 0) {
            std::fprintf(notes,
                         "encoder %s at %d threads: %.1f GFLOPS, %.0f %% of fma_peak %.1f GFLOPS\n",
                         preset.c_str(), threads, rate * 1e-9, 100.0 * rate / bestPeakRate,
                         bestPeakRate * 1e-9);
        }
    }
    reportPolicies(notes, fastestPolicyPasses, interleaved);
    HalfRowsInMemory::release();
    if (!keepModels) std::filesystem::remove_all(modelRoot);
    return 0;
}
