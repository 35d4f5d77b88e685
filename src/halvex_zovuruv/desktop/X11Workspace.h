#pragma once
// The desktop's windows on X11: the active top-level window stands for the
// front application (its WM_CLASS as the name), and bringing it back asks
// the window manager to activate it.
//
// The application's own windows (the menu window, a result window) are never
// the front application: clicking the menu window or pressing the hotkey
// over a result window makes them active, but the text belongs in the window
// the user was working in before. The workspace follows every change of the
// active window and remembers the last one of another process.

#include "halvex_zovuruv/core/ports/Workspace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace platform::ui {
class X11Windows;
}

namespace halvex {

class X11Workspace final : public Workspace {
public:
    /// Windows whose _NET_WM_PID is `ownProcess` are this application's.
    explicit X11Workspace(std::unique_ptr<platform::ui::X11Windows> windows, pid_t ownProcess = -1);
    ~X11Workspace() override;

    /// The active window when it is another process's, else the last such
    /// window that was active and still exists.
    std::optional<RunningApplication> frontmostApplication() override;
    void activate(const RunningApplication& application) override;
    bool hasFocus(const RunningApplication& application) override;

    /// Takes the active-window changes that have arrived. Runs by itself
    /// whenever the X server reports one while the event loop runs.
    void noteActiveWindow();

private:
    bool isOwn(uint64_t window);
    RunningApplication describe(uint64_t window);

    std::unique_ptr<platform::ui::X11Windows> windows_;
    pid_t ownProcess_;
    std::optional<uint64_t> lastForeign_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

/// Where no window can be asked for (no X server): no front application, and
/// the paste goes to whatever has the focus.
class NoWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    void activate(const RunningApplication&) override {}
};

} // namespace halvex
