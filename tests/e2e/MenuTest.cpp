// The application's menu as a user works it, in the small window that
// stands in for the tray on a desktop without one: the history and the
// statistics open from it, the API-key dialog stores the key, a dictation
// starts and stops from it, and the AI step run with the stored key shows
// its icon while the AI service answers. A key the settings cannot take (a
// full disk) is told, and is the one the AI service gets all the same.

#include "MenuEndToEnd.h"
#include "halvex_zovuruv/windows/HistoryWindow.h"
#include "halvex_zovuruv/windows/QtTranslation.h"
#include "halvex_zovuruv/windows/StatisticsWindow.h"
#include "support/Files.h"

#include <QMenu>
#include <QTableWidget>
#include <algorithm>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace zvtest::e2e;
using namespace std::chrono_literals;

TEST_F(MenuEndToEnd, TheHistoryAndTheStatisticsShowTheStoresRecordsClearOfTheMenuWindow) {
    fs::create_directories(data / "Halvex Zovuruv");
    const fs::path file = data / "Halvex Zovuruv" / "stats.json";
    auto store = std::make_shared<halvex::Stats>(file);
    store->record("Я вижу собаку.", 2, 0.4, false);
    store->record("Завтра дождь: возьми зонт и батарейки AA.", 3.5, 0.6, true);
    // The same windows made here: from the same store they look the same as
    // the application's; from a store one record short they do not.
    platform::system::TemporaryDirectory other{"zv-e2e-store-"};
    auto shorter = std::make_shared<halvex::Stats>(other / "stats.json");
    shorter->record("Я вижу собаку.", 2, 0.4, false);
    const auto menu = menuWindow();
    ASSERT_TRUE(menu);

    chooseFromMenu("🎙 История диктовок");
    auto shown = activeApplicationWindowTitled("История диктовок");
    ASSERT_TRUE(shown) << "the history did not come to the front";
    EXPECT_FALSE(boxOf(*shown).overlaps(boxOf(*menu)));
    EXPECT_TRUE(waitFor([&] { return colours(*shown) > 4; }, 10s)) << "the window is blank";
    shot("История диктовок");
    {
        // The list of records is compared; the search field above it has
        // the focus in the application's window only.
        halvex::windows::HistoryWindow same(store), short_(shorter);
        for (halvex::windows::HistoryWindow* twin : {&same, &short_}) {
            twin->setAttribute(Qt::WA_DontShowOnScreen);
            twin->show(); // reads the store
        }
        const QRect list = same.table()->geometry();
        const auto apart = pixelsApart(*shown, same, list);
        const auto shortApart = pixelsApart(*shown, short_, list);
        ASSERT_TRUE(apart && shortApart) << "the history is not of the size it is made in";
        EXPECT_LT(*apart, 100) << "the history does not show the store's records";
        EXPECT_GT(*shortApart, 500);
        std::cout << "[ FIGURE ] history: " << *apart << " / " << *shortApart << "\n";
    }

    // The search field's context menu, opened with the menu key, reads
    // Russian: it is the one made here with Qt's Russian texts, not the
    // English one.
    const halvex::windows::QtTranslation russian;
    ASSERT_TRUE(russian.loaded());
    typeText("aa");
    QLineEdit search; // as the field is now: two letters typed, none selected
    search.insert("aa");
    std::unique_ptr<QMenu> twin(search.createStandardContextMenu());
    const std::vector<uint64_t> before = windowsOf(app);
    const size_t open = before.size();
    keys->pressChord({}, XK_Menu);
    std::optional<uint64_t> popup;
    ASSERT_TRUE(waitFor(
        [&] {
            for (uint64_t window : windowsOf(app))
                if (std::find(before.begin(), before.end(), window) == before.end()) popup = window;
            return popup.has_value();
        },
        5s))
        << "no context menu";
    std::this_thread::sleep_for(300ms);
    shot("context-menu");
    const auto menuApart = pixelsApart(*popup, *twin);
    ASSERT_TRUE(menuApart) << "the context menu is not the size of the Russian one: "
                           << boxOf(*popup).width << "x" << boxOf(*popup).height << " against "
                           << twin->width() << "x" << twin->height();
    EXPECT_LT(*menuApart, 100);
    std::cout << "[ FIGURE ] context menu: " << *menuApart << " pixels apart\n";
    keys->pressChord({}, XK_Escape);
    ASSERT_TRUE(waitFor([&] { return windowsOf(app).size() == open; }, 5s));

    // The field has found the one record with "aa"; picked in the list
    // (Tab, Space), it is copied with Return.
    QGuiApplication::clipboard()->clear();
    keys->pressChord({}, XK_Tab);
    keys->pressChord({}, XK_space);
    keys->pressChord({}, XK_Return);
    std::string copied;
    waitFor(
        [&] {
            copied = QGuiApplication::clipboard()->text().toStdString();
            return !copied.empty();
        },
        10s);
    EXPECT_EQ(copied, "Завтра дождь: возьми зонт и батарейки AA.");
    keys->pressChord({}, XK_Escape);
    ASSERT_TRUE(waitFor([&] { return windows->activeWindow() != shown; }, 10s));

    chooseFromMenu("📊 Моя статистика");
    shown = activeApplicationWindowTitled("Статистика");
    ASSERT_TRUE(shown) << "the statistics did not come to the front";
    EXPECT_FALSE(boxOf(*shown).overlaps(boxOf(*menu)));
    EXPECT_TRUE(waitFor([&] { return colours(*shown) > 4; }, 10s)) << "the window is blank";
    shot("Статистика");
    {
        halvex::windows::StatisticsWindow same(store), short_(shorter);
        for (halvex::windows::StatisticsWindow* twin : {&same, &short_}) {
            twin->setAttribute(Qt::WA_DontShowOnScreen);
            twin->show(); // reads the store
        }
        const auto apart = pixelsApart(*shown, same);
        const auto shortApart = pixelsApart(*shown, short_);
        ASSERT_TRUE(apart && shortApart) << "the statistics are not of the size they are made in";
        EXPECT_LT(*apart, 100) << "the statistics do not show the store's sums";
        EXPECT_GT(*shortApart, 500);
        std::cout << "[ FIGURE ] statistics: " << *apart << " / " << *shortApart << "\n";
    }
    keys->pressChord({}, XK_Escape);
}

