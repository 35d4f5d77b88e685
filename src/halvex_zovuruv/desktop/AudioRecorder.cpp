#include "halvex_zovuruv/desktop/AudioRecorder.h"

#include "halvex_zovuruv/core/Log.h"
#include "platform/audio/AudioCapture.h"
#include "platform/audio/CaptureBackend.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <thread>

namespace halvex {

AudioRecorder::AudioRecorder(std::shared_ptr<platform::audio::CaptureBackend> backend)
    : backend_(backend ? std::move(backend) : platform::audio::CaptureBackend::system()),
      samples_(std::make_shared<Samples>()), preparation_(std::make_shared<Preparation>()) {
    // The sound library starts now rather than on the first press, on a
    // thread of its own: its start connects to the sound server, and a server
    // that takes the connection but never answers (a stopped one) would hold
    // the application's start for ever. A recording waits for the library a
    // bounded time and then says it does not answer. The thread keeps the
    // backend alive for as long as the start takes.
    std::thread([backend = backend_, preparation = preparation_] {
        try {
            backend->prepare();
        } catch (...) {
            // The first recording starts it and reports what goes wrong.
        }
        {
            std::lock_guard lock(preparation->mutex);
            preparation->done = true;
        }
        preparation->ended.notify_all();
    }).detach();
}

bool AudioRecorder::waitForPreparation(std::chrono::milliseconds limit) const {
    std::unique_lock lock(preparation_->mutex);
    return preparation_->ended.wait_for(lock, limit, [this] { return preparation_->done; });
}

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::start(FailureHandler failed) {
    if (capture_) stop(); // a start without stop drops the unfinished recording
    const auto asked = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(samples_->mutex);
        samples_->values.clear();
        samples_->first = true;
    }
    platform::audio::AudioCapture::Options options;
    options.sampleRate = kSampleRate;
    // Short buffers: the part-filled buffer a stop cuts off is at most this long.
    options.framesPerBuffer = kFramesPerBuffer;
    options.queueLength = kQueueLength;
    options.stallSeconds = kStallSeconds;
    options.onFailure = std::move(failed);
    // The handler holds the samples, not the recorder, which may go first.
    auto handler = [samples = samples_, asked](std::span<const float> converted) {
        std::lock_guard lock(samples->mutex);
        if (samples->first) {
            samples->first = false;
            // The buffer's first sample was captured one buffer before it arrived.
            const std::chrono::duration<double> arrived = std::chrono::steady_clock::now() - asked;
            const double delay = arrived.count() - double(converted.size()) / kSampleRate;
            Log::write(fmt::format("first audio {:.0f} ms after the start (its first sample "
                                   "about {:.0f} ms after)",
                                   arrived.count() * 1000, std::max(0.0, delay) * 1000));
        }
        samples->values.insert(samples->values.end(), converted.begin(), converted.end());
    };
    // Opened directly, without asking for the device list first: that would
    // start the sound library one more time before the first sample.
    try {
        capture_ =
            std::make_unique<platform::audio::AudioCapture>(*backend_, options, std::move(handler));
    } catch (const platform::system::SystemError& error) {
        if (error.domain() == platform::audio::CaptureBackend::errorDomain &&
            (error.code() == platform::audio::CaptureBackend::deviceNotFound ||
             error.code() == platform::audio::CaptureBackend::noDevice))
            throw platform::system::SystemError(kErrorDomain, kNoMicrophone, "Микрофон недоступен");
        throw;
    }
}

std::vector<float> AudioRecorder::stop() {
    if (!capture_) return {};
    capture_->stop(); // delivers every captured buffer and the converter's tail
    if (capture_->streamAbandoned())
        Log::write("the microphone's stream did not stop in time and was left behind");
    capture_.reset();
    std::lock_guard lock(samples_->mutex);
    return samples_->values;
}

} // namespace halvex
