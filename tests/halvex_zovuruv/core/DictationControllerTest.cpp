/*
 * Tests DictationController with fakes for the recorder, transcriber, clipboard, workspace,
 * alerts, result windows, AI processor and record store. The main-thread and background queues are
 * driven by hand and the clock is fake, so every hop between threads happens only when a test runs
 * it. A dictation is a toggle to start and a toggle to stop, then a background transcription, then
 * a main-thread job that opens a result window. The test answers that window with a choice, and
 * settle runs the insertion, the AI work and the delayed jobs. A shared event list records
 * clipboard, activation, paste and alert steps in order, which lets tests check that an alert
 * always follows the paste. A subclass repeats the flow with the real Stats store.
 */
#include "halvex_zovuruv/core/DictationController.h"

#include "Fakes.h"
#include "LogCapture.h"
#include "halvex_zovuruv/core/BackgroundThreads.h"
#include "halvex_zovuruv/core/Stats.h"
#include "platform/system/Cancellation.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/StoppedLockHolder.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace halvex;
using namespace zvtest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

RunningApplication app(uint64_t id, const char* name) {
    return RunningApplication{id, std::string(name)};
}

class DictationControllerTest : public ::testing::Test {
protected:
    // Shared by the workspace, clipboard, keystroke and alert fakes, so their calls interleave in
    // one ordered list.
    EventList events = std::make_shared<std::vector<std::string>>();
    // The clock is shared by the transcriber fake and the controller, and by the Stats store in
    // the subclass.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    std::shared_ptr<ManualBackground> background = std::make_shared<ManualBackground>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(clock);
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>(events);
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(events);
    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>(events);
    std::shared_ptr<FakeResultWindow> windows = std::make_shared<FakeResultWindow>();
    std::shared_ptr<FakeProcessor> processor = std::make_shared<FakeProcessor>();
    std::shared_ptr<FakeRecords> records = std::make_shared<FakeRecords>();
    LogCapture log;
    // Every state passed to onStateChange, in order.
    std::vector<DictationState> notified;
    std::shared_ptr<DictationController> controller;

    void SetUp() override {
        // The inserter gets the same clipboard, workspace, trust, alerts and main-thread fakes the
        // tests inspect. The keystroke fake shares the event list and the clipboard.
        auto inserter = std::make_shared<TextInserter>(TextInserter::Backends{
            clipboard, workspace, std::make_shared<FakeKeystrokes>(events, clipboard), trust,
            alerts, mainThread});
        // recordStore() is virtual and called here, after construction, so the subclass override
        // takes effect. Called from the constructor, the base version would run instead.
        controller = DictationController::create({recorder, transcriber, inserter, windows,
                                                  processor, recordStore(), alerts, workspace,
                                                  mainThread, background, clock});
        controller->onStateChange = [this](DictationState s) { notified.push_back(s); };
    }

    // Queued jobs hold the controller; let them finish.
    void TearDown() override { settle(); }

    /// The store the controller records into.
    virtual std::shared_ptr<RecordStoring> recordStore() { return records; }

    /// Records `recordSeconds` of audio in `target` and transcribes it to
    /// `text` in `transcribeSeconds`, up to the result window.
    void dictate(const std::string& text, double recordSeconds, double transcribeSeconds,
                 std::optional<RunningApplication> target = app(1, "Editor")) {
        workspace->frontmost = target;
        // 16000 samples per second: 2 s gives 32000 samples, matching the "captured 32000 samples"
        // log line.
        recorder->nextSampleCount = static_cast<size_t>(recordSeconds * 16000);
        transcriber->answers.push_back({text, transcribeSeconds});
        // Start and stop. The background run does the transcription, and the main-thread run opens
        // the result window. Nothing is inserted until a test answers that window.
        controller->toggle();
        controller->toggle();
        background->runAll();
        mainThread->runPending();
    }

