/*
 * Shows alerts and notices as modal message boxes that stay on top and are widened to a minimum
 * width. show() logs the detail on one line, builds the box through makeBox() and runs it modally.
 * showNotice() builds its own box with a single accepting button.
 */
#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"

#include "halvex_zovuruv/core/Log.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace halvex {

std::unique_ptr<QMessageBox> MessageBoxAlerts::makeBox(const Alert& alert) {
    auto box = std::make_unique<QMessageBox>(
        alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
        "Halvex Zovuruv", QString::fromStdString(alert.message), QMessageBox::Ok);
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Comes after both texts are set, because setting them lays the box out anew.
    widen(*box);
    return box;
}

void MessageBoxAlerts::show(const Alert& alert) {
    std::string text = alert.informativeText;
    // Newlines become spaces so the log entry stays on one line.
    for (char& c : text)
        if (c == '\n') c = ' ';
    Log::write("alert shown: " + text);
    auto box = makeBox(alert);
    box->raise();
    box->activateWindow();
    box->exec();
}

void MessageBoxAlerts::showNotice(const QString& headline, const QString& detail) {
    QMessageBox notice(QMessageBox::Information, "Halvex Zovuruv", headline);
    notice.setInformativeText(detail);
    notice.addButton("Понятно", QMessageBox::AcceptRole);
    widen(notice);
    notice.raise();
    notice.activateWindow();
    notice.exec();
}

void MessageBoxAlerts::widen(QMessageBox& box, int width) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // Without a grid layout no spacer can be placed, so a plain minimum width is the fallback.
    if (!grid) {
        box.setMinimumWidth(width);
        return;
    }
    // The spacer fills a new bottom row spanning every column, so its width sets the box's floor
    // while its zero height adds nothing.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace halvex
