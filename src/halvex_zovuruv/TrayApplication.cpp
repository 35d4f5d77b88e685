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
#include "halvex_zovuruv/desktop/SoundServerMicrophone.h"
#include "halvex_zovuruv/desktop/TerminationSignals.h"
#include "halvex_zovuruv/desktop/X11Workspace.h"
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "halvex_zovuruv/engine/UnknownRuntimeSettings.h"
#include "halvex_zovuruv/windows/APIKeyDialog.h"
#include "halvex_zovuruv/windows/HistoryWindow.h"
#include "halvex_zovuruv/windows/OnboardingWindow.h"
#include "halvex_zovuruv/windows/QtTranslation.h"
#include "halvex_zovuruv/windows/ResultWindow.h"
#include "halvex_zovuruv/windows/StatisticsWindow.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemError.h"
#include "platform/ui/X11Connection.h"
#include "platform/ui/X11Windows.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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
    MessageBoxAlerts::showNotice("Corvane Zovuruv уже запущен",
                                 "Его меню — в трее или в маленьком окне Halvex Zovuruv, "
                                 "диктовка — по горячей клавише. Второй экземпляр не нужен.");
}

// ---------------------------------------------------------------------------
// The checks before anything is shown
// ---------------------------------------------------------------------------

/// Why the application cannot show itself on this desktop, as its one
/// "ERROR: " line; nothing when it can.
std::optional<std::string> desktopProblem() {
    if (!hasDisplay()) return "no desktop to show the application on (DISPLAY is not set)";
    if (!usesX11()) return std::nullopt;
    // A stopped X server takes the connection and never answers: the first
    // round trip is bounded, so such a display ends the start like one nobody
    // serves instead of hanging without a word.
    const auto opening = platform::ui::X11Connection::openWithin(kDisplayAnswerLimit);
    if (opening.connection) return std::nullopt;
    return (opening.timedOut ? "the X display " + environment("DISPLAY") + " does not answer"
                             : "cannot connect to the X display " + environment("DISPLAY"));
}

/// This start's claim on the desktop: one application per user and desktop,
/// as two would both record on one press and both paste.
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock; ///< held until the process ends
    bool alreadyRunning = false;
};

InstanceClaim claimTheDesktop() {
    InstanceClaim claim;
    try {
        claim.lock =
            InstanceLock::acquire(InstanceLock::fileFor(InstanceLock::lockFolder(), desktopName()));
        claim.alreadyRunning = !claim.lock;
    } catch (const std::exception& error) {
        // Without the lock file the application still runs; only the check
        // is lost. A lock folder that is not the user's own means a data
        // folder that is not either: the folder checks that follow
        // (foldersAreTheUsersOwn) refuse the start.
        Log::write(std::string("single-instance lock unavailable: ") + error.what());
    }
    return claim;
}

/// Qt, with its own texts (the alerts' buttons, the editors' context menus)
/// in Russian like the rest of the interface, whatever the system's locale.
class QtSession {
public:
    QtSession(int& argc, char** argv) {
        const QtMessageHandler previousHandler = qInstallMessageHandler(fatalAsErrorLine);
        app_ = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
        russian_ = std::make_unique<windows::QtTranslation>();
        QApplication::setApplicationName("Halvex Zovuruv");
        // Closing a window (a result, the history) must not end the
        // application; the window standing in for the tray quits it itself.
        QApplication::setQuitOnLastWindowClosed(false);
    }

private:
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<windows::QtTranslation> russian_;
};

/// Every folder the application keeps its files in must be the user's own,
/// and nobody else's to write: otherwise it tells the user why and does not
/// start. True when they are.
bool foldersAreTheUsersOwn() {
    try {
        Stats::fileURL();
        UserDefaults::defaultFile();
        Transcriber::baseDir();
        return true;
    } catch (const platform::system::SystemError& error) {
        Log::write("start refused: " + error.debugDescription());
        std::fprintf(stderr, "ERROR: %s\n", error.debugDescription().c_str());
        MessageBoxAlerts().show(
            {"Halvex Zovuruv не запускается", error.localizedDescription(), Alert::Style::warning});
        return false;
    }
}

// ---------------------------------------------------------------------------
// The running application
// ---------------------------------------------------------------------------

/// Everything the application is made of once the checks have passed, made
/// in the order of the members (a part comes after those it uses) and torn
/// down in reverse. A new window is one more member here and one more entry
/// in delegateComponents(); a new menu item goes into AppDelegate::makeMenu.
class DesktopApplication {
public:
    explicit DesktopApplication(std::unique_ptr<TerminationSignals> terminationSignals);

