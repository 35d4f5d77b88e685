// The live half of AudioProcessor: capture, metering, devices, and the
// loudness helpers.

#include "murmex/audio/AudioProcessor.h"
#include "murmex/audio/EnergyVAD.h"
#include "murmex/base/WhisperError.h"
#include "platform/system/SystemError.h"
#include "tessary_core/Logging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace murmex {

namespace {

using platform::audio::AudioCapture;
using platform::audio::CaptureBackend;
using platform::system::SystemError;
using tessary::Logging;

// The rate every capture engine is opened at, passed through AudioCapture::Options in setupEngine.
constexpr double captureRate = Constants::sampleRate;
// How many of the latest records the relative energy compares with.
constexpr size_t referenceRecords = 20;

/// Sum of squares in eight independent lanes, so the additions do not wait
/// on one another.
double sumOfSquares(const float* samples, size_t count) {
    // Lane k gathers samples i+k of every full block of eight, in single precision. For 19 samples
    // the loop covers 0..15, and the tail loop below adds 16..18 in double.
    float lanes[8] = {};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k)
            lanes[k] += samples[i + k] * samples[i + k];
    }
    // The eight partial sums are folded into a double before the leftover samples are added.
    double sum = 0;
    for (float lane : lanes)
        sum += lane;
    for (; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

float rootMeanSquare(std::span<const float> signal) {
    // Empty input returns 0 rather than dividing by zero. Otherwise the result is the square root
    // of the mean square, so {0.5, -0.5} gives sqrt(0.5 / 2) = 0.5.
    if (signal.empty()) return 0;
    return float(std::sqrt(sumOfSquares(signal.data(), signal.size()) / double(signal.size())));
}

} // namespace

/// The processor as seen from buffers still in flight: cleared when it goes.
struct AudioProcessor::Liveness {
    // Held while a capture callback runs processBuffer and while the destructor clears the
    // pointer, so clearing the pointer waits for any buffer being processed.
    std::mutex mutex;
    // Null once the processor is destroyed; capture callbacks then drop their buffers.
    AudioProcessor* processor = nullptr;
};

AudioProcessor::AudioProcessor() : AudioProcessor(CaptureBackend::system()) {}

AudioProcessor::AudioProcessor(std::shared_ptr<CaptureBackend> backend)
    : backend_(std::move(backend)), liveness_(std::make_shared<Liveness>()) {
    // Capture callbacks reach the processor only through this pointer, never through a captured
    // this.
    liveness_->processor = this;
}

AudioProcessor::~AudioProcessor() {
    // The engine is stopped first, and then the pointer is cleared under the mutex. A buffer that
    // still arrives afterwards finds null and is dropped.
    stopRecording();
    std::lock_guard lock(liveness_->mutex);
    liveness_->processor = nullptr;
}

platform::audio::CaptureBackend& AudioProcessor::systemBackend() {
    return *CaptureBackend::system();
}

// Samples and records.

std::vector<float> AudioProcessor::audioSamples() const {
    // Returns a copy, so the caller holds a snapshot that later buffers do not change.
    std::lock_guard lock(samplesMutex_);
    return audioSamples_;
}

size_t AudioProcessor::audioSampleCount() const {
    std::lock_guard lock(samplesMutex_);
    return audioSamples_.size();
}

void AudioProcessor::purgeAudioSamples(int64_t keepingLast) {
    std::lock_guard lock(samplesMutex_);
    // A negative count keeps nothing and clears every sample; a count at or above the size is a
    // no-op. With 10 samples and keepingLast 3, the first 7 are erased. Energy records are not
    // touched.
    const auto keep = size_t(std::max<int64_t>(keepingLast, 0));
    if (keep >= audioSamples_.size()) return;
    audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - ptrdiff_t(keep));
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(samplesMutex_);
    return audioEnergy_;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(samplesMutex_);
    std::vector<float> relative;
    relative.reserve(audioEnergy_.size());
    // One value per record, in record order: the rel field that processBuffer computed when the
    // record was added.
    for (const AudioEnergy& record : audioEnergy_)
        relative.push_back(record.rel);
    return relative;
}

