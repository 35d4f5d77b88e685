/*
 * Builds and runs the modal dialog for the AI service's key. make() lays out a bold title, a hint
 * naming the key host, a masked field preloaded from the settings, and the two buttons. run()
 * shows that dialog and, only on acceptance, passes the field's text to store(). store() writes
 * the text trimmed and turns a settings SystemError into an alert.
 */
#include "halvex_zovuruv/windows/APIKeyDialog.h"

#include "halvex_zovuruv/core/ClaudeDirectProcessor.h"
#include "platform/system/SystemError.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace halvex::windows {

APIKeyDialog::APIKeyDialog(std::shared_ptr<Settings> settings,
                           std::shared_ptr<AlertPresenting> alerts)
    : settings_(std::move(settings)), alerts_(std::move(alerts)) {}

QString APIKeyDialog::consoleHost() {
    // Keys are issued on the console beside the service's API host.
    QString host = QUrl(QString::fromUtf8(ClaudeDirectProcessor::kDefaultBaseURL)).host();
    // Only an "api." prefix is swapped: "api.x.y" becomes "console.x.y" through mid(4). Any other
    // host is returned unchanged.
    if (host.startsWith("api.")) host = "console." + host.mid(4);
    return host;
}

std::unique_ptr<QDialog> APIKeyDialog::make() const {
    // The dialog has no parent, so the caller owns it through the returned pointer. Every widget
    // below is parented to it and is deleted with it.
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle("Halvex Zovuruv");
    auto* layout = new QVBoxLayout(dialog.get());
    auto* message = new QLabel("<b>API-ключ Claude</b>", dialog.get());
    auto* detail = new QLabel("Ключ хранится только на этом компьютере и используется для "
                              "ИИ-обработки текста. Получить: " +
                                  consoleHost(),
                              dialog.get());
    detail->setWordWrap(true);
    auto* field = new QLineEdit(dialog.get());
    // run() finds the field again by this object name, so the two strings must stay equal.
    field->setObjectName("apiKeyField");
    field->setEchoMode(QLineEdit::Password);
    field->setFixedSize(340, 24);
    // An unset key shows as an empty field.
    field->setText(QString::fromStdString(
        settings_->defaults()->string(Settings::kClaudeAPIKeyKey).value_or("")));
    auto* buttons = new QDialogButtonBox(dialog.get());
    QPushButton* save = buttons->addButton("Сохранить", QDialogButtonBox::AcceptRole);
    buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
    save->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    layout->addWidget(message);
    layout->addWidget(detail);
    layout->addWidget(field);
    layout->addWidget(buttons);
    return dialog;
}

void APIKeyDialog::run() {
    auto dialog = make();
    dialog->raise();
    dialog->activateWindow();
    // Cancelling or closing the window leaves the stored key untouched and shows no alert.
    if (dialog->exec() != QDialog::Accepted) return;
    store(dialog->findChild<QLineEdit*>("apiKeyField")->text());
}

void APIKeyDialog::store(const QString& text) {
    try {
        settings_->defaults()->setString(Settings::kClaudeAPIKeyKey, text.trimmed().toStdString());
    } catch (const platform::system::SystemError& error) {
        alerts_->show(settingNotSaved("API-ключ не сохранён.", error,
                                      "Пока приложение открыто, новый ключ действует; если файл "
                                      "настроек не исправить, после перезапуска его придётся "
                                      "ввести снова."));
    }
}

} // namespace halvex::windows
