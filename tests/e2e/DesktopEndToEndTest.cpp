// The application as a user meets it: started without arguments on a
// private X display with a window manager, it records the microphone (a
// private sound server fed with a recording) between two presses of the
// hotkey, shows the transcript in the result window, and on Return pastes it
// into the text field that had the focus, then stores one record. Around
// that road: a dictation started from the application's own menu window, a
// second start of the application, a sound server that dies while recording,
// and the exact number of samples a recording keeps.

#include "halvex_zovuruv/core/Stats.h"
#include "murmex/core/audio/AudioProcessor.h"
#include "platform/system/TemporaryDirectory.h"
#include "platform/ui/X11Keystrokes.h"
#include "platform/ui/X11Windows.h"
#include "support/PulseAudioServer.h"
#include "support/SpeechModel.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib macros that clash with names inside the test framework.
#undef None
#undef Bool
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kLogFile = "/tmp/halvex-zovuruv.log";

/// Waits for `condition`, keeping this process's windows alive meanwhile.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

int64_t codePoints(const std::string& text) {
    int64_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

int64_t wordCount(const std::string& text) {
    std::istringstream in(text);
    int64_t count = 0;
    for (std::string word; in >> word;)
        ++count;
    return count;
}

void setEnvironment(const char* name, const std::string& value) {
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

Desktop& desktop() {
    // Never destroyed: the Qt application must outlive every window of the
    // tests, and the server dies with this process anyway.
    static Desktop* shared = new Desktop();
    return *shared;
}

class DesktopEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Every run of the application appends to the one diagnostic log the
        // tests read: the cases take turns, also across test processes.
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
        ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");

        std::error_code ec;
        logStart = fs::exists(kLogFile, ec) ? fs::file_size(kLogFile, ec) : 0;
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
        if (app > 0) x.stopHelper(app);
        if (turn >= 0) ::close(turn);
    }

    pid_t startApplication() {
        const fs::path program = fs::path(ZV_BINARY_DIR) / "src/halvex_zovuruv/halvex-zovuruv";
        return x.startHelper({program.string()});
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

    /// The lines the application appended to its diagnostic log since the
    /// test began, timestamps cut off.
    std::vector<std::string> logLines() const {
        std::ifstream in(kLogFile);
        in.seekg(std::streamoff(logStart));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return lines;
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

    /// The title of a window.
    std::string titleOf(uint64_t window) const {
        Display* d = windows->connection().display();
        char* name = nullptr;
        std::string title;
        if (XFetchName(d, window, &name) && name) title = name;
        if (name) XFree(name);
        return title;
    }

    /// The mapped top-level windows of process `pid`.
    std::vector<uint64_t> windowsOf(pid_t pid) const {
        Display* d = windows->connection().display();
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
                if (windows->processId(w) == pid) found.push_back(w);
            }
        }
        return found;
    }

    Box boxOf(uint64_t window) const {
        Display* d = windows->connection().display();
        XWindowAttributes a;
        XGetWindowAttributes(d, window, &a);
        int x0 = 0, y0 = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x0, &y0, &child);
        return {x0, y0, a.width, a.height};
    }

    bool keptAbove(uint64_t window) const {
        Display* d = windows->connection().display();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool above = false;
        if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data) {
            const Atom wanted = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                above = above || atoms[i] == wanted;
            XFree(data);
        }
        return above;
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

    /// Waits up to 10 s for a window of the application to be the active one.
    bool anApplicationWindowComesToTheFront() {
        return waitFor(
            [&] {
                const auto active = windows->activeWindow();
                return active && windows->processId(*active) == app;
            },
            10s);
    }

    std::vector<halvex::DictationRecord> records() const {
        return halvex::Stats(data / "Halvex Zovuruv" / "stats.json").loadAll();
    }

    zvtest::XvfbServer& x = desktop().x;
    std::unique_ptr<platform::ui::X11Windows> windows;
    std::unique_ptr<zvtest::PulseAudioServer> pulse;
    platform::system::TemporaryDirectory home{"zv-e2e-"};
    fs::path data = home / "data";
    std::uintmax_t logStart = 0;
    pid_t app = -1;
    int turn = -1; ///< the lock that makes the cases take turns
    std::unique_ptr<QLineEdit> field;
    uint64_t helperWindow = 0;
    std::unique_ptr<platform::ui::X11Keystrokes> keys;
};

