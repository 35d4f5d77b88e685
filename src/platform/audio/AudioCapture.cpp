#include "platform/audio/AudioCapture.h"

#include "platform/audio/AudioConverter.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace platform::audio {

namespace {

/// A fixed ring of buffers between one producer (the audio thread) and one
/// consumer (the converter thread). Storage is reserved up front; pushing
/// never allocates, locks or blocks.
class BufferQueue {
public:
    BufferQueue(uint32_t slots, uint32_t channels, uint32_t framesPerSlot)
        : channels_(channels), framesPerSlot_(framesPerSlot), slots_(slots) {
        for (Slot& slot : slots_)
            slot.samples.assign(size_t(channels) * framesPerSlot, 0.0f);
    }

    /// Copies the buffer in (split over several slots when it is longer than
    /// one); returns false when a part had to be dropped.
    bool push(const float* const* planes, uint32_t frames) {
        for (uint32_t at = 0; at < frames;) {
            const size_t tail = tail_.load(std::memory_order_relaxed);
            if (tail - head_.load(std::memory_order_acquire) == slots_.size()) return false;
            Slot& slot = slots_[tail % slots_.size()];
            slot.frames = std::min(framesPerSlot_, frames - at);
            for (uint32_t c = 0; c < channels_; ++c) {
                std::memcpy(slot.samples.data() + size_t(c) * framesPerSlot_, planes[c] + at,
                            slot.frames * sizeof(float));
            }
            at += slot.frames;
            tail_.store(tail + 1, std::memory_order_release);
            ready.release();
        }
        return true;
    }

    /// The oldest buffer's planes and frame count, or nothing when empty.
    bool front(std::vector<const float*>& planes, uint32_t& frames) const {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        const Slot& slot = slots_[head % slots_.size()];
        planes.resize(channels_);
        for (uint32_t c = 0; c < channels_; ++c)
            planes[c] = slot.samples.data() + size_t(c) * framesPerSlot_;
        frames = slot.frames;
        return true;
    }
    void pop() {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    uint32_t framesPerSlot() const { return framesPerSlot_; }

    /// Released once per pushed slot, and once more when the capture ends.
    std::counting_semaphore<> ready{0};

private:
    struct Slot {
        std::vector<float> samples; // one plane per channel, framesPerSlot_ apart
        uint32_t frames = 0;
    };
    uint32_t channels_;
    uint32_t framesPerSlot_;
    std::vector<Slot> slots_;
    std::atomic<size_t> head_{0}; // next slot the consumer takes
    std::atomic<size_t> tail_{0}; // next slot the producer fills
};

/// Refuses a capture: `description` in Russian for the user, `what` for the log.
[[noreturn]] void refuse(const std::string& description, const std::string& what) {
    throw system::SystemError(CaptureBackend::errorDomain, -1, description, what);
}

} // namespace

// Shared by the capture object, the audio callback and the converter thread,
// so that a stop requested from inside the sample handler can leave the
// thread to finish on its own.
struct AudioCapture::State {
    SampleHandler handler;
    AudioFormat target;
    std::unique_ptr<BufferQueue> queue;
    std::unique_ptr<AudioConverter> converter; // absent: the device format is the target
    std::vector<float> converted;
    std::atomic<uint64_t> dropped{0};
    std::atomic<bool> ending{false};
    std::atomic<bool> paused{false};
    std::chrono::duration<double> stallLimit{0};
    std::function<void(const std::string&)> onFailure;
    std::shared_ptr<system::WaitClock> clock; ///< the stall watch's
    std::atomic<int64_t> lastBuffer{0};       ///< when the audio thread last handed one over
    std::jthread watcher;
    /// Seconds to wait at stop for what the device has captured but not yet
    /// handed over.
    double tailSeconds = 0;
    std::mutex stopMutex; // serialises pause, resume and stop
    bool stopped = false;
    std::chrono::duration<double> stopLimit{0};
    std::atomic<bool> abandoned{false}; ///< the stream did not stop in time
    /// Set when the stream is left running: later buffers are not queued.
    std::atomic<bool> discard{false};
    std::mutex joinMutex; // one thread at a time waits for the worker
    std::thread worker;
    std::thread::id workerId;
    // Destroyed first: no callback runs once the stream is closed.
    std::unique_ptr<CaptureStream> stream;

