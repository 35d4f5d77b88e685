// The paste target on a real X server with a window manager: the window the
// user worked in, never one of the application's own windows.

#include "halvex_zovuruv/desktop/X11Workspace.h"

#include "halvex_zovuruv/desktop/TestApplication.h"
#include "platform/ui/X11Windows.h"
#include "support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib macros that clash with names inside the test framework.
#undef None
#undef Bool
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

using zvtest::application;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

/// A mapped top-level window of class `className` that claims process `pid`.
Window makeWindow(Display* d, const char* className, long pid) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>("test"), const_cast<char*>(className)};
    XSetClassHint(d, w, &hint);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Mapped once the manager has put it in a frame and shown it. A manager
    // that has only just started may miss the first request: it is repeated.
    auto viewable = [&] {
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        return a.map_state == IsViewable;
    };
    for (int attempt = 0; attempt < 5 && !viewable(); ++attempt) {
        XMapWindow(d, w);
        XSync(d, False);
        waitFor(viewable, 2s);
    }
    return w;
}

TEST(X11Workspace, OwnWindowsAreNeverThePasteTarget) {
    application();
    zvtest::XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    ASSERT_TRUE(x.startWindowManager()) << "openbox is not installed";
    auto control = platform::ui::X11Windows::open(x.display());
    ASSERT_TRUE(control);
    ASSERT_TRUE(waitFor([&] { return control->hasWindowManager(); }));

    constexpr long kOwn = 4242;
    halvex::X11Workspace workspace(platform::ui::X11Windows::open(x.display()), kOwn);
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_TRUE(d);
    const Window editor = makeWindow(d, "Editor", 1);
    const Window menu = makeWindow(d, "Menu", kOwn);
    const Window result = makeWindow(d, "Result", kOwn);
    auto activate = [&](Window w) {
        control->activate(w);
        return waitFor([&] { return control->activeWindow() == w; });
    };

    ASSERT_TRUE(activate(editor));
    ASSERT_TRUE(waitFor([&] { return workspace.hasFocus({editor, "Editor"}); }));
    // The user clicks the menu window, then a result window comes up: the
    // editor stays the target, followed as it happens, not when asked.
    ASSERT_TRUE(activate(menu));
    ASSERT_TRUE(activate(result));
    EXPECT_FALSE(workspace.hasFocus({editor, "Editor"}));
    auto target = workspace.frontmostApplication();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->id, editor);
    EXPECT_EQ(target->localizedName, "Editor");

    // Another process's window that becomes active is the new target.
    const Window browser = makeWindow(d, "Browser", 2);
    ASSERT_TRUE(activate(browser));
    // The workspace learns of it from its own connection's events, which may
    // come in after the window manager has answered the test's connection; a
    // user's window stays active longer than that.
    ASSERT_TRUE(waitFor([&] { return workspace.hasFocus({browser, "Browser"}); }));
    ASSERT_TRUE(activate(menu));
    target = workspace.frontmostApplication();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->id, browser);

    // A target that has gone leaves none behind rather than an own window.
    XDestroyWindow(d, browser);
    XDestroyWindow(d, editor);
    XSync(d, False);
    ASSERT_TRUE(activate(result));
    EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
    XCloseDisplay(d);
}

} // namespace
