// The settings file: its text form, read and written as earlier builds did
// through Qt's INI settings, and what becomes of a value that cannot be
// saved or a file that cannot be read.

#include "halvex_zovuruv/core/UserDefaults.h"

#include "LogCapture.h"
#include "halvex_zovuruv/core/IniText.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ChildExit.h"
#include "support/Files.h"
#include "support/PeakMemory.h"
#include "support/ProcessLimits.h"
#include "support/StoppedLockHolder.h"

#include <QSettings>
#include <QString>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace halvex;
using namespace zvtest;
namespace fs = std::filesystem;

/// Values that need every rule of the form: blanks at the ends, the
/// characters that force quotes, escapes, a leading '@', control characters
/// before a hex digit, Cyrillic.
const std::vector<std::string> kValues = {
    "rightOption",
    "",
    "sk-ant-api03-AbC_9",
    "  two blanks around  ",
    "a;b,c=d",
    "quote \" and backslash \\",
    "line\nfeed\ttab\rreturn",
    "@at",
    "@@twice",
    "\x01"
    "a\x1f"
    "F\x07",
    "ключ с пробелом",
    "#not a comment",
};

QString q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TEST(IniText, ReadsWhatQtWroteAndQtReadsWhatItWrites) {
    platform::system::TemporaryDirectory folder("zv-ini-");
    const fs::path byQt = folder / "qt.conf", byUs = folder / "us.conf";
    {
        QSettings settings(q(byQt.string()), QSettings::IniFormat);
        for (size_t i = 0; i < kValues.size(); ++i)
            settings.setValue(q("key" + std::to_string(i)), q(kValues[i]));
        settings.setValue("Other/key0", "not in the general section");
    }
    std::string ours;
    for (size_t i = 0; i < kValues.size(); ++i)
        ours = withIniValue(ours, "key" + std::to_string(i), kValues[i]);
    writeFile(byUs, ours);

    const std::string qtText = readFile(byQt);
    QSettings settings(q(byUs.string()), QSettings::IniFormat);
    for (size_t i = 0; i < kValues.size(); ++i) {
        SCOPED_TRACE(kValues[i]);
        const std::string key = "key" + std::to_string(i);
        EXPECT_EQ(iniValue(qtText, key), kValues[i]) << qtText;
        EXPECT_EQ(settings.value(q(key)).toString().toStdString(), kValues[i]) << ours;
    }
    EXPECT_EQ(iniValue(qtText, "missing"), std::nullopt);
}

TEST(IniText, AStoredValueReplacesItsLineAndLeavesEveryOtherAsItIs) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"", "[General]\nhotkey=fn\n"},
        {"[General]\nclaudeAPIKey=k\nhotkey=rightCommand\n\n[Other]\nhotkey=x\n",
         "[General]\nclaudeAPIKey=k\nhotkey=fn\n\n[Other]\nhotkey=x\n"},
        {"[General]\nclaudeAPIKey=k\n\n[Other]\na=1\n",
         "[General]\nclaudeAPIKey=k\nhotkey=fn\n\n[Other]\na=1\n"},
        {"; a comment\n[Other]\na=1", "[General]\nhotkey=fn\n\n; a comment\n[Other]\na=1\n"},
        {"\xEF\xBB\xBFhotkey = rightCommand\r\nhotkey=fn2\r\n", "[General]\nhotkey=fn\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string after = withIniValue(c.before, "hotkey", "fn");
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(iniValue(after, "hotkey"), "fn");
    }
    EXPECT_EQ(iniValue("\xEF\xBB\xBFhotkey = rightCommand\r\nhotkey=fn2\r\n", "hotkey"), "fn2");
    EXPECT_EQ(iniValue("[Other]\nhotkey=x\n", "hotkey"), std::nullopt);
}

