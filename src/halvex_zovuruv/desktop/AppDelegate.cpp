#include "halvex_zovuruv/desktop/AppDelegate.h"

#include "halvex_zovuruv/core/Log.h"
#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"
#include "halvex_zovuruv/desktop/StatusIcons.h"
#include "platform/system/SystemError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace halvex {

namespace {

/// The window that stands in for the tray. It is the application's only
/// presence on such a desktop: closing it (the window manager's close
/// button) quits the application, as "Выйти" does, instead of leaving it
/// running with nothing on the screen to reach it by.
class StandInWindow final : public QWidget {
public:
    explicit StandInWindow(std::function<void()> onClose)
        : QWidget(nullptr, Qt::Window), onClose_(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // Only the desktop's close counts: a quit closes every window too.
        if (event->spontaneous() && event->isAccepted() && onClose_) onClose_();
    }

private:
    std::function<void()> onClose_;
};

} // namespace

AppDelegate::AppDelegate(Components components)
    : c_(std::move(components)), context_(std::make_unique<QObject>()) {}

AppDelegate::~AppDelegate() {
    trayCheck_.reset();
    // The menu goes before the tray icon and the window that show it.
    if (statusItem_) statusItem_->setContextMenu(nullptr);
    if (windowButton_) windowButton_->setMenu(nullptr);
    if (c_.dictation) c_.dictation->onStateChange = nullptr;
    if (c_.hotkeyMonitor) c_.hotkeyMonitor->onTrigger = nullptr;
}

QString AppDelegate::hotkeyTitle(HotkeyChoice choice) {
    switch (choice) {
    case HotkeyChoice::rightCommand:
        return "Правый ⌘ (Command)";
    case HotkeyChoice::rightOption:
        return "Правый ⌥ (Option)";
    case HotkeyChoice::rightControl:
        return "Правый ⌃ (Control)";
    case HotkeyChoice::fn:
        return "Клавиша Fn (🌐)";
    }
    return {};
}

QString AppDelegate::unavailableHotkeyTitle(HotkeyChoice choice) {
    return hotkeyTitle(choice) + " — недоступна на этом рабочем столе";
}

QString AppDelegate::hotkeyShortName(HotkeyChoice choice) {
    switch (choice) {
    case HotkeyChoice::rightCommand:
        return "правый ⌘";
    case HotkeyChoice::rightOption:
        return "правый ⌥";
    case HotkeyChoice::rightControl:
        return "правый ⌃";
    case HotkeyChoice::fn:
        return "Fn";
    }
    return {};
}

void AppDelegate::applicationDidFinishLaunching() {
    Log::write(std::string("app launched; accessibility trusted = ") +
               (c_.trust->isTrusted(false) ? "true" : "false"));
    followTray();
    buildMenu();
    if (!c_.forceWindow) {
        trayCheck_ = std::make_unique<QTimer>();
        QObject::connect(trayCheck_.get(), &QTimer::timeout, [this] { followTray(); });
        trayCheck_->start(kTrayCheckMilliseconds);
    }

    // Queued, so the icon is repainted after the step that changed the state.
    QObject* context = context_.get();
    c_.dictation->onStateChange = [this, context](DictationState state) {
        QMetaObject::invokeMethod(
            context, [this, state] { updateIcon(state); }, Qt::QueuedConnection);
    };
    std::weak_ptr<DictationController> dictation = c_.dictation;
    c_.hotkeyMonitor->onTrigger = [dictation] {
        Log::write("hotkey triggered");
        if (auto d = dictation.lock()) d->toggle();
    };
    c_.hotkeyMonitor->start();
    Log::write("hotkey monitor started");
    tellUnreadableSettings();
    // A signal while that alert was open: nothing more is shown.
    if (c_.quitting && c_.quitting()) return;

    if (c_.trust->isTrusted(false)) {
        if (c_.modelMissing && c_.modelMissing()) showDownloadNotice();
    } else if (c_.showOnboardingIfNeeded) {
        c_.showOnboardingIfNeeded();
    }
    // Ending already: no download is started that would only be cut short.
    if (c_.quitting && c_.quitting()) return;
    c_.dictation->preloadModel();
}