AudioBufferCallback AudioProcessor::audioBufferCallback() const {
    std::lock_guard lock(samplesMutex_);
    return audioBufferCallback_;
}

void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) {
    std::lock_guard lock(samplesMutex_);
    audioBufferCallback_ = std::move(callback);
}

bool AudioProcessor::isRecording() const {
    std::lock_guard lock(engineMutex_);
    // A paused engine still counts as recording. Only stopRecording, a device switch or a failed
    // start leaves the engine null.
    return audioEngine_ != nullptr;
}

void AudioProcessor::processBuffer(std::vector<float> samples) {
    // Suppression zeroes the buffer itself, so the stored samples, the energy record and the
    // callback all see silence.
    if (isInputSuppressed_) std::fill(samples.begin(), samples.end(), 0.0f);
    const Energy energy = calculateEnergy(samples);
    AudioEnergy record;
    AudioBufferCallback callback;
    size_t count = 0;
    {
        std::lock_guard lock(samplesMutex_);
        audioSamples_.insert(audioSamples_.end(), samples.begin(), samples.end());
        // The quietest of the latest records; none makes the first record 0.
        float reference = std::numeric_limits<float>::infinity();
        // At most the latest 20 records are compared. With 25 records, from is 5, and the
        // reference is the smallest avg among records 5..24.
        const size_t from = audioEnergy_.size() - std::min(audioEnergy_.size(), referenceRecords);
        for (size_t i = from; i < audioEnergy_.size(); ++i)
            reference = std::min(reference, audioEnergy_[i].avg);
        // The reference is taken before this buffer's record is appended, so a buffer is never
        // compared with itself. The record holds {rel, avg, max, min}.
        record = {calculateRelativeEnergy(samples, reference), energy.avg, energy.max, energy.min};
        audioEnergy_.push_back(record);
        count = audioSamples_.size();
        // The callback is copied under the lock and run after the lock is released, so it can call
        // the locking accessors. It still runs with the liveness mutex held.
        callback = audioBufferCallback_;
    }
    if (callback) callback(samples);
    // Debug logging fires only when the running total lands exactly on a multiple of
    // minBufferLength_ times relativeEnergyWindow_; with 1600 and 20, that is at 32000, 64000 and
    // so on. A non-positive period disables it.
    const int64_t period = int64_t(minBufferLength_) * int64_t(relativeEnergyWindow_);
    if (period > 0 && count % uint64_t(period) == 0 &&
        Logging::isEnabled(Logging::LogLevel::debug)) {
        Logging::debug(Logging::Separator{""}, "Current audio size: ", count,
                       " samples, most recent buffer: ", samples.size(),
                       " samples, most recent energy: (", record.rel, ", ", record.avg, ", ",
                       record.max, ", ", record.min, ")");
    }
}

// Capture.

std::unique_ptr<AudioCapture> AudioProcessor::setupEngine(std::optional<DeviceID> device) {
    const int frames = minBufferLength_;
    // A non-positive buffer length throws before any device lookup happens or any engine is
    // created.
    if (frames <= 0) {
        throw WhisperError::audioProcessingFailed("Invalid capture buffer length " +
                                                  std::to_string(frames));
    }
    if (device) {
        // Capturing from a device that is not there falls back to the
        // default input, as a failed device choice does.
        const auto devices = backend_->inputDevices();
        const bool found = std::any_of(devices.begin(), devices.end(),
                                       [&](const auto& input) { return input.id == *device; });
        if (found) {
            Logging::info("Successfully set input device.");
        } else {
            Logging::errorf("Error setting Audio Unit property: {}",
                            CaptureBackend::deviceNotFound);
            // Clearing the device makes the options below ask for the default input.
            device.reset();
        }
    }
    AudioCapture::Options options;
    options.device = device;
    options.sampleRate = captureRate;
    options.framesPerBuffer = uint32_t(frames);
    // The callback holds the shared Liveness rather than this. It copies each span into a vector
    // that processBuffer owns and may zero, and it runs processBuffer while holding the liveness
    // mutex.
    return std::make_unique<AudioCapture>(
        *backend_, options, [liveness = liveness_](std::span<const float> samples) {
            std::lock_guard lock(liveness->mutex);
            if (liveness->processor) {
                liveness->processor->processBuffer(
                    std::vector<float>(samples.begin(), samples.end()));
            }
        });
}

