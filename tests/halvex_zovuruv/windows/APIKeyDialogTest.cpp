/*
 * Tests the API key dialog against settings kept in a fresh temporary folder and fake alerts that
 * record what they show. Storing trims the key and writes it under claudeAPIKey, and a dialog made
 * afterwards shows the stored key in a masked field. When the settings file cannot be rewritten,
 * the key still holds in memory for the session, and exactly one alert explains why and what a
 * restart would lose.
 */
#include "halvex_zovuruv/windows/APIKeyDialog.h"

#include "halvex_zovuruv/core/Fakes.h"
#include "platform/system/TemporaryDirectory.h"

#include <QDialog>
#include <QLineEdit>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

using halvex::Settings;
using halvex::UserDefaults;
using halvex::windows::APIKeyDialog;

// Each test gets its own folder, so settings never leak between tests. The dialog shares the same
// defaults object the assertions read.
class APIKeyDialogTest : public ::testing::Test {
protected:
    platform::system::TemporaryDirectory folder{"zv-api-key-"};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(folder.path() / "settings.conf");
    std::shared_ptr<zvtest::FakeAlerts> alerts =
        std::make_shared<zvtest::FakeAlerts>(std::make_shared<std::vector<std::string>>());
    APIKeyDialog keyDialog{std::make_shared<Settings>(defaults), alerts};
};

TEST_F(APIKeyDialogTest, TheKeyIsStoredTrimmedAndShownMasked) {
    keyDialog.store("  sk-key-1 \n");
    EXPECT_EQ(defaults->string("claudeAPIKey"), "sk-key-1");
    auto dialog = keyDialog.make();
    auto* field = dialog->findChild<QLineEdit*>("apiKeyField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "sk-key-1");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // The field has a fixed size of 340 by 24.
    EXPECT_EQ(field->size(), QSize(340, 24));
    // Storing an empty string clears the key; neither store raises an alert.
    keyDialog.store("");
    EXPECT_EQ(defaults->string("claudeAPIKey"), "");
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(APIKeyDialogTest, AKeyThatCannotBeSavedIsToldHoldsForTheSessionAndShowsInTheDialog) {
    // Something the settings cannot be read from, so cannot be rewritten:
    // a folder where the file should be.
    std::filesystem::create_directory(defaults->file());
    // Reading the settings fails, yet the stored value is visible through defaults and in the
    // dialog, so it lives in memory.
    keyDialog.store(" sk-key-2 ");
    EXPECT_EQ(defaults->string("claudeAPIKey"), "sk-key-2");
    EXPECT_EQ(keyDialog.make()->findChild<QLineEdit*>("apiKeyField")->text(), "sk-key-2");
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Настройка не сохранена");
    EXPECT_EQ(alerts->shown[0].informativeText,
              "API-ключ не сохранён. Не удалось прочитать файл «" + defaults->file().string() +
                  "»: это папка, а не файл.\nПока приложение открыто, новый ключ действует; если "
                  "файл настроек не исправить, после перезапуска его придётся ввести снова.");
    // The failed store must not replace the folder with a file.
    EXPECT_TRUE(std::filesystem::is_directory(defaults->file()));
}

} // namespace
