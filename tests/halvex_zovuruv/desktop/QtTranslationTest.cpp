// Qt's own texts read Russian in the application's windows whatever the
// system's locale: an alert's button and the context menus of the result
// editor, the history's search field and its read-only full text.

#include "halvex_zovuruv/windows/QtTranslation.h"

#include "halvex_zovuruv/core/ports/RecordStoring.h"
#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"
#include "halvex_zovuruv/desktop/TestApplication.h"
#include "halvex_zovuruv/windows/HistoryWindow.h"
#include "halvex_zovuruv/windows/ResultWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

using halvex::windows::QtTranslation;

class EmptyStore final : public halvex::RecordStoring {
public:
    std::vector<halvex::DictationRecord> loadAll() override { return {}; }
    void keep(const std::string&, double, double, bool) override {}
    halvex::RecordOutcome writeKept() override { return {}; }
};

/// The texts of a context menu's items, separators left out.
std::vector<std::string> itemTexts(QMenu* menu) {
    std::unique_ptr<QMenu> owned(menu);
    std::vector<std::string> texts;
    for (QAction* action : owned->actions())
        if (!action->isSeparator()) texts.push_back(action->text().toStdString());
    return texts;
}

TEST(QtTranslation, AlertButtonsAndEditorMenusReadRussianWhateverTheLocale) {
    zvtest::application();
    // An English system locale: the interface is Russian all the same.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QtTranslation russian;
    ASSERT_TRUE(russian.loaded()) << "qt6-translations-l10n is not installed";

    auto alert = halvex::MessageBoxAlerts::makeBox(
        {"Corvane Zovuruv", "Речь не распознана.", halvex::Alert::Style::warning});
    ASSERT_NE(alert->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(alert->button(QMessageBox::Ok)->text().toStdString(), "ОК"); // Cyrillic О and К
    QMessageBox question(QMessageBox::Question, "t", "x", QMessageBox::Save | QMessageBox::Cancel);
    EXPECT_EQ(question.button(QMessageBox::Cancel)->text().toStdString(), "Отмена");

    const std::vector<std::string> editing = {
        "&Отменить действие\tCtrl+Z", "&Повторить действие\tCtrl+Y", "&Вырезать\tCtrl+X",
        "&Копировать\tCtrl+C",        "В&ставить\tCtrl+V",           "Удалить",
        "Выделить всё\tCtrl+A"};
    halvex::windows::ResultDialog result("Привет, мир.", {}, nullptr);
    halvex::windows::HistoryWindow history(std::make_shared<EmptyStore>());
    history.searchField()->setText("мир");
    EXPECT_EQ(itemTexts(result.editor()->createStandardContextMenu()), editing);
    EXPECT_EQ(itemTexts(history.searchField()->createStandardContextMenu()), editing);
    history.detailView()->setPlainText("Привет, мир.");
    EXPECT_EQ(itemTexts(history.detailView()->createStandardContextMenu()),
              (std::vector<std::string>{"&Копировать\tCtrl+C", "Выделить всё\tCtrl+A"}));
    QLocale::setDefault(QLocale::system());
}

} // namespace
