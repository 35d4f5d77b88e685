#pragma once
// The time a watch goes by, and sleeping on it. Code that acts when
// something has not happened for a while (a device that stopped delivering)
// reads the time and sleeps through a WaitClock, so that a test can move the
// time on itself instead of waiting for it to pass; a program uses the
// steady clock.

#include <chrono>
#include <memory>
#include <stop_token>

namespace platform::system {

class WaitClock {
public:
    virtual ~WaitClock() = default;

    /// The time now, counted from a start of the clock's own.
    virtual std::chrono::nanoseconds now() = 0;

    /// Returns once now() has reached `deadline`, or as soon as `stop` is
    /// requested; true when it returns for `stop`.
    virtual bool sleepUntil(std::chrono::nanoseconds deadline, std::stop_token stop) = 0;

    /// The steady clock (std::chrono::steady_clock), shared.
    static std::shared_ptr<WaitClock> steady();
};

} // namespace platform::system
