#include "halvex_zovuruv/core/TextInserter.h"

#include "Fakes.h"
#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace halvex;
using namespace zvtest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TextInserterTest : public ::testing::Test {
protected:
    EventList events = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(events);
    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>(events);
    LogCapture log;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>(events);
    TextInserter inserter{{clipboard, workspace,
                           std::make_shared<FakeKeystrokes>(events, clipboard), trust, alerts,
                           mainThread}};
    std::function<void()> afterPaste = [this] { events->push_back("after paste"); };
};

TEST_F(TextInserterTest, PastesIntoTheReactivatedTargetAfterTheDelay) {
    inserter.insert("текст", RunningApplication{7, "Editor"}, afterPaste);
    EXPECT_THAT(*events, ElementsAre("clipboard текст", "activate Editor"));
    mainThread->advance(349ms);
    EXPECT_EQ(events->size(), 2u); // the window is still coming to the front
    mainThread->advance(1ms);
    EXPECT_THAT(*events,
                ElementsAre("clipboard текст", "activate Editor", "paste текст", "after paste"));
    EXPECT_THAT(log.messages(),
                ElementsAre("insert: reactivated Editor", "insert: pressed Ctrl+V"));
    EXPECT_EQ(trust->prompts, 0);
}

TEST_F(TextInserterTest, AWindowSlowToTakeTheFocusIsWaitedFor) {
    // Focused at the fifth look: 350 ms, then four polls of 20 ms.
    workspace->focusRefusals = 4;
    inserter.insert("текст", RunningApplication{7, "Editor"}, afterPaste);
    mainThread->advance(350ms + 4 * 20ms + 99ms);
    EXPECT_THAT(*events, ElementsAre("clipboard текст", "activate Editor"));
    mainThread->advance(1ms); // and a tenth of a second to handle the activation
    EXPECT_THAT(*events,
                ElementsAre("clipboard текст", "activate Editor", "paste текст", "after paste"));
    EXPECT_EQ(log.messages()[1], "insert: the target took the focus after 430 ms");

    // One that never takes it gets the keystroke at the limit anyway (the
    // first look past three seconds), and the next insertion waits for that.
    mainThread->advance(1s);
    workspace->focusChecks = 0;
    workspace->focusRefusals = 1000;
    inserter.insert("a", RunningApplication{8, "Other"});
    inserter.insert("b", std::nullopt);
    mainThread->advance(3009ms);
    EXPECT_EQ(events->back(), "activate Other");
    mainThread->advance(1ms);
    EXPECT_EQ(events->back(), "paste a");
    EXPECT_EQ(log.messages().back(), "insert: pressed Ctrl+V");
    mainThread->advance(1s);
    EXPECT_EQ(events->back(), "paste b");
    mainThread->advance(1s);
    EXPECT_TRUE(mainThread->idle());
}

TEST_F(TextInserterTest, WithoutATargetOrANameThePasteGoesToTheFocusedWindow) {
    inserter.insert("", std::nullopt);
    mainThread->advance(1s);
    inserter.insert("b", RunningApplication{3, std::nullopt});
    mainThread->advance(1s);
    // An empty text still replaces the clipboard and is pasted.
    EXPECT_THAT(*events,
                ElementsAre("clipboard ", "paste ", "clipboard b", "activate ?", "paste b"));
    EXPECT_THAT(log.messages(), ElementsAre("insert: pressed Ctrl+V", "insert: reactivated target",
                                            "insert: pressed Ctrl+V"));
}

TEST_F(TextInserterTest, InsertionsWithinThePasteDelayEachPasteTheirOwnText) {
    inserter.insert("first", RunningApplication{1, "One"}, afterPaste);
    mainThread->advance(100ms);
    inserter.insert("second", RunningApplication{2, "Two"}, afterPaste);
    inserter.insert("third", std::nullopt);
    // The later ones wait: neither the clipboard nor the focus changes
    // before the first paste and the time its window needs to read it.
    EXPECT_THAT(*events, ElementsAre("clipboard first", "activate One"));
    mainThread->advance(250ms);
    mainThread->advance(349ms);
    EXPECT_THAT(*events,
                ElementsAre("clipboard first", "activate One", "paste first", "after paste"));
    mainThread->advance(2s);
    EXPECT_THAT(*events,
                ElementsAre("clipboard first", "activate One", "paste first", "after paste",
                            "clipboard second", "activate Two", "paste second", "after paste",
                            "clipboard third", "paste third"));
    EXPECT_TRUE(mainThread->idle());
}

TEST_F(TextInserterTest, WithoutPermissionTheTextStaysOnTheClipboardAndTheUserIsTold) {
    trust->trusted = false;
    trust->help = "help";
    inserter.insert("текст", RunningApplication{7, "Editor"}, afterPaste);
    mainThread->advance(1s);
    EXPECT_EQ(trust->prompts, 1);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Текст скопирован в буфер обмена");
    // No keystroke; once the alert is closed, the window the text is for has
    // the focus again, for the user's own Ctrl+V.
    EXPECT_THAT(*events,
                ElementsAre("clipboard текст", "alert Нажми Ctrl+V, чтобы вставить.\n\nhelp",
                            "activate Editor", "after paste"));
    EXPECT_THAT(log.messages(),
                ElementsAre("insert: accessibility NOT trusted — text left in clipboard",
                            "insert: reactivated Editor"));

    // Without a remembered window the focus stays where the desktop puts it.
    events->clear();
    inserter.insert("ещё", std::nullopt, afterPaste);
    mainThread->advance(1s);
    EXPECT_THAT(*events, ElementsAre("clipboard ещё", "alert Нажми Ctrl+V, чтобы вставить.\n\nhelp",
                                     "after paste"));
}

} // namespace
