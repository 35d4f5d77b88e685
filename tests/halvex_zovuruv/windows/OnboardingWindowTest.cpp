/*
 * Tests the onboarding window that asks for microphone and keystroke access. It uses a fake trust
 * whose trusted flag and help text the tests set, and a fake microphone that answers from its own
 * thread. The window shows only while keystroke access is missing, polls both permissions with a
 * timer and marks each as granted or not. Its restart button is enabled only once keystrokes are
 * trusted, and it starts the configured program with its arguments and then calls the quit hook. A
 * last test drives the real sound-server microphone against a private PulseAudio server.
 */
#include "halvex_zovuruv/windows/OnboardingWindow.h"

#include "halvex_zovuruv/core/Fakes.h"
#include "halvex_zovuruv/core/KeystrokeAccessHelp.h"
#include "halvex_zovuruv/desktop/SoundServerMicrophone.h"
#include "halvex_zovuruv/windows/WidgetEvents.h"
#include "halvex_zovuruv/windows/WindowStyle.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/PulseAudioServer.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using halvex::MicrophoneAccess;
using halvex::windows::OnboardingWindow;
namespace colors = halvex::windows::colors;
using zvtest::FakeTrust;
using zvtest::pressKey;
using zvtest::waitUntil;

/// Grants access when asked, answering from a thread of its own as the
/// sound system would.
class FakeMicrophone final : public MicrophoneAccess {
public:
    // Atomic because the answering thread writes it while the window's thread reads it.
    std::atomic<bool> authorized = false;
    std::thread answerer;

    // Joins the answer thread so it never outlives the object it writes to, since the thread
    // captures this.
    ~FakeMicrophone() override {
        if (answerer.joinable()) answerer.join();
    }
    bool isAuthorized() override { return authorized; }
    // Assigning to a still-joinable std::thread calls std::terminate, so each object serves one
    // request; the tests click the microphone button at most once.
    void requestAccess(std::function<void()> answered) override {
        answerer = std::thread([this, answered = std::move(answered)] {
            authorized = true;
            // The callback runs on this worker thread, not the GUI thread, so the window itself
            // must carry the result over to its own thread.
            answered();
        });
    }
};

class OnboardingWindowTest : public ::testing::Test {
protected:
    // Every test starts untrusted so the window has something to ask for.
    OnboardingWindowTest() { trust->trusted = false; }

    std::unique_ptr<OnboardingWindow> make(OnboardingWindow::Relaunch relaunch) {
        // Fills in what a test leaves empty: a quit hook that counts calls into quits, and
        // /bin/true as a program that exits at once.
        if (!relaunch.quit) relaunch.quit = [this] { ++quits; };
        if (relaunch.program.isEmpty()) relaunch.program = "/bin/true";
        return std::make_unique<OnboardingWindow>(trust, microphone, std::move(relaunch));
    }

    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    int quits = 0;
};

TEST_F(OnboardingWindowTest, AnAlreadyTrustedProcessGetsNoWindowAndNoTimer) {
    trust->trusted = true;
    auto window = make({});
    // With keystrokes already trusted there is nothing to onboard: no window, no polling timer and
    // no trust prompt.
    EXPECT_FALSE(window->showIfNeeded());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->timer(), nullptr);
    EXPECT_EQ(trust->prompts, 0);
}

TEST_F(OnboardingWindowTest, MarksFollowThePermissionsAndOnlyKeystrokesEnableTheRestart) {
    auto window = make({});
    ASSERT_TRUE(window->showIfNeeded());
    EXPECT_EQ(window->windowTitle(), "Corvane Zovuruv");
    ASSERT_NE(window->timer(), nullptr);
    EXPECT_TRUE(window->timer()->isActive());
    EXPECT_EQ(window->micStatus()->text(), "○");
    EXPECT_EQ(window->axStatus()->text(), "○");
    EXPECT_FALSE(window->restartButton()->isEnabled());
    // Return presses the default button; while restart is disabled the press must not reach quit.
    pressKey(window.get(), Qt::Key_Return); // a disabled default button does nothing
    EXPECT_EQ(quits, 0);

    // The microphone answer arrives on another thread and is shown on ours.
    window->micButton()->click();
    // waitUntil keeps polling until the mark changes, giving the answer thread time to deliver.
    ASSERT_TRUE(waitUntil([&] { return window->micStatus()->text() == "✓"; }));
    EXPECT_EQ(window->micStatus()->palette().color(QPalette::WindowText), colors::green());
    EXPECT_EQ(window->axStatus()->palette().color(QPalette::WindowText), colors::secondaryLabel());
    EXPECT_FALSE(window->restartButton()->isEnabled()); // the microphone does not matter

    window->accessButton()->click();
    // The access button asks the trust for exactly one prompt.
    EXPECT_EQ(trust->prompts, 1);

    // Granted elsewhere: the timer notices within about a second.
    microphone->authorized = false;
    trust->trusted = true;
    // Allows up to three seconds for a timer tick to see the new trust.
    ASSERT_TRUE(waitUntil([&] { return window->restartButton()->isEnabled(); }, 3000));
    EXPECT_EQ(window->axStatus()->text(), "✓");
    EXPECT_EQ(window->micStatus()->text(), "○");

    pressKey(window.get(), Qt::Key_Return);
    EXPECT_EQ(quits, 1);
    // After the restart the polling timer is stopped.
    EXPECT_FALSE(window->timer()->isActive());
}