    /// Lets every queued job, delayed ones included, run.
    void settle() {
        // Two rounds are needed because a background job can post to the main thread, and a
        // main-thread job can queue background work or delayed work such as the delayed paste.
        // Each one-second advance runs the delayed jobs that fall due within it.
        background->runAll();
        mainThread->advance(1s);
        background->runAll();
        mainThread->advance(1s);
    }
};

TEST_F(DictationControllerTest, OneDictationWalksTheStatesAndLogsEachStep) {
    dictate("Привет", 2, 1.25);
    // The state returns to idle once the window opens, not after an insertion.
    EXPECT_THAT(notified, ElementsAre(DictationState::recording, DictationState::transcribing,
                                      DictationState::idle));
    ASSERT_EQ(windows->open.size(), 1u);
    EXPECT_EQ(windows->open[0].text, "Привет");
    EXPECT_THAT(log.messages(), ElementsAre("toggle called; current state = idle",
                                            "target app for insertion: Editor", "recording started",
                                            "toggle called; current state = recording",
                                            "recording stopped; captured 32000 samples",
                                            "transcribed in 1.25s: \"Привет\""));
}

TEST_F(DictationControllerTest, AMicrophoneLostWhileRecordingStopsTellsAndPastesNothing) {
    workspace->frontmost = app(1, "Editor");
    controller->toggle();
    // failed is the callback the controller hands the recorder when recording starts.
    ASSERT_TRUE(recorder->failed);
    auto lost = recorder->failed;
    lost("no audio from the device for 2000 ms"); // from the capture's thread
    // The report is posted to the main thread, so the state changes only when pending main-thread
    // jobs run.
    mainThread->runPending();
    EXPECT_EQ(controller->state(), DictationState::idle);
    EXPECT_THAT(notified, ElementsAre(DictationState::recording, DictationState::idle));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText,
              "Микрофон пропал во время записи. Запись остановлена, ничего не вставлено.\n"
              "Проверь, что звуковой сервер работает и видит микрофон, и начни диктовку заново.");
    EXPECT_EQ(log.messages().back(),
              "recording FAILED: no audio from the device for 2000 ms; dropped 16000 samples");
    settle();
    EXPECT_TRUE(windows->open.empty());
    EXPECT_TRUE(records->records.empty());
    // Only the alert reaches the event list: nothing was put on the clipboard or pasted.
    EXPECT_THAT(*events, ElementsAre("alert " + alerts->shown[0].informativeText));

    // A report of that recording that comes late is stale: the next
    // recording goes on, and so does the whole dictation.
    dictate("дальше", 1, 0.5);
    // lost belongs to the first recording. It fires after a new recording has started, so it is
    // ignored: the alert count stays at 1 and the window still opens.
    lost("late");
    mainThread->runPending();
    EXPECT_EQ(alerts->shown.size(), 1u);
    ASSERT_EQ(windows->open.size(), 1u);
    EXPECT_EQ(windows->open[0].text, "дальше");
}

TEST_F(DictationControllerTest, TogglesWhileTranscribingOrProcessingAreLoggedAndIgnored) {
    workspace->frontmost = std::nullopt;
    // With no frontmost application, the target is logged as nil.
    transcriber->answers.push_back({"текст", 0.5});
    controller->toggle();
    controller->toggle();
    controller->toggle(); // while transcribing
    EXPECT_EQ(controller->state(), DictationState::transcribing);
    EXPECT_EQ(recorder->starts, 1);

    background->runAll();
    mainThread->runPending();
    // Choosing AI moves the controller to processing until the fake request finishes during
    // settle.
    windows->answer(0, ResultChoice::ai(), "текст");
    EXPECT_EQ(controller->state(), DictationState::processing);
    controller->toggle(); // while processing
    EXPECT_EQ(controller->state(), DictationState::processing);
    EXPECT_EQ(recorder->starts, 1);

    settle();
    EXPECT_EQ(controller->state(), DictationState::idle);
    // The third toggle and the toggle during processing each leave one log line and change no
    // state.
    EXPECT_THAT(notified, ElementsAre(DictationState::recording, DictationState::transcribing,
                                      DictationState::idle, DictationState::processing,
                                      DictationState::idle));
    const auto lines = log.messages();
    EXPECT_EQ(lines[1], "target app for insertion: nil");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "toggle called; current state = transcribing"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "toggle called; current state = processing"),
              1);
}