    explicit State(const AudioFormat& targetFormat) : target(targetFormat) {}

    void deliver(std::span<const float> samples) {
        if (samples.empty()) return;
        try {
            handler(samples);
        } catch (...) {
            // A handler must not throw; the capture goes on without it.
        }
    }

    void convertAndDeliver(const float* const* planes, uint32_t frames) {
        if (!converter) {
            deliver({planes[0], frames});
            return;
        }
        float* out[] = {converted.data()};
        const int64_t written = converter->convert(planes, frames, out, uint32_t(converted.size()));
        if (written > 0) deliver({converted.data(), size_t(written)});
    }

    /// Nanoseconds on the stall watch's clock.
    int64_t now() const { return clock->now().count(); }

    /// The stall watch: wakes a few times per limit and tells onFailure once
    /// when a running capture has handed over nothing for longer than the
    /// limit. A thread of its own, since the converter thread sleeps until a
    /// buffer comes; it ends when `stop` is requested.
    void watch(std::stop_token stop) {
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(stallLimit);
        while (!clock->sleepUntil(clock->now() + limit / 4, stop)) {
            if (paused.load()) continue;
            if (now() - lastBuffer.load() <= limit.count()) continue;
            if (onFailure) {
                try {
                    onFailure("no audio from the device for " +
                              std::to_string(int(stallLimit.count() * 1000)) + " ms");
                } catch (...) {
                    // Like the handler, the failure callback must not throw.
                }
            }
            return;
        }
    }

