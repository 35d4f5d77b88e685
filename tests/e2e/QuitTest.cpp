// Quitting while something is under way, and where nothing else shows the
// application: a quit while the AI service is still thinking ends its
// request at once and keeps the dictation in the history as the text
// without AI processing; a quit while a recording is transcribed waits for
// the text and keeps it in the history (a second signal ends the wait at
// once); dictations the disk had no room for are written at a quit on
// SIGTERM or SIGHUP; closing the window that stands in for the tray quits
// the application as "Выйти" does, so that it never runs on with nothing on
// the screen.

#include "MenuEndToEnd.h"
#include "support/ProcessorAffinity.h"
#include "support/QuitLimit.h"
#include "support/ScopedEnvironment.h"

#include <algorithm>
#include <fstream>

namespace {

using namespace zvtest::e2e;
using zvtest::kQuitLimit;
using namespace std::chrono_literals;

/// The desktop with an AI service that thinks for 30 seconds before it
/// answers, and an API key stored for it.
class QuitWhileTheAIThinks : public MenuEndToEnd {
protected:
    void beforeApplicationStarts() override {
        const fs::path settings = home / "config" / "Halvex Zovuruv";
        fs::create_directories(settings);
        fs::permissions(settings, fs::perms::owner_all, fs::perm_options::replace);
        halvex::UserDefaults(settings / "settings.conf").setString("claudeAPIKey", "sk-slow");
        const std::string body =
            std::string(R"({"content":[{"type":"text","text":")") + kAnswer + R"("}]})";
        zvtest::LocalHttpServer::Route slow{200, body, {{"Content-Type", "application/json"}}};
        slow.answerAfter = 30s;
        ai.setRoute("/v1/messages", slow);
    }

    /// Dictates into the helper's field and picks "Обработать ИИ" in the
    /// result window; returns the transcript once the AI service has the
    /// request.
    std::string dictateAndAskTheAI() {
        const size_t recorded = logCount("recording started");
        const size_t transcribed = logCount("transcribed in");
        const int asked = ai.requestCount();
        focusHelper();
        pressHotkey();
        EXPECT_TRUE(waitFor([&] { return logCount("recording started") == recorded + 1; }, 10s))
            << "the hotkey did not start a recording";
        pulse->feed(spokenSamples(zvtest::speechRecordings().at(1)));
        EXPECT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s));
        std::this_thread::sleep_for(300ms);
        pressHotkey();
        std::optional<std::string> line;
        EXPECT_TRUE(waitFor(
            [&] {
                if (logCount("transcribed in") == transcribed) return false;
                line = lastLogLine("transcribed in");
                return true;
            },
            60s))
            << logText();
        if (!line) return {};
        const size_t quote = line->find('"');
        const std::string transcript = line->substr(quote + 1, line->size() - quote - 2);
        // The window offers the earlier dictations, the newest first.
        const std::vector<halvex::DictationRecord> stored = records();
        std::vector<halvex::DictationRecord> previous(
            stored.rbegin(), stored.rbegin() + std::min<long>(3, std::ssize(stored)));
        const auto result = activeApplicationWindowTitled("Corvane Zovuruv", 20s);
        EXPECT_TRUE(result) << "no result window";
        if (!result) return transcript;
        // A click the busy desktop lost is repeated, as a user would.
        for (int attempt = 0; attempt < 3 && ai.requestCount() == asked; ++attempt) {
            clickAIButton(*result, transcript, previous);
            waitFor([&] { return ai.requestCount() > asked; }, 5s);
        }
        EXPECT_EQ(ai.requestCount(), asked + 1) << "no request to the AI";
        return transcript;
    }
};