TEST_F(DictationControllerTest, EmptyTranscriptAlertsAndOpensNoWindow) {
    // Zero seconds of audio and an empty answer: the empty transcript takes the alert path, not
    // the window path.
    dictate("", 0, 0.1);
    mainThread->runPending();
    EXPECT_THAT(windows->open, IsEmpty());
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0], (Alert{"Corvane Zovuruv", "Речь не распознана. Попробуй ещё раз.",
                                       Alert::Style::warning}));
    EXPECT_THAT(records->records, IsEmpty());
    EXPECT_EQ(controller->state(), DictationState::idle);
}

TEST_F(DictationControllerTest, FailuresAlertWithTheDescriptionAndLogTheDefaultForm) {
    // The transcription fails.
    transcriber->answers.push_back({"model missing", 0, true});
    controller->toggle();
    controller->toggle();
    background->runAll();
    mainThread->runPending();
    EXPECT_EQ(controller->state(), DictationState::idle);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText, "Ошибка распознавания: model missing");
    EXPECT_EQ(log.messages().back(), "transcription FAILED: failed(\"model missing\")");

    // The recorder cannot start: no state change, and the next start works.
    notified.clear();
    // While startFailure is set, start fails. The controller stays idle, sends no notification,
    // and raises an alert whose log line is in the error-domain form.
    recorder->startFailure = "Микрофон недоступен";
    controller->toggle();
    mainThread->runPending();
    EXPECT_EQ(controller->state(), DictationState::idle);
    EXPECT_THAT(notified, IsEmpty());
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].informativeText,
              "Не удалось начать запись: Микрофон недоступен\nПроверь, что звуковой сервер "
              "видит микрофон: он должен быть устройством ввода по умолчанию в настройках звука.");
    EXPECT_EQ(log.messages().back(),
              "recording start FAILED: Error Domain=HalvexZovuruv Code=1 \"Микрофон недоступен\"");
    // After the failure is cleared, the next toggle records normally, so a failed start leaves no
    // stuck state.
    recorder->startFailure.reset();
    controller->toggle();
    EXPECT_EQ(controller->state(), DictationState::recording);
    EXPECT_THAT(records->records, IsEmpty());
}

TEST_F(DictationControllerTest, CancelInsertsAndRecordsNothing) {
    dictate("черновик", 1, 0.2);
    // Cancel closes the window with no insertion, no record and no alert.
    windows->answer(0, ResultChoice::cancel(), "черновик");
    settle();
    EXPECT_THAT(*events, IsEmpty());
    EXPECT_THAT(records->records, IsEmpty());
    EXPECT_THAT(alerts->shown, IsEmpty());
}

// inserted is the text expected both on the clipboard and in the record. aiProcessed is the flag
// the record should carry.
struct ChoiceCase {
    const char* name;
    ResultChoice choice;
    bool aiFails;
    std::string inserted;
    bool aiProcessed;
    std::string alert; ///< empty: none
};

