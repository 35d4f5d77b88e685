// Alerts are wide enough for their texts: a short sentence keeps to a line or
// two and the title is not cut.

#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"

#include "halvex_zovuruv/desktop/TestApplication.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace {

using zvtest::application;

TEST(MessageBoxAlerts, AShortSentenceKeepsToTwoLinesAtMost) {
    application();
    const halvex::Alert alerts[] = {
        {"Corvane Zovuruv", "Речь не распознана. Попробуй ещё раз.", halvex::Alert::Style::warning},
        {"Corvane Zovuruv",
         "Не удалось начать запись: Микрофон недоступен\nПроверь, что звуковой сервер видит "
         "микрофон: он должен быть устройством ввода по умолчанию в настройках звука.",
         halvex::Alert::Style::warning},
    };
    for (const auto& alert : alerts) {
        auto box = halvex::MessageBoxAlerts::makeBox(alert);
        box->show();
        QApplication::processEvents();
        EXPECT_GE(box->width(), halvex::MessageBoxAlerts::kMinimumWidth) << alert.informativeText;
        const auto* detail = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(detail, nullptr);
        const int lineHeight = QFontMetrics(detail->font()).lineSpacing();
        // Each paragraph of the detail takes two lines at most.
        const int paragraphs = int(detail->text().count('\n')) + 1;
        EXPECT_LE(detail->height(), (2 * paragraphs + 1) * lineHeight)
            << alert.informativeText.size();
        box->hide();
    }
}

} // namespace
