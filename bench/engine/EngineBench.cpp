// engine_bench: times what `halvex-zovuruv --transcribe <file>` does, on a
// generated model of a published size, with temperature fallback and the
// first-token confidence test off so that every window is decoded exactly
// once, as far as the random weights take it.
//
//   engine_bench [--preset base|large-v3-turbo|test] [--seconds 60] [--work DIR]
//                [--runs N] [--threads N] [--tokens FILE] [--models DIR] [--steps-apart]
//                [--read-rate]
//
// The model is generated once per preset into DIR (default
// /tmp/zv-engine-bench; a relative DIR is taken from the current folder) by
// the zv-model-gen tool and reused by later runs; --models names a folder of
// models generated already (such as ml_bench --keep-models writes,
// DIR/<preset>), linked in instead of a second copy. Before timing anything
// it checks that the audio file holds the samples asked for and that the
// model the engine loaded has the preset's dimensions, and otherwise ends
// with an error and status 1, so that no figure is ever taken of another model.
// Reports the engine load time, the wall time of each transcription, its
// real-time factor, the time of one decoder step (decoding predictions over
// decoder steps) with and without its share of the cross-attention work, the
// peak resident memory of the process while it transcribed (VmHWM) and the
// most threads seen meanwhile, and how much of the decoder's
// weights the process maps in 2 MiB pages. With --steps-apart, after
// the runs, it also loads a second decoder and times steps apart from the
// transcription: each window's first step computes the cross-attention keys
// and values of its encoder output, timed as the difference between decoder
// steps that compute them and steps that reuse them, and its share of a step
// is that time for every window over the steps; beside them stands the
// benchmark's step (one step repeated, as ml_bench decoder_token times it).
// Without the flag the process does the transcriptions and nothing else, so
// that its wall time and peak memory seen from outside are theirs. --threads sets the
// model runtime's thread count (default: the processors this process may
// use; a positive whole number, as --runs is); --tokens writes each segment's
// tokens and their log-probabilities (every digit), one line per segment, so
// that two builds can be compared, into a file opened before anything else
// is done. With --read-rate it sets the decoder step against how fast this
// process reads memory: R from a plain read loop over a buffer from the
// allocator the decoder's memory comes from, on the runtime's threads, ten
// passes right before the runs and ten after them, S the bytes one step
// reads over the median step of the runs; it prints R and S over R (P) from
// their medians with their ranges, so that a burst of other work on the
// machine during one set of passes does not decide P. The peak memory it
// reports is the transcriptions': the read loop's buffer is given back, and
// the peak reset, before the runs.

#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "ml/DecoderReads.h"
#include "model_gen/ModelGenerator.h"
#include "murmex/Murmex.h"
#include "murmex/MurmexConfig.h"
#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/Runtime.h"
#include "platform/ml/whisper/WhisperDimensions.h"
#include "platform/system/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

constexpr uint32_t kSampleRate = 16000;
constexpr uintmax_t kWavHeaderBytes = 44;

uint32_t sampleCount(double lengthSeconds) {
    return static_cast<uint32_t>(lengthSeconds * kSampleRate);
}