TEST_F(MenuEndToEnd, TheAPIKeyDialogStoresTheKeyTrimmedAndCancelKeepsTheStoredOne) {
    chooseFromMenu("API-ключ Claude…");
    auto dialog = activeApplicationDialog();
    ASSERT_TRUE(dialog) << "no API-key dialog";
    EXPECT_EQ(titleOf(*dialog), "Halvex Zovuruv");
    typeText("  sk-one-2  ");
    shot("api-key");
    keys->pressChord({}, XK_Return); // "Сохранить", the default button
    ASSERT_TRUE(waitFor([&] { return storedKey() == "sk-one-2"; }, 10s))
        << storedKey().value_or("(no key)");

    // "Отмена" (Escape) leaves the stored key, whatever was typed.
    chooseFromMenu("API-ключ Claude…");
    dialog = activeApplicationDialog();
    ASSERT_TRUE(dialog);
    typeText("x");
    keys->pressChord({}, XK_Escape);
    ASSERT_TRUE(waitFor([&] { return windows->activeWindow() != dialog; }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(storedKey(), "sk-one-2");
}

TEST_F(MenuEndToEnd, ADictationFromTheMenuProcessedByTheAIShowsItsIconsAndPastesTheAnswer) {
    // The key entered in the menu's dialog is the one the AI service gets.
    chooseFromMenu("API-ключ Claude…");
    ASSERT_TRUE(activeApplicationDialog());
    typeText("sk-ai-7");
    keys->pressChord({}, XK_Return);
    ASSERT_TRUE(waitFor([&] { return storedKey() == "sk-ai-7"; }, 10s));
    // Looked at until the window is repainted after the dialog, which on a
    // busy machine may come a moment later.
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::idle; }, 5s))
        << "the icon shows " << testing::PrintToString(shownIcon());

    // "Диктовка" starts a recording for the field that was active before
    // the menu, and stops it. The microphone speaks as soon as the recording
    // has started, before the icon is looked at: a recording that hears
    // nothing for two seconds has lost its microphone, and finding the icon
    // takes longer than that in an unoptimised build.
    const auto recordings = zvtest::speechRecordings();
    ASSERT_GT(recordings.size(), 1u);
    std::vector<float> spoken = spokenSamples(recordings[1]);
    focusHelper();
    chooseFromMenu("Диктовка");
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    pulse->feed(std::move(spoken));
    EXPECT_EQ(lastLogLine("target app for insertion: "),
              "target app for insertion: " + windows->applicationName(helperWindow).value_or(""));
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::recording; }, 5s));
    shot("recording");
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s))
        << "the microphone was not read to the end; the application's log:\n"
        << logText();
    chooseFromMenu("Диктовка");
    std::optional<std::string> transcribed;
    ASSERT_TRUE(waitFor(
        [&] {
            transcribed = lastLogLine("transcribed in");
            return transcribed.has_value();
        },
        60s));
    const size_t quote = transcribed->find('"');
    const std::string transcript = transcribed->substr(quote + 1, transcribed->size() - quote - 2);

    // "Обработать ИИ" in the result window: the sparkles show while the
    // service answers, then its answer is pasted and stored.
    const auto result = activeApplicationWindowTitled("Corvane Zovuruv", 20s);
    ASSERT_TRUE(result) << "no result window";
    shot("result");
    // A click the busy desktop lost is repeated, as a user would.
    for (int attempt = 0; attempt < 3 && ai.requestCount() == 0; ++attempt) {
        clickAIButton(*result, transcript);
        waitFor([&] { return ai.requestCount() > 0; }, 5s);
    }
    ASSERT_EQ(ai.requestCount(), 1) << "no request to the AI";
    shot("processing");
    // The answer takes about two seconds to arrive.
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::processing; }, 1s))
        << "the icon shows " << testing::PrintToString(shownIcon());
    ASSERT_TRUE(waitFor([&] { return !field->text().isEmpty(); }, 30s)) << "nothing was pasted";
    EXPECT_EQ(field->text().toStdString(), kAnswer);
    auto request = ai.requests().at(0);
    EXPECT_EQ(request.headers["x-api-key"], "sk-ai-7");
    EXPECT_NE(request.body.find(transcript), std::string::npos) << request.body;
    std::vector<halvex::DictationRecord> stored;
    ASSERT_TRUE(waitFor(
        [&] {
            stored = records();
            return !stored.empty();
        },
        10s));
    EXPECT_EQ(stored[0].text, kAnswer);
    EXPECT_TRUE(stored[0].aiProcessed);
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::idle; }, 5s));
}

