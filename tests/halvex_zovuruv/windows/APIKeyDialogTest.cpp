#include "halvex_zovuruv/windows/APIKeyDialog.h"

#include "platform/system/TemporaryDirectory.h"

#include <QDialog>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

using halvex::Settings;
using halvex::UserDefaults;
using halvex::windows::APIKeyDialog;

TEST(APIKeyDialog, TheKeyIsStoredTrimmedAndShownMasked) {
    platform::system::TemporaryDirectory folder{"zv-api-key-"};
    auto defaults = std::make_shared<UserDefaults>(folder.path() / "settings.conf");
    APIKeyDialog keyDialog(std::make_shared<Settings>(defaults));
    keyDialog.store("  sk-key-1 \n");
    EXPECT_EQ(defaults->string("claudeAPIKey"), "sk-key-1");
    auto dialog = keyDialog.make();
    auto* field = dialog->findChild<QLineEdit*>("apiKeyField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "sk-key-1");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->size(), QSize(340, 24));
    keyDialog.store("");
    EXPECT_EQ(defaults->string("claudeAPIKey"), "");
}

} // namespace