/// 16 kHz mono 16-bit PCM: a slowly gliding tone with seeded noise. Written
/// beside its place and renamed, so that a file of that name is always whole.
void writeWav(const fs::path& path, double lengthSeconds) {
    const uint32_t rate = kSampleRate;
    const uint32_t count = sampleCount(lengthSeconds);
    std::string data;
    data.reserve(count * 2);
    uint32_t state = 2024;
    for (uint32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.05;
        const double value = 0.3 * std::sin(2 * M_PI * (220.0 + 40.0 * std::sin(t)) * t) + noise;
        const auto sample = static_cast<int16_t>(std::lround(value * 32767));
        data.push_back(static_cast<char>(sample & 0xff));
        data.push_back(static_cast<char>((sample >> 8) & 0xff));
    }
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto u16 = [](uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    const auto size = static_cast<uint32_t>(data.size());
    fs::path partial = path;
    partial += ".partial";
    std::ofstream out(partial, std::ios::binary);
    out << "RIFF" << u32(36 + size) << "WAVE"
        << "fmt " << u32(16) << u16(1) << u16(1) << u32(rate) << u32(rate * 2) << u16(2) << u16(16)
        << "data" << u32(size) << data;
    out.close();
    std::error_code error;
    if (!out || (fs::rename(partial, path, error), error)) {
        fs::remove(partial, error);
        throw std::runtime_error("cannot write the audio file " + path.string());
    }
}

/// The audio file of `lengthSeconds` (written unless a whole one is there),
/// checked to hold exactly that many samples.
void ensureWav(const fs::path& path, double lengthSeconds) {
    const uintmax_t bytes = kWavHeaderBytes + 2 * uintmax_t{sampleCount(lengthSeconds)};
    std::error_code error;
    if (fs::file_size(path, error) != bytes) writeWav(path, lengthSeconds);
    if (fs::file_size(path, error) != bytes || error)
        throw std::runtime_error("the audio file " + path.string() + " does not hold " +
                                 std::to_string(bytes) + " bytes");
}

/// The dimensions zv-model-gen gives a preset; none for an unknown name.
std::optional<platform::ml::WhisperDimensions> presetDimensions(const std::string& preset) {
    if (preset == "test") return modelgen::tinyTestDimensions();
    return modelgen::presetDimensions(preset);
}

/// Throws unless the engine's models have the preset's dimensions, as far
/// as the engine tells them: mel bands, the encoder's and the decoder's
/// widths, the decoder's layers (its key-value width over its width) and the
/// vocabulary.
void checkLoadedModel(const murmex::Murmex& engine, const std::string& preset,
                      const platform::ml::WhisperDimensions& expected,
                      const fs::path& modelFolder) {
    struct Dimension {
        const char* name;
        std::optional<int> loaded;
        int64_t expected;
    };
    const auto& decoder = *engine.textDecoder();
    const std::optional<int> width = decoder.embedSize();
    const std::optional<int> kvWidth = decoder.kvCacheEmbedDim();
    const std::optional<int> layers =
        width && kvWidth && *width > 0 ? std::optional<int>(*kvWidth / *width) : std::nullopt;
    const Dimension dimensions[] = {
        {"mel bands", engine.featureExtractor()->melCount(), expected.nMels},
        {"encoder width", engine.audioEncoder()->embedSize(), expected.nAudioState},
        {"decoder width", width, expected.nTextState},
        {"decoder layers", layers, expected.nTextLayer},
        {"vocabulary", decoder.logitsSize(), expected.nVocab},
    };
    std::string differences;
    for (const Dimension& dimension : dimensions) {
        if (dimension.loaded == dimension.expected) continue;
        differences += std::string(differences.empty() ? "" : ", ") + dimension.name + " " +
                       (dimension.loaded ? std::to_string(*dimension.loaded) : "unknown") +
                       " where " + std::to_string(dimension.expected) + " is expected";
    }
    if (!differences.empty())
        throw std::runtime_error("the model loaded from " + modelFolder.string() + " is not a " +
                                 preset + " model: " + differences);
}

/// One decoder step apart from the transcription, on the decoder model in
/// `folder` (seconds, medians): `hot`, the step at position 64 over the
/// keys and values of a full window repeated, as ml_bench decoder_token
/// times it; `cross`, what one window's cross-attention keys and values
/// take, as the difference between a step that computes them (caching off)
/// and one that reuses them, alternated over `pairs`.
struct ApartSteps {
    double hot = 0;
    double cross = 0;
};

ApartSteps timeStepsApart(const fs::path& folder, int pairs) {
    using platform::ml::MultiArray;
    auto model = platform::ml::Model::load(folder);
    const auto& inputs = model->description().inputDescriptionsByName;
    const int64_t position =
        std::min<int64_t>(64, inputs.at("key_cache").multiArrayConstraint->shape.back() - 1);
    platform::ml::DictionaryFeatureProvider input;
    for (const auto& [name, description] : inputs) {
        const auto& constraint = *description.multiArrayConstraint;
        MultiArray array(constraint.shape, constraint.dataType);
        if (name == "encoder_output_embeds") {
            for (int64_t i = 0; i < array.count(); ++i)
                array.setValue(i, std::sin(0.001 * static_cast<double>(i)));
        } else if (name == "cache_length") {
            array.setValue(0, position);
        } else if (name == "kv_cache_update_mask") {
            array.setValue(position, 1);
        } else if (name == "decoder_key_padding_mask") {
            for (int64_t i = position + 1; i < array.count(); ++i)
                array.setValue(i, -10000);
        } else if (name == "key_cache" || name == "value_cache") {
            array.fill(name == "key_cache" ? 0.1 : -0.1);
        }
        input.set(name, array);
    }
    platform::ml::PredictionOptions computing;
    computing.allowCaching = false;
    auto timed = [&](const platform::ml::PredictionOptions& options) {
        const auto start = std::chrono::steady_clock::now();
        model->prediction(input, options);
        return seconds(start);
    };
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (int i = 0; i < 4; ++i)
        timed({});
    std::vector<double> hot, differences;
    for (int i = 0; i < pairs; ++i) {
        const double computed = timed(computing);
        differences.push_back(computed - timed({}));
        for (int j = 0; j < 10; ++j)
            hot.push_back(timed({}));
    }
    return {median(hot), std::max(0.0, median(differences))};
}

/// Threads of this process right now, from /proc.
// How much of the decoder's weight file this process maps in 2 MiB pages
// (/proc/self/smaps: FilePmdMapped over Rss of its mappings), so that a slow
// process can be told apart from one whose weights came in small pages.
double decoderWeightsInLargePages() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool decoder = false;
    double resident = 0, large = 0;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(' ') > line.find('-')) {
            decoder = line.find("TextDecoder.mlmodelc") != std::string::npos;
        } else if (decoder && line.rfind("Rss:", 0) == 0) {
            resident += std::atof(line.c_str() + 4);
        } else if (decoder && line.rfind("FilePmdMapped:", 0) == 0) {
            large += std::atof(line.c_str() + 14);
        }
    }
    return resident > 0 ? large / resident : 0;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

