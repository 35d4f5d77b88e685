// A new user's first starts: without a model and with a model address that
// nobody serves, the first dictation says in Russian that the model could
// not be downloaded and from where; a quit while the model's install waits
// for another copy of the application ends at once; and on an X server
// without XTEST the application says what that desktop lacks for its
// keystrokes.

#include "DesktopEndToEnd.h"
#include "halvex_zovuruv/core/KeystrokeAccessHelp.h"
#include "platform/system/ChildProcess.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"
#include "support/QuitLimit.h"
#include "support/StoppedLockHolder.h"

namespace {

using namespace zvtest::e2e;
using namespace std::chrono_literals;

// Fixture for first-start scenarios, each of which ends the fixture's running application and
// starts its own under changed conditions.
class FirstStart : public DesktopEndToEnd {
protected:
    /// Ends the running application and starts it again after `prepare`.
    void restartApplication(const std::function<void()>& prepare) {
        quitApplication();
        prepare();
        // The count is taken before the start so the wait below looks for exactly one new "hotkey
        // monitor started" line, not one left by an earlier run.
        const size_t started = logCount("hotkey monitor started");
        app = startApplication();
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == started + 1; }, 30s))
            << "the application did not start";
    }
};

TEST_F(FirstStart, TheFirstDictationWithoutAModelSaysInRussianFromWhereTheDownloadFailed) {
    const std::string closed = "http://127.0.0.1:1/model.tar.gz";
    restartApplication([&] {
        const fs::path base = data / "Corvane Zovuruv";
        // Removing both the model folder and the tokenizer folder leaves the application with no
        // model, so it must download one.
        fs::remove(base / "corvanemodel" / "openai_whisper-large-v3-v20240930_turbo_632MB");
        fs::remove(base / "corvanetok");
        // Set before the start so the launched application sees it; unsetting it right after only
        // affects what later starts inherit.
        setEnvironment("HALVEX_ZOVURUV_MODEL_URL", closed);
    });
    ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");

    // The download notice comes first; the download starts once it is closed.
    ASSERT_TRUE(anApplicationWindowComesToTheFront()) << "no download notice";
    // Nothing is fetched while the notice is still open.
    EXPECT_EQ(logCount("model: downloading from server"), 0u);
    keys->pressChord({}, XK_Return);
    // The preload fails without a word.
    ASSERT_TRUE(waitFor([&] { return logCount("model: downloading from server") == 1; }, 10s));
    // The pause gives a stray alert time to appear, so that the zero count means the failed
    // preload really stayed silent.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(logCount("alert shown: "), 0u);

    focusHelper();
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    // Feeds 16000 samples at a constant level so the recording is not empty when the hotkey stops
    // it.
    pulse->feed(std::vector<float>(16000, 0.1f));
    std::this_thread::sleep_for(1s);
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return logCount("transcription FAILED") == 1; }, 30s));
    // `rfind(prefix, 0) == 0` is a starts-with test; `value_or("")` turns a missing line into a
    // failed comparison rather than an exception.
    EXPECT_EQ(lastLogLine("transcription FAILED")
                  .value_or("")
                  .rfind("transcription FAILED: Error Domain=platform.net.Http Code=7 ", 0),
              0u)
        << lastLogLine("transcription FAILED").value_or("");
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 1; }, 10s));
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: Ошибка распознавания: Не удалось скачать модель распознавания с "
              "адреса " +
                  closed +
                  ". Нет соединения с сервером «127.0.0.1:1»: он недоступен или не принимает "
                  "подключения. Без модели распознавание не работает. Адрес архива модели "
                  "задаётся переменной окружения HALVEX_ZOVURUV_MODEL_URL; модель можно и "
                  "установить вручную, как описано в README.");
    ASSERT_TRUE(anApplicationWindowComesToTheFront()) << "no alert";
    keys->pressChord({}, XK_Return);
    // Two attempts in total: the preload after the notice and the dictation's own retry.
    EXPECT_EQ(logCount("model: downloading from server"), 2u);
    // A failed transcription leaves no record behind.
    EXPECT_TRUE(records().empty());
}

