/*
 * Defines the thread-local pointers to the running render and its limits, and the guards that
 * maintain them. RenderScope pushes its state onto a per-thread chain through previous and starts
 * metering. When it ends, it clears every captured scope that is still alive, up to keep, and
 * restores the outer render. CallDepth and checkStack bound recursion both by a count and by a
 * stack address.
 */
#include "jinja/runtime/RenderState.h"

#include "jinja/base/JinjaError.h"

#include <algorithm>
#include <pthread.h>
#include <string>

namespace jinja {

namespace render {

constinit thread_local RenderState* current = nullptr;
constinit thread_local const RenderLimits* activeLimits = nullptr;

namespace {

// The lowest stack address the render may reach before it reports too deep a
// recursion: the thread's stack end plus a margin for unwinding and built-ins.
const char* computeStackLimit() {
    pthread_attr_t attr;
    // On failure there is no limit, and checkStack then skips the address test.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* base = nullptr;
    std::size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !base) return nullptr;
    // The margin is a quarter of the stack, at most 512 KiB: 8 MiB gives 512 KiB, and 1 MiB gives
    // 256 KiB.
    std::size_t margin = std::min<std::size_t>(size / 4, std::size_t{512} << 10);
    return static_cast<const char*>(base) + margin;
}

} // namespace

void tooDeep() {
    throw JinjaError::runtime("Maximum recursion depth exceeded");
}

CallDepth::CallDepth() {
    checkStack();
    // The increment is undone before throwing, because a constructor that throws never runs its
    // destructor.
    if (current && ++current->depth > current->limits.maxDepth) {
        --current->depth;
        tooDeep();
    }
}

void rememberCapturedScope(const std::shared_ptr<Environment>& scope) {
    if (!current) return;
    auto& scopes = current->capturedScopes;
    scopes.push_back(scope);
    // Expired entries are swept, and the next sweep comes at twice the survivors but not below 64:
    // 100 survivors set it to 200. This keeps the sweeps linear in the number of pushes.
    if (scopes.size() >= current->sweepAt) {
        std::erase_if(scopes, [](const std::weak_ptr<Environment>& w) { return w.expired(); });
        current->sweepAt = std::max<std::size_t>(64, scopes.size() * 2);
    }
}

void clearChain(Environment* scope, const Environment* keep) {
    for (; scope && scope != keep; scope = scope->parent().get()) {
        scope->dropSeeds();
        // Swapping moves the variables out first, so the scope is already empty while the released
        // values are destroyed.
        Environment::Variables doomed;
        doomed.swap(scope->variables);
        // `doomed` dies here, releasing the closures it held.
    }
}

RenderScope::RenderScope(const RenderLimits* limits, const Environment* keep) : keep_(keep) {
    // A nested render without its own limits joins the running one: owns_ stays false, and the
    // destructor does nothing.
    if (current && !limits) return;
    state_.limits = limits ? *limits : RenderLimits::defaults();
    state_.meter = work::Meter(state_.limits.maxSteps, state_.limits.maxDuration);
    // Computed once per thread.
    thread_local const char* stackLimit = computeStackLimit();
    state_.stackLimit = stackLimit;
    state_.previous = current;
    current = &state_;
    activeLimits = &state_.limits;
    metering_.emplace(&state_.meter);
    owns_ = true;
}

RenderScope::~RenderScope() {
    if (!owns_) return;
    for (auto& weak : state_.capturedScopes) {
        // Scopes already freed fail to lock and are skipped.
        if (std::shared_ptr<Environment> scope = weak.lock()) clearChain(scope.get(), keep_);
    }
    metering_.reset();
    current = state_.previous;
    // The outer render's limits become active again, or none.
    activeLimits = current ? &current->limits : nullptr;
}

} // namespace render

void RenderLimits::chargeSteps(std::uint64_t steps) {
    work::chargeSteps(steps);
}

} // namespace jinja
