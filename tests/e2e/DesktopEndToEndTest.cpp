// The application as a user meets it: started without arguments on a
// private X display with a window manager, it records the microphone (a
// private sound server fed with a recording) between two presses of the
// hotkey, shows the transcript in the result window, and on Return pastes it
// into the text field that had the focus, then stores one record. Around
// that road: a dictation started from the application's own menu window, a
// second start of the application, a sound server that dies while recording,
// the exact number of samples a recording keeps, the ways the application
// ends (its menu's "Выйти", SIGTERM at logout, SIGINT), also while the
// notice of a start whose speech model is still to be downloaded is open.

#include "DesktopEndToEnd.h"

#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"
#include "support/StoppedLockHolder.h"

#include <QMessageBox>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zvtest::e2e;
using namespace std::chrono_literals;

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

    // Ended as at logout, the application leaves the record as it was.
    quitApplication();
    EXPECT_EQ(records(), stored);
}

TEST_F(DesktopEndToEnd, ADictationOnAFullDiskIsPastedToldAndWrittenOnceThereIsSpace) {
    quitApplication();
    const fs::path folder = data / "Halvex Zovuruv";
    if (!onASmallDisk(folder, "512k")) GTEST_SKIP() << "no private mount namespace here";
    fillUp(folder);
    app = startApplication();
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == 2; }, kStuck));

    dictateAndPaste(1);
    if (HasFatalFailure()) return;
    const std::string first = field->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 1; }, kStuck)) << "no alert";
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: Текст вставлен, но в историю не записан. Не удалось записать файл «" +
                  (folder / "stats.json").string() +
                  "»: на диске нет места. Пока приложение открыто, диктовки хранятся в памяти и "
                  "попадут в историю, как только запись снова удастся.");
    EXPECT_EQ(logCount("stats: recorded"), 0u);
    closeTheAlert();
    if (HasFatalFailure()) return;

    fs::remove(folder / "filler");
    dictateAndPaste(2);
    if (HasFatalFailure()) return;
    const std::string second = field->text().toStdString();
    std::vector<halvex::DictationRecord> stored;
    waitFor(
        [&] {
            stored = records();
            return stored.size() == 2;
        },
        kStuck);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text, first);
    EXPECT_EQ(stored[1].text, second);
    EXPECT_EQ(logCount("alert shown: "), 1u);
    quitApplication();
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST_F(DesktopEndToEnd,
       AHistoryThatIsAFifoOrHeldByAStoppedCopyHoldsNeitherTheDictationNorItsRecord) {
    const fs::path folder = data / "Halvex Zovuruv";
    const fs::path file = folder / "stats.json";
    // A FIFO where the history should be, and another copy of the
    // application stopped while it held the history's lock.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const fs::path lockFile = folder / ".stats.json.lock";
    zvtest::StoppedLockHolder holder(lockFile);
    ASSERT_TRUE(holder.holds());

    // The result window opens (its recent transcripts are read without
    // waiting for the FIFO) and Return pastes; the record waits for the
    // stopped copy off the main thread, and then the user is told.
    dictateAndPaste(1);
    if (HasFatalFailure()) return;
    const std::string first = field->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 1; }, 20s)) << logText();
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: Текст вставлен, но в историю не записан. Не удалось записать историю: "
              "другой процесс держит блокировку файла «" +
                  lockFile.string() +
                  "» дольше 2 с. Пока приложение открыто, диктовки хранятся в памяти и попадут в "
                  "историю, как только запись снова удастся.");
    ASSERT_TRUE(anApplicationWindowComesToTheFront());
    keys->pressChord({}, XK_Return);

    // With the lock free, the FIFO is what keeps the next record out: it is
    // left as it is, and the user, told once, is not told again.
    holder.end();
    const size_t failures = logCount("stats: writing");
    dictateAndPaste(2);
    if (HasFatalFailure()) return;
    const std::string second = field->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return logCount("stats: writing") == failures + 1; }, 20s))
        << logText();
    EXPECT_NE(lastLogLine("stats: writing")->find("это не обычный файл, а именованный канал"),
              std::string::npos)
        << *lastLogLine("stats: writing");
    EXPECT_EQ(logCount("alert shown: "), 1u);
    EXPECT_TRUE(fs::is_fifo(file));

    // Once the FIFO is gone, the quit writes both.
    fs::remove(file);
    quitApplication();
    const std::vector<halvex::DictationRecord> stored = records();
    ASSERT_EQ(stored.size(), 2u) << logText();
    EXPECT_EQ(stored[0].text, first);
    EXPECT_EQ(stored[1].text, second);
}

