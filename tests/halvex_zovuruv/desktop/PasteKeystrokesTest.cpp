// Where no keystroke can be sent, the alert that leaves the text on the
// clipboard says what this desktop lacks, as the onboarding window does: an
// X server without XTEST is mended by enabling XTEST, and the input group
// is suggested only where there is no X server.

#include "halvex_zovuruv/desktop/PasteKeystrokes.h"

#include "halvex_zovuruv/core/TextInserter.h"
#include "halvex_zovuruv/desktop/DesktopClipboard.h"
#include "halvex_zovuruv/desktop/QtMainThread.h"
#include "halvex_zovuruv/desktop/TestApplication.h"
#include "halvex_zovuruv/desktop/X11Workspace.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

namespace {

class RecordedAlerts final : public halvex::AlertPresenting {
public:
    std::vector<halvex::Alert> shown;
    void show(const halvex::Alert& alert) override { shown.push_back(alert); }
};

/// The alert a dictation gets when its text cannot be pasted here.
halvex::Alert clipboardAlert(const std::filesystem::path& uinputDevice) {
    auto keystrokes = halvex::PasteKeystrokes::open(uinputDevice);
    EXPECT_FALSE(keystrokes->isTrusted(false));
    auto alerts = std::make_shared<RecordedAlerts>();
    halvex::TextInserter inserter({std::make_shared<halvex::DesktopClipboard>(),
                                   std::make_shared<halvex::NoWorkspace>(), keystrokes, keystrokes,
                                   alerts, std::make_shared<halvex::QtMainThread>()});
    inserter.insert("текст", std::nullopt);
    EXPECT_EQ(alerts->shown.size(), 1u);
    return alerts->shown.empty() ? halvex::Alert{} : alerts->shown.front();
}

TEST(PasteKeystrokes, TheClipboardAlertGivesThisDesktopsDiagnosis) {
    zvtest::application();
    platform::system::TemporaryDirectory scratch{"zv-paste-"};
    // A file that is no uinput device: it opens, but no keyboard can be made on it.
    const auto notADevice = scratch / "uinput";
    zvtest::writeFile(notADevice, "");

    zvtest::XvfbServer bare("640x480x24", {"-extension", "XTEST"});
    if (!bare.running()) GTEST_SKIP() << "no X server: " << bare.failure();
    struct Case {
        const char* desktop;
        std::optional<std::string> display;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const Case cases[] = {
        {"an X server without XTEST",
         bare.display(),
         {"Нажми Ctrl+V, чтобы вставить.\n\n", "DISPLAY=" + bare.display(), "без расширения XTEST",
          "«-extension XTEST»", "перезапусти X-сервер"},
         {"input", "usermod", "uinput"}},
        {"no X server",
         std::nullopt,
         {"Нажми Ctrl+V, чтобы вставить.\n\n", "нет X-сервера", "/dev/uinput",
          "sudo usermod -aG input $USER", "войди снова"},
         {"XTEST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        zvtest::ScopedEnvironment environment;
        environment.set("DISPLAY", c.display ? c.display->c_str() : nullptr);
        const halvex::Alert alert = clipboardAlert(notADevice);
        EXPECT_EQ(alert.message, "Текст скопирован в буфер обмена");
        for (const std::string& text : c.says)
            EXPECT_NE(alert.informativeText.find(text), std::string::npos) << text << "\n"
                                                                           << alert.informativeText;
        for (const std::string& text : c.never)
            EXPECT_EQ(alert.informativeText.find(text), std::string::npos) << text << "\n"
                                                                           << alert.informativeText;
    }
}

} // namespace
