#include "halvex_zovuruv/TrayApplication.h"

#include "halvex_zovuruv/core/BackgroundThreads.h"
#include "halvex_zovuruv/core/ClaudeDirectProcessor.h"
#include "halvex_zovuruv/core/DictationController.h"
#include "halvex_zovuruv/core/HotkeyMonitor.h"
#include "halvex_zovuruv/core/InstanceLock.h"
#include "halvex_zovuruv/core/Log.h"
#include "halvex_zovuruv/core/Settings.h"
#include "halvex_zovuruv/core/Stats.h"
#include "halvex_zovuruv/core/TextInserter.h"
#include "halvex_zovuruv/core/UserDefaults.h"
#include "halvex_zovuruv/desktop/AppDelegate.h"
#include "halvex_zovuruv/desktop/AudioRecorder.h"
#include "halvex_zovuruv/desktop/DesktopClipboard.h"
#include "halvex_zovuruv/desktop/KeyboardModifierSource.h"
#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"
#include "halvex_zovuruv/desktop/PasteKeystrokes.h"
#include "halvex_zovuruv/desktop/QtMainThread.h"
#include "halvex_zovuruv/desktop/TerminationSignals.h"
#include "halvex_zovuruv/desktop/X11Workspace.h"
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "halvex_zovuruv/windows/HistoryWindow.h"
#include "halvex_zovuruv/windows/OnboardingWindow.h"
#include "halvex_zovuruv/windows/QtTranslation.h"
#include "halvex_zovuruv/windows/ResultWindow.h"
#include "halvex_zovuruv/windows/SoundServerMicrophone.h"
#include "halvex_zovuruv/windows/StatisticsWindow.h"
#include "platform/system/SystemError.h"
#include "platform/ui/X11Connection.h"
#include "platform/ui/X11Windows.h"

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace halvex {

namespace {

/// How long the X server may take to answer the first connection.
constexpr std::chrono::seconds kDisplayAnswerLimit{4};
/// How long a quit waits for the sound library's start to end.
constexpr std::chrono::milliseconds kSoundLibraryWaitOnQuit{500};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!environment(name).empty()) return true;
    return false;
}

/// True when the windows will go to the X server named by DISPLAY: Qt picks
/// X11 when told to, or when there is no Wayland display to prefer.
bool usesX11() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty()) return platform.rfind("xcb", 0) == 0;
    return environment("WAYLAND_DISPLAY").empty() && !environment("DISPLAY").empty();
}

/// Qt ends the process with an abort when its window system cannot start;
/// while it starts, such a failure becomes the one error line of any other
/// failed start and exit status 1.
void fatalAsErrorLine(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    const QString firstLine = message.section('\n', 0, 0);
    std::fprintf(stderr, "ERROR: %s\n", firstLine.toLocal8Bit().constData());
    std::fflush(stderr);
    ::_exit(1);
}

/// The desktop the application runs on, as the single-instance lock names it.
std::string desktopName() {
    if (usesX11()) return environment("DISPLAY");
    if (const std::string wayland = environment("WAYLAND_DISPLAY"); !wayland.empty())
        return wayland;
    return environment("DISPLAY");
}

/// `text` on one line of the log.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

/// Tells the user that this start is not needed: the application is there.
void showAlreadyRunningNotice() {
    QMessageBox notice(QMessageBox::Information, "Halvex Zovuruv", "Corvane Zovuruv уже запущен");
    notice.setInformativeText("Его меню — в трее или в маленьком окне Halvex Zovuruv, "
                              "диктовка — по горячей клавише. Второй экземпляр не нужен.");
    notice.addButton("Понятно", QMessageBox::AcceptRole);
    MessageBoxAlerts::widen(notice);
    notice.raise();
    notice.activateWindow();
    notice.exec();
}

} // namespace

