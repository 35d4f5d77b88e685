/*
 * Implements the metering declared in the header. A charge that reaches nextCheck lands in
 * checkpoint, which reads the coarse clock against the deadline and the used count against the
 * budget. On the first failure, fail records how the render failed and throws; it leaves nextCheck
 * at 0, so every later charge comes back and throws again.
 */
#include "jinja/base/WorkMeter.h"

#include "jinja/base/JinjaError.h"
#include "platform/text/TextWork.h"

#include <string>
#include <time.h>

namespace jinja::work {

constinit thread_local Meter* active = nullptr;

std::chrono::nanoseconds coarseNow() noexcept {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

namespace {

[[noreturn]] void fail(Meter& meter) {
    if (!meter.failed) {
        meter.failed = true;
        // Fixed at the first failure, so every later throw repeats the same message.
        meter.overBudget = meter.used > meter.budget;
    }
    meter.nextCheck = 0; // every later charge comes back here
    if (meter.overBudget)
        throw JinjaError::runtime("Rendering exceeds the limit of " +
                                  std::to_string(meter.maxSteps) + " steps");
    throw JinjaError::runtime("Rendering exceeds the time limit of " +
                              std::to_string(meter.maxDuration.count()) + " ms");
}

} // namespace

void chargeTextWork(std::size_t bytes) {
    chargeText(bytes);
}

void checkpoint(Meter& meter) {
    if (meter.failed || meter.used > meter.budget || coarseNow() > meter.deadline) fail(meter);
    const std::uint64_t next = meter.used + kUnitsPerClockCheck;
    // Capped at budget + 1 so that passing the step budget is caught at the charge that passes it.
    // With maxSteps 2, for example, the budget is 3071, and the next check is min(used + 262144,
    // 3072).
    meter.nextCheck = next <= meter.budget ? next : meter.budget + 1;
}

void fillInPieces(std::string& out, std::size_t count, char c) {
    // Grows once with a quarter to spare, moving the old text a piece at a time, so the appends
    // below never reallocate.
    if (count > out.capacity() - out.size())
        platform::text::growInPieces(out, out.size() + count + count / 4);
    for (std::size_t left = count; left > 0;) {
        const std::size_t piece = left < kTextPiece ? left : kTextPiece;
        out.append(piece, c);
        chargeText(piece);
        left -= piece;
    }
}

} // namespace jinja::work