// Prints only the case name, so failures name the case.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class DictationChoiceTest : public DictationControllerTest,
                            public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DictationChoiceTest, RecordsExactlyWhatWasInsertedWithItsFlagAndTimings) {
    const ChoiceCase& c = GetParam();
    // The failure applies to both the AI and the translate choices.
    if (c.aiFails) processor->failure = "boom";
    dictate("сырой текст", 2.5, 1.5);
    events->clear();
    // The window answer carries the edited text, so what is inserted or processed starts from
    // "правка", not from the transcript.
    windows->answer(0, c.choice, "правка"); // the user edited the text first
    settle();

    ASSERT_EQ(records->records.size(), 1u);
    const DictationRecord& r = records->records[0];
    EXPECT_EQ(r.text, c.inserted);
    EXPECT_EQ(r.aiProcessed, c.aiProcessed);
    // The timings are those of the dictation, 2.5 s of recording and 1.5 s of transcription,
    // whatever the choice.
    EXPECT_DOUBLE_EQ(r.seconds, 2.5);
    EXPECT_DOUBLE_EQ(r.transcriptionSeconds, 1.5);

    // The text goes to the window that had the focus; an alert comes only
    // after the paste, so it cannot take the paste.
    std::vector<std::string> expected = {"clipboard " + c.inserted, "activate Editor",
                                         "paste " + c.inserted};
    if (!c.alert.empty()) expected.push_back("alert " + c.alert);
    EXPECT_EQ(*events, expected);
    // Translation receives the edited text together with the chosen language.
    if (c.choice.kind == ResultChoice::Kind::translate) {
        ASSERT_EQ(processor->calls.size(), 1u);
        EXPECT_EQ(processor->calls[0], std::make_pair(std::string("правка"), c.choice.language));
    }
    EXPECT_EQ(controller->state(), DictationState::idle);
}

