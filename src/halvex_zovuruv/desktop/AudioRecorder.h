#pragma once
// The microphone for dictation: captures the default input device as 16 kHz
// mono float samples and hands the whole recording over at stop().
//
// The capture (platform::audio::AudioCapture) converts every buffer on its
// own thread with one resampler per recording, flushed at the end, so the
// recording's tail is kept. The samples are appended and read under a lock.

#include "halvex_zovuruv/core/ports/AudioRecording.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::audio {
class AudioCapture;
class CaptureBackend;
} // namespace platform::audio

namespace halvex {

class AudioRecorder final : public AudioRecording {
public:
    /// The error domain and code of a machine without a usable microphone.
    static constexpr const char* kErrorDomain = "HalvexZovuruv";
    static constexpr long kNoMicrophone = 1;

    /// Captures through `backend` (the system's sound server by default),
    /// which is prepared at once, on a thread of its own, so that a recording
    /// starts quickly and a sound server that does not answer cannot hold
    /// the caller.
    explicit AudioRecorder(std::shared_ptr<platform::audio::CaptureBackend> backend = nullptr);
    ~AudioRecorder() override;

    /// Samples per second of a recording.
    static constexpr double kSampleRate = 16000;
    /// A hundredth of a second per captured buffer.
    static constexpr uint32_t kFramesPerBuffer = 160;
    /// Buffers that may wait for conversion: thirty seconds.
    static constexpr uint32_t kQueueLength = 3000;
    /// A microphone silent for this long while recording has gone away.
    static constexpr double kStallSeconds = 2.0;

    /// Opens the default input device at once. Throws
    /// platform::system::SystemError: "Микрофон недоступен" without an input
    /// device, or the capture's own error when the device cannot be opened,
    /// converted from or started. The recorder stays usable. `failed` hears
    /// of a device that stops delivering while the recording runs.
    void start(FailureHandler failed = {}) override;
    /// Every sample of the recording, the converter's last ones included;
    /// nothing when no recording runs. Returns within a few seconds even when
    /// the sound library does not stop the stream: the stream is then left
    /// behind and the next start opens a new one.
    std::vector<float> stop() override;

    /// Waits at most `limit` for the backend's preparation, begun by the
    /// constructor, to end (whether it succeeded or not); true once it has.
    /// The process must not end while the preparation runs: the libraries'
    /// exit handlers and unloading would tear them down under it.
    bool waitForPreparation(std::chrono::milliseconds limit) const;

private:
    struct Preparation {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    struct Samples {
        std::mutex mutex;
        std::vector<float> values;
        bool first = true; ///< no buffer of this recording has arrived yet
    };
    std::shared_ptr<platform::audio::CaptureBackend> backend_;
    std::unique_ptr<platform::audio::AudioCapture> capture_;
    std::shared_ptr<Samples> samples_;
    std::shared_ptr<Preparation> preparation_;
};

} // namespace halvex
