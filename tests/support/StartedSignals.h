#pragma once
// The signal state a program started by the tests begins with, whatever the
// suite itself was started with: no signal blocked, and the default action
// for the signals the tests end their programs with.
//
// An ignored signal stays ignored in every child, across exec: under nohup
// SIGHUP is ignored, in a shell's background job SIGINT and SIGQUIT, after
// `trap "" TERM` SIGTERM. A program that keeps an ignored signal ignored (the
// application does so with SIGHUP, to outlive its terminal under nohup), or
// that is signalled before it installs its handler, would then not end on
// it. The suite's own dispositions stay as the caller set them: under nohup
// it is meant to outlive its terminal too.
//
// With posix_spawn the child takes the defaults before exec and the caller
// learns its number only after. With fork the caller holds every signal
// blocked across the fork: a signal sent as soon as fork returns waits in
// the child, still blocked, until the child has taken the defaults and
// unblocks it, instead of being lost to a disposition the child inherited.

#include <csignal>
#include <initializer_list>
#include <pthread.h>
#include <spawn.h>

namespace zvtest {

/// The signals the tests send to end the programs they start.
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

/// Sets `attributes` so that the program starts with no signal blocked and
/// with the default action for the ending signals and for `others`.
inline void startWithDefaultSignals(posix_spawnattr_t& attributes,
                                    std::initializer_list<int> others = {}) {
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (const int number : kEndingSignals)
        sigaddset(&defaults, number);
    for (const int number : others)
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

/// Blocks every signal in the calling thread while it lives; a fork made
/// meanwhile calls takeDefaultSignals() in the child before it execs.
class SignalsHeldAcrossFork {
public:
    SignalsHeldAcrossFork() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsHeldAcrossFork() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeldAcrossFork(const SignalsHeldAcrossFork&) = delete;
    SignalsHeldAcrossFork& operator=(const SignalsHeldAcrossFork&) = delete;

private:
    sigset_t saved_;
};

/// In a forked child: the default action for the ending signals, then no
/// signal blocked (a signal that came meanwhile is delivered now).
/// Async-signal-safe.
inline void takeDefaultSignals() {
    for (const int number : kEndingSignals)
        ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace zvtest