// The fake processor prefixes "cleaned: " for AI and the language name for translation. On failure
// the edited text is inserted unchanged, the flag is false, and the alert comes after the paste.
INSTANTIATE_TEST_SUITE_P(
    Choices, DictationChoiceTest,
    ::testing::Values(ChoiceCase{"Insert", ResultChoice::insert(), false, "правка", false, ""},
                      ChoiceCase{"AI", ResultChoice::ai(), false, "cleaned: правка", true, ""},
                      ChoiceCase{"Translate", ResultChoice::translate("Simplified Chinese"), false,
                                 "Simplified Chinese: правка", true, ""},
                      ChoiceCase{"AIFails", ResultChoice::ai(), true, "правка", false,
                                 "ИИ-обработка не удалась: boom\nВставляю текст без обработки."},
                      ChoiceCase{"TranslateFails", ResultChoice::translate("English"), true,
                                 "правка", false, "Перевод не удался: boom\nВставляю оригинал."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationControllerTest, AHistoryThatCannotBeSavedIsToldOncePerSpellAfterThePaste) {
    const platform::system::SystemError full("platform.system.Posix", 28,
                                             "Не удалось записать файл «stats.json»: на диске "
                                             "нет места.");
    // Failing, still failing (the same spell), saved, failing again (a new spell).
    records->outcomes = {{false, full}, {false, std::nullopt}, {true, std::nullopt}, {false, full}};
    const std::string told = "alert Текст вставлен, но в историю не записан. Не удалось записать "
                             "файл «stats.json»: на диске нет места. Пока приложение открыто, "
                             "диктовки хранятся в памяти и попадут в историю, как только запись "
                             "снова удастся.";
    const std::vector<std::vector<std::string>> expected = {
        {"clipboard первая", "activate Editor", "paste первая", told},
        {"clipboard вторая", "activate Editor", "paste вторая"},
        {"clipboard третья", "activate Editor", "paste третья"},
        {"clipboard четвёртая", "activate Editor", "paste четвёртая", told},
    };
    const char* const texts[] = {"первая", "вторая", "третья", "четвёртая"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(texts[i]);
        dictate(texts[i], 1, 1);
        events->clear();
        windows->answer(0, ResultChoice::insert(), texts[i]);
        settle();
        EXPECT_EQ(*events, expected[i]);
    }
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown.back().message, "История не сохранена");
    // All four dictations are in the fake store, whatever each save returned.
    EXPECT_EQ(records->records.size(), 4u);
}

TEST_F(DictationControllerTest, PreviousTranscriptsAreTheLastThreeNewestFirst) {
    auto texts = [](const std::vector<DictationRecord>& list) {
        std::vector<std::string> out;
        for (const auto& r : list)
            out.push_back(r.text);
        return out;
    };
    dictate("первый", 1, 0.1);
    EXPECT_THAT(windows->open.back().previous, IsEmpty());

    // Added straight to the store, without dictating.
    for (const char* t : {"a", "b"})
        records->record(t, 1, 1, false);
    dictate("второй", 1, 0.1);
    // Only "b" and "a" exist, newest first. "первый" was never answered, so it was never recorded.
    EXPECT_THAT(texts(windows->open.back().previous), ElementsAre("b", "a"));

    for (const char* t : {"c", "d", "e"})
        records->record(t, 1, 1, false);
    dictate("третий", 1, 0.1);
    // Of a to e, the three newest are shown, newest first. "a" and "b" drop out.
    EXPECT_THAT(texts(windows->open.back().previous), ElementsAre("e", "d", "c"));
}

TEST_F(DictationControllerTest, ASecondDictationWhileTheFirstWindowIsOpenKeepsEachTargetAndTiming) {
    dictate("первая", 2, 1, app(1, "Editor"));
    dictate("вторая", 3, 0.5, app(2, "Terminal"));
    ASSERT_EQ(windows->open.size(), 2u);

    // Answered windows leave the list, so index 1 is the second window while both are open. Each
    // window's paste goes to its own target application.
    windows->answer(1, ResultChoice::insert(), "вторая");
    settle();
    windows->answer(0, ResultChoice::insert(), "первая");
    settle();

    EXPECT_THAT(*events, ElementsAre("clipboard вторая", "activate Terminal", "paste вторая",
                                     "clipboard первая", "activate Editor", "paste первая"));
    ASSERT_EQ(records->records.size(), 2u);
    EXPECT_EQ(records->records[0].text, "вторая");
    EXPECT_DOUBLE_EQ(records->records[0].seconds, 3);
    EXPECT_DOUBLE_EQ(records->records[0].transcriptionSeconds, 0.5);
    EXPECT_EQ(records->records[1].text, "первая");
    EXPECT_DOUBLE_EQ(records->records[1].seconds, 2);
    // Each record keeps the timings of its own dictation, not those of the latest one.
    EXPECT_DOUBLE_EQ(records->records[1].transcriptionSeconds, 1);
}

TEST_F(DictationControllerTest,
       AnAIRequestStartedDuringTheNextRecordingLeavesThatRecordingInCharge) {
    dictate("первая", 1, 0.2, app(1, "Editor"));
    workspace->frontmost = app(2, "Terminal");
    controller->toggle(); // the second dictation records while the first window is open
    // The AI request from the first window does not replace the recording state of the second
    // dictation.
    windows->answer(0, ResultChoice::ai(), "первая");
    EXPECT_EQ(controller->state(), DictationState::recording);

    controller->toggle(); // still stops the recording
    EXPECT_EQ(controller->state(), DictationState::transcribing);
    transcriber->answers.push_back({"вторая", 0.3});
    // One run executes both queued jobs: the AI request and the second transcription.
    background->runAll(); // the AI answer and the transcription
    mainThread->runPending();
    EXPECT_EQ(controller->state(), DictationState::idle);
    settle();
    ASSERT_EQ(records->records.size(), 1u);
    EXPECT_EQ(records->records[0].text, "cleaned: первая");
    EXPECT_EQ(windows->open.size(), 1u);
    EXPECT_EQ(windows->open[0].text, "вторая");
    // The AI result is pasted into Editor, the first dictation's target, not into the Terminal
    // that was frontmost later.
    EXPECT_EQ((*events)[1], "activate Editor");
}

TEST_F(DictationControllerTest, AQuitCancelsTheAIRequestsAndRecordsTheirTextsWithoutAI) {
    // The requests look at their cancellation as the HTTP transfer does.
    std::vector<bool> cancelled;
    // whileAsking runs inside each fake request. checkCancellation ends a cancelled request by
    // failing it.
    processor->whileAsking = [&] {
        cancelled.push_back(platform::system::isCancelled());
        platform::system::checkCancellation();
    };
    // Two results, the first sent to clean-up and the second to translation:
    // both wait for the service.
    dictate("первая", 2.0, 0.5);
    dictate("вторая", 3.0, 0.75, app(2, "Mail"));
    windows->answer(0, ResultChoice::ai(), "первая правка");
    // Answering window 0 removed it, so index 0 is now the second dictation's window.
    windows->answer(0, ResultChoice::translate("English"), "вторая");
    EXPECT_EQ(controller->state(), DictationState::processing);
    events->clear();

    // Both are in the history at once, as the texts the user sent.
    controller->quit();
    ASSERT_EQ(records->records.size(), 2u);
    EXPECT_EQ(records->records[0].text, "первая правка");
    EXPECT_EQ(records->records[1].text, "вторая");
    for (const DictationRecord& r : records->records)
        EXPECT_FALSE(r.aiProcessed);
    EXPECT_DOUBLE_EQ(records->records[1].seconds, 3.0);
    EXPECT_DOUBLE_EQ(records->records[1].transcriptionSeconds, 0.75);
    EXPECT_EQ(controller->state(), DictationState::idle);
    const std::vector<std::string> logged = log.messages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "quit: AI request cancelled; the text is recorded without AI processing"),
              2);

    // The requests end cancelled, and their failure is dropped: nothing is
    // pasted, alerted or recorded again.
    settle();
    // Both requests saw their cancellation. The failure that results is dropped, so there is no
    // second record, no paste and no alert.
    EXPECT_THAT(cancelled, ElementsAre(true, true));
    EXPECT_EQ(records->records.size(), 2u);
    EXPECT_THAT(*events, IsEmpty());
    EXPECT_THAT(alerts->shown, IsEmpty());
}

