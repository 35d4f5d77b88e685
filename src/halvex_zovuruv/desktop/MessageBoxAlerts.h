#pragma once
// Alerts as modal message boxes: the headline as the text, the detail as the
// informative text, one "OK" button.

#include "halvex_zovuruv/core/ports/AlertPresenting.h"

#include <memory>

class QMessageBox;
class QString;

namespace halvex {

class MessageBoxAlerts final : public AlertPresenting {
public:
    /// The narrowest a message box of the application gets: a short sentence
    /// then stays on one or two lines and the window title is not cut.
    static constexpr int kMinimumWidth = 440;

    void show(const Alert& alert) override;

    /// The box show() runs, not yet shown.
    static std::unique_ptr<QMessageBox> makeBox(const Alert& alert);

    /// A notice that asks nothing: `headline` as the text, `detail` as the
    /// informative text and one button, "Понятно"; modal, brought to the
    /// front, returns once it is closed.
    static void showNotice(const QString& headline, const QString& detail);

    /// Holds `box` at least `width` wide. A message box sizes itself from
    /// its texts and ignores a minimum width set on it, so a spacer of that
    /// width goes under its contents; call it after the texts are set, since
    /// setting some of them lays the box out anew.
    static void widen(QMessageBox& box, int width = kMinimumWidth);
};

} // namespace halvex