    /// The launch, the event loop until "Выйти", a close of the window
    /// standing in for the tray or a termination signal, then the quit.
    /// The exit status.
    int run();

private:
    /// The paste keystrokes, and in the log why they cannot be sent.
    static std::shared_ptr<PasteKeystrokes> openKeystrokes();
    /// The desktop's windows, as far as the X server shows them.
    static std::shared_ptr<Workspace> openWorkspace();
    /// The delegate's parts: the menu's windows among them.
    AppDelegate::Components delegateComponents();
    /// The quit, once the event loop has ended: its steps below, in order.
    void quit(int status);
    void stopTakingSignals();
    void detachFromTheMainThread();
    void cancelLongWork();
    void waitForBackgroundJobs();
    void recordTranscriptsLeft();
    void writeUnsavedRecords();
    void leaveTheSoundLibrary(int status);

    std::unique_ptr<TerminationSignals> terminationSignals_;
    std::shared_ptr<QtMainThread> mainThread_ = std::make_shared<QtMainThread>();
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>();
    std::shared_ptr<Settings> settings_ = std::make_shared<Settings>(defaults_);
    std::shared_ptr<PasteKeystrokes> keystrokes_ = openKeystrokes();
    std::shared_ptr<Workspace> workspace_ = openWorkspace();
    std::shared_ptr<MessageBoxAlerts> alerts_ = std::make_shared<MessageBoxAlerts>();
    std::shared_ptr<TextInserter> inserter_ = std::make_shared<TextInserter>(
        TextInserter::Backends{std::make_shared<DesktopClipboard>(), workspace_, keystrokes_,
                               keystrokes_, alerts_, mainThread_});
    std::shared_ptr<Stats> stats_ = std::make_shared<Stats>();
    std::shared_ptr<windows::ResultWindow> resultWindow_ =
        std::make_shared<windows::ResultWindow>();
    std::shared_ptr<BackgroundThreads> background_ = std::make_shared<BackgroundThreads>();
    std::shared_ptr<Transcriber> transcriber_ = std::make_shared<Transcriber>();
    std::shared_ptr<AudioRecorder> recorder_ = std::make_shared<AudioRecorder>();
    std::shared_ptr<DictationController> dictation_ = DictationController::create(
        {recorder_, std::make_shared<ErrorAdaptingTranscriber>(transcriber_), inserter_,
         resultWindow_, std::make_shared<ClaudeDirectProcessor>(defaults_), stats_, alerts_,
         workspace_, mainThread_, background_, Clock::system()});
    std::shared_ptr<KeyboardModifierSource> keyboard_ = KeyboardModifierSource::open();
    std::shared_ptr<HotkeyMonitor> hotkeyMonitor_ =
        std::make_shared<HotkeyMonitor>(keyboard_, settings_);
    windows::HistoryWindow history_{stats_};
    windows::StatisticsWindow statistics_{stats_};
    windows::APIKeyDialog apiKeyDialog_{settings_, alerts_};
    windows::OnboardingWindow onboarding_{keystrokes_, std::make_shared<SoundServerMicrophone>()};
    /// The tray's own connection, to read the colour it publishes.
    std::shared_ptr<platform::ui::X11Windows> trayWindows_ = platform::ui::X11Windows::open();
    std::unique_ptr<AppDelegate> delegate_ = std::make_unique<AppDelegate>(delegateComponents());
};

DesktopApplication::DesktopApplication(std::unique_ptr<TerminationSignals> terminationSignals)
    : terminationSignals_(std::move(terminationSignals)) {}

std::shared_ptr<PasteKeystrokes> DesktopApplication::openKeystrokes() {
    auto keystrokes = PasteKeystrokes::open();
    if (!keystrokes->isTrusted(false))
        Log::write("keystrokes cannot be sent: " + oneLine(keystrokes->accessHelp()));
    return keystrokes;
}

std::shared_ptr<Workspace> DesktopApplication::openWorkspace() {
    if (auto windows = platform::ui::X11Windows::open())
        return std::make_shared<X11Workspace>(std::move(windows));
    return std::make_shared<NoWorkspace>();
}

AppDelegate::Components DesktopApplication::delegateComponents() {
    AppDelegate::Components components;
    components.dictation = dictation_;
    components.hotkeyMonitor = hotkeyMonitor_;
    components.settings = settings_;
    components.trust = keystrokes_;
    components.alerts = alerts_;
    components.showHistory = [this] { history_.show(); };
    components.showStats = [this] { statistics_.show(); };
    components.setAPIKey = [this] { apiKeyDialog_.run(); };
    components.showOnboardingIfNeeded = [this] { onboarding_.showIfNeeded(); };
    components.modelMissing = [] {
        std::error_code ec;
        try {
            return !std::filesystem::exists(Transcriber::modelFolder(), ec);
        } catch (const platform::system::SystemError&) {
            return false; // the load that follows reports why the folder cannot be used
        }
    };
    components.quitting = [this] { return terminationSignals_ && terminationSignals_->received(); };
    // The tray's own text colour, read afresh for each icon: a tray that
    // starts later, or another panel, may publish another.
    components.trayTextColor = [trayWindows = trayWindows_]() -> std::optional<QColor> {
        if (!trayWindows) return std::nullopt;
        const auto colour = trayWindows->systemTrayForeground();
        if (!colour) return std::nullopt;
        return QColor::fromRgba64((*colour)[0], (*colour)[1], (*colour)[2]);
    };
    return components;
}