/// Settings and a history that are links to another user's files, which
/// all may read: in them another hotkey, an API key and a dictation.
class AnotherUsersFiles : public DesktopEndToEnd {
protected:
    void beforeApplicationStarts() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
        const fs::path others = home / "others";
        fs::create_directories(others);
        ASSERT_EQ(::chmod(others.c_str(), 0755), 0);
        zvtest::writeFile(othersSettings, "[General]\nclaudeAPIKey=sk-other\nhotkey=rightOption\n");
        zvtest::writeFile(othersHistory, "[{\"date\":1,\"text\":\"чужая запись\",\"characters\":12,"
                                         "\"words\":2,\"seconds\":1,\"transcriptionSeconds\":1,"
                                         "\"aiProcessed\":false}]");
        for (const fs::path& file : {othersSettings, othersHistory}) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
        fs::create_directories(settings.parent_path());
        fs::create_directories(history.parent_path());
        fs::permissions(settings.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(history.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_symlink(othersSettings, settings);
        fs::create_symlink(othersHistory, history);
    }

    /// Brings the application's alert to the front: the helper may have
    /// taken the focus after the alert came (once the application had
    /// started, or for the paste).
    void bringTheAlertForward() {
        ASSERT_TRUE(waitFor(
            [&] {
                for (const uint64_t window : windowsOf(app))
                    if (isDialog(window) && titleOf(window) == "Halvex Zovuruv") {
                        windows->activate(window);
                        return windows->activeWindow() == window;
                    }
                return false;
            },
            kStuck))
            << "the alert is not shown\n"
            << logText();
    }

    /// Whether `link` still leads to `target`, which is as it was made.
    static bool leftAsItWas(const fs::path& link, const fs::path& target, const std::string& text) {
        struct stat info {};
        return fs::is_symlink(link) && fs::read_symlink(link) == target &&
               zvtest::readFile(target) == text && ::stat(target.c_str(), &info) == 0 &&
               info.st_uid == 65534;
    }

    const fs::path othersSettings = home / "others" / "settings.conf";
    const fs::path othersHistory = home / "others" / "stats.json";
    const fs::path settings = home / "config" / "Halvex Zovuruv" / "settings.conf";
    const fs::path history = data / "Halvex Zovuruv" / "stats.json";
};

TEST_F(AnotherUsersFiles, AreNeitherReadNorReplacedAndTheUserIsToldOfEach) {
    const std::string settingsText = zvtest::readFile(othersSettings);
    const std::string historyText = zvtest::readFile(othersHistory);
    // At the start: the settings were not read, and the defaults hold.
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 1; }, kStuck)) << logText();
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: Не удалось прочитать файл «" + settings.string() +
                  "»: он принадлежит другому пользователю. Пока файл не исправлен, действуют "
                  "настройки по умолчанию (горячая клавиша — «Правый ⌘ (Command)»), а выбранные "
                  "в меню действуют, пока приложение открыто, но не сохраняются.");
    bringTheAlertForward();
    shot("settings-not-read");
    closeTheAlert();
    if (HasFatalFailure()) return;

    // The default hotkey dictates; the other user's dictation is in no list,
    // and the new one is not written into their file: the user is told.
    dictateAndPaste(1);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 2; }, kStuck)) << logText();
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: Текст вставлен, но в историю не записан. Не удалось прочитать файл «" +
                  history.string() +
                  "»: он принадлежит другому пользователю. Пока приложение открыто, диктовки "
                  "хранятся в памяти и попадут в историю, как только запись снова удастся.");
    bringTheAlertForward();
    closeTheAlert();
    if (HasFatalFailure()) return;
    dictateAndPaste(2);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return logCount("stats: writing") == 2; }, kStuck)) << logText();
    EXPECT_EQ(logCount("alert shown: "), 2u); // told once
    quitApplication();
    EXPECT_EQ(logCount("settings: unreadable"), 2u) << logText(); // at the start, and by the read
    EXPECT_TRUE(leftAsItWas(settings, othersSettings, settingsText));
    EXPECT_TRUE(leftAsItWas(history, othersHistory, historyText));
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
    EXPECT_EQ(exitStatusOf(second, 10s), 0) << "the second start did not end with status 0";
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