TEST_F(DictationControllerTest, AnAIAnswerThatComesAfterTheQuitIsDropped) {
    dictate("текст", 1.0, 0.25);
    windows->answer(0, ResultChoice::ai(), "текст");
    // The AI answer is now posted but has not run.
    background->runAll(); // the answer waits for the main thread, whose loop has ended
    events->clear();
    controller->quit();
    // Running the posted answer after the quit neither pastes nor records again.
    mainThread->advance(1s);
    ASSERT_EQ(records->records.size(), 1u);
    EXPECT_EQ(records->records[0].text, "текст");
    EXPECT_FALSE(records->records[0].aiProcessed);
    EXPECT_THAT(*events, IsEmpty());
}

TEST_F(DictationControllerTest, ATranscriptionThatEndsAfterTheQuitIsRecordedAndNotPasted) {
    // The application's own background threads: the transcript crosses
    // from one of them to the quit.
    auto threads = std::make_shared<BackgroundThreads>();
    auto inserter = std::make_shared<TextInserter>(TextInserter::Backends{
        clipboard, workspace, std::make_shared<FakeKeystrokes>(events, clipboard), trust, alerts,
        mainThread});
    controller =
        DictationController::create({recorder, transcriber, inserter, windows, processor, records,
                                     alerts, workspace, mainThread, threads, clock});
    workspace->frontmost = app(1, "Editor");
    recorder->nextSampleCount = 2 * 16000;
    transcriber->answers.push_back({"слова после выхода", 0.5});
    controller->toggle();
    controller->toggle();
    EXPECT_EQ(controller->state(), DictationState::transcribing);

    // The event loop has ended: what the transcription posts is never run.
    controller->quit();
    // The transcription has finished and posted its job to mainThread, which nothing runs until
    // settle.
    threads->waitForAll();
    events->clear();
    // Records what a transcription finished after the quit, with the dictation's timings, and
    // without pasting or opening a window.
    controller->recordTranscriptsLeftAtQuit();
    ASSERT_EQ(records->records.size(), 1u);
    EXPECT_EQ(records->records[0].text, "слова после выхода");
    EXPECT_DOUBLE_EQ(records->records[0].seconds, 2.0);
    EXPECT_DOUBLE_EQ(records->records[0].transcriptionSeconds, 0.5);
    EXPECT_FALSE(records->records[0].aiProcessed);
    EXPECT_EQ(log.messages().back(),
              "quit: the transcription ended after the quit; its text is recorded, not pasted");

    // Should the posted job run after all, it finds the transcript taken.
    settle();
    EXPECT_THAT(windows->open, IsEmpty());
    EXPECT_THAT(*events, IsEmpty());
    EXPECT_EQ(records->records.size(), 1u);
}

