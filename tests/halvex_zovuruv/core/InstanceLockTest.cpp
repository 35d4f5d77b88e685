/*
 * Checks the per-desktop instance lock. acquire() on a file gives a value that tests true while it
 * holds the lock and false when another holder has it. fileFor() turns a folder and a display name
 * into the lock file's path, and lockFolder() picks that folder from the environment. The tests
 * hold locks across a forked child to show that a lock lasts only as long as its holder, even a
 * killed one. As root, they also build folders with other owners and modes to show which runtime
 * folders are passed over for the fallback under the data folder.
 */
#include "halvex_zovuruv/core/InstanceLock.h"

#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ChildExit.h"
#include "support/ScopedEnvironment.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using halvex::InstanceLock;
namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenTheHolderEnds) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const auto file = InstanceLock::fileFor(folder.path(), ":5");
    // The lock is held for as long as `first` lives. The next acquire fails even from this same
    // process, and resetting `first` is what frees the lock for the child.
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(file));
    // Another desktop of the same user has a lock of its own.
    EXPECT_TRUE(InstanceLock::acquire(InstanceLock::fileFor(folder.path(), ":6")));

    // Held by another process, which then dies without a word.
    first.reset();
    // The child writes one byte once it has tried the lock, and the parent's read waits for that
    // byte, so the checks below never run before the child holds the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    // Child only: pause() keeps it alive, holding the lock, until the parent's SIGKILL, so
    // endChild is not reached in a normal run.
    if (holder == 0) {
        auto lock = InstanceLock::acquire(file);
        const char c = lock ? 'y' : 'n';
        // It is killed, never ends: its counters are written before it says so.
        zvtest::writeCoverage();
        (void)!::write(ready[1], &c, 1);
        ::pause();
        zvtest::endChild(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(InstanceLock::acquire(file));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Once waitpid has reaped the killed holder, the lock is free again, although the holder ran
    // no cleanup of its own.
    EXPECT_TRUE(InstanceLock::acquire(file));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstanceLock, ALinkUnderTheLockFilesNameIsReplacedNotFollowed) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const auto file = InstanceLock::fileFor(folder.path(), ":5");
    // fileFor only builds a path, so the folder is made here for the link to sit in.
    std::filesystem::create_directories(file.parent_path());
    const auto target = folder / "someone-elses-file";
    std::ofstream(target) << "kept";
    std::filesystem::create_symlink(target, file);
    // The link is replaced by a lock file of the user's own; what it led to
    // stays as it was.
    EXPECT_TRUE(InstanceLock::acquire(file));
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    // Masking with perms::all compares only the permission bits, which must be 0600 on the new
    // file.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    // A lock file in a folder that is not one is the platform's error too.
    const auto blocked = folder / "plain-file";
    std::ofstream(blocked) << "";
    // The folder part of this path is a regular file, so acquire throws rather than answering
    // false.
    EXPECT_THROW(InstanceLock::acquire(InstanceLock::fileFor(blocked, ":5")),
                 platform::system::SystemError);
}

TEST(InstanceLock, TheScreenNumberAndOddCharactersDoNotMakeAnotherDesktop) {
    // Each display maps to one name. A screen number after the display number is dropped, so
    // ":0.1" and ":0" share a file; slashes become underscores, and an empty display gets a fixed
    // name of its own.
    const std::pair<const char*, const char*> cases[] = {
        {":0", "instance-:0.lock"},
        {":0.1", "instance-:0.lock"},
        {"localhost:10.0", "instance-localhost:10.lock"},
        {"wayland-0", "instance-wayland-0.lock"},
        {"/run/user/1/wayland-1", "instance-_run_user_1_wayland-1.lock"},
        {"", "instance-default.lock"},
    };
    for (const auto& [display, name] : cases) {
        const auto file = InstanceLock::fileFor("/run/user/1/halvex-zovuruv", display);
        EXPECT_EQ(file, std::filesystem::path("/run/user/1/halvex-zovuruv") / name) << display;
    }
}

TEST(InstanceLock, TheLockFolderIsTheUsersOwnWhereverTheRuntimeFolderLeads) {
    // Skipped unless root, since the cases chown folders to uid 65534.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    platform::system::TemporaryDirectory scratch("zv-lock-");
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is
    // cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const fs::path fallback =
        scratch / "data" / "Halvex Zovuruv" / ("instances-" + std::string(host));
    const fs::path own = scratch / "own";
    struct Case {
        const char* name;
        std::function<std::optional<fs::path>()> runtime; ///< makes $XDG_RUNTIME_DIR
        fs::path expected;
    };
    // Only the case of a runtime folder owned by this user with mode 0700 uses that folder. An
    // absent folder, one of another owner, a shared one where the lock folder already belongs to
    // another user, and one all may write all lead to the fallback.
    const Case cases[] = {
        {"a runtime folder of the user's own",
         [&] {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0700);
             return std::optional(own);
         },
         own / "halvex-zovuruv"},
        {"no runtime folder", [] { return std::optional<fs::path>(); }, fallback},
        {"another user's runtime folder (after su)",
         [&] {
             const fs::path theirs = scratch / "theirs";
             fs::create_directory(theirs);
             ::chown(theirs.c_str(), 65534, 65534);
             return std::optional(theirs);
         },
         fallback},
        {"a shared runtime folder where another user made the lock folder first",
         [&] {
             const fs::path shared = scratch / "shared";
             fs::create_directories(shared / "halvex-zovuruv");
             ::chmod(shared.c_str(), 01777);
             ::chown((shared / "halvex-zovuruv").c_str(), 65534, 65534);
             return std::optional(shared);
         },
         fallback},
        {"a runtime folder all may write",
         [&] {
             const fs::path open = scratch / "open";
             fs::create_directory(open);
             ::chmod(open.c_str(), 0777);
             return std::optional(open);
         },
         fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::ScopedEnvironment environment;
        // XDG_DATA_HOME points into scratch so the fallback lands at `fallback`; nullptr is passed
        // for the case with no runtime folder.
        environment.set("XDG_DATA_HOME", (scratch / "data").c_str());
        const std::optional<fs::path> runtime = c.runtime();
        environment.set("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
        const fs::path folder = InstanceLock::lockFolder();
        EXPECT_EQ(folder, c.expected);
        struct stat info {};
        // lstat, not stat, is used: a link in the folder's place would not count as a directory,
        // and the owner and mode checked are the folder's own.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(InstanceLock::acquire(InstanceLock::fileFor(folder, ":7")));
    }
    // Nothing was made in the folders passed over.
    EXPECT_TRUE(fs::is_empty(scratch / "theirs"));
    EXPECT_TRUE(fs::is_empty(scratch / "open"));
}

} // namespace