TEST_F(OnboardingWindowTest, HowToGrantAccessSaysWhatThisDesktopLacksAndHowToMendIt) {
    using Kind = halvex::KeystrokeObstacle::Kind;
    // Each case pairs an obstacle with phrases its help must contain and phrases from other
    // obstacles that must not appear.
    struct Case {
        halvex::KeystrokeObstacle obstacle;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {{Kind::noXTest, ":7", ""},
         {"DISPLAY=:7", "без расширения XTEST", "«-extension XTEST»", "перезапусти X-сервер",
          "запусти приложение заново"},
         {"usermod"}},
        {{Kind::noUinputAccess, "", "input"},
         {"нет X-сервера", "/dev/uinput", "группе input", "sudo usermod -aG input $USER\n",
          "выйди из сеанса и войди снова", "запусти приложение заново"},
         {"udev", "XTEST"}},
        {{Kind::noUinputAccess, "", "root"},
         {"sudo usermod -aG input $USER\n", "принадлежит группе root",
          "KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\"", "войди снова"},
         {"XTEST"}},
        {{Kind::noUinputDevice, "", ""},
         {"модуль ядра uinput не загружен", "sudo modprobe uinput",
          "sudo usermod -aG input $USER\n", "войди снова"},
         {"XTEST"}},
    };
    auto window = make({});
    ASSERT_TRUE(window->showIfNeeded());
    EXPECT_FALSE(window->accessHelp()->isVisible());
    for (const auto& c : cases) {
        // The help text comes from keystrokeAccessHelp through the fake trust; the window must
        // show it unchanged.
        trust->help = halvex::keystrokeAccessHelp(c.obstacle);
        window->accessButton()->click();
        EXPECT_TRUE(window->accessHelp()->isVisible());
        const std::string shown = window->accessHelp()->text().toStdString();
        EXPECT_EQ(shown, trust->help);
        for (const auto& part : c.says)
            EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
        for (const auto& part : c.never)
            EXPECT_EQ(shown.find(part), std::string::npos) << part << "\n" << shown;
    }
    // A default obstacle yields no help text at all.
    EXPECT_EQ(halvex::keystrokeAccessHelp({}), "");
    // Granted meanwhile: the window says so instead.
    trust->trusted = true;
    // Once trusted, the access button replaces the help with a note pointing at the restart
    // button.
    window->accessButton()->click();
    EXPECT_EQ(window->accessHelp()->text(),
              "Доступ к клавиатуре уже есть: нажми «Перезапустить и начать».");
}

TEST_F(OnboardingWindowTest, RestartStartsTheProgramAtAPathWithBlanksAndQuotes) {
    platform::system::TemporaryDirectory dir{"zv-onboarding-"};
    const std::filesystem::path folder = dir / "my apps";
    std::filesystem::create_directories(folder);
    // A path with a space in its folder, quotes, a dollar sign and a semicolon. If any of these
    // were read by a shell, the program would not be found or its arguments would split.
    const std::filesystem::path script = folder / "dictation \"v2\" $HOME;.sh";
    const std::filesystem::path marker = dir / "started";
    {
        std::ofstream out(script);
        // The script writes $0 and each argument, each followed by a bar, to a temporary file and
        // renames it. The test therefore never reads a half-written marker.
        out << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$ZV_MARKER.tmp\" && mv "
               "\"$ZV_MARKER.tmp\" "
               "\"$ZV_MARKER\"\n";
    }
    // owner_all makes the script executable; without it the start would fail.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("ZV_MARKER", marker.c_str(), 1);

    // Program, two arguments and an empty quit hook, which make replaces with the counter.
    auto window = make({QString::fromStdString(script.string()), {"--flag", "two words"}, {}});
    ASSERT_TRUE(window->showIfNeeded());
    trust->trusted = true;
    // Called directly instead of waiting for the timer, so the restart button is enabled at once.
    window->refreshStatus();
    window->restartButton()->click();
    EXPECT_EQ(quits, 1);
    // The program runs apart from the test; up to ten seconds are allowed for the marker to
    // appear.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); }, 10000));
    // The script path first, then --flag and "two words" kept whole as one argument.
    EXPECT_EQ(zvtest::readFile(marker), script.string() + "|--flag|two words|");
    unsetenv("ZV_MARKER");
}

// The window on this desktop's own microphone access: its button asks the
// sound server (a private PulseAudio server whose default source is a pipe)
// afresh, and the mark shows the answer.
TEST(OnboardingWindowMicrophone, TheMicrophoneButtonAsksTheSoundServer) {
    zvtest::PulseAudioServer server;
    if (!server.running()) GTEST_SKIP() << "PulseAudio cannot start here: " << server.failure();
    auto trust = std::make_shared<FakeTrust>();
    trust->trusted = false;
    OnboardingWindow window(trust, std::make_shared<halvex::SoundServerMicrophone>(),
                            {"/bin/true", {}, [] {}});
    // Opened while the server is down: no microphone.
    server.kill();
    ASSERT_TRUE(window.showIfNeeded());
    EXPECT_EQ(window.micStatus()->text(), OnboardingWindow::missingMark());
    // From here on only the button asks.
    window.timer()->stop();
    ASSERT_TRUE(server.restart()) << server.failure();
    // For 1.5 seconds the mark must stay missing even though the server is back.
    EXPECT_FALSE(waitUntil(
        [&] { return window.micStatus()->text() != OnboardingWindow::missingMark(); }, 1500));
    // A click asks the server afresh, and the mark turns to granted, drawn in green.
    window.micButton()->click();
    EXPECT_TRUE(
        waitUntil([&] { return window.micStatus()->text() == OnboardingWindow::grantedMark(); }));
    EXPECT_EQ(window.micStatus()->palette().color(QPalette::WindowText), colors::green());
}

} // namespace
