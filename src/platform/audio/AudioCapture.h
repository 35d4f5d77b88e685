#pragma once
// Live capture from an input device as mono samples at one chosen rate
// (16 kHz unless told otherwise).
//
// The backend's audio thread does nothing but copy each captured buffer into
// a queue of buffers reserved at the start. A converter thread of the capture
// takes them in order, turns them into mono at the target rate with one
// converter that runs for the whole capture (so buffers join without seams)
// and hands each converted buffer to the sample handler. A device that already
// delivers the target format is passed through untouched.
//
// Stopping waits for every buffer captured so far, converts it, delivers the
// converter's last samples and only then returns: after stop() the handler
// has seen the whole recording and is never called again. When the consumer
// falls so far behind that the queue is full, newer buffers are dropped and
// counted rather than blocking the audio thread.
//
// Use: the speech engine's live capture and the application's recorder.
//     AudioCapture capture(*CaptureBackend::system(), {}, [&](std::span<const float> s) {
//         samples.insert(samples.end(), s.begin(), s.end()); });
//     ...
//     capture.stop();

#include "platform/audio/AudioFormat.h"
#include "platform/audio/CaptureBackend.h"
#include "platform/system/WaitClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::audio {

class AudioCapture {
public:
    /// Called on the capture's converter thread with each converted buffer,
    /// in capture order. It may block for a while (buffers queue up
    /// meanwhile) and must not throw.
    using SampleHandler = std::function<void(std::span<const float>)>;

    struct Options {
        /// The device to capture from; the default input device when absent.
        std::optional<uint32_t> device = std::nullopt;
        /// Rate of the samples handed over.
        double sampleRate = 16000;
        /// Frames per captured buffer, counted at `sampleRate`: 1,600 is a
        /// tenth of a second at 16 kHz.
        uint32_t framesPerBuffer = 1600;
        /// Captured buffers that may wait for conversion before new ones are
        /// dropped.
        uint32_t queueLength = 256;
        /// When above 0, a running capture that delivers nothing for this
        /// many seconds has failed (the device went away, the sound server
        /// ended): `onFailure` is told once, on a watch thread of the
        /// capture's, and the capture stays as it is until stopped; the
        /// callback must not stop it itself.
        double stallSeconds = 0;
        std::function<void(const std::string& reason)> onFailure = nullptr;
        /// The clock the stall watch goes by: when each buffer came, and
        /// when to look again. The steady clock when absent.
        std::shared_ptr<system::WaitClock> stallClock = nullptr;
        /// How long stop() waits for the device's stream to stop. A stream
        /// that takes longer (a sound library stuck on a sound server that
        /// went away) is left to stop on a thread of its own, and the capture
        /// ends without it: its later buffers are discarded.
        double stopSeconds = 2.0;
    };

    /// Opens the device and starts capturing. Throws SystemError when the
    /// device cannot be opened or started, or when `options` are unusable.
    AudioCapture(CaptureBackend& backend, const Options& options, SampleHandler handler);
    /// Stops the capture as stop() does.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    /// Stops capturing without ending the recording: buffers already
    /// captured are still delivered, and resume() carries on.
    void pause();
    /// Captures again after pause(). Throws SystemError.
    void resume();
    /// Ends the capture and returns once everything captured up to the call
    /// has been delivered: the device's latency and one buffer are waited
    /// for (a quarter of a second at most), so that the sound of the moment
    /// of the call is still in, and then the last part-filled buffer and the
    /// converter's tail follow (see above). Harmless when repeated. Called
    /// from inside the sample handler it returns at once; the rest is
    /// delivered after the handler returns. Bounded by `stopSeconds` plus
    /// the time the handler takes over the buffers already queued.
    void stop();

    /// The format the device delivers.
    const AudioFormat& deviceFormat() const;
    /// Buffers dropped because the queue was full.
    uint64_t droppedBuffers() const;
    /// Whether stop() gave up waiting for the device's stream.
    bool streamAbandoned() const;

private:
    struct State;
    /// Stops the device's stream, waiting for it at most `stopSeconds`.
    static void stopStream(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

} // namespace platform::audio
