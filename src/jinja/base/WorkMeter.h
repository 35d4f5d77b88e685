#pragma once
// The work of the render running on this thread, metered as it is done.
//
// Work is counted in units: a byte of text built or scanned is one unit, an
// element built, visited or compared is kUnitsPerItem units, and a render
// step (a loop iteration, a macro call) is kUnitsPerStep units, a KiB of text
// or 16 elements. Every loop over the items of a value charges what it does,
// and so do the text layer's long operations (through its work hook), so the
// meter sees all work while it runs: past the step budget it fails the
// render, and every kUnitsPerClockCheck units it reads the coarse clock and
// fails the render past its deadline. Once failed it stays failed: every
// later charge fails again, so an error that some caller swallowed comes back
// at the next piece of work. With no render running, a charge costs a load
// and a test.

#include "platform/text/TextWork.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jinja::work {

inline constexpr std::uint64_t kUnitsPerStep = 1024;
inline constexpr std::uint64_t kUnitsPerItem = kUnitsPerStep / 16;
inline constexpr std::uint64_t kUnitsPerClockCheck = 256 * kUnitsPerStep;

struct Meter {
    std::uint64_t used = 0;
    // `used` at which the next checkpoint runs: the next clock reading, or
    // just past the budget.
    std::uint64_t nextCheck = 0;
    std::uint64_t budget = 0; // units; maxSteps whole steps
    std::uint64_t maxSteps = 0;
    std::chrono::nanoseconds deadline{0}; // on the coarse clock
    std::chrono::milliseconds maxDuration{0};
    bool failed = false;
    bool overBudget = false; // how it failed: by the step budget, or by the clock

    // A meter of `maxSteps` steps and `maxDuration` from now; a duration
    // too long to add to the clock means no deadline.
    Meter(std::uint64_t maxSteps, std::chrono::milliseconds maxDuration);
    Meter() = default;
};

// The meter of the render running on this thread, or null.
extern constinit thread_local Meter* active;

// The monotonic clock at its coarse resolution (a few milliseconds), which
// costs a fraction of a precise reading and is enough for a time limit.
std::chrono::nanoseconds coarseNow() noexcept;

// Past `nextCheck`: throws JinjaError (runtime) when the meter is over its
// budget or its deadline, otherwise sets the next check.
[[gnu::cold]] void checkpoint(Meter& meter);

// Throws the meter's error again if it has failed before (a charge that
// failed inside a function that cannot throw was swallowed there).
inline void checkNotFailed() {
    if (Meter* m = active; m && m->failed) checkpoint(*m);
}

inline Meter::Meter(std::uint64_t steps, std::chrono::milliseconds duration)
    : maxSteps(steps), maxDuration(duration) {
    // Whole steps: the budget is passed when the count of steps passes maxSteps.
    constexpr std::uint64_t most = (std::uint64_t{1} << 62) / kUnitsPerStep;
    budget = steps < most ? steps * kUnitsPerStep + (kUnitsPerStep - 1) : std::uint64_t{1} << 62;
    // A century or more means no deadline (the monotonic clock counts from
    // the machine's start, so now plus a century is far from overflowing).
    constexpr std::chrono::milliseconds kCentury = std::chrono::hours(24 * 365 * 100);
    deadline = duration >= kCentury ? std::chrono::nanoseconds::max() : coarseNow() + duration;
    nextCheck = budget < kUnitsPerClockCheck ? budget + 1 : kUnitsPerClockCheck;
}

inline void charge(std::uint64_t units) {
    Meter* m = active;
    if (!m) return;
    m->used += units;
    if (m->used >= m->nextCheck) [[unlikely]]
        checkpoint(*m);
}

inline void chargeText(std::size_t bytes) {
    charge(bytes);
}
// Counts units without looking at the limits (for destructors, which may not
// throw): the next charge looks at them.
inline void chargeQuietly(std::uint64_t units) noexcept {
    if (Meter* m = active) m->used += units;
}
inline void chargeItems(std::size_t n) {
    charge(static_cast<std::uint64_t>(n) * kUnitsPerItem);
}
inline void chargeSteps(std::uint64_t steps) {
    // Past any budget, without overflowing the count.
    constexpr std::uint64_t most = (std::uint64_t{1} << 62) / kUnitsPerStep;
    charge((steps < most ? steps : most) * kUnitsPerStep);
}

// Texts longer than this are copied, filled and scanned a piece at a time,
// each piece charged: the first writes to fresh memory are slow where each
// page is mapped as it is first touched, so a long copy is long work.
inline constexpr std::size_t kTextPiece = platform::text::kWorkPiece;

void fillInPieces(std::string& out, std::size_t count, char c);

// Makes room in `out` for `added` more bytes: a long text that must grow
// moves to its larger buffer a piece at a time, each piece charged (through
// the text layer's work hook, which a MeterScope points at the meter), where
// std::string would copy all of it at once, uncharged. Loops that append a
// byte at a time make room for each piece of their input first.
inline void makeRoom(std::string& out, std::size_t added) {
    platform::text::makeRoom(out, added);
}

// Appends `text` to `out` (charged when long, or when `out` must grow).
inline void appendText(std::string& out, std::string_view text) {
    if (text.size() <= kTextPiece && text.size() <= out.capacity() - out.size())
        out += text;
    else
        platform::text::appendInPieces(out, text);
}
// Appends one byte to `out` (charged when `out` must grow).
inline void appendByte(std::string& out, char c) {
    if (out.size() == out.capacity()) platform::text::growInPieces(out, out.size() + 1);
    out.push_back(c);
}
// Appends `count` copies of `c` to `out` (charged when many, or when `out`
// must grow).
inline void appendFill(std::string& out, std::size_t count, char c) {
    if (count <= kTextPiece && count <= out.capacity() - out.size())
        out.append(count, c);
    else
        fillInPieces(out, count, c);
}
// A copy of `text` (charged when long).
inline std::string copyText(std::string_view text) {
    std::string out;
    appendText(out, text);
    return out;
}

// The hook through which the text layer's long operations charge their work.
void chargeTextWork(std::size_t bytes);

// Makes `meter` the thread's meter (and the text layer's long operations
// report to it) for the life of the scope; null leaves work unmetered.
class MeterScope {
public:
    explicit MeterScope(Meter* meter) noexcept
        : previous_(active), previousHook_(platform::text::setWorkHook(&chargeTextWork)) {
        active = meter;
    }
    ~MeterScope() {
        active = previous_;
        platform::text::setWorkHook(previousHook_);
    }
    MeterScope(const MeterScope&) = delete;
    MeterScope& operator=(const MeterScope&) = delete;

private:
    Meter* previous_;
    void (*previousHook_)(std::size_t);
};

} // namespace jinja::work

namespace jinja {

// The work of one loop, charged to the meter in batches: a loop that charges
// every byte or element it handles pays a local addition for most of them.
class LoopWork {
public:
    LoopWork() = default;
    LoopWork(const LoopWork&) = delete;
    LoopWork& operator=(const LoopWork&) = delete;
    // What is left below a batch still counts.
    ~LoopWork() { work::chargeQuietly(pending_); }

    // Bytes of text built or scanned.
    void text(std::size_t bytes) { add(bytes); }
    // Elements built, visited or compared.
    void items(std::size_t n = 1) { add(n * work::kUnitsPerItem); }

private:
    void add(std::size_t units) {
        pending_ += units;
        if (pending_ < work::kUnitsPerStep) return;
        work::charge(pending_);
        pending_ = 0;
    }
    std::size_t pending_ = 0;
};

} // namespace jinja
