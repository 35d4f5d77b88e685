// The system capture backend on PortAudio. PortAudio is reference-counted
// library state that is not safe to call from several threads at once, so
// every call except the audio callback itself goes through one lock. Each
// open stream holds its own reference to the library; a device listing takes
// a fresh one, so that it sees devices added since the last listing whenever
// no stream is open and the backend is not kept prepared.
//
// Starting the library probes every sound interface, which takes a good
// part of a second on a busy machine: a capture that starts on a key press
// would lose the first words to it. prepare() keeps one reference for good,
// so that opening a stream only opens the device. Should an open then fail
// (a sound server that restarted, a device that went away), the library is
// started afresh once and the open tried again.
//
// A stream's stop may hang inside the library (seen after the sound server
// went away and came back). The lock is then waited for only a few seconds:
// the calls behind the stuck one fail with an error instead of freezing
// their callers, and work again once it returns.

#include "platform/audio/CaptureBackend.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <portaudio.h>

namespace platform::audio {

namespace {

/// A mutex whose lock can wait for a bounded time, made of a plain mutex and
/// a condition variable. std::timed_mutex would serve, but its timed wait
/// goes through pthread_mutex_clocklock, which the thread sanitizer of the
/// system compiler does not intercept: it then takes every unlock for one of
/// a mutex nobody holds.
class TimedMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        released_.wait(guard, [&] { return !held_; });
        held_ = true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        std::unique_lock guard(mutex_);
        if (!released_.wait_for(guard, wait, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

/// The lock is never destroyed: a stream's stop that was given up on runs on
/// in a detached thread and may still release the lock while the process
/// exits and destroys its statics.
TimedMutex& libraryMutex() {
    static TimedMutex* const mutex = new TimedMutex;
    return *mutex;
}

/// Throws the failure `code` of the library: `description` in Russian for
/// the user, `what` and the library's words for the log.
[[noreturn]] void fail(PaError code, const std::string& description, const std::string& what) {
    throw system::SystemError(CaptureBackend::errorDomain, code, description,
                              what + ": " + Pa_GetErrorText(code));
}

constexpr const char* kNoMicrophone = "Микрофон не найден: звуковой сервер не видит ни одного "
                                      "устройства ввода.";

/// How long a call waits for the library while another call is inside it.
/// A stream's stop can hang in the library after the sound server went away;
/// the calls behind it then fail instead of waiting with it.
constexpr std::chrono::seconds libraryWait{3};

/// libraryMutex(), taken within libraryWait or refused with a SystemError.
class LibraryLock {
public:
    LibraryLock() : lock_(libraryMutex(), libraryWait) {
        if (!lock_.owns_lock())
            throw system::SystemError(CaptureBackend::errorDomain, paTimedOut,
                                      "Звуковая подсистема не отвечает.",
                                      "The audio library does not answer");
    }

private:
    std::unique_lock<TimedMutex> lock_;
};

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}

/// PortAudio probes every sound interface it knows, and the ALSA and JACK
/// libraries it loads write a line to standard error for every interface
/// that is not there (unconfigured cards, no JACK server). Their message
/// hooks are set to drop those lines. Both libraries come with PortAudio,
/// so they are looked up in the process rather than linked.
void quietenSoundLibraries() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using JackHandler = void (*)(const char*);
    if (auto set = reinterpret_cast<int (*)(AlsaHandler)>(
            dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
        set(&ignoreAlsaMessage);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<void (*)(JackHandler)>(dlsym(RTLD_DEFAULT, name)))
            set(&ignoreJackMessage);
    }
}

/// Whether ALSA's configuration defines any PCM device. Without one (its
/// configuration file missing, as with ALSA_CONFIG_PATH naming a file that
/// does not exist) PortAudio's device listing trips an assertion of its own
/// and ends the process, so the library is not started at all then. An
/// unreadable configuration is left to PortAudio, which reports it.
bool alsaDefinesDevices() {
    using Update = int (*)();
    using Search = int (*)(void*, const char*, void**);
    auto update = reinterpret_cast<Update>(dlsym(RTLD_DEFAULT, "snd_config_update"));
    auto search = reinterpret_cast<Search>(dlsym(RTLD_DEFAULT, "snd_config_search"));
    auto config = reinterpret_cast<void**>(dlsym(RTLD_DEFAULT, "snd_config"));
    if (!update || !search || !config) return true; // no ALSA in this process
    if (update() < 0 || !*config) return true;
    void* node = nullptr;
    return search(*config, "pcm", &node) >= 0;
}

/// One reference to the initialised library; the caller holds libraryMutex().
class Library {
public:
    Library() {
        static const bool quiet = (quietenSoundLibraries(), true);
        (void)quiet;
        if (!alsaDefinesDevices()) {
            throw system::SystemError(CaptureBackend::errorDomain, CaptureBackend::noDevice,
                                      kNoMicrophone,
                                      "Cannot start the audio library: the ALSA configuration "
                                      "defines no devices");
        }
        const PaError status = Pa_Initialize();
        if (status != paNoError)
            fail(status, "Звуковая подсистема не запустилась.", "Cannot start the audio library");
    }
    ~Library() { Pa_Terminate(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

/// Input devices of the default host interface (ALSA, where the sound
/// server's plugin lives), so that one device is not listed once per
/// interface. The caller holds a Library.
std::vector<InputDevice> listInputDevices() {
    std::vector<InputDevice> devices;
    const PaHostApiIndex host = Pa_GetDefaultHostApi();
    const PaHostApiInfo* hostInfo = host >= 0 ? Pa_GetHostApiInfo(host) : nullptr;
    if (!hostInfo) return devices;
    for (int i = 0; i < hostInfo->deviceCount; ++i) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(host, i);
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (!info || info->maxInputChannels < 1) continue;
        devices.push_back({uint32_t(index), info->name ? info->name : "",
                           uint32_t(info->maxInputChannels), info->defaultSampleRate});
    }
    return devices;
}

class PortAudioStream final : public CaptureStream {
public:
    PortAudioStream(std::optional<uint32_t> device, const AudioFormat& preferred,
                    uint32_t framesPerBuffer, CaptureCallback callback)
        : callback_(std::move(callback)), format_(preferred) {
        LibraryLock lock;
        library_.emplace();
        const PaDeviceIndex index = device ? PaDeviceIndex(*device) : Pa_GetDefaultInputDevice();
        if (index == paNoDevice) fail(paDeviceUnavailable, kNoMicrophone, "No input device");
        static_assert(CaptureBackend::deviceNotFound == paInvalidDevice);
        static_assert(CaptureBackend::noDevice == paDeviceUnavailable);
        if (index < 0 || index >= Pa_GetDeviceCount())
            fail(paInvalidDevice, "Выбранный микрофон не найден.", "No input device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info || info->maxInputChannels < 1)
            fail(paInvalidDevice, "Выбранное устройство не записывает звук.",
                 "Not an input device");

        PaStreamParameters input{};
        input.device = index;
        input.channelCount =
            int(std::min<uint32_t>(preferred.channelCount(), uint32_t(info->maxInputChannels)));
        input.sampleFormat = paFloat32 | paNonInterleaved;
        input.suggestedLatency = info->defaultHighInputLatency;
        double rate = preferred.sampleRate();
        if (Pa_IsFormatSupported(&input, nullptr, rate) != paFormatIsSupported)
            rate = info->defaultSampleRate;
        const auto format = AudioFormat::standard(rate, uint32_t(input.channelCount));
        if (!format)
            fail(paInvalidSampleRate, "Микрофон выдаёт звук в непригодном формате.",
                 "Unusable input format");
        format_ = *format;
        frames_ = uint32_t(
            std::max(1.0, std::round(double(framesPerBuffer) * rate / preferred.sampleRate())));
        const PaError status =
            Pa_OpenStream(&stream_, &input, nullptr, rate, frames_, paClipOff, &deliver, this);
        if (status != paNoError)
            fail(status, "Не удалось открыть микрофон " + system::inQuotes(info->name) + ".",
                 std::string("Cannot open ") + info->name);
    }

    ~PortAudioStream() override {
        std::lock_guard lock(libraryMutex());
        if (stream_) Pa_CloseStream(stream_);
        library_.reset();
    }

    const AudioFormat& format() const override { return format_; }
    uint32_t framesPerBuffer() const override { return frames_; }
    double inputLatency() const override {
        std::unique_lock lock(libraryMutex(), libraryWait);
        if (!lock.owns_lock()) return 0;
        const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
        return info ? info->inputLatency : 0;
    }

    void start() override {
        LibraryLock lock;
        if (Pa_IsStreamActive(stream_) == 1) return;
        const PaError status = Pa_StartStream(stream_);
        if (status != paNoError)
            fail(status, "Не удалось начать запись с микрофона.", "Cannot start capture");
    }

    // Waits for the library however long it takes: the capture bounds its
    // stop by calling this on a thread of its own.
    void stop() override {
        std::lock_guard lock(libraryMutex());
        // Aborted rather than stopped: a stop waits for the device's next
        // buffer, which a stalled or unplugged device never sends. At most
        // the buffer being captured is lost.
        if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
    }

private:
    static int deliver(const void* input, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        if (input && frames > 0) {
            static_cast<PortAudioStream*>(self)->callback_(static_cast<const float* const*>(input),
                                                           uint32_t(frames));
        }
        return paContinue;
    }

    CaptureCallback callback_;
    AudioFormat format_;
    uint32_t frames_ = 0;
    std::optional<Library> library_;
    PaStream* stream_ = nullptr;
};

class PortAudioBackend final : public CaptureBackend {
public:
    void prepare() override {
        LibraryLock lock;
        if (!kept_) kept_.emplace();
    }

    std::vector<InputDevice> inputDevices() override {
        LibraryLock lock;
        Library library;
        return listInputDevices();
    }

    std::optional<InputDevice> defaultInputDevice() override {
        LibraryLock lock;
        Library library;
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        for (InputDevice& device : listInputDevices()) {
            if (index >= 0 && device.id == uint32_t(index)) return device;
        }
        return std::nullopt;
    }

    std::unique_ptr<CaptureStream> open(std::optional<uint32_t> device,
                                        const AudioFormat& preferred, uint32_t framesPerBuffer,
                                        CaptureCallback callback) override {
        try {
            return std::make_unique<PortAudioStream>(device, preferred, framesPerBuffer, callback);
        } catch (const system::SystemError&) {
            {
                LibraryLock lock;
                if (!kept_) throw;
                // Started afresh: the next listing sees the machine as it is now.
                kept_.reset();
                kept_.emplace();
            }
            return std::make_unique<PortAudioStream>(device, preferred, framesPerBuffer,
                                                     std::move(callback));
        }
    }

private:
    std::optional<Library> kept_; ///< held from prepare() on; guarded by libraryMutex()
};

} // namespace

std::shared_ptr<CaptureBackend> CaptureBackend::system() {
    static const std::shared_ptr<CaptureBackend> backend = std::make_shared<PortAudioBackend>();
    return backend;
}

} // namespace platform::audio
