/*
 * Tracks the active X11 window through a socket notifier on the X connection's descriptor and
 * keeps in lastForeign_ the last active window whose process id is not this process's.
 * frontmostApplication and hasFocus drain pending changes first, so their answers include events
 * the event loop has not yet delivered.
 */
#include "halvex_zovuruv/desktop/X11Workspace.h"

#include "platform/ui/X11Windows.h"

#include <QSocketNotifier>
#include <unistd.h>

namespace halvex {

X11Workspace::X11Workspace(std::unique_ptr<platform::ui::X11Windows> windows, pid_t ownProcess)
    : windows_(std::move(windows)), ownProcess_(ownProcess < 0 ? ::getpid() : ownProcess) {
    // Watching is turned on before the active window is read, so a change after that read arrives
    // as an event.
    windows_->watchActiveWindow();
    notifier_ =
        std::make_unique<QSocketNotifier>(windows_->connection().fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { noteActiveWindow(); });
    if (auto active = windows_->activeWindow(); active && !isOwn(*active)) lastForeign_ = active;
}

X11Workspace::~X11Workspace() = default;

bool X11Workspace::isOwn(uint64_t window) {
    return windows_->processId(window) == ownProcess_;
}

RunningApplication X11Workspace::describe(uint64_t window) {
    return RunningApplication{window, windows_->applicationName(window)};
}

void X11Workspace::noteActiveWindow() {
    // Reading the active window below may queue further events without the
    // connection becoming readable again: drain until nothing is left.
    while (windows_->activeWindowChanged()) {
        auto active = windows_->activeWindow();
        if (active && !isOwn(*active)) lastForeign_ = active;
    }
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    noteActiveWindow();
    if (auto active = windows_->activeWindow(); active && !isOwn(*active)) {
        lastForeign_ = active;
        return describe(*active);
    }
    // The remembered window is used only while it still exists, so a closed window is never
    // described.
    if (lastForeign_ && windows_->exists(*lastForeign_)) return describe(*lastForeign_);
    return std::nullopt;
}

void X11Workspace::activate(const RunningApplication& application) {
    windows_->activate(application.id);
}

bool X11Workspace::hasFocus(const RunningApplication& application) {
    noteActiveWindow();
    // Both must hold: the window manager reports this window as active and it also has the X input
    // focus.
    return windows_->activeWindow() == application.id && windows_->hasInputFocus(application.id);
}

} // namespace halvex