TEST_F(DesktopEndToEnd, HotkeyRecordsTheResultWindowShowsTheTextAndReturnPastesIt) {
    const auto recordings = zvtest::speechRecordings();
    ASSERT_GT(recordings.size(), 1u);
    const zvtest::SpeechRecording& spoken = recordings[1];
    const std::vector<float> samples = spokenSamples(spoken);

    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s))
        << "the hotkey did not start a recording";
    EXPECT_EQ(lastLogLine("target app for insertion: "),
              "target app for insertion: " + windows->applicationName(helperWindow).value_or(""));
    pulse->feed(samples);
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s));
    std::this_thread::sleep_for(300ms);
    pressHotkey();
    const auto stopped = std::chrono::steady_clock::now();

    std::optional<std::string> transcribed;
    ASSERT_TRUE(waitFor(
        [&] {
            transcribed = lastLogLine("transcribed in");
            return transcribed || lastLogLine("transcription FAILED");
        },
        60s));
    ASSERT_TRUE(transcribed) << *lastLogLine("transcription FAILED");
    const size_t quote = transcribed->find('"');
    const std::string transcript = transcribed->substr(quote + 1, transcribed->size() - quote - 2);
    EXPECT_EQ(zvtest::speechWords(transcript), zvtest::speechWords(spoken.text)) << transcript;

    // The result window comes to the front with the transcript in its editor.
    ASSERT_TRUE(waitFor(
        [&] {
            auto active = windows->activeWindow();
            return active && windows->processId(*active) == app &&
                   titleOf(*active) == "Corvane Zovuruv";
        },
        20s))
        << "no result window";
    const std::chrono::duration<double> latency = std::chrono::steady_clock::now() - stopped;
    std::cout << "[ FIGURE ] second press to result window: " << latency.count() << " s\n";
    QGuiApplication::clipboard()->clear();
    keys->pressChord({XK_Control_L}, XK_a);
    keys->pressChord({XK_Control_L}, XK_c);
    std::string shown;
    waitFor(
        [&] {
            shown = QGuiApplication::clipboard()->text().toStdString();
            return !shown.empty();
        },
        10s);
    EXPECT_EQ(shown, transcript);

    // Return inserts: the helper's field gets exactly that text.
    keys->pressChord({}, XK_Return);
    ASSERT_TRUE(waitFor([&] { return !field->text().isEmpty(); }, 20s))
        << "nothing was pasted into the helper's field";
    EXPECT_EQ(field->text().toStdString(), shown);

    std::vector<halvex::DictationRecord> stored;
    waitFor(
        [&] {
            stored = records();
            return !stored.empty();
        },
        10s);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, shown);
    EXPECT_EQ(stored[0].words, wordCount(shown));
    EXPECT_EQ(stored[0].characters, codePoints(shown));
    EXPECT_FALSE(stored[0].aiProcessed);
    const double fedSeconds = double(samples.size()) / 16000;
    EXPECT_GT(stored[0].seconds, fedSeconds * 0.8);
    EXPECT_LT(stored[0].seconds, fedSeconds + 10);

    x.stopHelper(app);
    app = -1;
}

TEST_F(DesktopEndToEnd, ARecordingKeepsEverySampleFromThePressToThePress) {
    // The microphone delivers a tone of a length that is no whole number of
    // long buffers, then silence as a real microphone does, and nothing
    // before the recording starts: every sample written up to the second
    // press must be in the recording.
    const size_t fed = 30'240;
    std::vector<float> samples(fed);
    for (size_t i = 0; i < fed; ++i)
        samples[i] = 0.3f * float(std::sin(2 * M_PI * 300 * double(i) / 16000));
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    pulse->feed(samples);
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 30s));
    std::this_thread::sleep_for(500ms);
    const size_t writtenBeforeThePress = pulse->written();
    pressHotkey();
    std::optional<std::string> stopped;
    ASSERT_TRUE(waitFor(
        [&] {
            stopped = lastLogLine("recording stopped; captured ");
            return stopped.has_value();
        },
        10s));
    const size_t captured =
        std::stoul(stopped->substr(std::string("recording stopped; captured ").size()));
    // Within one of the recorder's buffers (a hundredth of a second); what
    // follows the press until the recorder has seen it may be kept too.
    EXPECT_GE(captured + 160, writtenBeforeThePress) << *stopped;
    EXPECT_LE(captured, writtenBeforeThePress + 16'000) << *stopped;
    if (auto first = lastLogLine("first audio ")) std::cout << "[ FIGURE ] " << *first << "\n";
}

