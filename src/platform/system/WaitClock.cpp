/*
 * Provides the steady WaitClock: now() reads steady_clock from its epoch, and sleepUntil() waits
 * on a local condition variable that only a stop request wakes.
 */
#include "platform/system/WaitClock.h"

#include <condition_variable>
#include <mutex>

namespace platform::system {

namespace {

class SteadyWaitClock final : public WaitClock {
public:
    std::chrono::nanoseconds now() override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }

    bool sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) override {
        // Nothing notifies this variable but a stop request.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is never true, so the wait ends only at the deadline or on a stop request,
        // and spurious wakeups go back to waiting.
        woken.wait_until(lock, stop, std::chrono::steady_clock::time_point(deadline),
                         [] { return false; });
        return stop.stop_requested();
    }
};

} // namespace

std::shared_ptr<WaitClock> WaitClock::steady() {
    // Created once on first use, then every caller shares this one instance.
    static const std::shared_ptr<WaitClock> clock = std::make_shared<SteadyWaitClock>();
    return clock;
}

} // namespace platform::system
