/*
 * Shows the first-run permission window. showIfNeeded() builds the widgets once, centres and
 * raises the window, and starts a one-second timer. The timer's ticks, the microphone answer and
 * the keystroke help button all lead to refreshStatus(), which redraws both marks and enables the
 * restart button once keystroke access is granted. restart() stops the timer and starts a detached
 * shell that waits a second and execs the program. It then ends this run through the quit hook or
 * QCoreApplication::quit. The built_ flag keeps refreshStatus() from touching widgets before
 * build() has made them.
 */
#include "halvex_zovuruv/windows/OnboardingWindow.h"

#include "halvex_zovuruv/core/Log.h"
#include "halvex_zovuruv/windows/WindowStyle.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace halvex::windows {

namespace {

// A granted permission shows a green check; a missing one shows a grey circle.
void showMark(QLabel* mark, bool granted) {
    mark->setText(granted ? OnboardingWindow::grantedMark() : OnboardingWindow::missingMark());
    setTextColor(mark, granted ? colors::green() : colors::secondaryLabel());
}

} // namespace

// These flags leave the window only a title and a close button, with no minimise or maximise.
OnboardingWindow::OnboardingWindow(std::shared_ptr<AccessibilityTrust> trust,
                                   std::shared_ptr<MicrophoneAccess> microphone, Relaunch relaunch,
                                   QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      trust_(std::move(trust)), microphone_(std::move(microphone)), relaunch_(std::move(relaunch)) {
    setWindowTitle(QStringLiteral("Corvane Zovuruv"));
}

bool OnboardingWindow::showIfNeeded() {
    // This is the same check refreshStatus() uses for the restart button. When it already holds,
    // the window never opens and nothing is built.
    if (trust_->isTrusted(false)) return false;
    // The widgets are made on the first opening only, so showing the window again after a close
    // reuses them.
    if (!built_) build();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The window is centred on the primary screen's usable area; with no screen, it stays
        // where the system places it.
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    activateWindow();
    // The timer is created once, so showing the window again restarts the same timer instead of
    // adding a second connection.
    if (timer_ == nullptr) {
        // The timer is the window's child: it stops when the window goes away.
        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        connect(timer_, &QTimer::timeout, this, [this] { refreshStatus(); });
    }
    timer_->start();
    // An immediate refresh sets the marks right away instead of after the first tick a second
    // later.
    refreshStatus();
    return true;
}

void OnboardingWindow::build() {
    built_ = true;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(26, 24, 26, 22);
    stack->setSpacing(16);

    stack->addWidget(makeLabel(QStringLiteral("Добро пожаловать в Corvane Zovuruv"),
                               systemFont(20, QFont::Bold), QColor(), this),
                     0, Qt::AlignLeft);
    stack->addWidget(
        makeLabel(QStringLiteral("Осталось выдать два разрешения — это займёт минуту."),
                  systemFont(13), colors::secondaryLabel(), this),
        0, Qt::AlignLeft);
    // This brings the gap after the introduction to 22 pixels: the layout's spacing of 16 plus 6.
    stack->addSpacing(22 - 16);

    // Adds one permission row (mark, numbered text and button) and hands the mark and button back
    // through the reference parameters. The two calls below set micStatus_, micButton_, axStatus_
    // and accessButton_ this way.
    const auto step = [this, stack](const QString& number, const QString& text,
                                    const QString& buttonTitle, QLabel*& mark,
                                    QPushButton*& button) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        mark = makeLabel(missingMark(), systemFont(15), colors::secondaryLabel(), this);
        mark->setFixedWidth(16);
        auto* label =
            makeLabel(number + QStringLiteral(". ") + text, systemFont(13), QColor(), this);
        label->setWordWrap(true);
        label->setFixedWidth(340);
        button = new QPushButton(buttonTitle, this);
        button->setAutoDefault(false);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addWidget(button, 0, Qt::AlignVCenter);
        row->addStretch(1);
        stack->addLayout(row);
    };
    step(QStringLiteral("1"),
         QStringLiteral("Микрофон — чтобы слышать твой голос (аудио остаётся на этом компьютере)"),
         QStringLiteral("Разрешить"), micStatus_, micButton_);
    step(QStringLiteral("2"),
         QStringLiteral("Доступ к клавиатуре (X11 или /dev/uinput) — для горячей клавиши и "
                        "вставки текста"),
         QStringLiteral("Как выдать доступ"), axStatus_, accessButton_);
    // The help label stays hidden and empty until openAccessibility() fills and shows it.
    accessHelp_ = makeLabel(QString(), systemFont(12), QColor(), this);
    accessHelp_->setObjectName(QStringLiteral("accessHelp"));
    accessHelp_->setWordWrap(true);
    accessHelp_->setFixedWidth(508);
    // The commands in it can be selected and copied into a terminal.
    accessHelp_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    accessHelp_->hide();
    stack->addWidget(accessHelp_, 0, Qt::AlignLeft);
    connect(micButton_, &QPushButton::clicked, this, [this] { requestMic(); });
    connect(accessButton_, &QPushButton::clicked, this, [this] { openAccessibility(); });

    auto* note = makeLabel(QStringLiteral("При первом запуске загружается модель распознавания "
                                          "(~630 МБ) с нашего сервера — нужен интернет, пара "
                                          "минут. Дальше работает офлайн."),
                           systemFont(11), colors::secondaryLabel(), this);
    note->setWordWrap(true);
    note->setFixedWidth(508);
    stack->addWidget(note, 0, Qt::AlignLeft);

    restartButton_ = new QPushButton(QStringLiteral("Перезапустить и начать"), this);
    // The default button: Return presses it, but only once it is enabled.
    restartButton_->setDefault(true);
    restartButton_->setEnabled(false);
    connect(restartButton_, &QPushButton::clicked, this, [this] { restart(); });
    stack->addWidget(restartButton_, 0, Qt::AlignLeft);
    stack->addStretch(1);

    setMinimumSize(560, 360);
    resize(560, 360);
}

