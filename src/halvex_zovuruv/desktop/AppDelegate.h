#pragma once
// The tray application's root: the status icon with its menu, the hotkey
// wired to the dictation, the icon following the dictation's state, and the
// launch sequence (the first-download notice or the onboarding, then loading
// the speech engine in the background). Where the desktop has no system
// tray, a small window carries the same icon and menu, so the application is
// never invisible. The tray is followed as it comes and goes: a tray that
// starts later takes the icon and the window closes; when the tray ends, the
// window comes back. Closing that window quits the application, as the menu's
// "Выйти" does. Main thread only.

#include "halvex_zovuruv/core/DictationController.h"
#include "halvex_zovuruv/core/HotkeyMonitor.h"
#include "halvex_zovuruv/core/Settings.h"
#include "halvex_zovuruv/core/ports/AccessibilityTrust.h"
#include "halvex_zovuruv/core/ports/AlertPresenting.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QWidget;

namespace halvex {

class AppDelegate {
public:
    struct Components {
        std::shared_ptr<DictationController> dictation;
        std::shared_ptr<HotkeyMonitor> hotkeyMonitor;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<AccessibilityTrust> trust;
        /// Where a setting that could not be saved is told.
        std::shared_ptr<AlertPresenting> alerts;
        /// The history, statistics and onboarding windows, and the API-key
        /// dialog.
        std::function<void()> showHistory;
        std::function<void()> showStats;
        std::function<void()> setAPIKey;
        std::function<void()> showOnboardingIfNeeded;
        /// True when the speech model still has to be downloaded.
        std::function<bool()> modelMissing;
        /// True once the application is ending: a signal to quit came while
        /// the launch's notice was open. The launch then stops there.
        std::function<bool()> quitting;
        /// Use the window instead of the tray even where there is a tray.
        bool forceWindow = false;
        /// Whether a system tray runs now (Qt's answer when not given).
        std::function<bool()> trayAvailable;
        /// The colour of the text on the tray's panel, when the tray says.
        std::function<std::optional<QColor>()> trayTextColor;
    };

    explicit AppDelegate(Components components);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    /// The launch sequence: icon, menu, hotkey, then the notice or the
    /// onboarding, then the engine's background load.
    void applicationDidFinishLaunching();

    /// Shows the icon of `state` in the tray (or the window).
    void updateIcon(DictationState state);
    /// Moves the icon into the tray when one runs now, else into the window.
    /// Runs every second once launched.
    void followTray();
    /// Opens the menu where the pointer is, as a click on the icon does.
    void popUpMenu();
    /// Builds the menu anew from the current settings.
    void buildMenu();
    /// Tells the user once, at the launch, that the settings file cannot be
    /// read, so that the defaults hold: logging it alone would leave a
    /// hotkey that silently is not the one chosen.
    void tellUnreadableSettings();

    /// What the menu's items do; an item without its action does nothing.
    struct MenuActions {
        std::function<void()> toggleDictation;
        /// With the raw value of the chosen hotkey.
        std::function<void(const QString&)> selectHotkey;
        std::function<void()> showHistory;
        std::function<void()> showStats;
        std::function<void()> setAPIKey;
        std::function<void()> quit;
    };
    /// The menu, top to bottom: "Диктовка (<short name of `current`>)", the
    /// hotkey submenu ("⌨️ Горячая клавиша": every hotkey, `current` checked,
    /// those `canReport` refuses named so and disabled), "🎙 История
    /// диктовок", "📊 Моя статистика", "API-ключ Claude…" and "Выйти", with
    /// separators between the groups. The tray's menu and the stand-in
    /// window's are this one, so a new item goes here.
    static std::unique_ptr<QMenu> makeMenu(HotkeyChoice current,
                                           const std::function<bool(HotkeyChoice)>& canReport,
                                           const MenuActions& actions);

    /// Ends the event loop, which quits the application; logs "quitting: "
    /// + `reason`.
    void quit(const std::string& reason);

    void toggleDictation();
    /// Stores the hotkey named by `rawValue` and rebuilds the menu; anything
    /// that names no hotkey, or one the desktop cannot report, is ignored. A
    /// hotkey that cannot be saved holds for the session, and an alert says
    /// why it was not saved.
    void selectHotkey(const QString& rawValue);

    /// The current menu (owned by the delegate).
    QMenu* menu() const { return menu_.get(); }
    /// The tray icon, or nothing when the window stands in for it.
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    /// The window that stands in for the tray, or nothing.
    QWidget* window() const { return window_.get(); }
    /// The description of the icon shown now.
    QString iconDescription() const { return iconDescription_; }

    /// Menu titles of the hotkeys: "Правый ⌘ (Command)" ..., and their short
    /// names in the dictation item: "правый ⌘" ...
    static QString hotkeyTitle(HotkeyChoice choice);
    /// The menu title of a hotkey the desktop cannot report: "Клавиша Fn
    /// (🌐) — недоступна на этом рабочем столе".
    static QString unavailableHotkeyTitle(HotkeyChoice choice);
    static QString hotkeyShortName(HotkeyChoice choice);

    /// How often followTray() looks for the tray.
    static constexpr int kTrayCheckMilliseconds = 1000;

private:
    void showInTray();
    void showWindow();
    /// Puts the window that stands in for the tray in the screen's bottom
    /// right corner, its frame inside the screen's free area.
    void placeWindow();
    void showDownloadNotice();

    Components c_;
    std::unique_ptr<QObject> context_; ///< receiver of queued icon updates
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QWidget> window_;
    QToolButton* windowButton_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QTimer> trayCheck_;
    DictationState state_ = DictationState::idle;
    QString iconDescription_;
};

} // namespace halvex