TEST_F(DesktopEndToEnd, ABrokenSoundConfigurationStartsTheApplicationAndTheFirstRecordingSaysSo) {
    // Started again with ALSA's configuration missing: the sound library
    // cannot start, which must not keep the application from starting.
    quitApplication();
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

TEST_F(DesktopEndToEnd, QuitSIGTERMAndSIGINTEndTheApplicationCleanlyAndANewStartSucceeds) {
    // The record store holds two dictations.
    fs::create_directories(data / "Halvex Zovuruv");
    halvex::Stats store(data / "Halvex Zovuruv" / "stats.json");
    store.record("Первая диктовка.", 2.0, 0.5, false);
    store.record("Вторая, обработанная.", 3.0, 0.7, true);
    const std::vector<halvex::DictationRecord> kept = records();
    ASSERT_EQ(kept.size(), 2u);
    const fs::path settings = home / "config" / "Halvex Zovuruv" / "settings.conf";

    struct Way {
        const char* name;
        std::function<void()> quit;
    };
    const std::vector<Way> ways = {
        {"the menu's Выйти",
         [&] {
             chooseFromMenu("Выйти");
             const std::optional<int> status = exitStatusOf(app, 30s);
             app = -1;
             EXPECT_EQ(status, 0);
         }},
        // The API-key dialog runs an event loop of its own: the signal ends
        // it without storing what was typed, then the application.
        {"SIGTERM with the API-key dialog open",
         [&] {
             chooseFromMenu("API-ключ Claude…");
             ASSERT_TRUE(activeApplicationDialog()) << "no API-key dialog";
             typeText("sk-unsaved");
             quitApplication(SIGTERM);
             EXPECT_EQ(halvex::UserDefaults(settings).string("claudeAPIKey"), std::nullopt);
             EXPECT_EQ(logCount("quitting on SIGTERM"), 1u);
         }},
        {"SIGINT",
         [&] {
             quitApplication(SIGINT);
             EXPECT_EQ(logCount("quitting on SIGINT"), 1u);
         }},
    };
    size_t starts = 1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.quit();
        ASSERT_EQ(app, -1);
        EXPECT_EQ(records(), kept);
        // The instance lock went with the application: a new start runs.
        app = startApplication();
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == starts + 1; }, 30s))
            << "the application did not start again";
        ++starts;
        EXPECT_EQ(logCount("another instance is already running"), 0u);
    }
}

TEST_F(DesktopEndToEnd, SIGTERMWhileTheDownloadNoticeIsOpenEndsTheStartBeforeAnyDownload) {
    // The model folder is gone; the archive's address is a server of the
    // test's. (Closing the notice starts the download: FirstStart checks it.)
    zvtest::LocalHttpServer server;
    quitApplication();
    fs::remove(data / "Corvane Zovuruv" / "corvanemodel" /
               "openai_whisper-large-v3-v20240930_turbo_632MB");
    setEnvironment("HALVEX_ZOVURUV_MODEL_URL", server.url("/model.tar.gz"));
    app = startApplication();
    ASSERT_TRUE(waitFor([&] { return logCount("hotkey monitor started") == 2; }, 30s));
    // The notice is for a user who may already paste (else the onboarding
    // comes instead): a dialog of the application's, in front.
    EXPECT_EQ(lastLogLine("app launched; "), "app launched; accessibility trusted = true");
    const auto notice = activeApplicationDialog();
    ASSERT_TRUE(notice) << "no download notice";
    EXPECT_EQ(titleOf(*notice), "Halvex Zovuruv");
    shot("notice");
    // It reads as a notice made here with its texts, and not as one with
    // any of them changed.
    const auto noticeWith = [](const char* text, const char* detail, const char* button) {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Information, "Halvex Zovuruv", text);
        box->setInformativeText(detail);
        box->addButton(button, QMessageBox::AcceptRole);
        halvex::MessageBoxAlerts::widen(*box);
        return box;
    };
    const char* text = "Загружаю модель распознавания";
    const char* detail = "Скачивается модель (~630 МБ) с нашего сервера. Нужен интернет, пара "
                         "минут. После загрузки диктовка работает офлайн.";
    const auto same = pixelsApart(*notice, *noticeWith(text, detail, "Понятно"));
    ASSERT_TRUE(same) << "the notice is not the size of one with its texts";
    EXPECT_LT(*same, 100);
    std::cout << "[ FIGURE ] notice: " << *same << " pixels apart\n";
    for (const auto& changed :
         {noticeWith("Загружаю модель", detail, "Понятно"),
          noticeWith(text, "Скачивается модель (~630 МБ) с нашего сервера.", "Понятно"),
          noticeWith(text, detail, "Ясно")}) {
        const auto apart = pixelsApart(*notice, *changed);
        EXPECT_TRUE(!apart || *apart > 150) << *apart;
        std::cout << "[ FIGURE ] changed notice: " << (apart ? *apart : -1) << "\n";
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(server.requestCount(), 0) << "a download started while the notice was open";

    // Ended at logout while the notice is open: a clean exit, nothing fetched.
    quitApplication();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(logCount("model: downloading"), 0u);
}

} // namespace
