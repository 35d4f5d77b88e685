// Quitting while something is under way, and where nothing else shows the
// application: a quit while the AI service is still thinking ends its
// request at once and keeps the dictation in the history as the text
// without AI processing; closing the window that stands in for the tray
// quits the application as "Выйти" does, so that it never runs on with
// nothing on the screen.

#include "MenuEndToEnd.h"
#include "support/QuitLimit.h"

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