void AppDelegate::tellUnreadableSettings() {
    const auto failure = c_.settings->defaults()->readFailure();
    if (!failure) return;
    Log::write("settings: unreadable at the start: " + failure->debugDescription());
    if (c_.alerts) c_.alerts->show(settingsNotRead(*failure));
}

void AppDelegate::followTray() {
    const bool trayRuns =
        !c_.forceWindow &&
        (c_.trayAvailable ? c_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable());
    if (trayRuns && !statusItem_) {
        showInTray();
        Log::write("icon shown in the system tray");
    } else if (!trayRuns && !window_) {
        showWindow();
        Log::write("icon shown in a window: no system tray");
    }
}

void AppDelegate::showInTray() {
    if (window_) {
        windowButton_->setMenu(nullptr);
        windowButton_ = nullptr;
        window_.reset();
    }
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    // The right button opens the menu by itself; the left one opens it too.
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) popUpMenu();
                     });
    if (menu_) statusItem_->setContextMenu(menu_.get());
    updateIcon(state_);
    statusItem_->show();
}

void AppDelegate::popUpMenu() {
    if (menu_ && !menu_->isVisible()) menu_->popup(QCursor::pos());
}

void AppDelegate::showWindow() {
    if (statusItem_) {
        statusItem_->setContextMenu(nullptr);
        statusItem_.reset();
    }
    // A small window with the same icon and menu. It is an ordinary window,
    // not kept above the others: the result, history and statistics windows
    // open over it.
    window_ = std::make_unique<StandInWindow>(
        [this] { quit("the window standing in for the tray was closed"); });
    window_->setWindowTitle("Halvex Zovuruv");
    window_->setMinimumWidth(240); // room for the whole title
    // Like a tray icon, it must not take the focus from the user's window.
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(6, 6, 6, 6);
    windowButton_ = new QToolButton(window_.get());
    windowButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    windowButton_->setPopupMode(QToolButton::InstantPopup);
    windowButton_->setIconSize(QSize(32, 32));
    windowButton_->setText("Halvex Zovuruv");
    if (menu_) windowButton_->setMenu(menu_.get());
    layout->addWidget(windowButton_);
    updateIcon(state_);
    window_->adjustSize();
    placeWindow();
    window_->show();
    // The window manager adds its frame only once the window is mapped; the
    // window moves again so that the frame, too, stays inside the corner.
    QTimer::singleShot(300, window_.get(), [this] { placeWindow(); });
}

void AppDelegate::placeWindow() {
    if (!window_) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The bottom right corner, where a tray icon would be and where the
    // windows that open in the middle of the screen do not reach.
    const QRect available = screen->availableGeometry();
    const QRect frame = window_->frameGeometry();
    const QSize outer = frame.size().expandedTo(window_->size());
    constexpr int kMargin = 8;
    window_->move(available.right() + 1 - kMargin - outer.width(),
                  available.bottom() + 1 - kMargin - outer.height());
}

void AppDelegate::updateIcon(DictationState state) {
    state_ = state;
    // The tray's panel may be dark or light: its own text colour when it
    // publishes one, otherwise the outlined glyph that shows on either. The
    // window's background is the application's, so is its text colour.
    if (statusItem_) {
        const StatusIcon icon =
            statusIcon(state, c_.trayTextColor ? c_.trayTextColor() : std::nullopt);
        iconDescription_ = icon.description;
        statusItem_->setIcon(icon.icon);
        statusItem_->setToolTip(icon.description);
    }
    if (windowButton_) {
        const StatusIcon icon =
            statusIcon(state, QApplication::palette().color(QPalette::WindowText));
        iconDescription_ = icon.description;
        windowButton_->setIcon(icon.icon);
        windowButton_->setToolTip(icon.description);
        windowButton_->setAccessibleName(icon.description);
    }
}