/// The menu's desktop with the settings on a private 64 KiB disk, full, that
/// holds a key stored before; mounted in a mount namespace of this test
/// process's own, which the application inherits.
class MenuOnAFullSettingsDisk : public MenuEndToEnd {
protected:
    static constexpr const char* kStored = "[General]\nclaudeAPIKey=sk-old\n";

    void beforeApplicationStarts() override {
        if (!onASmallDisk(folder, "64k")) GTEST_SKIP() << "no private mount namespace here";
        zvtest::writeFile(folder / "settings.conf", kStored);
        fillUp(folder);
    }
    void TearDown() override {
        MenuEndToEnd::TearDown();
        ::umount2(folder.c_str(), MNT_DETACH);
    }

    fs::path folder = home / "config" / "Halvex Zovuruv";
};

TEST_F(MenuOnAFullSettingsDisk, AKeyThatCannotBeSavedIsToldHoldsForTheSessionAndSparesTheFile) {
    chooseFromMenu("API-ключ Claude…");
    ASSERT_TRUE(activeApplicationDialog()) << "no API-key dialog";
    keys->pressChord({XK_Control_L}, XK_a); // over the stored key
    typeText("sk-new-5");
    keys->pressChord({}, XK_Return);
    ASSERT_TRUE(waitFor([&] { return logCount("alert shown: ") == 1; }, 10s))
        << "the dialog closed as if saved:\n"
        << logText();
    EXPECT_EQ(*lastLogLine("alert shown: "),
              "alert shown: API-ключ не сохранён. Не удалось записать файл «" +
                  (folder / "settings.conf").string() +
                  "»: на диске нет места. Пока приложение открыто, новый ключ действует; если "
                  "файл настроек не исправить, после перезапуска его придётся ввести снова.");
    EXPECT_EQ(zvtest::readFile(folder / "settings.conf"), kStored);
    ASSERT_TRUE(anApplicationWindowComesToTheFront());
    keys->pressChord({}, XK_Return);

    // The AI step of the next dictation sends the new key.
    std::string transcript;
    dictateToTheResultWindow(1, &transcript);
    if (HasFatalFailure()) return;
    const auto result = windows->activeWindow();
    ASSERT_TRUE(result);
    // A click the busy desktop lost is repeated, as a user would.
    for (int attempt = 0; attempt < 3 && ai.requestCount() == 0; ++attempt) {
        clickAIButton(*result, transcript);
        waitFor([&] { return ai.requestCount() > 0; }, 5s);
    }
    ASSERT_EQ(ai.requestCount(), 1) << "no request to the AI";
    EXPECT_EQ(ai.requests().at(0).headers["x-api-key"], "sk-new-5");
    ASSERT_TRUE(waitFor([&] { return !field->text().isEmpty(); }, 30s)) << "nothing was pasted";
    EXPECT_EQ(field->text().toStdString(), kAnswer);
}

} // namespace
