// Speed of the Whisper stages at published model sizes, with random weights
// generated into a temporary folder: mel time per 30-second window, encoder
// time per window, decoder time per token (one defined step: the token at
// position 64 over the cross-attention keys and values of a full window,
// computed beforehand) with the bytes it reads per second, plus peak
// resident memory and the threads used. read_bandwidth gives the most the
// same threads read from memory (over a buffer four times the last-level
// cache) and, over as many bytes as one token reads, what reading the same
// bytes again and again gets from the caches, for comparison.
//
// kernel/... times the vector kernels alone on the calling thread, on the
// shapes the decoder and the encoder give them: the half-precision dot
// products and scaled additions over rows of a window's 1500 frames (one
// layer's cross-attention keys and values of base, read from the caches) and
// the dot products over rows of large-v3-turbo's width read from memory (a
// buffer sized as read_bandwidth's), the activations, the conversions between
// half and single precision, and the product of rows with a half-precision
// weight on one tile of the encoder's.
//
// sgemm_ceiling/<preset> times the matrix library on its own, with its own
// threads, on the encoder's largest product (fc1: 1500 positions, width d
// to 4d): the rate the encoder's products could reach at best. The encoder
// reports its rate over the same count of operations, and a summary line
// per preset gives the encoder's share of that ceiling (best of the runs).
//
//   ml_bench [--threads=N] [--keep-models=DIR] [benchmark flags]
//
// --threads defaults to the processors this process may use.

#include "model_gen/ModelGenerator.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/Runtime.h"
#include "platform/ml/kernels/Activation.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/ml/kernels/HalfGemm.h"
#include "platform/ml/kernels/ThreadPool.h"
#include "platform/ml/kernels/VectorOps.h"
#include "platform/system/LargeAllocator.h"
#include "platform/system/MachineInfo.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cblas.h>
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

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::ElementType;
using platform::ml::Model;
using platform::ml::MultiArray;

std::filesystem::path modelRoot;
bool keepModels = false;
int threads = 0;

// Best rates seen per preset, in floating-point operations per second.
struct Rates {
    double ceiling = 0;
    double encoder = 0;
};
std::map<std::string, Rates> bestRates;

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
// busy machine wall time depends on the neighbours, the CPU time much less.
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

// The matrix library with its own threads on the encoder's fc1 product.
void sgemmCeiling(benchmark::State& state, std::string preset) {
    const auto dims = *modelgen::presetDimensions(preset);
    const auto m = static_cast<blasint>(dims.nAudioCtx);
    const auto k = static_cast<blasint>(dims.nAudioState);
    const auto n = 4 * k;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> a(static_cast<size_t>(m * k)), b(static_cast<size_t>(n * k)),
        c(static_cast<size_t>(m * n));
    for (float& v : a)
        v = uniform(random);
    for (float& v : b)
        v = uniform(random);
    openblas_set_num_threads(threads);
    auto product = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(),
                    k, 0.0f, c.data(), n);
    };
    product(); // the library's threads start
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        product();
        benchmark::DoNotOptimize(c.data());
    }
    const double rate = recordRate(state, 2.0 * m * n * k, start);
    openblas_set_num_threads(1); // the runtime runs the library single-threaded
    bestRates[preset].ceiling = std::max(bestRates[preset].ceiling, rate);
}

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
    bestRates[preset].encoder = std::max(bestRates[preset].encoder, rate);
    report(state, cpu);
}

