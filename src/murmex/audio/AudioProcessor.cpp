/*
 * Implements the default front end's file work around platform::audio::AudioFileReader. A path is
 * first checked to exist and then opened, and both failures become WhisperError::loadAudioFailed.
 * LoggedReader pairs a reader with a debug observer and a mono mix taken from the ChannelMode.
 * appendRange converts reader errors and logs details of the source and the result. loadAudio and
 * loadAudioAsFloatArray gather samples into a vector, the second in 600-second stretches through
 * one reader. resampleAudio and resampleBuffer drive an AudioConverter directly, and loadAudioAt
 * runs loadAudioAsFloatArray over many paths on a worker group.
 */
#include "murmex/audio/AudioProcessor.h"

#include "murmex/base/Constants.h"
#include "murmex/base/WhisperError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioReadError.h"
#include "platform/audio/MonoMix.h"
#include "platform/system/SystemError.h"
#include "platform/system/WorkerGroup.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace murmex {

namespace {

using platform::audio::AudioFileReader;
using platform::audio::AudioFormat;
using platform::audio::AudioReadError;
using platform::audio::MonoMix;
using platform::system::SystemError;
using tessary::Logging;
using PcmBuffer = AudioProcessor::PcmBuffer;
using PcmBufferRef = AudioProcessor::PcmBufferRef;
using ChannelMode = AudioProcessor::ChannelMode;

// Every sample that is loaded or read through LoggedReader is converted to this rate.
constexpr double targetSampleRate = Constants::sampleRate;

// Returns null when PcmBuffer::make yields nothing; each caller turns that into a logged null or a
// thrown error.
PcmBufferRef makeBuffer(const AudioFormat& format, uint32_t capacity) {
    auto buffer = PcmBuffer::make(format, capacity);
    if (!buffer) return nullptr;
    return std::make_shared<PcmBuffer>(std::move(*buffer));
}

/// A frame count as a 32-bit count, or nothing when it does not fit.
std::optional<uint32_t> frameCount32(double frames) {
    // The negated comparison also rejects NaN, which compares false with everything. 1600.7
    // becomes 1600 by truncation, and 4294967296.0 gives nothing.
    if (!(frames >= 0.0) || frames > double(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    return uint32_t(frames);
}

MonoMix monoMix(const ChannelMode& mode) {
    // Only specificChannel selects a single channel; every other mode sums the channels the mode
    // lists.
    if (mode.kind() == ChannelMode::Kind::specificChannel) return MonoMix::channel(mode.channel());
    return MonoMix::sum(mode.channels());
}

void requireFile(const std::string& path) {
    // With the error_code overload, a filesystem error such as a denied directory counts as a
    // missing file instead of throwing std::filesystem::filesystem_error.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
}

std::unique_ptr<platform::audio::AudioFile> openFile(const std::string& path) {
    try {
        // Only SystemError is translated; any other exception from opening passes through
        // unchanged.
        return platform::audio::AudioFile::open(path);
    } catch (const SystemError& error) {
        // The engine's messages keep the reader's own words; the localized
        // description is the platform error's, for whoever shows it.
        throw WhisperError::loadAudioFailed(error.detailOrDescription());
    }
}

/// The reader's steps as debug lines of the engine log.
class ReadLog : public AudioFileReader::Observer {
public:
    void conversionStarting(int64_t frames, double rate) override {
        Logging::debugf("Resampling {:.2f} seconds of audio", double(frames) / rate);
    }
    void pieceReading(int64_t from, int64_t to, double rate) override {
        Logging::debugf("Resampling {:.2f}s - {:.2f}s", double(from) / rate, double(to) / rate);
    }
};

/// A reader of `file` as 16 kHz mono that logs its steps.
struct LoggedReader {
    // `log` must stay declared before `reader`. Members are built in declaration order, so the
    // reader's observer pointer would otherwise refer to an object that is not yet constructed.
    ReadLog log;
    AudioFileReader reader;
    LoggedReader(platform::audio::AudioFile& file, const ChannelMode& mode)
        : reader(file, targetSampleRate, monoMix(mode), &log) {
        // This check only writes the debug line; the reader already received the same mix.
        if (monoMix(mode).fallsBackToFirstChannel(file.channelCount()))
            Logging::debug("No valid channel indices provided, defaulting to first channel");
    }
};

/// Reads the time range of the file as 16 kHz mono and appends the samples
/// to `samples`; returns how many. Throws WhisperError::loadAudioFailed.
uint32_t appendRange(platform::audio::AudioFile& file, AudioFileReader& reader,
                     std::optional<double> startTime, std::optional<double> endTime,
                     std::optional<uint32_t> maxReadFrameSize, bool endOfStream,
                     std::vector<float>& samples) {
    uint32_t appended = 0;
    try {
        // Returns how many samples were appended, so the log below can report the converted
        // length.
        appended =
            reader.appendRange(startTime, endTime, endOfStream, samples,
                               maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize));
    } catch (const AudioReadError& error) {
        throw WhisperError::loadAudioFailed(error.what());
    }
    // Skips the file queries and the memory report entirely when debug logging is off. Duration is
    // frames over rate, for example 441000 frames at 44100 Hz is 10 s.
    if (Logging::isEnabled(Logging::LogLevel::debug)) {
        const double rate = file.sampleRate();
        const int64_t length = file.length();
        Logging::debug(Logging::Separator{""}, "Audio source details - Sample Rate: ", rate,
                       " Hz, Channel Count: ", file.channelCount(), ", Frame Length: ", length,
                       ", Duration: ", double(length) / rate, "s");
        Logging::debug(Logging::Separator{""},
                       "Audio buffer details - Sample Rate: ", targetSampleRate,
                       " Hz, Channel Count: ", 1, ", Frame Length: ", appended,
                       ", Duration: ", double(appended) / targetSampleRate, "s");
        Logging::logCurrentMemoryUsage("After loadAudio function");
    }
    return appended;
}

} // namespace

std::optional<AudioProcessorOutputType>
AudioProcessor::padOrTrim(std::span<const float> audioArray, int64_t startAt, int64_t toLength) {
    // Wraps the MultiArray in std::any so it fits the AudioProcessing interface.
    auto window = padOrTrimAudio(audioArray, startAt, toLength);
    if (!window) return std::nullopt;
    return AudioProcessorOutputType(std::move(*window));
}

AudioProcessor::PcmBufferRef AudioProcessor::loadAudio(const std::string& path,
                                                       const ChannelMode& channelMode,
                                                       std::optional<double> startTime,
                                                       std::optional<double> endTime,
                                                       std::optional<uint32_t> maxReadFrameSize) {
    // The existence check runs first so that a missing path gets its own message instead of the
    // opener's error.
    requireFile(path);
    auto file = openFile(path);
    return loadAudio(*file, channelMode, startTime, endTime, maxReadFrameSize);
}

AudioProcessor::PcmBufferRef AudioProcessor::loadAudio(AudioFile& file,
                                                       const ChannelMode& channelMode,
                                                       std::optional<double> startTime,
                                                       std::optional<double> endTime,
                                                       std::optional<uint32_t> maxReadFrameSize) {
    LoggedReader reader(file, channelMode);
    std::vector<float> samples;
    // The output length is only known after reading, so the samples go into a vector first. The
    // true end-of-stream flag lets the converter release its remaining frames.
    appendRange(file, reader.reader, startTime, endTime, maxReadFrameSize, true, samples);
    PcmBufferRef buffer =
        makeBuffer(*AudioFormat::standard(targetSampleRate, 1), uint32_t(samples.size()));
    if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    std::copy(samples.begin(), samples.end(), buffer->channel(0));
    // The buffer is made with exactly the sample count as capacity; its frame length is set so
    // that readers see the copied samples.
    buffer->setFrameLength(uint32_t(samples.size()));
    return buffer;
}

AudioProcessor::PcmBufferRef AudioProcessor::resampleAudio(AudioFile& file, double toSampleRate,
                                                           uint32_t channelCount,
                                                           const ChannelMode& channelMode,
                                                           std::optional<int64_t> frameCount,
                                                           uint32_t maxReadFrameSize) {
    const auto outputFormat = AudioFormat::standard(toSampleRate, channelCount);
    // Unlike loadAudio, this path logs and returns null instead of throwing.
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    LoggedReader reader(file, channelMode);
    try {
        return std::make_shared<PcmBuffer>(
            reader.reader.convert(*outputFormat, frameCount, maxReadFrameSize));
    } catch (const AudioReadError& error) {
        Logging::error(error.what());
        return nullptr;
    }
}

AudioProcessor::PcmBufferRef
AudioProcessor::resampleAudio(const PcmBuffer& buffer, double toSampleRate, uint32_t channelCount) {
    const auto outputFormat = AudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    auto converter = AudioConverter::make(buffer.format(), *outputFormat);
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return nullptr;
    }
    try {
        // resampleBuffer leaves the converter holding filter state. Each plane points just past
        // the frames already written in its channel, so flushed frames are appended and limited to
        // the spare capacity.
        PcmBufferRef converted = resampleBuffer(buffer, *converter);
        // A one-off conversion ends its stream: the filter's look-ahead is
        // added, up to the capacity.
        const std::vector<float*> planes = [&] {
            std::vector<float*> result(channelCount);
            for (uint32_t c = 0; c < channelCount; ++c)
                result[c] = converted->channel(c) + converted->frameLength();
            return result;
        }();
        const int64_t tail =
            converter->flush(planes.data(), converted->frameCapacity() - converted->frameLength());
        // A negative flush result is an error code that errorText turns into a message.
        if (tail < 0)
            throw WhisperError::audioProcessingFailed("Error converting audio: " +
                                                      AudioConverter::errorText(tail));
        converted->setFrameLength(converted->frameLength() + uint32_t(tail));
        return converted;
    } catch (const WhisperError& error) {
        Logging::error("Failed to resample buffer:", error.message());
        return nullptr;
    }
}