TEST_F(DictationControllerTest, PreloadLoadsInTheBackgroundAndDropsAFailure) {
    transcriber->loadFails = true;
    controller->preloadModel();
    // Loading happens only in the background job, never in the preloadModel call itself.
    EXPECT_EQ(transcriber->loads, 0);
    background->runAll();
    mainThread->runPending();
    EXPECT_EQ(transcriber->loads, 1);
    // A failed preload raises no alert and leaves the state idle.
    EXPECT_THAT(alerts->shown, IsEmpty());
    EXPECT_EQ(controller->state(), DictationState::idle);
}

/// The dictation core with the real record store, in a folder of its own.
class DictationIntoTheStoreTest : public DictationControllerTest {
protected:
    platform::system::TemporaryDirectory folder{"zv-dictation-store-"};
    // The store lives in the test's own folder and shares the fake clock.
    std::shared_ptr<Stats> stats = std::make_shared<Stats>(folder / "stats.json", clock);
    std::shared_ptr<RecordStoring> recordStore() override { return stats; }

    // Reads through a fresh Stats on the same file, so it shows what is on disk, not the in-memory
    // list of stats.
    std::vector<std::string> stored() const {
        std::vector<std::string> texts;
        for (const DictationRecord& r : Stats(stats->file(), clock).loadAll())
            texts.push_back(r.text);
        return texts;
    }
};

TEST_F(DictationIntoTheStoreTest, ACopyStoppedWhileHoldingTheStoreNeverHoldsTheMainThread) {
    // Holds the store's lock file for as long as holder lives, so every save has to wait for it.
    zvtest::StoppedLockHolder holder(stats->lockFile());
    ASSERT_TRUE(holder.holds());
    dictate("первая", 1, 1);
    windows->answer(0, ResultChoice::insert(), "первая");
    // What the main thread does for the insertion, the paste after its
    // delay included, is done before the store has been tried at all: the
    // write that waits for the stopped copy is a background job.
    mainThread->advance(1s);
    EXPECT_THAT(*events, ElementsAre("clipboard первая", "activate Editor", "paste первая"));
    for (const std::string& line : log.messages())
        EXPECT_FALSE(line.starts_with("stats: ")) << line;
    // The only pending background job is the store write.
    EXPECT_EQ(background->pending(), 1u);
    // The live store already returns the record from memory.
    EXPECT_EQ(stats->loadAll().size(), 1u); // the history shows it meanwhile

    // There it waits its bounded time and keeps the record; the user is told.
    background->runAll();
    mainThread->advance(1s);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText,
              "Текст вставлен, но в историю не записан. Не удалось записать историю: другой "
              "процесс держит блокировку файла «" +
                  stats->lockFile().string() +
                  "» дольше 2 с. Пока приложение открыто, диктовки хранятся в памяти и попадут "
                  "в историю, как только запись снова удастся.");
    EXPECT_TRUE(stored().empty());

    // Once the lock is free, the next save writes both records in order and raises no further
    // alert.
    holder.end();
    dictate("вторая", 1, 1);
    windows->answer(0, ResultChoice::insert(), "вторая");
    settle();
    EXPECT_THAT(stored(), ElementsAre("первая", "вторая"));
    EXPECT_EQ(alerts->shown.size(), 1u);
}

} // namespace