TEST_F(QuitWhileTheAIThinks, SIGTERMAndTheMenusQuitEndAtOnceAndTheHistoryKeepsTheDictation) {
    struct Way {
        const char* name;
        std::function<void()> quit;
    };
    const std::vector<Way> ways = {
        {"SIGTERM", [&] { ::kill(app, SIGTERM); }},
        {"the menu's Выйти", [&] { chooseFromMenu("Выйти"); }},
    };
    size_t dictations = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (app < 0) {
            const size_t started = logCount("hotkey monitor started");
            app = startApplication();
            ASSERT_GT(app, 0);
            ASSERT_TRUE(
                waitFor([&] { return logCount("hotkey monitor started") == started + 1; }, 30s))
                << "the application did not start again";
            EXPECT_EQ(logCount("another instance is already running"), 0u);
        }
        const std::string transcript = dictateAndAskTheAI();
        if (HasFailure()) return;
        ASSERT_FALSE(transcript.empty());
        ++dictations;
        // The service would answer in 30 s; the application ends within 2.
        way.quit();
        const auto quit = std::chrono::steady_clock::now();
        const std::optional<int> status = exitStatusOf(app, kQuitLimit);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - quit;
        if (!status) x.endHelper(app, SIGKILL, 10s);
        app = -1;
        ASSERT_TRUE(status) << "the application did not end within " << kQuitLimit.count() << " s";
        EXPECT_EQ(*status, 0);
        std::cout << "[ FIGURE ] " << way.name << " to the end: " << took.count() << " s\n";

        // The dictation is in the history as its text without AI processing;
        // nothing was pasted.
        const std::vector<halvex::DictationRecord> stored = records();
        ASSERT_EQ(stored.size(), dictations) << logText();
        EXPECT_EQ(stored.back().text, transcript);
        EXPECT_FALSE(stored.back().aiProcessed);
        EXPECT_GT(stored.back().seconds, 0.0);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(logCount("quit: AI request cancelled"), dictations);
    }
}

/// Whether process `pid` has a handler of its own for `signal` now.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

TEST_F(DesktopEndToEnd, AQuitWhileARecordingIsTranscribedKeepsItsTextUnlessASecondSignalCuts) {
    // Each quit comes while the transcription runs: the application is held
    // (SIGSTOP) as soon as it has stopped the recording, and the signal
    // waits for it to go on. It runs on one processor with its plain
    // vector loops, so that the transcription, a fraction of a second
    // otherwise, outlasts by far the quit's steps before the wait.
    quitApplication();
    zvtest::ScopedEnvironment environment;
    environment.set("ZV_VECTOR_LEVEL", "scalar");
    const auto startOnOneProcessor = [&] {
        cpu_set_t all;
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        zvtest::narrowThreadToOneProcessor();
        app = startApplication();
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_GT(app, 0);
    };
    size_t stopped = 0;
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "a second SIGTERM while the quit waits" : "one SIGTERM");
        const size_t started = logCount("hotkey monitor started");
        startOnOneProcessor();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(
            waitFor([&] { return logCount("hotkey monitor started") == started + 1; }, 30s));
        const std::vector<halvex::DictationRecord> before = records();
        const size_t transcribed = logCount("transcribed in");
        focusHelper();
        field->clear();
        pressHotkey();
        ASSERT_TRUE(waitFor([&] { return logCount("recording started") == stopped + 1; }, 10s));
        pulse->feed(spokenSamples(zvtest::speechRecordings().at(1)));
        ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s));
        std::this_thread::sleep_for(300ms);
        pressHotkey();
        // Held at once: the log is read without pausing for this process's
        // own events.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (logCount("recording stopped") == stopped && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(::kill(app, SIGSTOP), 0);
        ASSERT_EQ(logCount("recording stopped"), stopped + 1);
        ++stopped;
        ASSERT_EQ(logCount("transcribed in"), transcribed)
            << "the transcription ended before the application could be held";
        ::kill(app, SIGTERM);
        ::kill(app, SIGCONT);

        if (twice) {
            // Once the quit has given the signals back their default action,
            // it waits for the transcription: a second signal ends it there.
            const auto waiting = std::chrono::steady_clock::now() + 10s;
            while (catches(app, SIGTERM) && std::chrono::steady_clock::now() < waiting)
                std::this_thread::sleep_for(1ms);
            ::kill(app, SIGTERM);
            const std::optional<int> status = exitStatusOf(app, kQuitLimit);
            if (!status) x.endHelper(app, SIGKILL, 10s);
            app = -1;
            ASSERT_TRUE(status) << "the second SIGTERM did not end the application";
            EXPECT_EQ(*status, -SIGTERM) << logText();
            EXPECT_EQ(records(), before);
            continue;
        }
        const std::optional<int> status = exitStatusOf(app, 60s);
        if (!status) x.endHelper(app, SIGKILL, 10s);
        app = -1;
        ASSERT_TRUE(status) << "the application did not end";
        EXPECT_EQ(*status, 0);
        // The quit came first, then the transcript, which is in the history
        // and was not pasted.
        const std::vector<std::string> lines = logLines();
        const auto at = [&](const std::string& prefix) {
            return std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
                   lines.begin();
        };
        EXPECT_LT(at("quitting on SIGTERM"), at("transcribed in")) << logText();
        const std::optional<std::string> line = lastLogLine("transcribed in");
        ASSERT_TRUE(line) << logText();
        std::cout << "[ FIGURE ] the quit waited for: " << line->substr(0, line->find(':')) << "\n";
        const size_t quote = line->find('"');
        const std::string transcript = line->substr(quote + 1, line->size() - quote - 2);
        const std::vector<halvex::DictationRecord> stored = records();
        ASSERT_EQ(stored.size(), before.size() + 1) << logText();
        EXPECT_EQ(stored.back().text, transcript);
        EXPECT_EQ(zvtest::speechWords(transcript),
                  zvtest::speechWords(zvtest::speechRecordings().at(1).text));
        EXPECT_FALSE(stored.back().aiProcessed);
        EXPECT_GT(stored.back().seconds, 0.0);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(logCount("quit: the transcription ended after the quit"), 1u);
    }
}