// Bytes one decoder step reads: per layer the self-attention projections
// (4 d²), the cross-attention query and output (2 d²) and the feed-forward
// pair (8 d²) as half floats, the cross-attention keys and values over every
// frame and the self-attention cache over the positions it reads (those up
// to the token's own, rounded up to a block of 64); then the vocabulary
// projection.
double decoderTokenBytes(const platform::ml::WhisperDimensions& dims, int64_t context) {
    const double d = static_cast<double>(dims.nTextState);
    const int64_t positions = std::min(dims.kvCacheLength, (context + 1 + 63) / 64 * 64);
    const double layer = 14 * d * d + 2 * d * static_cast<double>(dims.nAudioCtx) +
                         2 * d * static_cast<double>(positions);
    return 2 *
           (static_cast<double>(dims.nTextLayer) * layer + static_cast<double>(dims.nVocab) * d);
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
    state.counters["read_GB"] = benchmark::Counter(decoderTokenBytes(d, context) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
    report(state, cpu);
}

// The bytes the last-level cache holds, as the system reports them (0 when
// it does not say).
size_t lastLevelCacheBytes() {
    const long bytes = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

// The most the runtime's threads read from memory: passes over a buffer of
// `bytes` in the pages the decoder's weights and cross-attention memory
// stream from (the large-page allocator's: 2 MiB pages where the system
// grants them, pages2M) or in 4 KiB pages (pages4K), split as the decoder
// splits a product: two contiguous runs a thread, claimed in turn by the
// pool's threads, each summed in one forward stream. With `bytes` 0 the
// buffer is four times the last-level cache the system reports, so that no
// pass finds its data there: the memory's rate. A buffer the size of what
// one token reads shows what reading it again and again can get from the
// caches; where that is higher, the decoder's own read rate is partly a
// cache rate.
void readBandwidth(benchmark::State& state, bool hugePages, size_t bytes) {
    if (bytes == 0) bytes = std::max(size_t{4} * lastLevelCacheBytes(), size_t{1} << 30);
    bytes = bytes / (size_t{2} << 20) * (size_t{2} << 20);
    const size_t count = bytes / sizeof(float);
    auto* buffer = static_cast<float*>(platform::system::allocateLarge(bytes));
    if (!hugePages) ::madvise(buffer, bytes, MADV_NOHUGEPAGE);
    auto& pool = platform::ml::kernels::ThreadPool::shared();
    const auto threadCount = static_cast<size_t>(pool.threadCount());
    // The pool's threads fill the buffer: gigabytes take a while on one.
    constexpr size_t kRunsPerThread = 2;
    const size_t runs = threadCount * kRunsPerThread;
    const size_t run = count / runs / 16 * 16;
    pool.parallelChunks(runs, runs, [&](size_t begin, size_t end) {
        for (size_t i = begin * run; i < end * run; ++i)
            buffer[i] = static_cast<float>(i & 1023);
    });
    std::vector<float> sums(runs * 16);
    auto pass = [&] {
        pool.parallelChunks(runs, runs, [&](size_t begin, size_t end) {
            for (size_t part = begin; part < end; ++part) {
                const float* p = buffer + part * run;
                float lanes[16] = {};
                for (size_t i = 0; i < run; i += 16) {
                    for (size_t j = 0; j < 16; ++j)
                        lanes[j] += p[i + j];
                }
                std::copy_n(lanes, 16, sums.data() + part * 16);
            }
        });
    };
    pass();
    for (auto _ : state) {
        pass();
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["read_GB"] =
        benchmark::Counter(static_cast<double>(run * runs * sizeof(float)) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["buffer_MB"] = static_cast<double>(bytes) * 1e-6;
    state.counters["llc_MB"] = static_cast<double>(lastLevelCacheBytes()) * 1e-6;
    state.counters["huge_share"] = platform::system::largePageShare(buffer, bytes);
    state.counters["threads"] = static_cast<double>(threadCount);
    platform::system::releaseLarge(buffer, bytes);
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

// The same dot products over rows of large-v3-turbo's width (1280) filling a
// buffer that no cache holds, read front to back in the large-page
// allocator's pages as the decoder reads its weights.
void kernelDotHalfFromMemory(benchmark::State& state) {
    constexpr size_t kColumns = 1280;
    const size_t bytes = std::max(size_t{4} * lastLevelCacheBytes(), size_t{1} << 30);
    const size_t rows = bytes / (kColumns * sizeof(uint16_t));
    auto* matrix = static_cast<uint16_t*>(platform::system::allocateLarge(bytes));
    const auto pattern = randomValues<uint16_t>(kColumns, 3);
    for (size_t r = 0; r < rows; ++r)
        std::copy(pattern.begin(), pattern.end(), matrix + r * kColumns);
    timeDots(state, platform::ml::kernels::dotHalfKernel(), matrix, rows, kColumns);
    platform::system::releaseLarge(matrix, bytes);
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
void kernelGemmHalfRows(benchmark::State& state) {
    if (!platform::ml::kernels::canGemmHalfRows()) {
        state.SkipWithError("the product of rows with half weights needs AVX-512 BW and VL");
        return;
    }
    constexpr size_t m = 192, n = 384, k = 512;
    const auto a = randomFloats(m * k, 16);
    const auto b = randomValues<uint16_t>(n * k, 17);
    std::vector<float> c(m * n);
    for (auto _ : state) {
        platform::ml::kernels::gemmHalfRows(m, n, k, a.data(), k, b.data(), k, false, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * m * n * k * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

int main(int argc, char** argv) {
    threads = platform::system::MachineInfo::availableProcessorCount();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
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
        const auto bytes =
            static_cast<size_t>(decoderTokenBytes(*modelgen::presetDimensions(preset), 64));
        benchmark::RegisterBenchmark(
            (std::string("read_bandwidth/pages2M/token_of_") + preset).c_str(), readBandwidth, true,
            bytes)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
    }
    benchmark::RegisterBenchmark("pool_loop", poolLoop)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->ComputeStatistics("min", minimum);
    const std::pair<const char*, void (*)(benchmark::State&)> kernelBenchmarks[] = {
        {"kernel/dot_half/rows512_frames1500",
         [](benchmark::State& state) {
             kernelDots<uint16_t>(state, platform::ml::kernels::dotHalfKernel());
         }},
        {"kernel/dot_half/columns1280_from_memory", kernelDotHalfFromMemory},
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
        {"kernel/gemm_half_rows/m192_n384_k512", kernelGemmHalfRows},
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
    for (const char* preset : {"tiny", "base", "large-v3-turbo"}) {
        std::string name = preset;
        benchmark::RegisterBenchmark(("mel_window/" + name).c_str(), melWindow, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", minimum);
        benchmark::RegisterBenchmark(("sgemm_ceiling/" + name).c_str(), sgemmCeiling, name)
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [preset, rates] : bestRates) {
        if (rates.ceiling > 0 && rates.encoder > 0) {
            std::printf("encoder %s at %d threads: %.1f GFLOPS, %.0f %% of the sgemm ceiling "
                        "%.1f GFLOPS\n",
                        preset.c_str(), threads, rates.encoder * 1e-9,
                        100.0 * rates.encoder / rates.ceiling, rates.ceiling * 1e-9);
        }
    }
    if (!keepModels) std::filesystem::remove_all(modelRoot);
    return 0;
}
