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
    // AMD EPYC, family 26 model 2 (Zen 5), 8 cores, by `ZV_PREFETCH=P
    // ml_bench --threads=N --benchmark_filter=decoder_token` pinned to cores
    // 7, 6-7 and 4-7, the policies alternated, the fastest of 5 repetitions
    // over four rounds, while other builds and tests ran on cores 0-3 (load
    // 13.7-32.9): large-v3-turbo's step at 1 / 2 / 4 threads with NTA 4 KiB
    // ahead 13.5-15.9 / 6.11-12.5 / 4.05-5.76 ms, T0 4 KiB 13.2-19.6 /
    // 7.05-11.7 / 4.39-6.04, none 14.0-16.4 / 7.21-11.0 / 4.50-5.29, NTA 2 KiB
    // 13.0-19.3 / 7.73-11.7 / 4.26-6.04; base's 3.96-4.82 / 2.09-3.57 /
    // 1.60-2.07 ms with NTA 4 KiB, 3.85-5.38 / 2.65-3.77 / 1.57-1.69 with T0,
    // 3.96-5.16 / 2.49-4.02 / 1.73-1.99 with none. NTA keeps the streamed
    // weights out of the outer caches, so what a step reads again (its
    // vectors, scores and caches) stays there; the dot loop alone from memory
    // reads about as fast under every policy (docs/performance.md).
    {"AuthenticAMD", 26, 2, {PrefetchHint::nta, 4096}},
    // Intel Xeon, family 6 model 167 (AVX-512 with FP16, 480 MiB of
    // last-level cache), with the threads pinned; no load was recorded. A
    // plain read loop over rows of 1280 halves (widen and fused multiply-add,
    // four sums), GB/s at 1 / 2 / 4 threads: no software prefetch 13.9-14.3 /
    // 27.5-29.1 / 47.0-53.9, T0 4 KiB ahead 14.4 / 27.1 / 53.2, NTA 4 KiB
    // ahead 5.0-5.1 / 10.3-10.5 / 19.8-19.9 (the non-temporal line comes only
    // to the nearest cache, and each core is held to its line fill buffers).
    // The dot loop itself over such rows from memory on one thread: none
    // 125-140 ms, T0 148-160 ms, NTA 364-377 ms a pass. The decoder's step
    // with T0 against NTA, by `ZV_PREFETCH=P ml_bench --threads=N
    // --benchmark_filter=decoder_token` pinned to cores 6-7 and 4-7: base
    // 7.3-7.8 ms against 21.9 at one thread, large-v3-turbo 13.4-13.6 against
    // 32.4-33.3 ms at two. No prefetch: the fastest dot loop, and as fast as
    // T0 in the plain loop.
    {"GenuineIntel", 6, 167, {PrefetchHint::none, 0}},
};

// For a processor not measured, the policy that loses least on those that
// were. NTA held the Intel processor's cores to a third of no prefetch. T0 4
// KiB ahead read as fast as no prefetch there in the plain loop at 1, 2 and
// 4 threads (6-28 % slower in the one-thread dot loop) and was what brought
// its decoder step from 2.4-3.5 times slower to the memory's rate; on the
// AMD processor it was nearer NTA than no prefetch at 2 and 4 threads.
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
    const std::string unknown = named ? named : "";
    if (!unknown.empty()) reason += " (ZV_PREFETCH=" + unknown + " names no policy)";
    return {prefetchPolicyFor(processor), reason, unknown};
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