TEST_F(DesktopEndToEnd, ADictationKeptInMemoryIsWrittenWhenSIGTERMOrSIGHUPEndsTheApplication) {
    // The data folder on a full disk: the dictation is pasted and kept in
    // memory. Room is made, and the application is ended as at logout or as
    // when the terminal it was started from closes.
    quitApplication();
    const fs::path folder = data / "Halvex Zovuruv";
    if (!onASmallDisk(folder, "512k")) GTEST_SKIP() << "no private mount namespace here";
    size_t starts = 1;
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        fillUp(folder);
        app = startApplication();
        ASSERT_GT(app, 0);
        ++starts;
        ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == starts; }, 30s));
        const size_t stored = records().size();
        const size_t quits = logCount(std::string("quitting on ") + name);
        const size_t told = logCount("alert shown: Текст вставлен, но в историю не записан.");
        dictateAndPaste(1);
        if (HasFatalFailure()) return;
        const std::string pasted = field->text().toStdString();
        ASSERT_TRUE(waitFor(
            [&] {
                return logCount("alert shown: Текст вставлен, но в историю не записан.") ==
                       told + 1;
            },
            10s))
            << logText();
        EXPECT_EQ(records().size(), stored);

        fs::remove(folder / "filler");
        const std::optional<int> status = x.endHelper(app, signal, 30s);
        app = -1;
        ASSERT_TRUE(status) << "the application did not end on " << name;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "wait status " << *status << "\n"
            << logText();
        EXPECT_EQ(logCount(std::string("quitting on ") + name), quits + 1);
        const std::vector<halvex::DictationRecord> kept = records();
        ASSERT_EQ(kept.size(), stored + 1) << logText();
        EXPECT_EQ(kept.back().text, pasted);
    }
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST_F(DesktopEndToEnd, ClosingTheWindowStandingInForTheTrayQuitsAsTheMenuDoes) {
    ASSERT_EQ(::access("/usr/bin/wmctrl", X_OK), 0)
        << "wmctrl is not installed (scripts/install-deps installs it)";
    std::optional<uint64_t> window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = menuWindow();
            return window.has_value();
        },
        10s))
        << "no window stands in for the tray";

    // The window manager's close button, as wmctrl asks the manager for it.
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(*window));
    const pid_t close = x.startHelper({"/usr/bin/wmctrl", "-i", "-c", id});
    ASSERT_GT(close, 0);
    EXPECT_EQ(exitStatusOf(close, 10s), 0);
    const std::optional<int> status = exitStatusOf(app, 10s);
    EXPECT_TRUE(status) << "the application runs on without its window: " << windowsOf(app).size()
                        << " window(s) shown";
    if (!status) return; // TearDown ends it
    app = -1;
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(logCount("quitting: the window standing in for the tray was closed"), 1u);

    // Its lock went with it: a new start runs, with its window.
    app = startApplication();
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == 2; }, 30s))
        << "the application did not start again";
    EXPECT_EQ(logCount("another instance is already running"), 0u);
    EXPECT_TRUE(waitFor([&] { return menuWindow().has_value(); }, 10s));
}

} // namespace
