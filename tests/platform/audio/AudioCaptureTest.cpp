/*
 * Tests AudioCapture mostly against a fake backend that the test drives by hand: each `deliver`
 * call stands in for one device buffer, and the handler's output is gathered by `Collected`. The
 * tests cover conversion of a 48 kHz stereo device to the 16 kHz mono result, unchanged
 * pass-through, pause, resume and stop, start failures, dropping under a slow consumer, the stall
 * watch on a manual clock, and a stream whose stop hangs. The usual order is to construct the
 * capture (which opens and starts the stream), deliver buffers, call `stop()`, and only then
 * inspect what was collected. The last two tests use the system backend instead: one checks a
 * missing sound configuration in a child process, the other checks a real PulseAudio server.
 */
#include "platform/audio/AudioCapture.h"

#include "platform/audio/AudioFixtures.h"
#include "platform/system/SystemError.h"
#include "support/FakeCaptureBackend.h"
#include "support/ManualWaitClock.h"
#include "support/PulseAudioServer.h"
#include "support/SignalMatch.h"

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

namespace platform::audio {
namespace {

/// What a capture handed over, buffer by buffer.
struct Collected {
    // Guards both vectors: the handler appends on the capture's delivery thread while the test
    // reads through `all()`.
    std::mutex mutex;
    std::vector<std::vector<float>> buffers;
    std::vector<std::thread::id> threads;