/// Keeps the most threads seen, sampling every few milliseconds.
class ThreadSampler {
public:
    ThreadSampler()
        : thread_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), threadCount() - 1); // not counting the sampler
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ThreadSampler() {
        stop_ = true;
        thread_.join();
    }
    int peak() const { return peak_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread thread_;
};

/// The passes of the plain read loop, each set's median: before the runs
/// and after them (bytes a second).
struct ReadRates {
    std::vector<double> before, after;
};

/// `passes` timed passes of a fresh read loop over a buffer four times the
/// last-level cache, the buffer given back after them.
std::vector<double> readPasses(int passes) {
    zvbench::ReadLoop loop;
    return loop.rates(passes);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Prints the read rate R (the median of every pass, before and after the
/// runs, with each set's median and the passes' range) and what the step
/// reads, S, the bytes of one step over the median step of the runs, with S
/// over R from their medians and its range over the runs against the
/// medians before and after. A step's self-attention reads the cache up to
/// its position, so its bytes are averaged over the positions the
/// `stepsPerWindow` steps of a window take.
void printReadRate(const fs::path& decoderFolder, int64_t stepsPerWindow,
                   const std::vector<double>& stepSeconds, const ReadRates& reads) {
    const auto dims = platform::ml::WhisperDimensions::readFrom(
        platform::ml::ModelManifest::read(decoderFolder), decoderFolder.string());
    double positions = 0;
    for (int64_t p = 0; p < stepsPerWindow; ++p)
        positions += static_cast<double>(zvbench::positionsRead(dims, p));
    const double bytes =
        zvbench::decoderStepBytes(dims, positions / static_cast<double>(stepsPerWindow));
    std::vector<double> all = reads.before;
    all.insert(all.end(), reads.after.begin(), reads.after.end());
    const double rate = median(all);
    const double before = median(reads.before), after = median(reads.after);
    const auto [slowest, fastest] = std::minmax_element(all.begin(), all.end());
    const double stepRate = bytes / median(stepSeconds);
    const auto [shortest, longest] = std::minmax_element(stepSeconds.begin(), stepSeconds.end());
    const double lowest = bytes / *longest / std::max(before, after);
    const double highest = bytes / *shortest / std::min(before, after);
    std::printf("read rate %.1f GB/s (median of %zu passes, %zu before the runs and %zu after: "
                "medians %.1f before, %.1f after; passes %.1f-%.1f); step reads %.1f GB/s "
                "(%.1f-%.1f over the runs), %.0f %% of the read rate (%.0f-%.0f %% over the runs "
                "against the medians before and after)\n",
                rate * 1e-9, all.size(), reads.before.size(), reads.after.size(), before * 1e-9,
                after * 1e-9, *slowest * 1e-9, *fastest * 1e-9, stepRate * 1e-9,
                bytes / *longest * 1e-9, bytes / *shortest * 1e-9, 100 * stepRate / rate,
                100 * lowest, 100 * highest);
}

/// VmHWM of /proc/self/status: the most memory this process held resident
/// since it started or since resetPeakResident(), in KiB; 0 if unknown.
double peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
    }
    return 0;
}

/// Sets the peak to what the process holds now; false if the system refused.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

/// The value of --threads or --runs: a whole number of at least 1, nothing
/// else ("abc", "0", "-2", "3x").
std::optional<int> positiveWholeNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 1) return std::nullopt;
    return value;
}

/// A mistake on the command line: printed with the usage, status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

