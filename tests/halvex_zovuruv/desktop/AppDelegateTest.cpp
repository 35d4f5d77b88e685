// The tray menu and icon: titles, the checked hotkey and the hotkey choice,
// on a window that stands in for the tray.

#include "halvex_zovuruv/desktop/AppDelegate.h"

#include "halvex_zovuruv/core/Fakes.h"
#include "halvex_zovuruv/core/LogCapture.h"
#include "halvex_zovuruv/desktop/TestApplication.h"
#include "platform/system/TemporaryDirectory.h"

#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace halvex;
using namespace zvtest;

namespace {

using zvtest::application;
namespace fs = std::filesystem;

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = std::make_shared<UserDefaults>(folder / "settings.conf");
        settings = std::make_shared<Settings>(defaults);
        auto mainThread = std::make_shared<ManualMainThread>();
        EventList events = std::make_shared<std::vector<std::string>>();
        auto clipboard = std::make_shared<FakeClipboard>(events);
        auto workspace = std::make_shared<FakeWorkspace>(events);
        alerts = std::make_shared<FakeAlerts>(events);
        auto inserter = std::make_shared<TextInserter>(TextInserter::Backends{
            clipboard, workspace, std::make_shared<FakeKeystrokes>(events, clipboard), trust,
            alerts, mainThread});
        recorder = std::make_shared<FakeRecorder>();
        auto clock = std::make_shared<FakeClock>();
        dictation = DictationController::create(
            {recorder, std::make_shared<FakeTranscriber>(clock), inserter,
             std::make_shared<FakeResultWindow>(), std::make_shared<FakeProcessor>(),
             std::make_shared<FakeRecords>(), alerts, workspace, mainThread,
             std::make_shared<ManualBackground>(), clock});
        source = std::make_shared<FakeModifierSource>();
        monitor = std::make_shared<HotkeyMonitor>(source, settings, clock);
    }

    /// Launches with the window standing in for the tray, or, given
    /// `trayRuns`, with a tray that runs while it says so.
    std::unique_ptr<AppDelegate> launch(bool modelMissing = false,
                                        std::function<bool()> trayRuns = nullptr) {
        AppDelegate::Components components;
        components.dictation = dictation;
        components.hotkeyMonitor = monitor;
        components.settings = settings;
        components.trust = trust;
        components.alerts = alerts;
        components.showOnboardingIfNeeded = [this] { ++onboardings; };
        components.modelMissing = [modelMissing] { return modelMissing; };
        components.forceWindow = !trayRuns;
        components.trayAvailable = trayRuns;
        auto delegate = std::make_unique<AppDelegate>(components);
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    static std::vector<QString> titles(QMenu* menu) {
        std::vector<QString> out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? "—" : a->text());
        return out;
    }
    static QMenu* hotkeyMenu(QMenu* menu) { return menu->actions()[1]->menu(); }
    static QString checked(QMenu* menu) {
        QString title;
        for (QAction* a : hotkeyMenu(menu)->actions())
            if (a->isChecked()) title += a->text();
        return title;
    }

    platform::system::TemporaryDirectory folder{"zv-delegate-"};
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
    std::shared_ptr<FakeAlerts> alerts;
    std::shared_ptr<FakeRecorder> recorder;
    std::shared_ptr<DictationController> dictation;
    std::shared_ptr<FakeModifierSource> source;
    std::shared_ptr<HotkeyMonitor> monitor;
    int onboardings = 0;
    LogCapture log;
};

} // namespace

TEST_F(AppDelegateTest, TheMenuHasItsItemsAndChecksTheStoredHotkey) {
    auto delegate = launch();
    ASSERT_TRUE(delegate->window() && delegate->menu());
    EXPECT_EQ(titles(delegate->menu()),
              (std::vector<QString>{"Диктовка (правый ⌘)", "⌨️ Горячая клавиша",
                                    "—", "🎙 История диктовок", "📊 Моя статистика",
                                    "—", "API-ключ Claude…", "—", "Выйти"}));
    EXPECT_EQ(titles(hotkeyMenu(delegate->menu())),
              (std::vector<QString>{"Правый ⌘ (Command)", "Правый ⌥ (Option)", "Правый ⌃ (Control)",
                                    "Клавиша Fn (🌐)"}));
    EXPECT_EQ(checked(delegate->menu()), "Правый ⌘ (Command)");
    EXPECT_EQ(delegate->iconDescription(), "Halvex Zovuruv");
    EXPECT_EQ(onboardings, 0);
}

TEST_F(AppDelegateTest, TheWindowInsteadOfTheTraySitsInACornerBelowOtherWindows) {
    auto delegate = launch();
    QWidget* window = delegate->window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
    // In the bottom right corner, clear of a window centred on the screen.
    EXPECT_GT(frame.left(), screen.center().x());
    EXPECT_GT(frame.top(), screen.center().y());
    EXPECT_LE(screen.right() - frame.right(), 16);
    EXPECT_LE(screen.bottom() - frame.bottom(), 16);
}

