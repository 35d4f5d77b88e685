#pragma once
// The dialog where the user gives the key of the AI service: the stored key
// in a masked field, "Сохранить" (the default) and "Отмена". The key is kept
// in the settings, trimmed; one the settings cannot save holds for the
// session, and an alert says why it was not saved. Main thread only.

#include "halvex_zovuruv/core/Settings.h"
#include "halvex_zovuruv/core/ports/AlertPresenting.h"

#include <QString>
#include <memory>

class QDialog;

namespace halvex::windows {

class APIKeyDialog {
public:
    APIKeyDialog(std::shared_ptr<Settings> settings, std::shared_ptr<AlertPresenting> alerts);

    /// Runs the dialog, modal; stores the key when "Сохранить" is chosen.
    void run();

    /// The dialog run() runs, not yet shown: the stored key in a masked
    /// field named "apiKeyField".
    std::unique_ptr<QDialog> make() const;

    /// Stores `text` as the key, white space and line breaks trimmed; tells
    /// when it cannot be saved.
    void store(const QString& text);

    /// The host where the AI service issues keys, named in the dialog.
    static QString consoleHost();

private:
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<AlertPresenting> alerts_;
};

} // namespace halvex::windows