    void run() {
        std::vector<const float*> planes;
        uint32_t frames = 0;
        for (;;) {
            queue->ready.acquire();
            if (queue->front(planes, frames)) {
                convertAndDeliver(planes.data(), frames);
                queue->pop();
            } else if (ending.load()) {
                break;
            }
        }
        // The converter's look-ahead: the last samples of the recording.
        if (converter) {
            float* out[] = {converted.data()};
            for (;;) {
                const int64_t written = converter->flush(out, uint32_t(converted.size()));
                if (written > 0) deliver({converted.data(), size_t(written)});
                if (written < int64_t(converted.size())) break;
            }
        }
    }
};

AudioCapture::AudioCapture(CaptureBackend& backend, const Options& options, SampleHandler handler) {
    const auto target = AudioFormat::standard(options.sampleRate, 1);
    if (!target) refuse("Недопустимая частота записи звука.", "Unusable capture rate");
    if (options.framesPerBuffer == 0 || options.queueLength == 0)
        refuse("Недопустимый размер буфера записи звука.",
               "Capture buffers must hold at least one frame");
    auto state = std::make_shared<State>(*target);
    state->handler = std::move(handler);
    state->stallLimit = std::chrono::duration<double>(std::max(0.0, options.stallSeconds));
    state->onFailure = options.onFailure;
    state->clock = options.stallClock ? options.stallClock : system::WaitClock::steady();
    state->stopLimit = std::chrono::duration<double>(std::max(0.0, options.stopSeconds));
    State* raw = state.get();
    state->stream = backend.open(options.device, *target, options.framesPerBuffer,
                                 [raw](const float* const* planes, uint32_t frames) {
                                     raw->lastBuffer.store(raw->now(), std::memory_order_relaxed);
                                     if (raw->discard.load(std::memory_order_acquire)) return;
                                     if (!raw->queue->push(planes, frames))
                                         raw->dropped.fetch_add(1);
                                 });
    const AudioFormat& device = state->stream->format();
    state->queue =
        std::make_unique<BufferQueue>(options.queueLength, device.channelCount(),
                                      std::max<uint32_t>(state->stream->framesPerBuffer(), 1));
    if (device != *target) {
        state->converter = AudioConverter::make(device, *target);
        if (!state->converter)
            refuse("Звук микрофона не удаётся перевести в нужный формат.",
                   "Cannot convert the device's audio");
        const double ratio = target->sampleRate() / device.sampleRate();
        state->converted.resize(size_t(std::ceil(state->queue->framesPerSlot() * ratio)) + 64);
    }
    // What was captured just before stop() is still on its way for the
    // stream's latency and, at most, one buffer more.
    state->tailSeconds =
        std::min(0.25, std::max(0.0, state->stream->inputLatency()) +
                           double(state->stream->framesPerBuffer()) / device.sampleRate());
    state->worker = std::thread([state] { state->run(); });
    state->workerId = state->worker.get_id();
    state->lastBuffer = state->now();
    try {
        state->stream->start();
        if (state->stallLimit.count() > 0)
            state->watcher = std::jthread([state](std::stop_token stop) { state->watch(stop); });
    } catch (...) {
        state->ending = true;
        state->queue->ready.release();
        state->worker.join();
        throw;
    }
    state_ = std::move(state);
}

AudioCapture::~AudioCapture() {
    stop();
    // Still running only when the capture goes away inside its own handler:
    // the thread finishes after the handler returns, keeping the state alive.
    std::lock_guard lock(state_->joinMutex);
    if (state_->worker.joinable()) state_->worker.detach();
    if (state_->watcher.joinable()) state_->watcher.detach();
}

void AudioCapture::pause() {
    std::lock_guard lock(state_->stopMutex);
    state_->paused = true;
    if (!state_->stopped) state_->stream->stop();
}

void AudioCapture::resume() {
    std::lock_guard lock(state_->stopMutex);
    if (state_->stopped) refuse("Запись звука уже завершена.", "The capture has ended");
    state_->lastBuffer = state_->now();
    state_->stream->start();
    state_->paused = false;
}

void AudioCapture::stop() {
    const bool inHandler = std::this_thread::get_id() == state_->workerId;
    {
        std::lock_guard lock(state_->stopMutex);
        if (!state_->stopped && !state_->paused && !inHandler && state_->tailSeconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(state_->tailSeconds));
        if (!state_->stopped) {
            state_->stopped = true;
            // No buffer arrives after this; the queue then holds the whole rest.
            stopStream(state_);
            state_->ending = true;
            state_->queue->ready.release();
            state_->watcher.request_stop();
        }
    }
    // Inside the handler there is nothing to wait for: the rest is delivered
    // after it returns.
    if (inHandler) return;
    std::lock_guard lock(state_->joinMutex);
    if (state_->watcher.joinable()) state_->watcher.join();
    if (state_->worker.joinable()) state_->worker.join();
}

const AudioFormat& AudioCapture::deviceFormat() const {
    return state_->stream->format();
}

uint64_t AudioCapture::droppedBuffers() const {
    return state_->dropped.load();
}

bool AudioCapture::streamAbandoned() const {
    return state_->abandoned.load();
}

void AudioCapture::stopStream(const std::shared_ptr<State>& state) {
    // The stream stops on a thread of its own, which keeps the state (and
    // with it the stream and the queue its callback writes to) alive for as
    // long as the call takes, however long that is.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stoppedInTime = done->get_future();
    std::thread([owner = state, done]() mutable {
        try {
            owner->stream->stop();
        } catch (...) {
            // A stream that cannot stop is closed with the state.
        }
        // Let go of the state before saying the stop is done: once the
        // caller has it back, the capture's owner decides when the stream
        // closes, not this thread's exit.
        owner.reset();
        done->set_value();
    }).detach();
    if (stoppedInTime.wait_for(state->stopLimit) == std::future_status::ready) return;
    // Given up: whatever the stream still delivers is not part of the recording.
    state->discard.store(true, std::memory_order_release);
    state->abandoned = true;
}

} // namespace platform::audio