void OnboardingWindow::refreshStatus() {
    // Before build() runs, the marks and the restart button are still null.
    if (!built_) return;
    showMark(micStatus_, microphone_->isAuthorized());
    const bool trusted = trust_->isTrusted(false);
    showMark(axStatus_, trusted);
    // Only the keystroke permission matters for starting: without the
    // microphone the application runs, it just cannot record yet.
    restartButton_->setEnabled(trusted);
}

void OnboardingWindow::requestMic() {
    // A QPointer is used instead of this: if the window is destroyed before the answer comes, the
    // queued call sees null and does nothing.
    QPointer<OnboardingWindow> self(this);
    microphone_->requestAccess([self] {
        // The answer may come on any thread: refresh on the window's own.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->refreshStatus();
            },
            Qt::QueuedConnection);
    });
}

void OnboardingWindow::openAccessibility() {
    // This call passes true, unlike the checks elsewhere, and its result is dropped; the refresh
    // that follows reads the permission again.
    trust_->isTrusted(true);
    refreshStatus();
    // There is no system dialog to send the user to: the window itself says
    // what this desktop lacks and how to mend it.
    const std::string help = trust_->accessHelp();
    // An empty help text means nothing is lacking, so the label points the user to the restart
    // button instead.
    const QString text = help.empty() ? QStringLiteral("Доступ к клавиатуре уже есть: нажми "
                                                       "«Перезапустить и начать».")
                                      : QString::fromStdString(help);
    accessHelp_->setText(text);
    accessHelp_->show();
    // Line breaks are replaced with blanks so the help text stays a single log entry.
    Log::write("keystroke access help shown: " + QString(text).replace('\n', ' ').toStdString());
    // The window grows to fit the help text that has just appeared.
    adjustSize();
}

void OnboardingWindow::restart() {
    if (timer_ != nullptr) timer_->stop();
    // The program and its arguments are both chosen by whether a program was given. With an empty
    // program, this executable restarts with its own arguments minus the first, and
    // relaunch_.arguments is ignored.
    const QString program =
        relaunch_.program.isEmpty() ? QCoreApplication::applicationFilePath() : relaunch_.program;
    const QStringList arguments =
        relaunch_.program.isEmpty() ? QCoreApplication::arguments().mid(1) : relaunch_.arguments;
    // The shell only waits for this process to go; the program and its
    // arguments reach it as positional parameters, never as shell code, so a
    // path with blanks or quotes starts exactly that file.
    QStringList shellArguments = {QStringLiteral("-c"),
                                  QStringLiteral("sleep 1; exec \"$0\" \"$@\""), program};
    shellArguments += arguments;
    // The shell is started detached, so it outlives this process; its one-second sleep lets this
    // run end before the new one starts.
    QProcess::startDetached(QStringLiteral("/bin/sh"), shellArguments);
    // A quit hook, when given, replaces the application-wide quit.
    if (relaunch_.quit) {
        relaunch_.quit();
    } else {
        QCoreApplication::quit();
    }
}

} // namespace halvex::windows