void AudioProcessor::replaceEngine(std::unique_ptr<AudioCapture> engine) {
    std::unique_ptr<AudioCapture> previous;
    {
        std::lock_guard lock(engineMutex_);
        // The new engine is swapped in while the old one is taken out. The old engine is destroyed
        // when this function returns, after stop().
        previous = std::exchange(audioEngine_, std::move(engine));
    }
    // Stopped outside the lock: stopping waits for the buffers in flight,
    // whose callback may ask for the lock.
    if (previous) previous->stop();
}

void AudioProcessor::startRecordingLive(std::optional<DeviceID> inputDeviceID,
                                        AudioBufferCallback callback) {
    // One capture at a time: the previous one ends before the new one opens
    // the device.
    replaceEngine(nullptr);
    {
        // Samples and energy records start empty for each recording, before the new engine can
        // deliver anything.
        std::lock_guard lock(samplesMutex_);
        audioSamples_.clear();
        audioEnergy_.clear();
    }
    // If setupEngine throws, the old engine is already stopped and the buffers already cleared.
    // lastInputDevice_ and the callback stay as they were.
    auto engine = setupEngine(inputDeviceID);
    replaceEngine(std::move(engine));
    {
        std::lock_guard lock(engineMutex_);
        lastInputDevice_ = inputDeviceID;
    }
    // The callback is set only after the engine is installed. Buffers delivered before this line
    // go to whatever callback was set earlier.
    setAudioBufferCallback(std::move(callback));
}

std::pair<AudioSampleStream, AudioSampleStream::Continuation>
AudioProcessor::startStreamingRecordingLive(std::optional<DeviceID> inputDeviceID) {
    auto [stream, continuation] = AudioSampleStream::make();
    // The handler reads the pointer under the liveness mutex but calls into the processor only
    // after releasing it. stopRecording waits for buffers in flight, and their capture callback
    // takes that same mutex.
    continuation.setOnTermination([liveness = liveness_] {
        AudioProcessor* processor = nullptr;
        {
            std::lock_guard lock(liveness->mutex);
            processor = liveness->processor;
        }
        if (!processor) return;
        // Once the callback is cleared, buffers that read it afterwards no longer reach the
        // continuation.
        processor->setAudioBufferCallback({});
        processor->stopRecording();
    });
    try {
        // Each buffer is yielded through the copy of the continuation held by this callback.
        startRecordingLive(inputDeviceID, [continuation](const std::vector<float>& samples) {
            continuation.yield(samples);
        });
    } catch (...) {
        // A failed start does not throw to the caller. The error is handed to the stream through
        // finish, and the pair is still returned.
        continuation.finish(std::current_exception());
    }
    return {std::move(stream), continuation};
}

void AudioProcessor::pauseRecording() {
    std::lock_guard lock(engineMutex_);
    // Without an engine this does nothing; the samples and records gathered so far are kept.
    if (audioEngine_) audioEngine_->pause();
}

void AudioProcessor::stopRecording() {
    // Samples and energy records are left in place; only startRecordingLive clears them.
    replaceEngine(nullptr);
}

