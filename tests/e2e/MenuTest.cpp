// The application's menu as a user works it, in the small window that
// stands in for the tray on a desktop without one: the history and the
// statistics open from it, the API-key dialog stores the key, a dictation
// starts and stops from it, and the AI step run with the stored key shows
// its icon while the AI service answers.

#include "MenuEndToEnd.h"

namespace {

using namespace zvtest::e2e;
using namespace std::chrono_literals;

TEST_F(MenuEndToEnd, TheHistoryAndTheStatisticsOpenFromTheMenuClearOfItsWindow) {
    fs::create_directories(data / "Halvex Zovuruv");
    halvex::Stats(data / "Halvex Zovuruv" / "stats.json").record("Я вижу собаку.", 2, 0.4, false);
    const auto menu = menuWindow();
    ASSERT_TRUE(menu);
    for (const auto& [item, title] : {std::pair{MenuItem::history, "История диктовок"},
                                      std::pair{MenuItem::statistics, "Статистика"}}) {
        SCOPED_TRACE(title);
        chooseFromMenu(item);
        const auto shown = activeApplicationWindowTitled(title);
        ASSERT_TRUE(shown) << "the window did not come to the front";
        EXPECT_TRUE(waitFor([&] { return colours(*shown) > 4; }, 10s)) << "the window is blank";
        shot(title);
        EXPECT_FALSE(boxOf(*shown).overlaps(boxOf(*menu)));
        keys->pressChord({}, XK_Escape);
        ASSERT_TRUE(waitFor(
            [&] {
                const auto active = windows->activeWindow();
                return !active || titleOf(*active) != title;
            },
            10s));
    }
}

TEST_F(MenuEndToEnd, TheAPIKeyDialogStoresTheKeyTrimmedAndCancelKeepsTheStoredOne) {
    chooseFromMenu(MenuItem::apiKey);
    auto dialog = activeApplicationDialog();
    ASSERT_TRUE(dialog) << "no API-key dialog";
    EXPECT_EQ(titleOf(*dialog), "Halvex Zovuruv");
    typeText("  sk-one-2  ");
    shot("api-key");
    keys->pressChord({}, XK_Return); // "Сохранить", the default button
    ASSERT_TRUE(waitFor([&] { return storedKey() == "sk-one-2"; }, 10s))
        << storedKey().value_or("(no key)");

    // "Отмена" (Escape) leaves the stored key, whatever was typed.
    chooseFromMenu(MenuItem::apiKey);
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
    chooseFromMenu(MenuItem::apiKey);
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
    chooseFromMenu(MenuItem::dictation);
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    pulse->feed(std::move(spoken));
    EXPECT_EQ(lastLogLine("target app for insertion: "),
              "target app for insertion: " + windows->applicationName(helperWindow).value_or(""));
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::recording; }, 5s));
    shot("recording");
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s))
        << "the microphone was not read to the end; the application's log:\n"
        << logText();
    chooseFromMenu(MenuItem::dictation);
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

} // namespace
