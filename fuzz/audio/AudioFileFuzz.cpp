// Feeds arbitrary bytes to the audio file reader as a file: opening, reading
// every frame and seeking back must either work or fail with a SystemError,
// never crash or hang.
//
// The bytes are held in a file that lives in memory only (memfd), opened by
// its /proc/self/fd path, so no run leaves a file behind, however it ends.

#include "platform/audio/AudioFile.h"
#include "platform/system/SystemError.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Writes `size` bytes at `data` over the whole file `fd`.
bool replaceContents(int fd, const uint8_t* data, size_t size) {
    if (::ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = [] {
        const int descriptor = ::memfd_create("zv-fuzz-audio", MFD_CLOEXEC);
        if (descriptor < 0) std::abort();
        return descriptor;
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!replaceContents(fd, data, size)) std::abort();
    try {
        auto audio = platform::audio::AudioFile::open(path);
        auto buffer = platform::audio::PcmBuffer::make(audio->processingFormat(), 4096);
        if (!buffer) return 0;
        // Bounded work per input: a stated length can be anything.
        for (int piece = 0; piece < 64; ++piece) {
            audio->read(*buffer, 4096);
            if (buffer->frameLength() == 0) break;
        }
        audio->setFramePosition(audio->length() / 2);
        audio->read(*buffer, 100);
        audio->setFramePosition(0);
        audio->read(*buffer, 100);
    } catch (const platform::system::SystemError&) {
    }
    return 0;
}