TEST_F(AppDelegateTest, ChoosingAHotkeyStoresItAndRenewsTheMenu) {
    auto delegate = launch();
    hotkeyMenu(delegate->menu())->actions()[3]->trigger(); // Fn
    QCoreApplication::processEvents();
    EXPECT_EQ(defaults->string("hotkey"), "fn");
    EXPECT_EQ(delegate->menu()->actions()[0]->text(), "Диктовка (Fn)");
    EXPECT_EQ(checked(delegate->menu()), "Клавиша Fn (🌐)");

    delegate->selectHotkey("leftCommand"); // names no hotkey: ignored
    EXPECT_EQ(defaults->string("hotkey"), "fn");

    // A stored value that names no hotkey shows the right Super key.
    defaults->setString("hotkey", "капслок");
    delegate->buildMenu();
    EXPECT_EQ(checked(delegate->menu()), "Правый ⌘ (Command)");
}

TEST_F(AppDelegateTest, AHotkeyThatCannotBeSavedIsToldAndHoldsForTheSession) {
    auto delegate = launch();
    // Something the settings cannot be read from, so cannot be rewritten:
    // a folder where the file should be.
    fs::create_directory(defaults->file());

    delegate->selectHotkey("fn");
    QCoreApplication::processEvents();
    EXPECT_EQ(checked(delegate->menu()), "Клавиша Fn (🌐)");
    EXPECT_EQ(settings->hotkey(), HotkeyChoice::fn);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Настройка не сохранена");
    EXPECT_EQ(alerts->shown[0].informativeText,
              "Горячая клавиша не сохранена. Не удалось прочитать файл «" +
                  defaults->file().string() +
                  "»: это папка, а не файл.\nПока приложение открыто, новая клавиша действует; "
                  "если файл настроек не исправить, после перезапуска её придётся выбрать снова.");
    EXPECT_TRUE(fs::is_directory(defaults->file()));
}

TEST_F(AppDelegateTest, SettingsThatCannotBeReadAtTheLaunchAreToldOnceAndTheDefaultsHold) {
    // A folder where the file should be: nothing to read, nothing to block on.
    fs::create_directory(defaults->file());
    auto delegate = launch();
    EXPECT_EQ(checked(delegate->menu()), "Правый ⌘ (Command)");
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Настройки не прочитаны");
    EXPECT_EQ(alerts->shown[0].informativeText,
              "Не удалось прочитать файл «" + defaults->file().string() +
                  "»: это папка, а не файл.\nПока файл не исправлен, действуют настройки по "
                  "умолчанию (горячая клавиша — «Правый ⌘ (Command)»), а выбранные в меню "
                  "действуют, пока приложение открыто, но не сохраняются.");
    // Read again for the menu, it is not told again.
    delegate->selectHotkey("rightOption");
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts->shown.size(), 2u); // the choice that was not saved
    EXPECT_EQ(alerts->shown[1].message, "Настройка не сохранена");

    // Settings that can be read, or none yet, tell nothing.
    fs::remove(defaults->file());
    alerts->shown.clear();
    auto again = launch();
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(AppDelegateTest, TheHotkeyTogglesTheDictationAndTheIconFollows) {
    auto delegate = launch();
    source->handler({KeyCode::rightCommand, ModifierFlag::command});
    EXPECT_EQ(dictation->state(), DictationState::recording);
    QCoreApplication::processEvents(); // the icon is repainted after the step
    EXPECT_EQ(delegate->iconDescription(), "Идёт запись");
    EXPECT_EQ(recorder->starts, 1);
}

TEST_F(AppDelegateTest, TheIconFollowsTheTrayAsItComesAndGoesWithItsMenuAndState) {
    bool tray = false;
    auto delegate = launch(false, [&] { return tray; });
    ASSERT_TRUE(delegate->window());
    EXPECT_FALSE(delegate->statusItem());
    source->handler({KeyCode::rightCommand, ModifierFlag::command});
    QCoreApplication::processEvents();

    // A tray that starts later takes the icon, its menu and its tooltip;
    // the window closes.
    tray = true;
    delegate->followTray();
    EXPECT_FALSE(delegate->window());
    ASSERT_TRUE(delegate->statusItem());
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->menu());
    EXPECT_EQ(delegate->statusItem()->toolTip(), "Идёт запись");
    const QSystemTrayIcon* item = delegate->statusItem();
    delegate->followTray(); // the tray still runs: the same icon stays
    EXPECT_EQ(delegate->statusItem(), item);

    // A click with the first button opens the same menu as the second.
    ASSERT_FALSE(delegate->menu()->isVisible());
    emit delegate->statusItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(delegate->menu()->isVisible());
    delegate->menu()->hide();

    // The tray ends: the window comes back with the menu and the state.
    tray = false;
    delegate->followTray();
    EXPECT_FALSE(delegate->statusItem());
    ASSERT_TRUE(delegate->window());
    EXPECT_TRUE(delegate->window()->isVisible());
    auto* button = delegate->window()->findChild<QToolButton*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->menu(), delegate->menu());
    EXPECT_EQ(button->toolTip(), "Идёт запись");
}

TEST_F(AppDelegateTest, WithoutPermissionTheOnboardingOpensAtLaunch) {
    trust->trusted = false;
    auto delegate = launch();
    EXPECT_EQ(onboardings, 1);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().front(), "app launched; accessibility trusted = false");
}