int runTrayApplication(int argc, char** argv) {
    // SIGTERM and SIGINT end the start at any moment from here on (see
    // TerminationSignals): before the event loop runs, the main thread may
    // be waiting on the X server or the sound server.
    auto terminationSignals = std::make_unique<TerminationSignals>();
    if (!hasDisplay()) {
        std::fputs("ERROR: no desktop to show the application on (DISPLAY is not set)\n", stderr);
        return 1;
    }
    if (usesX11()) {
        // A stopped X server takes the connection and never answers: the
        // first round trip is bounded, so such a display ends the start like
        // one nobody serves instead of hanging without a word.
        const auto opening = platform::ui::X11Connection::openWithin(kDisplayAnswerLimit);
        if (!opening.connection) {
            std::fprintf(stderr,
                         opening.timedOut ? "ERROR: the X display %s does not answer\n"
                                          : "ERROR: cannot connect to the X display %s\n",
                         environment("DISPLAY").c_str());
            return 1;
        }
    }
    // One application per user and desktop: two would both record on one
    // press and both paste.
    std::unique_ptr<InstanceLock> instance;
    bool alreadyRunning = false;
    try {
        instance =
            InstanceLock::acquire(InstanceLock::fileFor(InstanceLock::lockFolder(), desktopName()));
        alreadyRunning = !instance;
    } catch (const std::exception& error) {
        // Without the lock file the application still runs; only the check
        // is lost. A lock folder that is not the user's own means a data
        // folder that is not either: the folder checks below refuse the start.
        Log::write(std::string("single-instance lock unavailable: ") + error.what());
    }
    const QtMessageHandler previousHandler = qInstallMessageHandler(fatalAsErrorLine);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    // Qt's own texts (the alerts' buttons, the editors' context menus) in
    // Russian like the rest of the interface, whatever the system's locale.
    const windows::QtTranslation russianQt;
    terminationSignals->watchFromEventLoops();
    Log::write("start: connected to the desktop");
    if (alreadyRunning) {
        Log::write("another instance is already running on this desktop; exiting");
        std::fputs("Halvex Zovuruv is already running on this desktop\n", stderr);
        showAlreadyRunningNotice();
        terminationSignals.reset(); // its notifier goes before the Qt application
        return 0;
    }
    // Every folder the application keeps its files in must be the user's
    // own, and nobody else's to write: otherwise it does not start.
    try {
        Stats::fileURL();
        UserDefaults::defaultFile();
        Transcriber::baseDir();
    } catch (const platform::system::SystemError& error) {
        Log::write("start refused: " + error.debugDescription());
        std::fprintf(stderr, "ERROR: %s\n", error.debugDescription().c_str());
        MessageBoxAlerts().show(
            {"Halvex Zovuruv не запускается", error.localizedDescription(), Alert::Style::warning});
        const int status = terminationSignals->received() ? 0 : 1;
        terminationSignals.reset(); // its notifier goes before the Qt application
        return status;
    }
    QApplication::setApplicationName("Halvex Zovuruv");
    // Closing a window (a result, the history) must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);

    auto mainThread = std::make_shared<QtMainThread>();
    auto defaults = std::make_shared<UserDefaults>();
    auto settings = std::make_shared<Settings>(defaults);
    auto keystrokes = PasteKeystrokes::open();
    if (!keystrokes->isTrusted(false))
        Log::write("keystrokes cannot be sent: " + oneLine(keystrokes->accessHelp()));
    std::shared_ptr<Workspace> workspace;
    if (auto windows = platform::ui::X11Windows::open())
        workspace = std::make_shared<X11Workspace>(std::move(windows));
    else
        workspace = std::make_shared<NoWorkspace>();
    auto alerts = std::make_shared<MessageBoxAlerts>();
    auto inserter = std::make_shared<TextInserter>(
        TextInserter::Backends{std::make_shared<DesktopClipboard>(), workspace, keystrokes,
                               keystrokes, alerts, mainThread});
    auto stats = std::make_shared<Stats>();
    auto resultWindow = std::make_shared<windows::ResultWindow>();
    auto background = std::make_shared<BackgroundThreads>();

    auto transcriber = std::make_shared<Transcriber>();
    auto recorder = std::make_shared<AudioRecorder>();
    auto dictation = DictationController::create(
        {recorder, std::make_shared<ErrorAdaptingTranscriber>(transcriber), inserter, resultWindow,
         std::make_shared<ClaudeDirectProcessor>(defaults), stats, alerts, workspace, mainThread,
         background, Clock::system()});

    auto source = KeyboardModifierSource::open();
    auto hotkeyMonitor = std::make_shared<HotkeyMonitor>(source, settings);

    windows::HistoryWindow history(stats);
    windows::StatisticsWindow statistics(stats);
    windows::OnboardingWindow onboarding(keystrokes,
                                         std::make_shared<windows::SoundServerMicrophone>());

    AppDelegate::Components components;
    components.dictation = dictation;
    components.hotkeyMonitor = hotkeyMonitor;
    components.settings = settings;
    components.trust = keystrokes;
    components.showHistory = [&history] { history.show(); };
    components.showStats = [&statistics] { statistics.show(); };
    components.showOnboardingIfNeeded = [&onboarding] { onboarding.showIfNeeded(); };
    components.modelMissing = [] {
        std::error_code ec;
        try {
            return !std::filesystem::exists(Transcriber::modelFolder(), ec);
        } catch (const platform::system::SystemError&) {
            return false; // the load that follows reports why the folder cannot be used
        }
    };
    components.quitting = [watcher = terminationSignals.get()] { return watcher->received(); };
    // The tray's own text colour, read afresh for each icon: a tray that
    // starts later, or another panel, may publish another.
    std::shared_ptr<platform::ui::X11Windows> trayWindows = platform::ui::X11Windows::open();
    components.trayTextColor = [trayWindows]() -> std::optional<QColor> {
        if (!trayWindows) return std::nullopt;
        const auto colour = trayWindows->systemTrayForeground();
        if (!colour) return std::nullopt;
        return QColor::fromRgba64((*colour)[0], (*colour)[1], (*colour)[2]);
    };
    AppDelegate delegate(components);
    delegate.applicationDidFinishLaunching();
    Log::write(std::string("keyboard events from ") + source->backendName());

    // A signal during the launch (while its notice was open) ends the run
    // before the event loop starts.
    int status = 0;
    if (!terminationSignals->received()) {
        terminationSignals->endStartWhenTheEventLoopRuns();
        status = app.exec();
    }
    // What follows waits for running background jobs: a second signal must
    // be able to end a wait that takes too long.
    terminationSignals.reset();
    // Background jobs hand their results to the main thread, which is gone
    // now: the controller's callbacks go before the windows and the queue.
    dictation->onStateChange = nullptr;
    // A transcription or AI request still running finishes first (what it
    // posts is dropped: nothing is pasted or stored half way); otherwise the
    // process would end under it and the libraries it uses. The model's
    // download, which may take minutes, is cut short instead.
    transcriber->cancelLoading();
    background->waitForAll();
    // Dictations the record store could not write yet get a last try.
    stats->writeUnsaved();
    // The sound library starts on a thread of its own (AudioRecorder), which
    // a signal soon after the launch can find still running. Ending the
    // process under it runs the libraries' exit handlers and unloads them
    // while it is inside them, which can abort the process. Everything of the
    // user's is written by now: after a short wait such a process ends at
    // once instead.
    if (!recorder->waitForPreparation(kSoundLibraryWaitOnQuit)) {
        Log::write("quitting while the sound library is still starting");
        std::fflush(nullptr);
        TerminationSignals::endAtOnce(status);
    }
    return status;
}

} // namespace halvex
