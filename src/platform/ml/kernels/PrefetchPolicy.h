#pragma once
// How the loops that stream half-precision weights from memory (the dot
// products and scaled additions over rows of HalfGemv and of attention) ask
// for the lines ahead of the one they read: not at all, into every cache
// level (T0), or non-temporal (NTA: into the nearest cache, kept out of the
// outer ones), and how far ahead. What reads fastest depends on the
// processor: a hint that makes one vendor's cores faster holds another's to a
// third of the memory's rate. The policy is chosen once per process, for the
// processor it runs on, from the measurements in PrefetchPolicy.cpp.

#include "platform/ml/kernels/CpuFeatures.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ml::kernels {

enum class PrefetchHint { none, t0, nta };

struct PrefetchPolicy {
    PrefetchHint hint = PrefetchHint::t0;
    /// Bytes ahead of the line read, one of kPrefetchDistances; 0 with none.
    size_t distance = 4096;

    bool operator==(const PrefetchPolicy&) const = default;
};

/// The distances the loops are compiled for.
inline constexpr size_t kPrefetchDistances[] = {1024, 2048, 4096, 8192};

/// "none", or the hint and the distance in KiB: "t0/4k", "nta/2k".
std::string prefetchPolicyName(PrefetchPolicy policy);

/// The policy a name of prefetchPolicyName's form gives; "t0" and "nta"
/// alone ask for 4 KiB ahead. None for anything else.
std::optional<PrefetchPolicy> parsePrefetchPolicy(std::string_view name);

/// The policy measured fastest on `processor`, or for a processor not
/// measured the one that lost least on those that were.
PrefetchPolicy prefetchPolicyFor(const Processor& processor);

/// Whether prefetchPolicyFor has a measurement of this very processor.
bool prefetchPolicyMeasuredOn(const Processor& processor);

/// The policy of this process and why it is that one.
struct ChosenPrefetch {
    PrefetchPolicy policy;
    /// "ZV_PREFETCH", or the processor and whether it was measured.
    std::string reason;
    /// What ZV_PREFETCH holds when it names no policy (the processor's is
    /// chosen); empty when it names one or is empty or unset.
    std::string unknownSetting;
};

/// Read once, at the first call: the policy the environment variable
/// ZV_PREFETCH names (for measurements), else prefetchPolicyFor the
/// processor this program runs on.
const ChosenPrefetch& chosenPrefetch();

inline PrefetchPolicy prefetchPolicy() {
    return chosenPrefetch().policy;
}

} // namespace platform::ml::kernels
