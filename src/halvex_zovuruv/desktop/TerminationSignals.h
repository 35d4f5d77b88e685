#pragma once
// SIGTERM, SIGINT and SIGHUP (the session ending at logout, Control+C in a
// terminal, the terminal closed; SIGHUP only where it is not ignored, as
// under nohup) end the application as its menu's "Выйти" does: the event loop ends and
// everything is torn down in order, so the instance lock is released, the
// files are whole and the process exits with status 0. The signal handler
// only writes a byte to a pipe; the Qt event loop watches the pipe and does
// the rest on the main thread.
//
// Before the event loop runs, the main thread may be waiting on something
// else (the X server, the sound server, a library starting up), and a signal
// would only be recorded. A watcher thread therefore gives the main thread a
// second to take a signal that comes during the start; when it has not, it
// ends the process at once with status 0, which releases the instance lock
// as any exit does. Nothing of the user's is being written during the start.

#include "platform/system/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class QSocketNotifier;

namespace halvex {

class TerminationSignals final {
public:
    /// How long the start has to take a signal before it is ended outright.
    static constexpr std::chrono::milliseconds kStartGrace{1000};

    /// Installs the handlers and starts the watcher; needs nothing of Qt, so
    /// it comes first of all. One at a time.
    TerminationSignals();
    /// Puts back the handlers that were there before: once the event loop
    /// has ended, a signal ends the process at once again.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// Lets Qt's event loops (the application's and those of modal windows)
    /// take the signals; needs the Qt application object. A signal that came
    /// before is taken by the first event loop that runs.
    void watchFromEventLoops();

    /// Marks the start as over once the application's event loop runs: from
    /// then on the signals are left to it. Call right before the loop.
    void endStartWhenTheEventLoopRuns();

    /// True once a signal has come and an event loop has taken it. The
    /// launch may still be under way then (a notice before the event loop
    /// runs): the caller skips the loop.
    bool received() const { return received_; }

    /// Stopped as soon as a signal comes, from another thread than the main
    /// one: a wait on the main thread that looks at it (a setting's save
    /// waiting for the lock of another process's) ends at once, so that the
    /// event loop can take the signal.
    std::stop_token quitRequests() const { return quit_.get_token(); }

    /// Ends the process at once with `status`, without the exit handlers
    /// and without unloading the libraries (a coverage build writes its
    /// counts first); buffered standard output is not written either. For a
    /// moment when nothing of the user's is left unwritten.
    [[noreturn]] static void endAtOnce(int status);

private:
    void handle();
    void watch();

    struct Pipe {
        platform::system::FileDescriptor readEnd;
        platform::system::FileDescriptor writeEnd;
    };
    Pipe pipe_;    ///< read by the event loop
    Pipe watcher_; ///< read by the watcher thread
    std::unique_ptr<QSocketNotifier> notifier_;
    bool received_ = false;
    std::stop_source quit_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;   ///< an event loop has taken the last signal
    bool started_ = false; ///< the application's event loop runs
    bool stopping_ = false;
    std::thread watcherThread_;
};

} // namespace halvex