    // The lambda holds `this`, so the Collected must outlive the capture it is given to. Each call
    // copies the span, because the samples are only lent for the call, and records which thread
    // made the call.
    AudioCapture::SampleHandler handler() {
        return [this](std::span<const float> samples) {
            std::lock_guard lock(mutex);
            buffers.emplace_back(samples.begin(), samples.end());
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Joins the buffers in the order they were handed over, so sample positions match those of one
    // continuous recording.
    std::vector<float> all() {
        std::lock_guard lock(mutex);
        std::vector<float> joined;
        for (const auto& buffer : buffers)
            joined.insert(joined.end(), buffer.begin(), buffer.end());
        return joined;
    }
};

// Sample n is taken at absolute index first + n, so consecutive calls continue one
// phase-continuous tone; for example, buffer b = 1 starts at sample 4800.
std::vector<float> tone(double frequency, double rate, size_t first, size_t count,
                        float amplitude) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = amplitude *
                     float(std::sin(2 * std::numbers::pi * frequency * double(first + i) / rate));
    return samples;
}

TEST(AudioCapture, DeviceBuffersAreConvertedByOneConverterAndTheTailArrivesAtStop) {
    zvtest::FakeCaptureBackend backend;
    // Set before the capture is built, so the stream opens in 48 kHz stereo and has to be
    // converted.
    backend.deviceFormat = AudioFormat::standard(48000, 2);
    Collected collected;
    AudioCapture capture(backend, {.device = 7}, collected.handler());
    EXPECT_EQ(backend.openedDevices, (std::vector<std::optional<uint32_t>>{7u}));
    EXPECT_EQ(capture.deviceFormat(), *AudioFormat::standard(48000, 2));
    // Ten seconds in buffers of a tenth of a second; the right channel is the
    // same tone, so the mono mix is the tone itself.
    for (size_t b = 0; b < 100; ++b) {
        const std::vector<float> left = tone(440, 48000, b * 4800, 4800, 0.5f);
        ASSERT_TRUE(backend.deliver({left, left}));
    }
    capture.stop();
    const std::vector<float> samples = collected.all();
    // 100 buffers of 4800 frames make 480000 frames at 48 kHz, which is ten seconds; at 16 kHz
    // that gives 160000 samples, one for every three input frames.
    ASSERT_EQ(samples.size(), 160000u);
    // The first and last 100 samples are skipped, where the converter's start-up and tail differ
    // from the ideal tone; the reference uses the 16 kHz rate.
    for (size_t i = 100; i + 100 < samples.size(); ++i)
        ASSERT_NEAR(samples[i], 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000),
                    2e-3)
            << i;
    // One delivery per captured buffer, then the converter's tail; none on
    // the audio (here: the test's) thread.
    EXPECT_EQ(collected.buffers.size(), 101u);
    for (std::thread::id id : collected.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    // Once stopped, the backend stream no longer accepts buffers.
    EXPECT_FALSE(backend.deliver(tone(440, 48000, 0, 4800, 0.5f)));
    EXPECT_EQ(capture.droppedBuffers(), 0u);
}

TEST(AudioCapture, AMicrophoneAtTheTargetFormatIsPassedThroughUntouched) {
    zvtest::FakeCaptureBackend backend;
    Collected collected;
    // Default options and the fake's default device format; equal output below shows that no
    // conversion took place.
    AudioCapture capture(backend, {}, collected.handler());
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<std::vector<float>> sent;
    for (uint32_t size : {1600u, 1600u, 800u, 5000u}) { // the last spans several queue slots
        std::vector<float> buffer(size);
        for (float& sample : buffer)
            sample = noise(random);
        sent.push_back(buffer);
        ASSERT_TRUE(backend.deliver(buffer));
    }
    capture.stop();
    std::vector<float> expected;
    for (const auto& buffer : sent)
        expected.insert(expected.end(), buffer.begin(), buffer.end());
    // Exact equality, not closeness: every sample must come through bit for bit and in order.
    EXPECT_EQ(collected.all(), expected);
    // Buffers that fit one slot keep their own size; the 5000-sample buffer may arrive split, so
    // only its samples are checked, through `all()`.
    EXPECT_EQ(collected.buffers[0].size(), 1600u);
    EXPECT_EQ(collected.buffers[2].size(), 800u);
}

TEST(AudioCapture, PausedCaptureTakesNothingAndResumesTheSameRecording) {
    zvtest::FakeCaptureBackend backend;
    Collected collected;
    AudioCapture capture(backend, {}, collected.handler());
    ASSERT_TRUE(backend.deliver(std::vector<float>(1600, 0.1f)));
    capture.pause();
    // A buffer offered while paused is refused rather than queued.
    EXPECT_FALSE(backend.deliver(std::vector<float>(1600, 0.2f)));
    capture.resume();
    ASSERT_TRUE(backend.deliver(std::vector<float>(1600, 0.3f)));
    capture.stop();
    // A second stop has no effect, but a stopped capture cannot be resumed.
    capture.stop(); // harmless
    EXPECT_THROW(capture.resume(), system::SystemError);
    ASSERT_EQ(collected.buffers.size(), 2u);
    // The second delivery is the 0.3 buffer, so nothing from the paused period slipped in.
    EXPECT_EQ(collected.buffers[1].front(), 0.3f);
}

TEST(AudioCapture, AStartFailureClosesTheStreamAndReachesTheCaller) {
    zvtest::FakeCaptureBackend backend;
    // The fake's start call fails with this code; the constructor must close the stream and pass
    // the code and the backend's error domain on unchanged.
    backend.startFailure = -9985;
    Collected collected;
    try {
        AudioCapture capture(backend, {}, collected.handler());
        ADD_FAILURE() << "no error";
    } catch (const system::SystemError& error) {
        EXPECT_EQ(error.domain(), CaptureBackend::errorDomain);
        EXPECT_EQ(error.code(), -9985);
    }
    EXPECT_EQ(backend.streamsOpen(), 0);
    // With no devices, and separately with a zero sample rate, construction throws instead of
    // producing a capture.
    backend.devices.clear();
    EXPECT_THROW(AudioCapture(backend, {}, collected.handler()), system::SystemError);
    EXPECT_THROW(AudioCapture(backend, {.sampleRate = 0}, collected.handler()),
                 system::SystemError);
}

TEST(AudioCapture, ASlowConsumerLosesNewBuffersInsteadOfBlockingTheAudioThread) {
    zvtest::FakeCaptureBackend backend;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int handled = 0;
    // The handler blocks until `release`, holding the delivery thread, so the four-slot queue
    // fills while the test keeps delivering.
    AudioCapture capture(backend, {.queueLength = 4}, [&](std::span<const float>) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        ++handled;
    });
    // The first buffer is taken and held by the handler; four more fill the
    // queue; the rest are dropped without waiting.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(backend.deliver(std::vector<float>(1600, 0.1f)));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    capture.stop();
    EXPECT_GE(capture.droppedBuffers(), 4u);
    // Handled plus dropped must account for all ten buffers, so none is lost uncounted or handled
    // twice.
    EXPECT_EQ(uint64_t(handled) + capture.droppedBuffers(), 10u);
}

TEST(AudioCapture, StoppingFromInsideTheHandlerDoesNotWait) {
    zvtest::FakeCaptureBackend backend;
    std::atomic<int> calls = 0;
    std::unique_ptr<AudioCapture> capture;
    std::mutex mutex;
    std::condition_variable stopped;
    // `capture` is assigned before any buffer is delivered, so the handler never sees an empty
    // pointer.
    capture = std::make_unique<AudioCapture>(backend, AudioCapture::Options{},
                                             [&](std::span<const float>) {
                                                 ++calls;
                                                 // `stop()` runs on the delivery thread itself;
                                                 // waiting there for that thread to finish would
                                                 // never end.
                                                 capture->stop();
                                                 stopped.notify_all();
                                             });
    ASSERT_TRUE(backend.deliver(std::vector<float>(1600, 0.1f)));
    std::unique_lock lock(mutex);
    // Allows up to ten seconds for the single handler call; `calls` is atomic, so the predicate
    // reads it without the handler taking the mutex.
    ASSERT_TRUE(stopped.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }));
    lock.unlock();
    EXPECT_FALSE(backend.deliver(std::vector<float>(1600, 0.1f)));
    // Destroying the already stopped capture must not call the handler again.
    capture.reset();
    EXPECT_EQ(calls, 1);
}

