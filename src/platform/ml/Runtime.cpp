/*
 * Passes the runtime's process-wide settings on to the kernels: the thread count to the shared
 * pool, and descriptions of the chosen prefetch policy and vector level, including environment
 * values that named nothing. ThreadShare sets the calling thread's share of the pool and restores
 * the earlier share when destroyed.
 */
#include "platform/ml/Runtime.h"

#include "platform/ml/kernels/CpuFeatures.h"
#include "platform/ml/kernels/PrefetchPolicy.h"
#include "platform/ml/kernels/ThreadPool.h"

#include <algorithm>
#include <mutex>

namespace platform::ml {

namespace {
// Serialises only setThreadCount; threadCount reads the pool without it.
std::mutex settingMutex;

/// `text` with its control characters as "?", to stay on one line.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}
} // namespace

void Runtime::setThreadCount(int count) {
    std::lock_guard lock(settingMutex);
    // Out-of-range counts are pulled in rather than rejected: 0 or -3 becomes 1, 1000 becomes 256.
    count = std::clamp(count, 1, 256);
    kernels::ThreadPool::shared().setThreadCount(count);
}

int Runtime::threadCount() {
    return kernels::ThreadPool::shared().threadCount();
}

std::string Runtime::prefetchPolicy() {
    const kernels::ChosenPrefetch& chosen = kernels::chosenPrefetch();
    return kernels::prefetchPolicyName(chosen.policy) + " (" + chosen.reason + ")";
}

std::string Runtime::vectorLevel() {
    std::string level = kernels::vectorLevelName(kernels::vectorLevel());
    if (const std::string& unknown = kernels::unknownVectorLevelSetting(); !unknown.empty())
        level += " (ZV_VECTOR_LEVEL=" + printable(unknown) + " names no level)";
    return level;
}

std::vector<std::string> Runtime::unknownSettings() {
    std::vector<std::string> settings;
    const kernels::ChosenPrefetch& prefetch = kernels::chosenPrefetch();
    if (!prefetch.unknownSetting.empty())
        settings.push_back("ZV_PREFETCH=" + printable(prefetch.unknownSetting) +
                           " names no prefetch policy: " +
                           kernels::prefetchPolicyName(prefetch.policy) + " is used");
    if (const std::string& unknown = kernels::unknownVectorLevelSetting(); !unknown.empty())
        settings.push_back("ZV_VECTOR_LEVEL=" + printable(unknown) + " names no vector level: " +
                           kernels::vectorLevelName(kernels::vectorLevel()) + " is used");
    return settings;
}

// previous_ keeps the share that setCallerShare replaced, so nested ThreadShares unwind correctly
// only when destroyed in reverse order of creation.
Runtime::ThreadShare::ThreadShare(int threads)
    : previous_(kernels::ThreadPool::setCallerShare(threads)) {}

Runtime::ThreadShare::~ThreadShare() {
    kernels::ThreadPool::setCallerShare(previous_);
}

} // namespace platform::ml