void AudioProcessor::resumeRecordingLive(std::optional<DeviceID> inputDeviceID,
                                         AudioBufferCallback callback) {
    bool sameDevice = false;
    {
        std::lock_guard lock(engineMutex_);
        // Empty optionals compare equal, so resuming with no device after recording with none
        // counts as the same device.
        sameDevice = inputDeviceID == lastInputDevice_;
        // With the same device but no engine, nothing is started here.
        if (sameDevice && audioEngine_) audioEngine_->resume();
    }
    if (!sameDevice) {
        // Unlike startRecordingLive, a device change keeps the samples and records gathered so
        // far.
        replaceEngine(nullptr);
        auto engine = setupEngine(inputDeviceID);
        replaceEngine(std::move(engine));
        std::lock_guard lock(engineMutex_);
        lastInputDevice_ = inputDeviceID;
    }
    // An empty callback keeps the one already set.
    if (callback) setAudioBufferCallback(std::move(callback));
}

// Devices and permission.

std::vector<AudioDevice> AudioProcessor::getAudioDevices(CaptureBackend& backend) {
    std::vector<AudioDevice> devices;
    try {
        for (const auto& input : backend.inputDevices())
            devices.push_back({input.id, input.name});
    } catch (const SystemError& error) {
        // A SystemError drops any devices already collected and yields an empty list; other
        // exceptions propagate.
        Logging::error("Error: Unable to get the audio device IDs.", error.what());
        return {};
    }
    return devices;
}

bool AudioProcessor::requestRecordPermission(CaptureBackend& backend) {
    try {
        // The answer depends only on whether the backend reports a default input device; a
        // SystemError counts as none.
        if (backend.defaultInputDevice()) return true;
    } catch (const SystemError&) {
    }
    Logging::error("Microphone access denied");
    return false;
}

// Loudness helpers.

float AudioProcessor::calculateAverageEnergy(std::span<const float> signal) {
    return rootMeanSquare(signal);
}

AudioProcessor::Energy AudioProcessor::calculateEnergy(std::span<const float> signal) {
    // Empty input gives a value-initialized Energy.
    if (signal.empty()) return {};
    // max and min are taken over absolute values. For {0.5, -0.25}, max is 0.5, min is 0.25 and
    // avg is sqrt((0.25 + 0.0625) / 2) ≈ 0.395.
    float largest = 0, smallest = std::numeric_limits<float>::infinity();
    for (float sample : signal) {
        const float magnitude = std::fabs(sample);
        largest = std::max(largest, magnitude);
        smallest = std::min(smallest, magnitude);
    }
    return {rootMeanSquare(signal), largest, smallest};
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> signal,
                                              std::optional<float> reference) {
    // A silent signal gives log10(0) = -infinity, which falls below 0 and returns 0.
    const double level = 20.0 * std::log10(double(rootMeanSquare(signal)));
    // The reference is floored at 1e-8, which is -160 dB; with no reference, -60 dB is used.
    const double referenceLevel =
        reference ? 20.0 * std::log10(std::max(double(*reference), 1e-8)) : -60.0;
    // Maps the reference level to 0 and full scale (0 dB) to 1. With no reference, an RMS of 0.1
    // is -20 dB and gives (-20 + 60) / 60 ≈ 0.667; with a reference of 0.01 (-40 dB), it gives
    // 0.5.
    const double relative = (level - referenceLevel) / (0.0 - referenceLevel);
    if (relative > 1.0) return 1.0f;
    if (!(relative >= 0.0)) return 0.0f; // negative or not a number
    return float(relative);
}