TEST(AudioCapture, ADeviceThatGoesQuietWhileRunningIsReportedOnce) {
    // The watch goes by the test's clock: what counts is how long the device
    // was quiet in the test's time, however late the machine runs the threads.
    using namespace std::chrono_literals;
    zvtest::FakeCaptureBackend backend;
    // Shared with the capture as its stall clock, so quiet time is measured only by the test's
    // `advance` calls.
    const auto clock = std::make_shared<zvtest::ManualWaitClock>();
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> reasons;
    auto reported = [&] {
        std::lock_guard lock(mutex);
        return reasons.size();
    };
    Collected collected;
    // A 200 ms limit; `onFailure` may be called on another thread, hence the mutex and notify.
    AudioCapture capture(backend,
                         {.stallSeconds = 0.2,
                          .onFailure =
                              [&](const std::string& reason) {
                                  {
                                      std::lock_guard lock(mutex);
                                      reasons.push_back(reason);
                                  }
                                  told.notify_all();
                              },
                          .stallClock = clock},
                         collected.handler());
    // Each `advance` is followed by `settle`, so the next step starts only after the clock reports
    // the capture's threads caught up.
    ASSERT_TRUE(clock->settle());
    // Buffers 150 ms apart, then a pause far longer than the limit: neither
    // is a failure.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(backend.deliver(std::vector<float>(800, 0.1f)));
        clock->advance(150ms);
        ASSERT_TRUE(clock->settle());
    }
    capture.pause();
    clock->advance(500ms);
    ASSERT_TRUE(clock->settle());
    capture.resume();
    clock->advance(150ms);
    ASSERT_TRUE(clock->settle());
    // Before the pause the device had already been quiet 150 ms, and another 150 ms after resume:
    // 300 ms in all, yet no report, so the quiet time starts again at resume and paused time is
    // not counted.
    EXPECT_EQ(reported(), 0u);
    // Running and silent past the limit: told once, and the watch ends.
    clock->advance(100ms);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, 30s, [&] { return !reasons.empty(); }));
    }
    // A further second of silence must not bring a second report.
    clock->advance(1s);
    capture.stop();
    ASSERT_EQ(reported(), 1u);
    // The message gives the limit, 200 ms, not the 250 ms of quiet that were measured.
    EXPECT_EQ(reasons[0], "no audio from the device for 200 ms");
    // Eight buffers of 800 samples were delivered; the stall changes none of them.
    EXPECT_EQ(collected.all().size(), 8u * 800);
}

