// Pastes in a row into another application, as the result window's Return
// does them: each time one of this program's windows has the focus, the text
// goes onto the clipboard, the target window is brought back and the paste
// keystroke is sent. The target is a text field in a process of its own, on
// a private X server with a window manager, so that the focus change, the
// clipboard transfer between processes and the keystroke all really happen.
// Counts the pastes that arrive.
//
//     paste_loop [--count N]          (default 50; exit status 1 when one is lost)

#include "halvex_zovuruv/core/TextInserter.h"
#include "halvex_zovuruv/core/ports/AccessibilityTrust.h"
#include "halvex_zovuruv/desktop/DesktopClipboard.h"
#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"
#include "halvex_zovuruv/desktop/PasteKeystrokes.h"
#include "halvex_zovuruv/desktop/QtMainThread.h"
#include "halvex_zovuruv/desktop/X11Workspace.h"
#include "platform/system/TemporaryDirectory.h"
#include "platform/ui/X11Windows.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The target process: a text field that writes its whole text to `file`
/// at every change.
int runTarget(int argc, char** argv, const std::string& file) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle("Paste target");
    field.resize(600, 40);
    field.move(60, 60);
    QObject::connect(&field, &QLineEdit::textChanged, [&file](const QString& text) {
        const std::string temporary = file + ".new";
        std::ofstream(temporary) << text.toStdString();
        std::rename(temporary.c_str(), file.c_str());
    });
    field.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    int count = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc)
            return runTarget(argc, argv, argv[i + 1]);
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::atoi(argv[++i]);
    }

    zvtest::XvfbServer x;
    if (!x.running() || !x.startWindowManager()) {
        std::fprintf(stderr, "ERROR: no X server with a window manager: %s\n", x.failure().c_str());
        return 1;
    }
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    auto windows = platform::ui::X11Windows::open();
    if (!windows || !waitFor([&] { return windows->hasWindowManager(); }, 20s)) {
        std::fputs("ERROR: the window manager did not start\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);

    platform::system::TemporaryDirectory folder("zv-paste-loop-");
    const std::string received = (folder / "received.txt").string();
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    const pid_t targetProcess =
        x.startHelper({std::string(self, size_t(length)), "--target", received});
    std::optional<uint64_t> target;
    if (!waitFor(
            [&] {
                auto active = windows->activeWindow();
                if (active && windows->processId(*active) == targetProcess) target = active;
                return target.has_value();
            },
            20s)) {
        std::fputs("ERROR: the target window did not come up\n", stderr);
        return 1;
    }

    // This program's own window stands for the result window, which has the
    // focus when the user presses Return.
    QWidget own;
    own.setWindowTitle("Result");
    own.resize(300, 200);
    own.move(700, 300);
    own.show();

    auto keystrokes = halvex::PasteKeystrokes::open();
    auto workspace = std::make_shared<halvex::X11Workspace>(platform::ui::X11Windows::open());
    halvex::TextInserter inserter(
        {std::make_shared<halvex::DesktopClipboard>(), workspace, keystrokes, keystrokes,
         std::make_shared<halvex::MessageBoxAlerts>(), std::make_shared<halvex::QtMainThread>()});
    const halvex::RunningApplication targetApp{*target, windows->applicationName(*target)};

    std::string expected;
    int delivered = 0;
    double slowest = 0, total = 0;
    for (int i = 1; i <= count; ++i) {
        if (!waitFor(
                [&] {
                    windows->activate(own.winId());
                    return windows->activeWindow() == own.winId();
                },
                5s)) {
            std::fprintf(stderr, "paste %d: this program's window did not take the focus\n", i);
        }
        const std::string text = "вставка " + std::to_string(i) + "; ";
        expected += text;
        const auto start = std::chrono::steady_clock::now();
        inserter.insert(text, targetApp);
        const bool arrived = waitFor([&] { return readFile(received) == expected; }, 5s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (arrived) {
            ++delivered;
            total += took.count();
            slowest = std::max(slowest, took.count());
        } else {
            std::fprintf(stderr, "paste %d was lost\n", i);
            expected = readFile(received); // go on from what the field holds
        }
        // The next insertion waits for this one's window to read the clipboard.
        waitFor([] { return false; }, 400ms);
    }
    std::printf("pastes delivered: %d of %d; insert to text in the field: mean %.3f s, "
                "slowest %.3f s\n",
                delivered, count, delivered ? total / delivered : 0.0, slowest);
    x.stopHelper(targetProcess);
    return delivered == count ? 0 : 1;
}