bool AudioProcessor::isVoiceDetected(std::span<const float> energy, float nextBufferInSeconds,
                                     float silenceThreshold) {
    // One record stands for a tenth of a second.
    const float records = nextBufferInSeconds / 0.1f;
    // Seconds become a record count, truncated and capped at the records available. Zero, negative
    // or NaN seconds select no records and return false.
    const size_t wanted = records > 0 ? size_t(std::min(records, float(energy.size()))) : size_t(0);
    const std::span<const float> recent = energy.last(std::min(wanted, energy.size()));
    // The newest ten are left out when there are more than twenty.
    const size_t considered =
        std::min(recent.size(), std::max(recent.size() > 10 ? recent.size() - 10 : 0, size_t(10)));
    // Up to ten recent records are all checked; with 11 to 20, only the oldest ten; with 25, the
    // oldest 15. The result is true as soon as one considered record is strictly above the
    // threshold.
    return std::any_of(recent.begin(), recent.begin() + ptrdiff_t(considered),
                       [&](float value) { return value > silenceThreshold; });
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> signal,
                                                                 int64_t chunkCount,
                                                                 int64_t frameLengthSamples,
                                                                 int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
    std::vector<bool> active;
    // A non-positive count yields an empty result.
    if (chunkCount <= 0) return active;
    active.reserve(size_t(chunkCount));
    const auto length = int64_t(signal.size());
    for (int64_t i = 0; i < chunkCount; ++i) {
        // Chunks that would start past the end are silent.
        const bool beyond = frameLengthSamples > 0 && i > length / frameLengthSamples;
        // With 4000 samples and frames of 1600, chunks 0..2 start at 0, 1600 and 3200, the last
        // being 800 long. Chunk 3 is beyond, since 3 > 4000 / 1600 = 2. That guard also keeps i *
        // frameLengthSamples within the length.
        const int64_t start =
            beyond ? length : std::clamp<int64_t>(i * frameLengthSamples, 0, length);
        // Negative lengths or overlaps count as 0, so each chunk spans its frame plus the overlap.
        const int64_t reach =
            std::max<int64_t>(frameLengthSamples, 0) + std::max<int64_t>(frameOverlapSamples, 0);
        // Compared against the room left instead of computing start + reach, so the sum cannot
        // overflow; the span is cut at the end of the signal.
        const int64_t end = reach >= length - start ? length : start + reach;
        // An empty span has an RMS of 0, so it counts as active only with a negative threshold.
        active.push_back(rootMeanSquare(signal.subspan(size_t(start), size_t(end - start))) >
                         energyThreshold);
    }
    return active;
}

std::vector<std::pair<int64_t, int64_t>>
AudioProcessor::calculateNonSilentChunks(std::span<const float> signal) {
    std::vector<std::pair<int64_t, int64_t>> chunks;
    // Uses a default-constructed EnergyVAD, with that detector's default rate, frame and
    // threshold.
    for (const IndexRange& range : EnergyVAD().calculateActiveChunks(signal))
        chunks.emplace_back(range.startIndex, range.endIndex);
    return chunks;
}

std::optional<platform::system::BitmapImage>
AudioProcessor::createWaveformImage(std::span<const float> samples, double width, double height) {
    // Sizes are truncated to whole pixels; non-finite sizes, or sizes below one, give no image.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
        return std::nullopt;
    const auto columns = int64_t(width);
    const auto rows = int64_t(height);
    // The limits keep bytesPerRow and height within int, and each pixel needs one sample. A size
    // of 2.9 by 3.5 becomes 2 by 3, which needs at least 6 samples and gives 24 bytes.
    if (columns > std::numeric_limits<int>::max() / 4 || rows > std::numeric_limits<int>::max() ||
        uint64_t(columns) * uint64_t(rows) > samples.size()) {
        return std::nullopt;
    }
    platform::system::BitmapImage image;
    image.width = int(columns);
    image.height = int(rows);
    image.bytesPerRow = int(columns) * 4;
    const size_t pixels = size_t(columns) * size_t(rows);
    image.bytes.resize(pixels * 4);
    // Each sample's four bytes as stored, little-endian.
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t bits;
        // memcpy reads the float's bit pattern without aliasing it. The bytes are then written low
        // byte first, whatever the host order.
        std::memcpy(&bits, &samples[i], 4);
        for (int b = 0; b < 4; ++b)
            image.bytes[i * 4 + size_t(b)] = uint8_t(bits >> (8 * b));
    }
    return image;
}

} // namespace murmex