int benchmark(int argc, char** argv) {
    std::string preset = "base";
    double lengthSeconds = 60;
    fs::path work = "/tmp/zv-engine-bench";
    int runs = 1;
    int threadCount = 0;
    fs::path tokensFile;
    fs::path models;
    bool stepsApart = false;
    bool readRate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        auto count = [&]() {
            const std::string value = next();
            const std::optional<int> number = positiveWholeNumber(value);
            if (!number)
                throw UsageError(arg + " takes a positive whole number, not '" + value + "'");
            return *number;
        };
        if (arg == "--preset")
            preset = next();
        else if (arg == "--seconds")
            lengthSeconds = std::atof(next().c_str());
        else if (arg == "--work")
            work = fs::absolute(next()); // the application ignores a relative XDG_DATA_HOME
        else if (arg == "--runs")
            runs = count();
        else if (arg == "--threads")
            threadCount = count();
        else if (arg == "--tokens")
            tokensFile = next();
        else if (arg == "--models")
            models = next();
        else if (arg == "--steps-apart")
            stepsApart = true;
        else if (arg == "--read-rate")
            readRate = true;
        else
            throw UsageError("unknown argument " + arg);
    }
    const std::optional<platform::ml::WhisperDimensions> expected = presetDimensions(preset);
    if (!expected || !(lengthSeconds > 0)) {
        throw UsageError(expected ? "--seconds must be above 0" : "unknown preset " + preset);
    }
    // The tokens file is opened first, so that a place it cannot be written
    // ends the run before anything is generated or timed.
    std::ofstream tokensOut;
    if (!tokensFile.empty()) {
        tokensOut.open(tokensFile, std::ios::trunc);
        if (!tokensOut)
            throw std::runtime_error("cannot write the tokens file " + tokensFile.string() + ": " +
                                     std::strerror(errno));
    }

    // The application's layout under a data folder of this preset's own.
    const fs::path dataHome = work / preset;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const fs::path modelFolder = halvex::Transcriber::modelFolder();
    if (!models.empty()) {
        // The model folder is a link to the models named, whatever an
        // earlier run left there.
        const fs::path target = fs::absolute(models);
        if (!fs::exists(target / "TextDecoder.mlmodelc"))
            throw std::runtime_error("--models " + target.string() + " holds no model");
        if (fs::is_symlink(modelFolder)) {
            if (fs::read_symlink(modelFolder) != target) fs::remove(modelFolder);
        } else if (fs::exists(modelFolder)) {
            throw std::runtime_error(modelFolder.string() + " holds a model of its own, not " +
                                     target.string() + ": remove it or give another --work");
        }
        if (!fs::is_symlink(modelFolder)) {
            fs::create_directories(modelFolder.parent_path());
            fs::create_directory_symlink(target, modelFolder);
        }
    }
    if (!fs::exists(modelFolder / "TextDecoder.mlmodelc")) {
        std::fprintf(stderr, "generating the %s model into %s\n", preset.c_str(),
                     modelFolder.c_str());
        auto exit = platform::system::runProcess(
            ZV_MODEL_GEN, {"--out", modelFolder.string(), "--preset", preset});
        if (!exit.success()) {
            std::fprintf(stderr, "zv-model-gen failed\n");
            return 1;
        }
    }
    zv::testing::WhisperTokenizerOptions tokenizerOptions;
    tokenizerOptions.largeV3 = preset.rfind("large-v3", 0) == 0;
    zv::testing::writeWhisperTokenizerFolder(halvex::Transcriber::tokenizerFolder(),
                                             tokenizerOptions);
    const fs::path wav =
        work / ("audio-" + std::to_string(static_cast<int>(lengthSeconds)) + "s.wav");
    ensureWav(wav, lengthSeconds);

    if (threadCount > 0) platform::ml::Runtime::setThreadCount(threadCount);
    ThreadSampler threads;
    murmex::MurmexConfig config = halvex::Transcriber::engineConfig();
    config.logLevel =
        tessary::Logging::LogLevel::error; // keep the per-window lines out of the timing
    auto start = std::chrono::steady_clock::now();
    auto engine = murmex::Murmex::create(config);
    const double load = seconds(start);
    checkLoadedModel(*engine, preset, *expected, modelFolder);

    murmex::DecodingOptions options;
    options.language = "ru";
    options.temperatureFallbackCount = 0;
    // Random weights never make a confident first token; with this test on,
    // every window would stop after its first step.
    options.firstTokenLogProbThreshold = std::nullopt;
    std::printf("preset %s, %.0f s of audio, fallback and first-token test off, %d runtime "
                "threads, prefetch %s, vector level %s\n",
                preset.c_str(), lengthSeconds, platform::ml::Runtime::threadCount(),
                platform::ml::Runtime::prefetchPolicy().c_str(),
                platform::ml::Runtime::vectorLevel().c_str());
    std::printf("engine load: %.2f s\n", load);
    // The read loop's first passes right before the runs; its buffer is given
    // back and the peak memory set to what the transcription holds.
    ReadRates reads;
    bool peakIsTheRuns = true;
    if (readRate) {
        reads.before = readPasses(10);
        peakIsTheRuns = resetPeakResident();
    }
    double windows = 0, steps = 0;
    std::vector<double> stepSeconds;
    for (int run = 0; run < runs; ++run) {
        start = std::chrono::steady_clock::now();
        auto results = engine->transcribeAudioPath(wav.string(), options);
        std::string text;
        for (const auto& result : results)
            text += result.text();
        text = halvex::Transcriber::cleanup(text);
        const double wall = seconds(start);
        const auto timings = results.at(0).timings();
        size_t tokens = 0;
        for (const auto& segment : results.at(0).segments())
            tokens += segment.tokens.size();
        std::printf("run %d: wall %.2f s, real-time factor %.3f, windows %.0f, decoder steps %.0f, "
                    "tokens %zu, "
                    "encoding %.2f s, decoding predictions %.2f s, transcript %zu bytes\n",
                    run + 1, wall, wall / lengthSeconds, timings.totalEncodingRuns,
                    timings.totalDecodingLoops, tokens, timings.encoding,
                    timings.decodingPredictions, text.size());
        windows = timings.totalEncodingRuns;
        steps = timings.totalDecodingLoops;
        stepSeconds.push_back(timings.decodingPredictions / std::max(1.0, steps));
        if (tokensOut.is_open() && run == 0) {
            // Log-probabilities with every digit a float needs, so that two
            // files agree only where the values agree to the bit.
            tokensOut << std::setprecision(std::numeric_limits<float>::max_digits10);
            for (const auto& result : results) {
                for (const auto& segment : result.segments()) {
                    for (size_t i = 0; i < segment.tokens.size(); ++i) {
                        tokensOut << segment.tokens[i];
                        if (i < segment.tokenLogProbs.size()) {
                            auto chosen = segment.tokenLogProbs[i].find(segment.tokens[i]);
                            if (chosen != segment.tokenLogProbs[i].end())
                                tokensOut << ':' << chosen->second;
                        }
                        tokensOut << ' ';
                    }
                    tokensOut << "avg " << segment.avgLogprob << '\n';
                }
            }
            tokensOut.close();
            if (!tokensOut)
                throw std::runtime_error("cannot write the tokens file " + tokensFile.string());
        }
    }
    // The peak is read before the steps are timed apart: that timing loads a
    // second decoder, which is the benchmark's, not the transcription's.
    std::printf("peak resident memory: %.1f MB%s, peak threads: %d, decoder weights in 2 MiB "
                "pages: %.0f %%\n",
                peakResidentKiB() / 1024.0,
                peakIsTheRuns ? "" : " (with the read loop's buffer: the peak could not be reset)",
                threads.peak(), 100 * decoderWeightsInLargePages());
    std::printf("decoder step, ms (runs in order):");
    for (double step : stepSeconds)
        std::printf(" %.3f", step * 1e3);
    std::printf("\n");
    if (stepsApart && steps > 0) {
        const ApartSteps apart = timeStepsApart(modelFolder / "TextDecoder.mlmodelc", 5);
        const double cross = apart.cross * windows / steps;
        std::printf("without the cross-attention share of %.3f ms (%.0f windows over %.0f steps):",
                    cross * 1e3, windows, steps);
        for (double step : stepSeconds)
            std::printf(" %.3f", (step - cross) * 1e3);
        std::printf("\nthe same step repeated, as ml_bench decoder_token times it: %.3f ms; "
                    "ratio of the steps without the cross-attention share to it:",
                    apart.hot * 1e3);
        for (double step : stepSeconds)
            std::printf(" %.2f", (step - cross) / apart.hot);
        std::printf("\n");
    }
    if (readRate && steps > 0) {
        reads.after = readPasses(10);
        printReadRate(modelFolder / "TextDecoder.mlmodelc", static_cast<int64_t>(steps / windows),
                      stepSeconds, reads);
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return benchmark(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr,
                     "engine_bench: %s\n"
                     "usage: engine_bench [--preset base|large-v3-turbo|test] [--seconds S] "
                     "[--work DIR] [--runs N] [--threads N] [--tokens FILE] [--models DIR] "
                     "[--steps-apart] [--read-rate]\n",
                     error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine_bench: %s\n", error.what());
        return 1;
    }
}