TEST_F(DesktopEndToEnd, ADictationFromTheMenuWindowGoesToTheFieldThatWasActiveBefore) {
    // No tray on this desktop: the menu is in a small window of the
    // application's, in a corner, kept above nothing.
    std::vector<uint64_t> own;
    ASSERT_TRUE(waitFor(
        [&] {
            own = windowsOf(app);
            return !own.empty();
        },
        10s));
    const uint64_t menuWindow = own.front();
    EXPECT_EQ(titleOf(menuWindow), "Halvex Zovuruv");
    EXPECT_FALSE(keptAbove(menuWindow));
    const Box menuBox = boxOf(menuWindow);
    const Box screen{0, 0, 1280, 800};
    EXPECT_GT(menuBox.x, screen.width / 2);
    EXPECT_GT(menuBox.y, screen.height / 2);
    // A window as large as the statistics, centred, is clear of it.
    EXPECT_FALSE(menuBox.overlaps({(1280 - 720) / 2, (800 - 620) / 2, 720, 620}));

    // The user works in the field, then opens the menu and picks "Диктовка".
    focusHelper();
    click(menuWindow);
    ASSERT_TRUE(waitFor([&] { return windows->activeWindow() == menuWindow; }, 5s))
        << "clicking the menu window did not activate it";
    std::this_thread::sleep_for(300ms); // the menu opens
    keys->pressChord({}, XK_Down);
    keys->pressChord({}, XK_Return);
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s))
        << "the menu did not start a dictation";
    EXPECT_EQ(lastLogLine("target app for insertion: "),
              "target app for insertion: " + windows->applicationName(helperWindow).value_or(""));

    const auto recordings = zvtest::speechRecordings();
    ASSERT_GT(recordings.size(), 1u);
    pulse->feed(spokenSamples(recordings[1]));
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s));
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("transcribed in") == 1; }, 60s));
    // The result window opens and Return pastes the words into the field,
    // not into the menu window.
    ASSERT_TRUE(waitFor(
        [&] {
            auto active = windows->activeWindow();
            return active && titleOf(*active) == "Corvane Zovuruv";
        },
        20s))
        << "no result window";
    keys->pressChord({}, XK_Return);
    ASSERT_TRUE(waitFor([&] { return !field->text().isEmpty(); }, 20s))
        << "the text did not reach the field that was active before the menu";
    EXPECT_EQ(zvtest::speechWords(field->text().toStdString()),
              zvtest::speechWords(recordings[1].text));
}

TEST_F(DesktopEndToEnd, ASecondStartSaysTheApplicationRunsAndExitsWhileTheFirstGoesOn) {
    const pid_t second = startApplication();
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("another instance is already running") == 1; }, 30s))
        << "the second start did not notice the first";
    // Its notice is its only window; closing it ends the second process.
    std::vector<uint64_t> notice;
    ASSERT_TRUE(waitFor(
        [&] {
            notice = windowsOf(second);
            return notice.size() == 1;
        },
        10s));
    ASSERT_TRUE(waitFor(
        [&] {
            windows->activate(notice.front());
            return windows->activeWindow() == notice.front();
        },
        10s));
    keys->pressChord({}, XK_Return);
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 10s))
        << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(logCount("hotkey monitor started"), 1u);

    // The first one still answers the hotkey, alone.
    focusHelper();
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(logCount("recording started"), 1u);
    EXPECT_EQ(::kill(app, 0), 0);
}

TEST_F(DesktopEndToEnd, ASoundServerThatDiesWhileRecordingIsReportedAndNothingIsPasted) {
    const auto recordings = zvtest::speechRecordings();
    ASSERT_GT(recordings.size(), 1u);
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    pulse->feed(spokenSamples(recordings[1]));
    std::this_thread::sleep_for(1s);
    pulse->kill();

    ASSERT_TRUE(waitFor([&] { return logCount("recording FAILED") == 1; }, 15s))
        << "the lost microphone went unnoticed";
    // The alert comes to the front; nothing is transcribed, pasted or stored.
    ASSERT_TRUE(anApplicationWindowComesToTheFront()) << "no alert";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(logCount("transcribed in"), 0u);
    EXPECT_EQ(logCount("insert:"), 0u);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(records().empty());
    keys->pressChord({}, XK_Return);

    // With the server back (its microphone sending again), the next
    // recording works.
    ASSERT_TRUE(pulse->restart());
    pulse->feed(std::vector<float>(32000, 0.1f));
    std::this_thread::sleep_for(500ms);
    focusHelper();
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 2; }, 10s));
    std::this_thread::sleep_for(1s);
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording stopped; captured ") == 1; }, 10s));
    EXPECT_EQ(logCount("recording FAILED"), 1u);
    const std::string stopped = *lastLogLine("recording stopped; captured ");
    EXPECT_GE(std::stoul(stopped.substr(std::string("recording stopped; captured ").size())), 8000u)
        << stopped;
}

} // namespace

TEST_F(DesktopEndToEnd, ABrokenSoundConfigurationStartsTheApplicationAndTheFirstRecordingSaysSo) {
    // Started again with ALSA's configuration missing: the sound library
    // cannot start, which must not keep the application from starting.
    x.stopHelper(app);
    app = -1;
    const char* kept = std::getenv("ALSA_CONFIG_PATH");
    const std::string working = kept ? kept : "";
    setEnvironment("ALSA_CONFIG_PATH", "/nonexistent/asound.conf");
    app = startApplication();
    if (kept)
        setEnvironment("ALSA_CONFIG_PATH", working);
    else
        ::unsetenv("ALSA_CONFIG_PATH");
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == 2; }, 30s))
        << "the application did not start";

    focusHelper();
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording start FAILED") == 1; }, 10s));
    ASSERT_TRUE(anApplicationWindowComesToTheFront()) << "no alert";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(logCount("recording start FAILED"), 1u);
    EXPECT_EQ(logCount("recording started"), 0u);
    EXPECT_EQ(::kill(app, 0), 0);
}
