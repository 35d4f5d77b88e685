#include "halvex_zovuruv/desktop/TerminationSignals.h"

#include "halvex_zovuruv/core/Log.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace halvex {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

/// The write end of the pipe, for the handler; -1 while none is installed.
volatile sig_atomic_t writeEnd = -1;
struct sigaction previous[std::size(kSignals)];

extern "C" void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The pipe does not block: when it is full, signals are already waiting.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The signals keep their default action: they end the process at once.
        Log::write(std::string("no pipe for the termination signals: ") + std::strerror(errno));
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { handle(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (pipe_[0] < 0) return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    writeEnd = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::handle() {
    unsigned char byte = 0;
    int number = 0;
    while (::read(pipe_[0], &byte, 1) == 1)
        number = byte;
    if (number == 0) return;
    // A second signal asks again, should the first have found a window that
    // would not close.
    if (!received_)
        Log::write(std::string("quitting on ") + (number == SIGINT ? "SIGINT" : "SIGTERM"));
    received_ = true;
    // A modal window (the download notice at launch, a dialog) runs an event
    // loop of its own; closing it ends that loop as its cancel button would.
    for (QWidget* modal = QApplication::activeModalWidget(); modal;) {
        if (!modal->close()) break;
        QWidget* next = QApplication::activeModalWidget();
        modal = next != modal ? next : nullptr;
    }
    QCoreApplication::quit();
}

} // namespace halvex
