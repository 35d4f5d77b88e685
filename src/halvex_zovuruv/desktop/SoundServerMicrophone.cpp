/*
 * Answers whether the microphone may be used by asking the capture backend for a default input
 * device; there is no prompt to show, so a request returns at once.
 */
#include "halvex_zovuruv/desktop/SoundServerMicrophone.h"

#include "platform/audio/CaptureBackend.h"

namespace halvex {

bool SoundServerMicrophone::isAuthorized() {
    try {
        return platform::audio::CaptureBackend::system()->defaultInputDevice().has_value();
    } catch (...) {
        return false;
    }
}

void SoundServerMicrophone::requestAccess(std::function<void()> answered) {
    if (answered) answered();
}

} // namespace halvex