TEST(UserDefaults, ValuesReadBackAndTheFileIsTheOwnersOnly) {
    platform::system::TemporaryDirectory folder("zv-defaults-");
    UserDefaults defaults(folder / "settings.conf");
    EXPECT_EQ(defaults.string("hotkey"), std::nullopt); // no file yet
    defaults.setString("hotkey", "rightOption");
    defaults.setString("claudeAPIKey", " sk-1 ");
    EXPECT_EQ(UserDefaults(defaults.file()).string("hotkey"), "rightOption");
    EXPECT_EQ(UserDefaults(defaults.file()).string("claudeAPIKey"), " sk-1 ");
    struct stat info {};
    ASSERT_EQ(::stat(defaults.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UserDefaults, TwoProcessesSavingAtOnceLoseNoValueEitherWasToldSaved) {
    platform::system::TemporaryDirectory folder("zv-defaults-race-");
    const fs::path file = folder / "settings.conf";
    int start[2], report[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(report), 0);
    // Two writers, as two copies of the application on two desktops: each
    // saves keys of its own as fast as it can, and says which were saved.
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(report[0]);
            char go = 0;
            (void)!::read(start[0], &go, 1);
            UserDefaults defaults(file);
            for (int i = 0; i < 150; ++i) {
                const std::string key = prefix + std::to_string(i);
                try {
                    defaults.setString(key, "v" + key);
                    const std::string line = key + "\n";
                    (void)!::write(report[1], line.data(), line.size());
                } catch (const platform::system::SystemError&) {
                }
            }
            zvtest::endChild(0);
        }
        writers.push_back(pid);
    }
    ::close(start[0]);
    ::close(report[1]);
    ::close(start[1]); // both start at once
    const std::string saved = zvtest::readToEnd(report[0]);
    for (const pid_t pid : writers)
        ::waitpid(pid, nullptr, 0);

    const std::string text = readFile(file);
    size_t told = 0, lost = 0;
    for (size_t at = 0, end; (end = saved.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string key = saved.substr(at, end - at);
        ++told;
        if (iniValue(text, key) != "v" + key) ++lost;
    }
    EXPECT_EQ(told, 300u);
    EXPECT_EQ(lost, 0u) << text;
}

TEST(UserDefaults, ASaveWaitsForAStoppedCopyABoundedTimeAndAQuitEndsTheWait) {
    platform::system::TemporaryDirectory folder("zv-defaults-held-");
    UserDefaults defaults(folder / "settings.conf");
    defaults.setString("hotkey", "rightOption");
    zvtest::StoppedLockHolder holder(defaults.lockFile());
    ASSERT_TRUE(holder.holds());
    const auto told = [&](std::stop_token stop) -> std::string {
        const platform::system::CancellationScope scope(stop);
        try {
            defaults.setString("hotkey", "fn");
            return "saved";
        } catch (const platform::system::SystemError& error) {
            return error.localizedDescription();
        }
    };
    EXPECT_EQ(told({}), "Не удалось сохранить настройки: другой процесс держит блокировку файла «" +
                            defaults.lockFile().string() + "» дольше 2 с.");
    std::stop_source quit;
    quit.request_stop();
    EXPECT_EQ(told(quit.get_token()), "Не удалось сохранить настройки: приложение закрывается.");
    // The choice holds meanwhile, and is saved with the next save.
    EXPECT_EQ(defaults.string("hotkey"), "fn");
    EXPECT_EQ(UserDefaults(defaults.file()).string("hotkey"), "rightOption");
    holder.end();
    defaults.setString("claudeAPIKey", "sk-1");
    EXPECT_EQ(UserDefaults(defaults.file()).string("hotkey"), "fn");
}

/// A fault that keeps settings.conf from being saved, made and mended in a
/// child process that runs as nobody.
struct SaveFault {
    const char* name;
    std::function<void(const fs::path& file)> make;
    std::function<void(const fs::path& file)> mend;
    const char* failed; ///< the step that failed: "открыть" or "записать"
    const char* reason; ///< after the file's quoted name
    /// Whether the lock file, opened first, is the one that failed.
    bool atTheLock = false;
};

TEST(UserDefaultsSaveFailures, AValueThatCannotBeSavedIsToldHoldsForTheSessionAndSparesTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the settings as another user";
    platform::system::TemporaryDirectory scratch("zv-defaults-fault-");
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const fs::path folder = scratch / "config", away = scratch / "away";
    const fs::path file = folder / "settings.conf";
    const std::string old = "[General]\nclaudeAPIKey=sk-old\nhotkey=rightOption\n";
    zvtest::UsedUpDescriptors descriptors;
    const SaveFault faults[] = {
        {"a full disk", [](const fs::path& f) { fillUp(f.parent_path()); },
         [](const fs::path& f) { fs::remove(f.parent_path() / "filler"); }, "записать",
         ": на диске нет места."},
        {"a read-only disk",
         [](const fs::path& f) {
             asRoot([&] {
                 ::mount(nullptr, f.parent_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                         nullptr);
             });
         },
         [](const fs::path& f) {
             asRoot(
                 [&] { ::mount(nullptr, f.parent_path().c_str(), nullptr, MS_REMOUNT, nullptr); });
         },
         "открыть", ": диск доступен только для чтения.", true},
        {"a file its owner may not read (mode 200)",
         [](const fs::path& f) { ::chmod(f.c_str(), 0200); },
         [](const fs::path& f) { ::chmod(f.c_str(), 0600); }, "открыть", ": нет прав доступа."},
        {"a file of root's left by sudo",
         [](const fs::path& f) {
             asRoot([&] {
                 ::chown(f.c_str(), 0, 0);
                 ::chmod(f.c_str(), 0600);
             });
         },
         [](const fs::path& f) { asRoot([&] { ::chown(f.c_str(), 65534, 65534); }); }, "открыть",
         ": нет прав доступа."},
        {"too many open files", [&](const fs::path&) { descriptors.takeAll(); },
         [&](const fs::path&) { descriptors.giveBack(); }, "открыть",
         ": открыто слишком много файлов.", true},
    };
    for (const SaveFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        fs::remove_all(away);
        fs::create_directories(folder);
        fs::create_directory(away);
        ASSERT_EQ(::chown(away.c_str(), 65534, 65534), 0);
        // In a child with a mount namespace of its own, on a 64 KiB tmpfs.
        const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                        "size=64k,mode=0700,uid=65534,gid=65534") != 0)
                return "no mount namespace";
            writeFile(file, old);
            if (::chown(file.c_str(), 65534, 65534) != 0 || !zvtest::becomeNobody(true))
                return "cannot become nobody";
            Log::redirect(away / "log.txt");
            UserDefaults defaults(file);
            // A sanitizer build meets the error's type here first, while it
            // may still open the pipe it checks such types through.
            try {
                UserDefaults(away / "none" / "settings.conf").setString("x", "y");
            } catch (const platform::system::SystemError&) {
            }
            fault.make(file);
            std::string out;
            try {
                defaults.setString("claudeAPIKey", "sk-new");
                out += "saved\n";
            } catch (const platform::system::SystemError& error) {
                out += "told: " + error.localizedDescription() + "\n";
            }
            out += "in effect: " + defaults.string("claudeAPIKey").value_or("(none)") + "\n";
            fault.mend(file);
            std::string now;
            asRoot([&] { now = readFile(file); });
            out += now == old ? "left as it was\n" : "changed: " + now + "\n";
            defaults.setString("hotkey", "rightControl");
            asRoot([&] { now = readFile(file); });
            return out + "then: " + now;
        });
        ASSERT_TRUE(run.completed) << run.outcome;
        if (run.outcome == "no mount namespace") GTEST_SKIP() << "no private mount namespace here";
        const fs::path failed = fault.atTheLock ? folder / ".settings.conf.lock" : file;
        EXPECT_EQ(run.outcome, std::string("told: Не удалось ") + fault.failed + " файл «" +
                                   failed.string() + "»" + fault.reason +
                                   "\n"
                                   "in effect: sk-new\n"
                                   "left as it was\n"
                                   "then: [General]\nclaudeAPIKey=sk-new\nhotkey=rightControl\n");
    }
}

