// A desktop where the application cannot post the paste keystroke (an X
// server without XTEST): the dictated text stays on the clipboard and an
// alert asks for Ctrl+V. Once that alert is closed, the focus is back in the
// window the text was meant for, so that the user's Ctrl+V lands there and
// not in a window of the application's.
//
// Such a server takes no made-up input from anyone, the test's own included:
// the test works the application with events sent to its windows, which
// every X client may send and Qt handles as it handles typed keys and
// clicks.

#include "DesktopEndToEnd.h"

namespace {

using namespace zvtest::e2e;
using namespace std::chrono_literals;

/// Sends a press and a release of the key `symbol` to `window`.
void sendKey(Display* d, ::Window window, KeySym symbol) {
    XKeyEvent key{};
    key.display = d;
    key.window = window;
    key.root = DefaultRootWindow(d);
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(d, symbol);
    key.type = KeyPress;
    XSendEvent(d, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    key.type = KeyRelease;
    XSendEvent(d, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    XFlush(d);
}

/// Sends a click of the first button to the middle of `window`.
void sendClick(Display* d, ::Window window) {
    XWindowAttributes a;
    XGetWindowAttributes(d, window, &a);
    XButtonEvent button{};
    button.display = d;
    button.window = window;
    button.root = DefaultRootWindow(d);
    button.time = CurrentTime;
    button.same_screen = True;
    button.button = Button1;
    button.x = a.width / 2;
    button.y = a.height / 2;
    button.type = ButtonPress;
    XSendEvent(d, window, True, ButtonPressMask, reinterpret_cast<XEvent*>(&button));
    XFlush(d);
    std::this_thread::sleep_for(100ms);
    button.type = ButtonRelease;
    button.state = Button1Mask;
    XSendEvent(d, window, True, ButtonReleaseMask, reinterpret_cast<XEvent*>(&button));
    XFlush(d);
}

class ClipboardAlert : public DesktopEndToEnd {
protected:
    /// The application's shown windows on the bare desktop that `wanted`
    /// accepts.
    std::vector<uint64_t> shownOnBare(pid_t pid, const std::function<bool(uint64_t)>& wanted) {
        std::vector<uint64_t> found;
        for (uint64_t window : windowsOf(*bareWindows, pid))
            if (wanted(window)) found.push_back(window);
        return found;
    }
    /// Waits for one window of `pid` on the bare desktop that `wanted`
    /// accepts and is not among `known`.
    std::optional<uint64_t> newWindowOnBare(pid_t pid, const std::vector<uint64_t>& known,
                                            const std::function<bool(uint64_t)>& wanted) {
        std::optional<uint64_t> found;
        waitFor(
            [&] {
                for (uint64_t window : shownOnBare(pid, wanted))
                    if (std::find(known.begin(), known.end(), window) == known.end())
                        found = window;
                return found.has_value();
            },
            20s);
        return found;
    }
    /// Opens the menu of the window standing in for the tray with a click
    /// and picks its item `title` with the arrow keys and Return.
    void chooseFromBareMenu(pid_t pid, uint64_t standIn, const QString& title) {
        const std::optional<int> presses = arrowPressesTo(title);
        ASSERT_TRUE(presses);
        Display* d = bareWindows->connection().display();
        const auto popup = [&](uint64_t window) {
            XWindowAttributes a;
            return XGetWindowAttributes(d, window, &a) && a.override_redirect;
        };
        ASSERT_TRUE(shownOnBare(pid, popup).empty());
        sendClick(d, standIn);
        const auto menu = newWindowOnBare(pid, {}, popup);
        ASSERT_TRUE(menu) << "the click did not open the menu";
        for (int i = 0; i < *presses; ++i)
            sendKey(d, *menu, XK_Down);
        sendKey(d, *menu, XK_Return);
        ASSERT_TRUE(waitFor([&] { return shownOnBare(pid, popup).empty(); }, 5s));
    }

    /// The desktop without XTEST, and this process's connection to it,
    /// which goes first.
    std::unique_ptr<zvtest::XvfbServer> bare;
    std::unique_ptr<platform::ui::X11Windows> bareWindows;
};

TEST_F(ClipboardAlert, AfterItsOKTheFocusIsBackInTheWindowTheTextWasFor) {
    quitApplication(); // the one on the shared desktop
    bare = std::make_unique<zvtest::XvfbServer>("1024x768x24",
                                                std::vector<std::string>{"-extension", "XTEST"});
    if (!bare->running()) GTEST_SKIP() << "no second X server: " << bare->failure();
    ASSERT_TRUE(bare->startWindowManager()) << "openbox is not installed";
    bareWindows = platform::ui::X11Windows::open(bare->display());
    ASSERT_TRUE(bareWindows);
    ASSERT_TRUE(waitFor([&] { return bareWindows->hasWindowManager(); }, 20s));
    Display* d = bareWindows->connection().display();

    const fs::path program = fs::path(ZV_BINARY_DIR) / "src/halvex_zovuruv/halvex-zovuruv";
    const pid_t pid = bare->startHelper({program.string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == 2; }, 30s))
        << "the application did not start on the display without XTEST";
    ASSERT_EQ(logCount("keystrokes cannot be sent: "), 1u);
    std::optional<uint64_t> standIn;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto found = shownOnBare(pid, [&](uint64_t window) {
                return titleOf(*bareWindows, window) == "Halvex Zovuruv" &&
                       !isDialog(*bareWindows, window);
            });
            if (!found.empty()) standIn = found.front();
            return standIn.has_value();
        },
        10s))
        << "no window stands in for the tray";

    // Without the keystrokes the launch opens the onboarding window, which
    // takes the focus: the target takes it back only once it is there.
    ASSERT_TRUE(waitFor(
        [&] {
            return !shownOnBare(pid, [&](uint64_t window) {
                        return titleOf(*bareWindows, window) == "Corvane Zovuruv";
                    }).empty();
        },
        20s))
        << "no onboarding window";

    // The window the user dictates into: a plain window of the test's, in
    // front with the focus.
    const ::Window target = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 400, 120, 0, 0,
                                                WhitePixel(d, DefaultScreen(d)));
    XStoreName(d, target, "Target");
    const char wmClass[] = "target\0Target";
    XChangeProperty(d, target, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wmClass), sizeof wmClass);
    // It takes the keyboard focus (the input hint).
    const long hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
    XChangeProperty(d, target, XA_WM_HINTS, XA_WM_HINTS, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 9);
    XMapWindow(d, target);
    XSync(d, False);
    // Until it keeps the focus: a window of the launch may still come up.
    ASSERT_TRUE(waitFor(
        [&] {
            bareWindows->activate(target);
            if (!waitFor([&] { return bareWindows->activeWindow() == target; }, 2s)) return false;
            std::this_thread::sleep_for(500ms);
            return bareWindows->activeWindow() == target;
        },
        20s))
        << "the target window did not keep the focus";

    // A dictation from the menu, into the target.
    chooseFromBareMenu(pid, *standIn, "Диктовка");
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s)) << logText();
    pulse->feed(spokenSamples(zvtest::speechRecordings().at(1)));
    EXPECT_EQ(lastLogLine("target app for insertion: "), "target app for insertion: Target");
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s));
    std::this_thread::sleep_for(300ms);
    const auto dialog = [&](uint64_t window) { return isDialog(*bareWindows, window); };
    const std::vector<uint64_t> dialogs = shownOnBare(pid, dialog);
    chooseFromBareMenu(pid, *standIn, "Диктовка");
    ASSERT_TRUE(waitFor([&] { return logCount("transcribed in") == 1; }, 60s)) << logText();

    // Return in the result window inserts; the alert says the text is on
    // the clipboard, and its OK closes it.
    const auto result = newWindowOnBare(pid, dialogs, dialog);
    ASSERT_TRUE(result) << "no result window";
    EXPECT_EQ(titleOf(*bareWindows, *result), "Corvane Zovuruv");
    sendKey(d, *result, XK_Return);
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: Нажми Ctrl+V") == 1; }, 10s))
        << logText();
    std::vector<uint64_t> known = dialogs;
    known.push_back(*result);
    const auto alert = newWindowOnBare(pid, known, dialog);
    ASSERT_TRUE(alert) << "no alert";
    sendKey(d, *alert, XK_Return);
    ASSERT_TRUE(waitFor(
        [&] {
            const auto shown = shownOnBare(pid, dialog);
            return std::find(shown.begin(), shown.end(), *alert) == shown.end();
        },
        10s))
        << "the alert did not close";

    // The focus is back in the target, and stays there.
    EXPECT_TRUE(waitFor([&] { return bareWindows->activeWindow() == target; }, 5s))
        << "the focus is in " << titleOf(*bareWindows, bareWindows->activeWindow().value_or(0));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(bareWindows->activeWindow(), target);
    EXPECT_EQ(records().size(), 1u);

    const std::optional<int> status = bare->endHelper(pid, SIGTERM, 30s);
    ASSERT_TRUE(status) << "the application did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

} // namespace