AudioProcessor::PcmBufferRef AudioProcessor::resampleBuffer(const PcmBuffer& buffer,
                                                            AudioConverter& converter) {
    const double inputRate = converter.inputFormat().sampleRate();
    const double outputRate = converter.outputFormat().sampleRate();
    // Capacity is the output rate over the input rate times the frame count. 1000 frames from
    // 44100 to 16000 Hz gives 362.81, which rounds to 363. A single frame gives 0.36, which would
    // round to 0 but is raised to 1 by the max.
    double capacity = outputRate * double(buffer.frameLength()) / inputRate;
    if (buffer.frameLength() == 0) {
        // The end of the stream: room for what the converter still holds.
        capacity = double(converter.pendingOutputFrames());
    } else if (capacity != std::floor(capacity)) {
        const double rounded = std::max(std::nearbyint(capacity), 1.0);
        Logging::debug(Logging::Separator{""}, "Rounding buffer frame capacity from ", capacity,
                       " to ", rounded, " to better fit new sample rate");
        capacity = rounded;
    }
    // A NaN, negative or over-32-bit capacity yields no count, and so the same "Failed to create
    // converted buffer" error.
    const auto frames = frameCount32(capacity);
    PcmBufferRef converted = frames ? makeBuffer(converter.outputFormat(), *frames) : nullptr;
    if (!converted) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    // Each frame goes to the converter exactly once; an empty buffer is the
    // end of the stream and brings out what the converter still holds.
    const int64_t written = converter.convert(buffer, *converted, buffer.frameLength() == 0);
    // A negative result is the converter's error code.
    if (written < 0) {
        throw WhisperError::audioProcessingFailed("Error converting audio: " +
                                                  AudioConverter::errorText(written));
    }
    return converted;
}