int DesktopApplication::run() {
    delegate_->applicationDidFinishLaunching();
    Log::write(std::string("keyboard events from ") + keyboard_->backendName());
    // A signal during the launch (while its notice was open) ends the run
    // before the event loop starts.
    int status = 0;
    if (!terminationSignals_->received()) {
        terminationSignals_->endStartWhenTheEventLoopRuns();
        // A wait of the main thread for another process's lock ends when a
        // signal comes, which the event loop then takes.
        const platform::system::CancellationScope scope(terminationSignals_->quitRequests());
        status = QApplication::exec();
    }
    quit(status);
    return status;
}

void DesktopApplication::quit(int status) {
    stopTakingSignals();
    detachFromTheMainThread();
    cancelLongWork();
    waitForBackgroundJobs();
    recordTranscriptsLeft();
    writeUnsavedRecords();
    leaveTheSoundLibrary(status);
}

/// What follows may wait for background jobs: a second signal must be able
/// to end a wait that takes too long, so the signals end the process at
/// once again.
void DesktopApplication::stopTakingSignals() {
    terminationSignals_.reset();
}

/// Background jobs hand their results to the main thread, whose event loop
/// has ended: the controller's callbacks go before the windows and the queue.
void DesktopApplication::detachFromTheMainThread() {
    dictation_->onStateChange = nullptr;
}

/// The model's download, which may take minutes, and the AI requests, which
/// may take two, are cut short; a dictation whose AI answer was awaited is
/// recorded as its text without AI processing. A transcription under way
/// runs to its end, as the process would otherwise end under it and the
/// libraries it uses (recordTranscriptsLeft keeps its text).
void DesktopApplication::cancelLongWork() {
    transcriber_->cancelLoading();
    dictation_->quit();
}

void DesktopApplication::waitForBackgroundJobs() {
    background_->waitForAll();
}

/// A transcription that ended after the event loop: its text goes into the
/// history (it is not pasted), as a dictation whose AI answer was awaited.
void DesktopApplication::recordTranscriptsLeft() {
    dictation_->recordTranscriptsLeftAtQuit();
}

/// Dictations the record store could not write yet get a last try.
void DesktopApplication::writeUnsavedRecords() {
    stats_->writeUnsaved();
}

/// The sound library starts on a thread of its own (AudioRecorder), which a
/// signal soon after the launch can find still running. Ending the process
/// under it runs the libraries' exit handlers and unloads them while it is
/// inside them, which can abort the process. Everything of the user's is
/// written by now: after a short wait such a process ends at once instead.
void DesktopApplication::leaveTheSoundLibrary(int status) {
    if (recorder_->waitForPreparation(kSoundLibraryWaitOnQuit)) return;
    Log::write("quitting while the sound library is still starting");
    std::fflush(nullptr);
    TerminationSignals::endAtOnce(status);
}

} // namespace

int runTrayApplication(int argc, char** argv) {
    tellUnknownRuntimeSettings();
    // SIGTERM, SIGINT and SIGHUP end the start at any moment from here on (see
    // TerminationSignals): before the event loop runs, the main thread may
    // be waiting on the X server or the sound server.
    auto terminationSignals = std::make_unique<TerminationSignals>();
    if (const auto problem = desktopProblem()) {
        std::fprintf(stderr, "ERROR: %s\n", problem->c_str());
        return 1;
    }
    const InstanceClaim instance = claimTheDesktop();
    const QtSession qt(argc, argv);
    terminationSignals->watchFromEventLoops();
    Log::write("start: connected to the desktop");
    if (instance.alreadyRunning) {
        Log::write("another instance is already running on this desktop; exiting");
        std::fputs("Halvex Zovuruv is already running on this desktop\n", stderr);
        showAlreadyRunningNotice();
        terminationSignals.reset(); // its notifier goes before the Qt application
        return 0;
    }
    if (!foldersAreTheUsersOwn()) {
        const int status = terminationSignals->received() ? 0 : 1;
        terminationSignals.reset(); // its notifier goes before the Qt application
        return status;
    }
    return DesktopApplication(std::move(terminationSignals)).run();
}

} // namespace halvex