TEST(AudioCapture, AStreamThatDoesNotStopIsLeftBehindAndTheStopStillEnds) {
    zvtest::FakeCaptureBackend backend;
    Collected collected;
    {
        // `stop()` waits at most 0.2 s for the stream to stop before leaving it behind.
        AudioCapture capture(backend, {.stopSeconds = 0.2}, collected.handler());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(backend.deliver(std::vector<float>(1600, 0.1f)));
        // From here the fake's stream stop hangs until released.
        backend.holdStops(true);
        // Stopped on another thread, so a hanging stop fails the test after five seconds rather
        // than hanging it.
        auto stopping = std::async(std::launch::async, [&] { capture.stop(); });
        if (stopping.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Released first, because the future from `std::async` blocks in its destructor until
            // `stop()` returns.
            backend.holdStops(false);
            FAIL() << "the stop waited for the stream";
        }
        EXPECT_TRUE(capture.streamAbandoned());
        // What the stream still sends is not part of the recording.
        EXPECT_TRUE(backend.deliver(std::vector<float>(1600, 0.1f)));
    }
    // The buffer the abandoned stream sent after the stop is missing from the recording.
    EXPECT_EQ(collected.all().size(), 3u * 1600);
    // Once the stream does stop, it is closed.
    backend.holdStops(false);
    // Polls for up to ten seconds for the released stream to be closed in the background.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (backend.streamsOpen() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(backend.streamsOpen(), 0);
    EXPECT_EQ(collected.all().size(), 3u * 1600);
}

TEST(AudioCaptureMicrophone, AMissingSoundConfigurationIsAnErrorNotAnAbort) {
    // ALSA without its configuration file; the library's own device listing
    // would end the process. Run apart, since the configuration is process-wide.
    EXPECT_EXIT(
        {
            ::setenv("ALSA_CONFIG_PATH", "/nonexistent/asound.conf", 1);
            try {
                // EXPECT_EXIT runs this block in a child process; exit code 0 means a `noDevice`
                // error, 2 another SystemError, and 1 no error at all. `_Exit` ends the child
                // without running destructors.
                CaptureBackend::system()->prepare();
            } catch (const system::SystemError& e) {
                std::_Exit(e.code() == CaptureBackend::noDevice ? 0 : 2);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(AudioCaptureMicrophone, ThePulseAudioMicrophoneDeliversWhatItIsFed) {
    zvtest::PulseAudioServer server;
    // Skipped rather than failed where no PulseAudio server can run.
    if (!server.running()) GTEST_SKIP() << "PulseAudio cannot start here: " << server.failure();
    auto backend = CaptureBackend::system();
    const auto device = backend->defaultInputDevice();
    ASSERT_TRUE(device) << "the sound server's microphone is not the default input";
    const auto devices = backend->inputDevices();
    EXPECT_NE(std::find(devices.begin(), devices.end(), *device), devices.end());

    // Two seconds of a gliding tone under noise: no lag but the true one fits.
    std::vector<float> fed(2 * 16000);
    // A fixed seed keeps the noise the same on every run; the tone's frequency rises from 200 Hz
    // to 1400 Hz over the two seconds.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0, 0.05f);
    for (size_t i = 0; i < fed.size(); ++i) {
        const double t = double(i) / 16000;
        fed[i] =
            float(0.4 * std::sin(2 * std::numbers::pi * (200 * t + 300 * t * t))) + noise(random);
    }
    Collected collected;
    AudioCapture capture(*backend, {}, collected.handler());
    server.feed(fed);
    server.waitForFeed();
    // Gives the tail of the fed audio time to reach the handler before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.stop();
    const std::vector<float> captured = collected.all();
    // At least half of the two seconds must arrive, and it must match the fed signal at its best
    // alignment with a correlation above 0.99.
    ASSERT_GE(captured.size(), fed.size() / 2);
    EXPECT_GT(zvtest::alignedCorrelation(captured, fed), 0.99);
}

} // namespace
} // namespace platform::audio
