#pragma once
// The desktop the end-to-end cases share: a private X display with a window
// manager, a private sound server whose microphone the test feeds, the
// built application started without arguments with its data, settings and
// diagnostic log in a folder of the case's, and a helper text field in this
// process that takes the pastes.

#include "halvex_zovuruv/core/Stats.h"
#include "halvex_zovuruv/core/UserDefaults.h"
#include "halvex_zovuruv/desktop/AppDelegate.h"
#include "murmex/audio/AudioProcessor.h"
#include "platform/system/TemporaryDirectory.h"
#include "platform/ui/X11Keystrokes.h"
#include "platform/ui/X11Windows.h"
#include "support/Files.h"
#include "support/PulseAudioServer.h"
#include "support/SpeechModel.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib macros that clash with names inside the test framework.
#undef None
#undef Bool
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zvtest::e2e {

namespace fs = std::filesystem;
using zvtest::fillUp;
using namespace std::chrono_literals;

/// Waits for `condition`, keeping this process's windows alive meanwhile.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

inline int64_t codePoints(const std::string& text) {
    int64_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

inline int64_t wordCount(const std::string& text) {
    std::istringstream in(text);
    int64_t count = 0;
    for (std::string word; in >> word;)
        ++count;
    return count;
}

inline void setEnvironment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

/// A window's place on the screen, its frame included.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool overlaps(const Box& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

/// The desktop the tests share: one X server with its window manager, and
/// this process's Qt application on it (the helper whose text field takes
/// the pastes, in a process apart from the application's as for a user).
/// Made once: the Qt application cannot move to another display.
struct Desktop {
    zvtest::XvfbServer x;
    bool managed = false;
    std::unique_ptr<QApplication> helper;

    Desktop() {
        if (!x.running() || !x.startWindowManager()) return;
        auto windows = platform::ui::X11Windows::open(x.display());
        managed = windows && waitFor([&] { return windows->hasWindowManager(); }, 20s);
        if (!managed) return;
        setEnvironment("DISPLAY", x.display());
        setEnvironment("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "e2e_tests";
        static char* argv[] = {name, nullptr};
        helper = std::make_unique<QApplication>(argc, argv);
    }
};

inline Desktop& desktop() {
    // Never destroyed: the Qt application must outlive every window of the
    // tests, and the server dies with this process anyway.
    static Desktop* shared = new Desktop();
    return *shared;
}

class DesktopEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The cases take turns, also across test processes: each runs the
        // speech model and feeds its microphone in real time, and two at once
        // on a small machine would miss each other's deadlines.
        turn = ::open("/tmp/halvex-zovuruv-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(turn, 0);
        while (::flock(turn, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
        ASSERT_TRUE(desktop().managed) << "openbox is not installed or did not start";
        windows = platform::ui::X11Windows::open(x.display());
        ASSERT_TRUE(windows);
        pulse = std::make_unique<zvtest::PulseAudioServer>();
        if (!pulse->running()) GTEST_SKIP() << "PulseAudio cannot start here: " << pulse->failure();

        // The application's data and settings live in a folder of the test's,
        // with the trained speech model installed where it looks for it.
        const fs::path base = data / "Corvane Zovuruv";
        fs::create_directories(base / "corvanemodel");
        fs::create_directories(home / "config");
        fs::create_directories(home / "runtime");
        fs::create_directory_symlink(zvtest::speechModelFolder(),
                                     base / "corvanemodel" /
                                         "openai_whisper-large-v3-v20240930_turbo_632MB");
        fs::create_directory_symlink(zvtest::speechTokenizerFolder(), base / "corvanetok");
        setEnvironment("XDG_DATA_HOME", data.string());
        setEnvironment("XDG_CONFIG_HOME", (home / "config").string());
        setEnvironment("XDG_RUNTIME_DIR", (home / "runtime").string());
        setEnvironment("HALVEX_ZOVURUV_LOG", logFile.string());
        ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
        beforeApplicationStarts();
        if (HasFatalFailure() || IsSkipped()) return;
        app = startApplication();
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == 1; }, 30s))
            << "the application did not start";

        field = std::make_unique<QLineEdit>();
        field->setWindowTitle("Helper");
        field->resize(500, 40);
        field->move(40, 40);
        field->show();
        ASSERT_TRUE(waitFor([&] { return field->isVisible() && field->winId() != 0; }, 10s));
        helperWindow = field->winId();
        focusHelper();

        keys = platform::ui::X11Keystrokes::open(x.display());
        ASSERT_TRUE(keys);
    }

    void TearDown() override {
        field.reset();
        if (app > 0) quitApplication();
        endTray();
        if (turn >= 0) ::close(turn);
    }

    /// What a case sets up on the desktop before the application starts.
    virtual void beforeApplicationStarts() {}

    pid_t startApplication() {
        const fs::path program = fs::path(ZV_BINARY_DIR) / "src/halvex_zovuruv/halvex-zovuruv";
        return x.startHelper({program.string()});
    }

    /// Ends the application as the session does at logout (SIGTERM; SIGINT
    /// as Control+C in its terminal does) and expects it to quit cleanly: its
    /// event loop ends and it exits with status 0. An instrumented build
    /// writes its coverage counts only at such an exit.
    void quitApplication(int signal = SIGTERM) {
        ASSERT_GT(app, 0);
        const std::optional<int> status = x.endHelper(app, signal, 30s);
        app = -1;
        ASSERT_TRUE(status) << "the application did not end on signal " << signal;
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    /// Waits for the process `pid` started here to end by itself; its exit
    /// status, or nothing when it has not ended within `limit`.
    std::optional<int> exitStatusOf(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return std::nullopt;
        x.forgetHelper(pid);
        if (!WIFEXITED(status)) return -WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    void focusHelper() {
        ASSERT_TRUE(waitFor(
            [&] {
                windows->activate(helperWindow);
                return windows->activeWindow() == helperWindow && field->hasFocus();
            },
            10s));
    }

    void pressHotkey() {
        keys->sendKey(KEY_RIGHTMETA, true);
        keys->sendKey(KEY_RIGHTMETA, false);
    }

    /// The lines the application appended to its diagnostic log, timestamps
    /// cut off.
    std::vector<std::string> logLines() const {
        std::ifstream in(logFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return lines;
    }
    /// The whole diagnostic log, to show with a failure.
    std::string logText() const {
        std::string text;
        for (const auto& line : logLines())
            text += line + "\n";
        return text;
    }
    std::optional<std::string> lastLogLine(const std::string& prefix) const {
        std::optional<std::string> found;
        for (const auto& line : logLines())
            if (line.rfind(prefix, 0) == 0) found = line;
        return found;
    }
    size_t logCount(const std::string& prefix) const {
        size_t count = 0;
        for (const auto& line : logLines())
            count += line.rfind(prefix, 0) == 0;
        return count;
    }

    /// The title of a window, in UTF-8: its _NET_WM_NAME, else its WM_NAME.
    static std::string titleOf(platform::ui::X11Windows& on, uint64_t window) {
        Display* d = on.connection().display();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8) {
            title.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data) XFree(data);
        if (!title.empty()) return title;
        char* name = nullptr;
        if (XFetchName(d, window, &name) && name) title = name;
        if (name) XFree(name);
        return title;
    }
    std::string titleOf(uint64_t window) const { return titleOf(*windows, window); }

    /// The mapped top-level windows of process `pid`.
    static std::vector<uint64_t> windowsOf(platform::ui::X11Windows& on, pid_t pid) {
        Display* d = on.connection().display();
        std::vector<uint64_t> found;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
        std::vector<::Window> frames(children, children + count);
        if (children) XFree(children);
        for (::Window frame : frames) {
            // Under the manager each client window sits in a frame of its own.
            ::Window* inner = nullptr;
            unsigned int innerCount = 0;
            std::vector<::Window> candidates = {frame};
            if (XQueryTree(d, frame, &root, &parent, &inner, &innerCount) && inner) {
                candidates.insert(candidates.end(), inner, inner + innerCount);
                XFree(inner);
            }
            for (::Window w : candidates) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
                if (on.processId(w) == pid) found.push_back(w);
            }
        }
        return found;
    }
    std::vector<uint64_t> windowsOf(pid_t pid) const { return windowsOf(*windows, pid); }

    static Box boxOf(platform::ui::X11Windows& on, uint64_t window) {
        Display* d = on.connection().display();
        XWindowAttributes a;
        XGetWindowAttributes(d, window, &a);
        int x0 = 0, y0 = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x0, &y0, &child);
        return {x0, y0, a.width, a.height};
    }
    Box boxOf(uint64_t window) const { return boxOf(*windows, window); }

    /// Whether the atom list `property` of `window` holds the atom `name`.
    static bool hasAtom(platform::ui::X11Windows& on, uint64_t window, const char* property,
                        const char* name) {
        Display* d = on.connection().display();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &after, &data) == Success &&
            data) {
            const Atom wanted = XInternAtom(d, name, False);
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                found = found || atoms[i] == wanted;
            XFree(data);
        }
        return found;
    }
    bool hasAtom(uint64_t window, const char* property, const char* name) const {
        return hasAtom(*windows, window, property, name);
    }
    bool keptAbove(uint64_t window) const {
        return hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
    }
    /// A dialog or message box, as opposed to an ordinary window or a menu.
    static bool isDialog(platform::ui::X11Windows& on, uint64_t window) {
        return hasAtom(on, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG");
    }
    bool isDialog(uint64_t window) const { return isDialog(*windows, window); }

    /// The window of the application's that stands in for the tray on this
    /// desktop (no tray here): its one window titled so that is no dialog.
    std::optional<uint64_t> menuWindow() const {
        for (uint64_t window : windowsOf(app))
            if (titleOf(window) == "Halvex Zovuruv" && !isDialog(window)) return window;
        return std::nullopt;
    }

    /// How many presses of the down arrow take a menu of the application's,
    /// just opened, to its item `title` (the dictation item by "Диктовка"
    /// alone, whatever its hotkey): as a menu does, they pass over separators
    /// and disabled items. The way is read from the menu made here as the
    /// application makes it, so an item added above moves it for both; a
    /// title the menu lacks gives none.
    static std::optional<int> arrowPressesTo(const QString& title) {
        const auto menu =
            halvex::AppDelegate::makeMenu(halvex::HotkeyChoice::rightCommand, nullptr, {});
        int presses = 0;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) continue;
            ++presses;
            if (action->text() == title || action->text().startsWith(title + " (")) return presses;
        }
        return std::nullopt;
    }

    /// Opens the menu with a click on `opener` (the tray icon; the window
    /// that stands in for the tray when not given) and picks its item
    /// `title` (arrowPressesTo) with the arrow keys and Return, as a user
    /// may; the pointer then moves out of the way, so no tooltip covers the
    /// window.
    void chooseFromMenu(const QString& title, std::optional<uint64_t> opener = std::nullopt) {
        const std::optional<int> presses = arrowPressesTo(title);
        ASSERT_TRUE(presses) << "the menu has no item " << title.toStdString();
        if (!opener) {
            ASSERT_TRUE(waitFor(
                [&] {
                    opener = menuWindow();
                    return opener.has_value();
                },
                10s))
                << "no menu window";
        }
        // The opener is clicked once it stays put (a panel may still be
        // making room for a new icon); a click the busy desktop lost is
        // repeated, as a user would.
        for (int attempt = 0; attempt < 3 && !menuShown(); ++attempt) {
            Box box = boxOf(*opener);
            waitFor(
                [&] {
                    std::this_thread::sleep_for(100ms);
                    const Box now = boxOf(*opener);
                    const bool still = now.x == box.x && now.y == box.y;
                    box = now;
                    return still;
                },
                5s);
            click(*opener);
            waitFor([&] { return menuShown(); }, 5s);
        }
        ASSERT_TRUE(menuShown()) << "clicking "
                                 << (menuWindow() == opener ? "the menu window" : "the tray icon")
                                 << " did not open the menu";
        for (int i = 0; i < *presses; ++i)
            keys->pressChord({}, XK_Down);
        keys->pressChord({}, XK_Return);
        Display* d = windows->connection().display();
        XTestFakeMotionEvent(d, -1, 0, 0, CurrentTime);
        XSync(d, False);
    }

    /// Whether the application shows a menu now: a window of its own that
    /// the window manager leaves alone and that is no tooltip.
    bool menuShown() const {
        Display* d = windows->connection().display();
        for (uint64_t window : windowsOf(app)) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, window, &a) && a.override_redirect &&
                !hasAtom(window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_TOOLTIP"))
                return true;
        }
        return false;
    }

    /// Types plain lower-case Latin letters, digits, '-' and blanks.
    void typeText(const std::string& text) {
        for (char c : text)
            keys->pressChord({}, static_cast<unsigned char>(c));
    }

    /// Waits for a window of the application's that `wanted` accepts (any
    /// without it) to be the active one and gives it, or nothing.
    std::optional<uint64_t>
    activeApplicationWindow(const std::function<bool(uint64_t)>& wanted = nullptr,
                            std::chrono::milliseconds limit = 10s) {
        std::optional<uint64_t> found;
        waitFor(
            [&] {
                const auto active = windows->activeWindow();
                if (active && windows->processId(*active) == app && (!wanted || wanted(*active)))
                    found = active;
                return found.has_value();
            },
            limit);
        return found;
    }
    std::optional<uint64_t> activeApplicationDialog() {
        return activeApplicationWindow([&](uint64_t window) { return isDialog(window); });
    }
    std::optional<uint64_t> activeApplicationWindowTitled(const std::string& title,
                                                          std::chrono::milliseconds limit = 10s) {
        return activeApplicationWindow([&](uint64_t window) { return titleOf(window) == title; },
                                       limit);
    }

    /// How long a wait that follows the application's work may last before
    /// the case takes the application as stuck: far beyond what the work
    /// takes on a busy machine, since such a wait ends when the work is done.
    static constexpr std::chrono::milliseconds kStuck = 120s;

    /// Waits for the application's window titled `title` to be the active
    /// one, for as long as the application may still show it: the wait ends
    /// early when an alert comes instead. The window, or nothing.
    std::optional<uint64_t> applicationWindowComes(const std::string& title) {
        const size_t alerts = logCount("alert shown: ");
        std::optional<uint64_t> found;
        waitFor(
            [&] {
                const auto active = windows->activeWindow();
                if (active && windows->processId(*active) == app && titleOf(*active) == title)
                    found = active;
                return found || logCount("alert shown: ") > alerts;
            },
            kStuck);
        return found;
    }

    /// Closes the application's alert with Return: waits for it (a dialog of
    /// the application's titled "Halvex Zovuruv") to be the active window,
    /// presses Return and waits until it has gone, so that what the case does
    /// next never meets it, nor its Return anything else.
    void closeTheAlert() {
        const auto alert = activeApplicationWindow(
            [&](uint64_t window) {
                return isDialog(window) && titleOf(window) == "Halvex Zovuruv";
            },
            kStuck);
        ASSERT_TRUE(alert) << "no alert in front";
        keys->pressChord({}, XK_Return);
        ASSERT_TRUE(waitFor(
            [&] {
                const auto shown = windowsOf(app);
                return std::find(shown.begin(), shown.end(), *alert) == shown.end();
            },
            kStuck))
            << "the alert did not close";
    }

    /// Starts a system tray on the display: trayer's panel along the bottom
    /// edge, on the right, in the colour `tint` ("0x202020"). True once it
    /// holds the tray selection.
    bool startTray(const std::string& tint) {
        if (::access("/usr/bin/trayer", X_OK) != 0) return false;
        tray = x.startHelper({"/usr/bin/trayer", "--edge", "bottom", "--align", "right",
                              "--widthtype", "request", "--height", "24", "--SetDockType", "true",
                              "--transparent", "true", "--alpha", "0", "--tint", tint});
        return tray > 0 && waitFor([&] { return windows->systemTray().has_value(); }, 20s);
    }
    /// Ends the tray started by startTray(), as when its panel quits.
    void endTray() {
        if (tray <= 0) return;
        x.endHelper(tray, SIGTERM, 10s);
        tray = -1;
    }

    /// The window of the application's icon in the tray: a mapped window of
    /// the application's inside one of the tray's.
    std::optional<uint64_t> trayIconWindow() const {
        if (tray <= 0) return std::nullopt;
        Display* d = windows->connection().display();
        std::optional<uint64_t> found;
        const std::function<void(::Window, bool)> visit = [&](::Window w, bool insideTray) {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
            std::vector<::Window> list(children, children + count);
            if (children) XFree(children);
            for (::Window child : list) {
                const auto pid = windows->processId(child);
                XWindowAttributes a;
                if (!XGetWindowAttributes(d, child, &a) || a.map_state != IsViewable) continue;
                if (insideTray && pid == app) found = child;
                if (!found) visit(child, insideTray || pid == tray);
            }
        };
        visit(DefaultRootWindow(d), false);
        return found;
    }

    /// What the screen shows in `box`.
    static QImage screenArea(const Box& box) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, box.x, box.y, box.width, box.height)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    /// Saves a picture of the whole screen as /tmp/zv-e2e-<name>.png when
    /// ZV_E2E_SHOTS is set, to look at what a case sees.
    void shot(const std::string& name) {
        if (!std::getenv("ZV_E2E_SHOTS")) return;
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString::fromStdString("/tmp/zv-e2e-" + name + ".png"));
    }

    /// What the user sees in the application's window `window`, as an image.
    static QImage picture(uint64_t window) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(static_cast<WId>(window))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    /// How many pixels of the application's window `window` differ from
    /// `twin`, a window of this process made with what the application's
    /// should show, on the same screen with the same fonts and style (shown
    /// here off the screen unless it is already); none
    /// when the two differ in size. Blending and a blinking text cursor
    /// make a few pixels differ between equal windows; one changed word
    /// makes hundreds.
    /// Only the part `area` of the windows is compared when it is given.
    static std::optional<int> pixelsApart(uint64_t window, QWidget& twin,
                                          std::optional<QRect> area = std::nullopt) {
        if (!twin.isVisible()) {
            twin.setAttribute(Qt::WA_DontShowOnScreen);
            twin.show();
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const QImage made = twin.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = picture(window);
        if (made.size() != shown.size()) return std::nullopt;
        const QRect compared = area.value_or(made.rect()).intersected(made.rect());
        int apart = 0;
        for (int y = compared.top(); y <= compared.bottom(); ++y) {
            for (int x = compared.left(); x <= compared.right(); ++x) {
                const QRgb a = made.pixel(x, y), b = shown.pixel(x, y);
                apart += std::abs(qRed(a) - qRed(b)) > 48 || std::abs(qGreen(a) - qGreen(b)) > 48 ||
                         std::abs(qBlue(a) - qBlue(b)) > 48;
            }
        }
        return apart;
    }

    /// Clicks the middle of `window` with the first mouse button.
    void click(uint64_t window) {
        const Box box = boxOf(window);
        Display* d = windows->connection().display();
        XTestFakeMotionEvent(d, -1, box.x + box.width / 2, box.y + box.height / 2, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }

    /// Silence, a spoken sentence of the project's recordings, silence.
    std::vector<float> spokenSamples(const zvtest::SpeechRecording& spoken) const {
        std::vector<float> samples(4800, 0.0f);
        const auto speech = murmex::AudioProcessor::loadAudioAsFloatArray(spoken.path.string());
        samples.insert(samples.end(), speech.begin(), speech.end());
        samples.insert(samples.end(), 8000, 0.0f);
        return samples;
    }

    /// Dictates the project's recording `index` into the helper's field,
    /// emptied first, up to the result window: once the window is the
    /// active one, `transcript` (when given) holds the text it shows.
    void dictateToTheResultWindow(size_t index, std::string* transcript = nullptr) {
        const auto recordings = zvtest::speechRecordings();
        ASSERT_LT(index, recordings.size());
        const size_t recorded = logCount("recording started");
        const size_t transcribed = logCount("transcribed in");
        focusHelper();
        field->clear();
        pressHotkey();
        ASSERT_TRUE(waitFor([&] { return logCount("recording started") == recorded + 1; }, kStuck))
            << "the hotkey did not start a recording";
        pulse->feed(spokenSamples(recordings[index]));
        ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, kStuck));
        std::this_thread::sleep_for(300ms);
        pressHotkey();
        ASSERT_TRUE(waitFor([&] { return logCount("transcribed in") == transcribed + 1; }, kStuck))
            << logText();
        ASSERT_TRUE(applicationWindowComes("Corvane Zovuruv"))
            << "no result window; " << lastLogLine("alert shown: ").value_or("no alert either");
        if (!transcript) return;
        const std::string line = *lastLogLine("transcribed in");
        const size_t quote = line.find('"');
        *transcript = line.substr(quote + 1, line.size() - quote - 2);
    }

    /// Waits up to 10 s for a window of the application to be the active one.
    bool anApplicationWindowComesToTheFront() { return activeApplicationWindow().has_value(); }

    /// Puts `folder` on a private disk of `size` ("512k"), in a mount
    /// namespace of this test process's own that the applications it starts
    /// inherit. False where no such namespace can be made.
    static bool onASmallDisk(const fs::path& folder, const char* size) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        fs::create_directories(folder);
        const std::string options = std::string("size=") + size + ",mode=0700";
        return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }

    /// Dictates the project's recording `index` into the helper's field,
    /// emptied first, and pastes the transcript with Return.
    void dictateAndPaste(size_t index) {
        dictateToTheResultWindow(index);
        if (HasFatalFailure()) return;
        keys->pressChord({}, XK_Return);
        ASSERT_TRUE(waitFor([&] { return !field->text().isEmpty(); }, kStuck)) << "nothing pasted";
    }

    std::vector<halvex::DictationRecord> records() const {
        return halvex::Stats(data / "Halvex Zovuruv" / "stats.json").loadAll();
    }

    zvtest::XvfbServer& x = desktop().x;
    std::unique_ptr<platform::ui::X11Windows> windows;
    std::unique_ptr<zvtest::PulseAudioServer> pulse;
    platform::system::TemporaryDirectory home{"zv-e2e-"};
    fs::path data = home / "data";
    fs::path logFile = home / "halvex-zovuruv.log";
    pid_t app = -1;
    pid_t tray = -1; ///< the tray started by startTray()
    int turn = -1;   ///< the lock that makes the cases take turns
    std::unique_ptr<QLineEdit> field;
    uint64_t helperWindow = 0;
    std::unique_ptr<platform::ui::X11Keystrokes> keys;
};

} // namespace zvtest::e2e