std::unique_ptr<QMenu> AppDelegate::makeMenu(HotkeyChoice current,
                                             const std::function<bool(HotkeyChoice)>& canReport,
                                             const MenuActions& actions) {
    // An item whose action is not given does nothing.
    const auto connect = [](QAction* item, const std::function<void()>& action) {
        QObject::connect(item, &QAction::triggered, [action] {
            if (action) action();
        });
    };
    auto menu = std::make_unique<QMenu>();
    connect(menu->addAction("Диктовка (" + hotkeyShortName(current) + ")"),
            actions.toggleDictation);

    QMenu* hotkeys = menu->addMenu("⌨️ Горячая клавиша");
    for (HotkeyChoice choice : kAllHotkeyChoices) {
        // A key the desktop cannot report is named so and cannot be chosen:
        // after it no key would start a dictation.
        const bool available = !canReport || canReport(choice);
        QAction* item =
            hotkeys->addAction(available ? hotkeyTitle(choice) : unavailableHotkeyTitle(choice));
        const QString raw = QString::fromUtf8(rawValue(choice).data(), rawValue(choice).size());
        item->setData(raw);
        item->setCheckable(true);
        item->setChecked(choice == current);
        item->setEnabled(available);
        QObject::connect(item, &QAction::triggered, [select = actions.selectHotkey, raw] {
            if (select) select(raw);
        });
    }
    menu->addSeparator();
    connect(menu->addAction("🎙 История диктовок"), actions.showHistory);
    connect(menu->addAction("📊 Моя статистика"), actions.showStats);
    menu->addSeparator();
    connect(menu->addAction("API-ключ Claude…"), actions.setAPIKey);
    menu->addSeparator();
    QAction* quit = menu->addAction("Выйти");
    quit->setShortcut(QKeySequence("Ctrl+Q"));
    connect(quit, actions.quit);
    return menu;
}

void AppDelegate::buildMenu() {
    MenuActions actions;
    actions.toggleDictation = [this] { toggleDictation(); };
    actions.selectHotkey = [this](const QString& raw) {
        // Rebuilding deletes the menu whose item is being handled.
        QMetaObject::invokeMethod(
            context_.get(), [this, raw] { selectHotkey(raw); }, Qt::QueuedConnection);
    };
    actions.showHistory = c_.showHistory;
    actions.showStats = c_.showStats;
    actions.setAPIKey = c_.setAPIKey;
    actions.quit = [this] { quit("chosen in the menu"); };
    auto menu = makeMenu(
        c_.settings->hotkey(),
        [monitor = c_.hotkeyMonitor](HotkeyChoice choice) { return monitor->canReport(choice); },
        actions);

    if (statusItem_) statusItem_->setContextMenu(menu.get());
    if (windowButton_) windowButton_->setMenu(menu.get());
    menu_ = std::move(menu);
}

void AppDelegate::quit(const std::string& reason) {
    Log::write("quitting: " + reason);
    QCoreApplication::quit();
}

void AppDelegate::toggleDictation() {
    c_.dictation->toggle();
}

void AppDelegate::selectHotkey(const QString& raw) {
    auto choice = hotkeyChoiceFromRawValue(raw.toStdString());
    if (!choice || !c_.hotkeyMonitor->canReport(*choice)) return;
    try {
        c_.settings->setHotkey(*choice);
    } catch (const platform::system::SystemError& error) {
        buildMenu(); // the chosen hotkey holds meanwhile
        if (c_.alerts)
            c_.alerts->show(settingNotSaved(
                "Горячая клавиша не сохранена.", error,
                "Пока приложение открыто, новая клавиша действует; если файл настроек не "
                "исправить, после перезапуска её придётся выбрать снова."));
        return;
    }
    buildMenu();
}

void AppDelegate::showDownloadNotice() {
    MessageBoxAlerts::showNotice("Загружаю модель распознавания",
                                 "Скачивается модель (~630 МБ) с нашего сервера. Нужен интернет, "
                                 "пара минут. После загрузки диктовка работает офлайн.");
}

} // namespace halvex
