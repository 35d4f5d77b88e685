#pragma once
// The microphone as the onboarding window asks after it on this desktop:
// recording is allowed when the sound server offers an input device. There
// is no per-application permission to ask for, so a request is answered at
// once; the window then reads the device anew.

#include "halvex_zovuruv/core/ports/MicrophoneAccess.h"

namespace halvex {

class SoundServerMicrophone final : public MicrophoneAccess {
public:
    /// Asks the sound server, through the system's capture backend, for its
    /// default input device; false when there is none or the server cannot
    /// be reached.
    bool isAuthorized() override;
    /// Calls `answered` at once, on the calling thread.
    void requestAccess(std::function<void()> answered) override;
};

} // namespace halvex