TEST_F(FirstStart, AQuitWhileTheModelWaitsForAStoppedCopysInstallEndsAtOnce) {
    // The model is downloaded and unpacked, and its install then waits for
    // another copy of the application, stopped while it installed.
    const fs::path base = data / "Corvane Zovuruv";
    // The archive is built with the same two top-level folders that the data folder holds, so
    // unpacking it recreates a complete model.
    platform::system::TemporaryDirectory packed("zv-e2e-model-");
    fs::create_directories(packed / "corvanemodel");
    fs::copy(zvtest::speechModelFolder(),
             packed / "corvanemodel" / "openai_whisper-large-v3-v20240930_turbo_632MB",
             fs::copy_options::recursive);
    fs::copy(zvtest::speechTokenizerFolder(), packed / "corvanetok", fs::copy_options::recursive);
    const fs::path archive = packed / "model.tar.gz";
    ASSERT_TRUE(platform::system::runProcess("/usr/bin/tar",
                                             {"-czf", archive.string(), "-C",
                                              packed.path().string(), "corvanemodel", "corvanetok"})
                    .success());
    zvtest::LocalHttpServer models;
    models.setRoute("/model.tar.gz", 200, zvtest::readFile(archive));
    // Holding the install lock makes the application's install wait; `holds()` confirms the lock
    // was taken before the start.
    zvtest::StoppedLockHolder holder(base / ".install.lock");
    ASSERT_TRUE(holder.holds());
    restartApplication([&] {
        fs::remove(base / "corvanemodel" / "openai_whisper-large-v3-v20240930_turbo_632MB");
        fs::remove(base / "corvanetok");
        setEnvironment("HALVEX_ZOVURUV_MODEL_URL", models.url("/model.tar.gz"));
    });
    ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
    ASSERT_TRUE(anApplicationWindowComesToTheFront()) << "no download notice";
    keys->pressChord({}, XK_Return);
    // The install must report that it is waiting on the other process before the quit is tested,
    // otherwise the test would not cover a quit during the wait.
    ASSERT_TRUE(waitFor(
        [&] { return logCount("model: another process is installing into " + base.string()) == 1; },
        kStuck))
        << logText();

    // Counted before the signal so exactly one new quit line can be required.
    const size_t quits = logCount("quitting on SIGTERM");
    ::kill(app, SIGTERM);
    const std::optional<int> status = exitStatusOf(app, zvtest::kQuitLimit);
    // If the application overran the limit, it is killed so that no process outlives the test; the
    // status stays empty and the assert below fails.
    if (!status) x.endHelper(app, SIGKILL, 10s);
    // The process is gone either way, so `app` no longer names a running application.
    app = -1;
    ASSERT_TRUE(status) << "the application did not end within " << zvtest::kQuitLimit.count()
                        << " s\n"
                        << logText();
    EXPECT_EQ(*status, 0);
    // The application must log its SIGTERM quit exactly once.
    EXPECT_EQ(logCount("quitting on SIGTERM"), quits + 1);
    // Nothing half-made is left to count as the model.
    EXPECT_FALSE(
        fs::exists(base / "corvanemodel" / "openai_whisper-large-v3-v20240930_turbo_632MB"));
}

// This folder is "Halvex Zovuruv", not the "Corvane Zovuruv" folder the model tests use.
TEST_F(FirstStart, ADataFolderOthersMayWriteStopsTheStartWithARussianAlert) {
    quitApplication();
    const fs::path folder = data / "Halvex Zovuruv";
    fs::create_directories(folder);
    // Mode 0777 makes the folder writable by every user, which the application must refuse.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const size_t started = logCount("hotkey monitor started");
    app = startApplication();
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 1; }, 30s)) << "no alert";
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: Папка «" + folder.string() +
                  "» открыта для записи другим пользователям: Halvex Zovuruv не хранит в ней "
                  "данные и не читает их оттуда");
    ASSERT_TRUE(anApplicationWindowComesToTheFront()) << "the alert is not in front";
    keys->pressChord({}, XK_Return);
    // Closing the alert ends the start with exit code 1.
    EXPECT_EQ(exitStatusOf(app, 10s), 1);
    app = -1;
    // The hotkey monitor never started, so its count is unchanged.
    EXPECT_EQ(logCount("hotkey monitor started"), started);
    // The refused folder receives no statistics file.
    EXPECT_FALSE(fs::exists(folder / "stats.json"));
    // Restores owner-only access so the folder does not stay open to others.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

/// `text` as the log writes it, on one line.
std::string oneLine(std::string text) {
    // Newlines become spaces, so multi-line help compares equal to its single log line.
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

/// The top-level windows named `title` that are shown on `display`.
std::vector<::Window> shownWindows(const std::string& display, const std::string& title) {
    std::vector<::Window> found;
    Display* d = XOpenDisplay(display.c_str());
    // An unreachable display yields an empty list rather than an error.
    if (!d) return found;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are examined, so only top-level windows can match.
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        // A window counts only when it is viewable and its fetched name equals `title`; `name` is
        // freed for every child that got one.
        if (XGetWindowAttributes(d, children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(d, children[i], &name) && name &&
            title == name)
            found.push_back(children[i]);
        if (name) XFree(name);
    }
    if (children) XFree(children);
    XCloseDisplay(d);
    return found;
}

TEST_F(FirstStart, OnAnXServerWithoutXTestTheOnboardingSaysWhatIsMissingAndHowToMendIt) {
    // A second Xvfb started with XTEST disabled, so that the application finds no way to send
    // keystrokes there.
    zvtest::XvfbServer bare("1024x768x24", {"-extension", "XTEST"});
    // Without such a server the scenario cannot run, so it is skipped rather than failed.
    if (!bare.running()) GTEST_SKIP() << "no second X server: " << bare.failure();
    const size_t started = logCount("hotkey monitor started");
    const fs::path program = fs::path(ZV_BINARY_DIR) / "src/halvex_zovuruv/halvex-zovuruv";
    const pid_t onBare = bare.startHelper({program.string()});
    ASSERT_GT(onBare, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == started + 1; }, 30s))
        << "the application did not start on the display without XTEST";
    // The expected line comes from the same help function the application uses, flattened as the
    // log writes it, so the wording is not duplicated here.
    const std::string expected =
        "keystrokes cannot be sent: " +
        oneLine(halvex::keystrokeAccessHelp(
            {halvex::KeystrokeObstacle::Kind::noXTest, bare.display(), ""}));
    EXPECT_EQ(lastLogLine("keystrokes cannot be sent: "), expected);
    // Confirms the help itself names the missing extension in Russian.
    EXPECT_NE(expected.find("без расширения XTEST"), std::string::npos);
    // The onboarding window is up, its help button at hand.
    EXPECT_TRUE(
        waitFor([&] { return shownWindows(bare.display(), "Corvane Zovuruv").size() == 1; }, 10s))
        << "no onboarding window";
    // Ended as at logout, it quits cleanly there too.
    const std::optional<int> status = bare.endHelper(onBare, SIGTERM, 30s);
    ASSERT_TRUE(status) << "the application did not end on SIGTERM";
    // Here the raw wait status is decoded: only a normal exit with code 0 passes.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

} // namespace
