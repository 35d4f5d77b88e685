#pragma once
// The microphone as the dictation controller uses it: start, then stop and
// take the recording. Called on the main thread, strictly alternately.

#include <functional>
#include <string>
#include <vector>

namespace halvex {

class AudioRecording {
public:
    /// Told, on any thread and at most once per recording, that the
    /// microphone stopped delivering while the recording ran (the device
    /// went away, the sound server ended), with a reason for the log.
    using FailureHandler = std::function<void(const std::string& reason)>;

    virtual ~AudioRecording() = default;

    /// Starts capturing the default microphone, dropping the last recording.
    /// Throws when capture cannot start; the recorder then stays usable.
    virtual void start(FailureHandler failed = {}) = 0;

    /// Stops capturing and returns the recording: 16 kHz mono samples.
    virtual std::vector<float> stop() = 0;
};

} // namespace halvex
