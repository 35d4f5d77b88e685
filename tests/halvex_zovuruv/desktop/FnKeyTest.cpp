// The Fn key on an X desktop: X cannot report it, so it is read from the
// kernel's keyboards; where none can be read, the menu says so and the
// choice is not taken.

#include "halvex_zovuruv/core/Fakes.h"
#include "halvex_zovuruv/core/LogCapture.h"
#include "halvex_zovuruv/desktop/AppDelegate.h"
#include "halvex_zovuruv/desktop/KeyboardModifierSource.h"
#include "halvex_zovuruv/desktop/TestApplication.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/XvfbServer.h"

#include <QMenu>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace halvex;
using namespace zvtest;

namespace {

// An Xvfb server at 640x480 and 24-bit depth is started. If none can run, the test is skipped
// rather than failed.
TEST(FnKey, UnderX11WithoutReadableKeyboardsTheMenuItemSaysItIsUnavailable) {
    XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    // The single QApplication must exist before the delegate builds its menus.
    application();
    LogCapture log;
    const char* saved = std::getenv("DISPLAY");
    // getenv's pointer may no longer hold the old value once setenv runs, so the value is copied
    // into a string first.
    const std::string previous = saved ? saved : "";
    ::setenv("DISPLAY", x.display().c_str(), 1);
    // A folder of keyboard devices with none in it: the user may read none.
    platform::system::TemporaryDirectory noKeyboards("zv-input-");
    // Opening the source reads DISPLAY at this moment, so it happens while DISPLAY names the Xvfb
    // server. The empty folder gives it no keyboard from which to read Fn.
    auto source = KeyboardModifierSource::open(noKeyboards.path());
    // DISPLAY is restored, or removed if it was unset, so later tests see the original
    // environment.
    if (saved)
        ::setenv("DISPLAY", previous.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_STREQ(source->backendName(), "x11");
    EXPECT_FALSE(source->canReport(HotkeyChoice::fn));
    EXPECT_TRUE(source->canReport(HotkeyChoice::rightCommand));

    platform::system::TemporaryDirectory folder("zv-fn-");
    // Settings live in a fresh temporary file, so the hotkey starts at its default and no earlier
    // choice is read.
    auto defaults = std::make_shared<UserDefaults>(folder / "settings.conf");
    auto settings = std::make_shared<Settings>(defaults);
    auto mainThread = std::make_shared<ManualMainThread>();
    EventList events = std::make_shared<std::vector<std::string>>();
    auto clipboard = std::make_shared<FakeClipboard>(events);
    auto workspace = std::make_shared<FakeWorkspace>(events);
    auto alerts = std::make_shared<FakeAlerts>(events);
    auto trust = std::make_shared<FakeTrust>();
    auto inserter = std::make_shared<TextInserter>(TextInserter::Backends{
        clipboard, workspace, std::make_shared<FakeKeystrokes>(events, clipboard), trust, alerts,
        mainThread});
    auto clock = std::make_shared<FakeClock>();
    AppDelegate::Components components;
    components.dictation = DictationController::create(
        {std::make_shared<FakeRecorder>(), std::make_shared<FakeTranscriber>(clock), inserter,
         std::make_shared<FakeResultWindow>(), std::make_shared<FakeProcessor>(),
         std::make_shared<FakeRecords>(), alerts, workspace, mainThread,
         std::make_shared<ManualBackground>(), clock});
    // The monitor gets the same source whose canReport answers were checked above.
    components.hotkeyMonitor = std::make_shared<HotkeyMonitor>(source, settings, clock);
    components.settings = settings;
    components.trust = trust;
    components.modelMissing = [] { return false; };
    components.forceWindow = true;
    AppDelegate delegate(components);
    delegate.applicationDidFinishLaunching();

    // The hotkey submenu is the main menu's second item. Its size is asserted before index 3 is
    // taken.
    QMenu* hotkeys = delegate.menu()->actions()[1]->menu();
    ASSERT_EQ(hotkeys->actions().size(), 4);
    QAction* fn = hotkeys->actions()[3];
    // The Fn entry stays in the menu but is disabled, and its text says it is unavailable on this
    // desktop.
    EXPECT_EQ(fn->text(), "Клавиша Fn (🌐) — недоступна на этом рабочем столе");
    EXPECT_FALSE(fn->isEnabled());
    EXPECT_TRUE(hotkeys->actions()[0]->isEnabled());
    EXPECT_EQ(hotkeys->actions()[0]->text(), "Правый ⌘ (Command)");

    // Chosen all the same (a menu that was open before): nothing changes.
    delegate.selectHotkey("fn");
    // Because selecting Fn is refused, the setting keeps right Command and the main menu's first
    // item still names it.
    EXPECT_EQ(settings->hotkey(), HotkeyChoice::rightCommand);
    EXPECT_EQ(delegate.menu()->actions()[0]->text(), "Диктовка (правый ⌘)");
}

} // namespace
