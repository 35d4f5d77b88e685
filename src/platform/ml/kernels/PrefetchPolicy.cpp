#include "platform/ml/kernels/PrefetchPolicy.h"

#include <cstdlib>

namespace platform::ml::kernels {

namespace {

// The processors the policies were measured on, and what was measured. The
// rows `kernel/dot_half/from_memory/...` of ml_bench time the dot loop over
// rows of 1280 halves read from a buffer four times the last-level cache,
// split over the runtime's threads as a product is, under every policy; one
// run of them on a new kind of processor is what a row here needs.
struct Measured {
    const char* vendor;
    unsigned family;
    unsigned model;
    PrefetchPolicy policy;
};

constexpr Measured kMeasured[] = {
    // AMD EPYC, family 26 model 2 (Zen 5): MEASURED_AMD
    {"AuthenticAMD", 26, 2, {PrefetchHint::nta, 4096}},
    // Intel Xeon, family 6 model 167 (AVX-512 with FP16, 480 MiB of
    // last-level cache), measured by the team's review on its own machine,
    // cores pinned, a plain loop over rows of 1280 halves (widen and fused
    // multiply-add, four sums), GB/s at 1 / 2 / 4 threads: no software
    // prefetch 13.9-14.3 / 27.5-29.1 / 47.0-53.9, T0 4 KiB ahead 14.4 / 27.1 /
    // 53.2, NTA 4 KiB ahead 5.0-5.1 / 10.3-10.5 / 19.8-19.9 (the non-temporal
    // line comes only to the nearest cache, and each core is held to its line
    // fill buffers). The dot loop itself over such rows from memory on one
    // thread: none 125-140 ms, T0 148-160 ms, NTA 364-377 ms a pass; the
    // decoder's step with T0 against NTA: base 7.3-7.8 ms against 21.9 at one
    // thread, large-v3-turbo 13.4-13.6 against 32.4-33.3 ms at two.
    {"GenuineIntel", 6, 167, {PrefetchHint::none, 0}},
};

// For a processor not measured: MEASURED_DEFAULT
constexpr PrefetchPolicy kUnmeasured{PrefetchHint::t0, 4096};

const Measured* measurementOf(const Processor& processor) {
    for (const Measured& row : kMeasured) {
        if (processor.vendor == row.vendor && processor.family == row.family &&
            processor.model == row.model)
            return &row;
    }
    return nullptr;
}

std::string describe(const Processor& processor) {
    if (processor.vendor.empty()) return "a processor that does not name itself";
    return processor.vendor + " family " + std::to_string(processor.family) + " model " +
           std::to_string(processor.model);
}

ChosenPrefetch choose() {
    const Processor& processor = thisProcessor();
    const char* named = std::getenv("ZV_PREFETCH");
    if (named && *named) {
        if (auto policy = parsePrefetchPolicy(named)) return {*policy, "ZV_PREFETCH"};
    }
    std::string reason = prefetchPolicyMeasuredOn(processor)
                             ? "measured on " + describe(processor)
                             : describe(processor) + ", not measured: the default";
    if (named && *named)
        reason += " (ZV_PREFETCH=" + std::string(named) + " names no policy)";
    return {prefetchPolicyFor(processor), reason};
}

} // namespace

std::string prefetchPolicyName(PrefetchPolicy policy) {
    if (policy.hint == PrefetchHint::none) return "none";
    return std::string(policy.hint == PrefetchHint::t0 ? "t0/" : "nta/") +
           std::to_string(policy.distance / 1024) + "k";
}

std::optional<PrefetchPolicy> parsePrefetchPolicy(std::string_view name) {
    if (name == "none") return PrefetchPolicy{PrefetchHint::none, 0};
    const size_t slash = name.find('/');
    const std::string_view hintName = name.substr(0, slash);
    PrefetchPolicy policy;
    if (hintName == "t0") {
        policy.hint = PrefetchHint::t0;
    } else if (hintName == "nta") {
        policy.hint = PrefetchHint::nta;
    } else {
        return std::nullopt;
    }
    if (slash == std::string_view::npos) return policy;
    const std::string_view distance = name.substr(slash + 1);
    for (size_t bytes : kPrefetchDistances) {
        if (distance == std::to_string(bytes / 1024) + "k") {
            policy.distance = bytes;
            return policy;
        }
    }
    return std::nullopt;
}

PrefetchPolicy prefetchPolicyFor(const Processor& processor) {
    const Measured* row = measurementOf(processor);
    return row ? row->policy : kUnmeasured;
}

bool prefetchPolicyMeasuredOn(const Processor& processor) {
    return measurementOf(processor) != nullptr;
}

const ChosenPrefetch& chosenPrefetch() {
    static const ChosenPrefetch chosen = choose();
    return chosen;
}

} // namespace platform::ml::kernels
