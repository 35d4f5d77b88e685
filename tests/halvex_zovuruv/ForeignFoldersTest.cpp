// The folders above the application's data folder, through the built
// program run as an unprivileged user (nobody): a home that another user
// owns, or that lies in a folder others may write, is refused with the
// reason before anything is read or made there.

#include "ProgramRun.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ScopedEnvironment.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// A folder made by root with `mode`, then given to `owner`.
fs::path folderOf(const fs::path& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

TEST(ForeignFolders, AHomeAnotherUserCouldSwapIsRefusedWithTheReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
    platform::system::TemporaryDirectory scratch("zv-way-");
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    // The program where nobody may run it, whatever folder the build is in.
    const fs::path program = scratch / "halvex-zovuruv";
    fs::copy_file(zvtest::programPath(), program);
    const fs::path logs = folderOf(scratch / "logs", 65534, 0700);
    const std::string models = "/.local/share/Corvane Zovuruv";
    struct Case {
        const char* name;
        std::function<fs::path()> home;
        std::function<std::string(const fs::path& home)> error;
    };
    const Case cases[] = {
        {"a home another user owns", [&] { return folderOf(scratch / "alice", 1, 0755); },
         [&](const fs::path& home) {
             return "ERROR: Error Domain=HalvexZovuruv Code=3 \"Папка «" + home.string() +
                    "» принадлежит другому пользователю: в ней можно подменить папку «" +
                    home.string() + models +
                    "», поэтому Halvex Zovuruv не хранит там данные и не читает их оттуда\"";
         }},
        {"a home of root's (su without a login)",
         [&] { return folderOf(scratch / "root-home", 0, 0755); },
         [&](const fs::path& home) {
             return "ERROR: Error Domain=platform.system.Posix Code=13 \"Не удалось создать "
                    "папку «" +
                    home.string() + "/.local»: нет прав доступа.\" (mkdir " + home.string() +
                    "/.local: Permission denied)";
         }},
        {"a home in a folder all may write",
         [&] {
             folderOf(scratch / "shared", 0, 0777);
             return folderOf(scratch / "shared" / "me", 65534, 0700);
         },
         [&](const fs::path& home) {
             return "ERROR: Error Domain=HalvexZovuruv Code=3 \"Папка «" +
                    (scratch / "shared").string() +
                    "» открыта для записи другим пользователям: в ней можно подменить папку «" +
                    home.string() + models +
                    "», поэтому Halvex Zovuruv не хранит там данные и не читает их оттуда\"";
         }},
        // There only an entry's owner may rename or remove it: the folders
        // are used, and the run goes on to the model's download.
        {"a home in a sticky folder all may write",
         [&] {
             folderOf(scratch / "sticky", 0, 01777);
             return folderOf(scratch / "sticky" / "me", 65534, 0700);
         },
         [](const fs::path&) { return std::string("ERROR: Error Domain=platform.net.Http"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = c.home();
        zvtest::ScopedEnvironment environment;
        zvtest::startInHome(environment, home, logs / "run.log");
        const auto run = zvtest::runCommand("/usr/bin/setpriv",
                                            {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--", program.string(), "--transcribe",
                                             (scratch / "missing.wav").string()},
                                            scratch.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string expected = c.error(home);
        std::string line;
        for (const auto& l : zvtest::lines(run.err))
            if (l.rfind("ERROR: ", 0) == 0) line = l;
        EXPECT_EQ(line.substr(0, expected.size()), expected) << run.err;
    }
    // Nothing was made in the refused homes.
    EXPECT_TRUE(fs::is_empty(scratch / "alice"));
    EXPECT_TRUE(fs::is_empty(scratch / "root-home"));
    EXPECT_TRUE(fs::is_empty(scratch / "shared" / "me"));
    EXPECT_TRUE(fs::is_directory(scratch / "sticky" / "me" / ".local/share/Corvane Zovuruv"));
}

} // namespace