TEST(UserDefaultsOnNoRegularFile, WhatIsNoFileHoldsNothingNeitherHoldsTheReaderAndIsLeftAlone) {
    platform::system::TemporaryDirectory scratch("zv-defaults-odd-");
    // Another user's settings, as a file of the user's would hold them.
    const std::string othersSettings = "[General]\nclaudeAPIKey=sk-other\nhotkey=rightOption\n";
    for (const NoRegularFile& kind : noRegularFiles(UserDefaults::kLargestFile, othersSettings)) {
        SCOPED_TRACE(kind.name);
        const fs::path file = scratch / "settings.conf";
        fs::remove_all(file);
        kind.make(file);
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        // In a child of its own, so that a read that blocks or never ends
        // fails the test instead of holding it.
        const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
            ::alarm(60);
            UserDefaults defaults(file);
            std::string out = "hotkey: " + defaults.string("hotkey").value_or("(none)") + "\n";
            try {
                defaults.setString("hotkey", "fn");
                out += "saved\n";
            } catch (const platform::system::SystemError& error) {
                out += "told: " + error.localizedDescription() + "\n";
            }
            return out + "hotkey: " + defaults.string("hotkey").value_or("(none)") + "\n";
        });
        ASSERT_TRUE(run.completed) << run.outcome;
        EXPECT_EQ(run.outcome, "hotkey: (none)\ntold: Не удалось прочитать файл «" + file.string() +
                                   "»" + kind.reason + "\nhotkey: fn\n");
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

} // namespace
