#pragma once
// SIGTERM and SIGINT (the session ending at logout, Control+C in a terminal)
// end the application as its menu's "Выйти" does: the event loop ends and
// everything is torn down in order, so the instance lock is released, the
// files are whole and the process exits with status 0. The signal handler
// only writes a byte to a pipe; the Qt event loop watches the pipe and does
// the rest on the main thread.

#include <memory>

class QSocketNotifier;

namespace halvex {

class TerminationSignals final {
public:
    /// Installs the handlers; needs the Qt application object. One at a time.
    TerminationSignals();
    /// Puts back the handlers that were there before: once the event loop
    /// has ended, a signal ends the process at once again.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// True once a signal has come. The launch may still be under way then
    /// (a notice before the event loop runs): the caller skips the loop.
    bool received() const { return received_; }

private:
    void handle();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    bool received_ = false;
};

} // namespace halvex