AudioProcessor::PcmBufferRef AudioProcessor::convertToMono(const PcmBufferRef& buffer,
                                                           const ChannelMode& mode) {
    if (!buffer) return nullptr;
    // A buffer with fewer than two channels is returned as the same shared object, not a copy.
    // Later changes through either handle affect both.
    if (buffer->format().channelCount() < 2) return buffer;
    const auto monoFormat = AudioFormat::standard(buffer->format().sampleRate(), 1);
    if (!monoFormat) {
        Logging::error("Failed to create AVAudioFormat object.");
        return nullptr;
    }
    PcmBufferRef mono = makeBuffer(*monoFormat, buffer->frameCapacity());
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return nullptr;
    }
    const MonoMix mix = monoMix(mode);
    // This check only logs; the mix itself decides which channel is used.
    if (mix.fallsBackToFirstChannel(buffer->format().channelCount()))
        Logging::debug("No valid channel indices provided, defaulting to first channel");
    mix.mix(*buffer, *mono);
    return mono;
}

std::vector<float> AudioProcessor::convertBufferToArray(PcmBuffer& buffer, int chunkSize) {
    const uint32_t frames = buffer.frameLength();
    std::vector<float> samples;
    samples.reserve(frames);
    float* channel = buffer.channel(0);
    // With chunkSize below 1 the whole buffer is one piece. The max of 1 keeps the step from being
    // zero. For 2500 frames and chunkSize 1024, the pieces are 1024, 1024 and 452.
    const uint32_t piece = chunkSize >= 1 ? uint32_t(chunkSize) : std::max<uint32_t>(frames, 1);
    for (uint32_t at = 0; at < frames; at += piece) {
        const uint32_t count = std::min(piece, frames - at);
        samples.insert(samples.end(), channel + at, channel + at + count);
        // Each piece is zeroed once it is copied, which leaves the caller's buffer silent.
        std::fill(channel + at, channel + at + count, 0.0f);
    }
    return samples;
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& path,
                                                         const ChannelMode& channelMode,
                                                         std::optional<double> startTime,
                                                         std::optional<double> endTime) {
    requireFile(path);
    auto file = openFile(path);
    LoggedReader reader(*file, channelMode);
    double total = 0;
    try {
        AudioFileReader::checkTimes(startTime, endTime);
        // The total length in seconds is the file's frame count over its own rate, for example
        // 1,323,000 frames at 44100 Hz is 30 s.
        total = double(reader.reader.checkedLength()) / file->sampleRate();
    } catch (const AudioReadError& error) {
        throw WhisperError::loadAudioFailed(error.what());
    }
    const double start = startTime.value_or(0.0);
    // A missing end means the whole file, and a later end is clamped. On a 90 s file, start 100
    // gives start >= end and an empty result.
    const double end = std::min(endTime.value_or(total), total);
    if (start >= end) return {};

    std::vector<float> samples;
    try {
        // Reserving one sample beyond the rounded-up expected count is only a hint. Failing to
        // reserve is ignored, and the vector still grows as stretches are appended.
        samples.reserve(size_t(std::ceil((end - start) * targetSampleRate)) + 1);
    } catch (const std::exception&) {
        // A stated length beyond memory: the audio really there still loads,
        // stretch by stretch.
    }
    // One reader for all stretches: its converter runs on across them.
    for (double pieceStart = start; pieceStart < end;) {
        // For 0 to 1500 s the stretches are 0-600, 600-1200 and 1200-1500.
        const double pieceEnd = std::min(end, pieceStart + floatArrayStretchSeconds);
        // Only the last stretch is flagged as the end of the stream, so the converter is not
        // flushed in between and no samples are lost or repeated at the seams.
        appendRange(*file, reader.reader, pieceStart, pieceEnd, std::nullopt, pieceEnd >= end,
                    samples);
        pieceStart = pieceEnd;
    }
    return samples;
}

std::vector<platform::system::Outcome<std::vector<float>>>
AudioProcessor::loadAudioAt(const std::vector<std::string>& paths, const ChannelMode& channelMode) {
    // hardware_concurrency may report 0, hence the floor of 1. The width never exceeds the path
    // count, so 3 paths on 8 cores use 3 workers.
    const size_t width =
        std::min<size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
    platform::system::WorkerGroup group(width);
    return group.map(
        paths, [&](const std::string& path) { return loadAudioAsFloatArray(path, channelMode); });
}

} // namespace murmex
