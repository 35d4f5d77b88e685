#pragma once
// A clock that stands still until the test moves it on: a watch that sleeps
// on it wakes when the test's time reaches its deadline, not when the
// machine gets round to it, so a case about time holds on any load.
//
//     clock->advance(150ms);   // the time moves on ...
//     clock->settle();         // ... and the watch has looked at it and sleeps again

#include "platform/system/WaitClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace zvtest {

class ManualWaitClock final : public platform::system::WaitClock {
public:
    std::chrono::nanoseconds now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        const auto sleeping = sleepers_.insert(deadline);
        changed_.notify_all();
        const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
        sleepers_.erase(sleeping);
        changed_.notify_all();
        return !reached;
    }

    /// Moves the time on by `step`, waking the sleepers it reaches.
    void advance(std::chrono::nanoseconds step) {
        {
            std::lock_guard lock(mutex_);
            now_ += step;
        }
        changed_.notify_all();
    }

    /// Waits until `count` sleepers sleep towards a time still to come, none
    /// left behind: each has seen the time as it is now and gone back to
    /// sleep. False when that has not happened within `limit` (a watch that
    /// ended or hangs).
    bool settle(size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return sleepers_.size() == count &&
                   std::all_of(sleepers_.begin(), sleepers_.end(),
                               [&](std::chrono::nanoseconds deadline) { return deadline > now_; });
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::chrono::nanoseconds now_{0};
    std::multiset<std::chrono::nanoseconds> sleepers_;
};

} // namespace zvtest
