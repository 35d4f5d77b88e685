#include "halvex_zovuruv/desktop/TerminationSignals.h"

#include "halvex_zovuruv/core/Log.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>

// Present in a build instrumented for coverage: writes the counts, which
// an exit through _exit would otherwise lose.
extern "C" void __gcov_dump(void) __attribute__((weak));

namespace halvex {

namespace {

// SIGHUP comes when the terminal the application was started from closes:
// records still waiting in memory are written as at logout.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

/// The write ends of the two pipes, for the handler; -1 while none is installed.
volatile sig_atomic_t loopEnd = -1;
volatile sig_atomic_t watcherEnd = -1;
struct sigaction previous[std::size(kSignals)];

extern "C" void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The pipes do not block: when one is full, signals are already waiting.
    [[maybe_unused]] ssize_t written = ::write(loopEnd, &byte, 1);
    written = ::write(watcherEnd, &byte, 1);
    errno = saved;
}

/// Opens a pipe with pipe2's `flags` into `pipe`; false with errno set when
/// it cannot.
template <typename Pipe> bool openPipe(Pipe& pipe, int flags) {
    int ends[2];
    if (::pipe2(ends, flags) != 0) return false;
    pipe.readEnd.reset(ends[0]);
    pipe.writeEnd.reset(ends[1]);
    return true;
}

const char* signalName(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGTERM";
    }
}

} // namespace

TerminationSignals::TerminationSignals() {
    if (!openPipe(pipe_, O_CLOEXEC | O_NONBLOCK) || !openPipe(watcher_, O_CLOEXEC) ||
        ::fcntl(watcher_.writeEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
        // The signals keep their default action: they end the process at once.
        Log::write(std::string("no pipe for the termination signals: ") + std::strerror(errno));
        pipe_ = {};
        watcher_ = {};
        return;
    }
    watcherThread_ = std::thread([this] { watch(); });
    loopEnd = pipe_.writeEnd.get();
    watcherEnd = watcher_.writeEnd.get();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &previous[i]);
        // Started with SIGHUP ignored (nohup), the application is meant to
        // outlive its terminal: the signal stays ignored.
        if (kSignals[i] == SIGHUP && previous[i].sa_handler == SIG_IGN)
            ::sigaction(SIGHUP, &previous[i], nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!pipe_.readEnd) return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    loopEnd = -1;
    watcherEnd = -1;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(watcher_.writeEnd.get(), &stop, 1);
    watcherThread_.join();
    notifier_.reset(); // before the pipe it watches closes
}

void TerminationSignals::watchFromEventLoops() {
    if (!pipe_.readEnd || notifier_) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipe_.readEnd.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { handle(); });
}

void TerminationSignals::endStartWhenTheEventLoopRuns() {
    QTimer::singleShot(0, [this] {
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
    });
}

void TerminationSignals::handle() {
    unsigned char byte = 0;
    int number = 0;
    while (::read(pipe_.readEnd.get(), &byte, 1) == 1)
        number = byte;
    if (number == 0) return;
    // A second signal asks again, should the first have found a window that
    // would not close.
    if (!received_) Log::write(std::string("quitting on ") + signalName(number));
    received_ = true;
    {
        std::lock_guard lock(mutex_);
        taken_ = true;
    }
    changed_.notify_all();
    // A modal window (the download notice at launch, a dialog) runs an event
    // loop of its own; closing it ends that loop as its cancel button would.
    for (QWidget* modal = QApplication::activeModalWidget(); modal;) {
        if (!modal->close()) break;
        QWidget* next = QApplication::activeModalWidget();
        modal = next != modal ? next : nullptr;
    }
    QCoreApplication::quit();
}

void TerminationSignals::watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(watcher_.readEnd.get(), &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 0) return;
        quit_.request_stop();
        std::unique_lock lock(mutex_);
        // An event loop that has taken a signal ends the application in
        // order; once the application's loop runs, it takes every signal.
        if (changed_.wait_for(lock, kStartGrace,
                              [this] { return taken_ || started_ || stopping_; }))
            continue;
        Log::write(std::string("quitting on ") + signalName(byte) +
                   ": the start did not take it within " + std::to_string(kStartGrace.count()) +
                   " ms");
        endAtOnce(0);
    }
}

void TerminationSignals::endAtOnce(int status) {
    if (__gcov_dump) __gcov_dump();
    ::_exit(status);
}

} // namespace halvex
