#include "halvex_zovuruv/core/InstanceLock.h"

#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ChildExit.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using halvex::InstanceLock;

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenTheHolderEnds) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const auto file = InstanceLock::fileFor(folder.path(), ":5");
    auto first = InstanceLock::acquire(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::acquire(file));
    // Another desktop of the same user has a lock of its own.
    EXPECT_TRUE(InstanceLock::acquire(InstanceLock::fileFor(folder.path(), ":6")));

    // Held by another process, which then dies without a word.
    first.reset();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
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
    EXPECT_TRUE(InstanceLock::acquire(file));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstanceLock, ALinkPlantedUnderTheLockFilesNameIsNotFollowed) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const auto file = InstanceLock::fileFor(folder.path(), ":5");
    std::filesystem::create_directories(file.parent_path());
    const auto target = folder / "someone-elses-file";
    std::ofstream(target) << "kept";
    std::filesystem::create_symlink(target, file);
    try {
        InstanceLock::acquire(file);
        ADD_FAILURE() << "the lock was taken through the link";
    } catch (const platform::system::SystemError& error) {
        EXPECT_EQ(error.domain(), platform::system::kPosixErrorDomain);
        EXPECT_EQ(error.code(), ELOOP);
    }
    // A folder that cannot be made is the platform's error too.
    const auto blocked = folder / "plain-file";
    std::ofstream(blocked) << "";
    EXPECT_THROW(InstanceLock::acquire(InstanceLock::fileFor(blocked, ":5")),
                 platform::system::SystemError);
}

TEST(InstanceLock, TheScreenNumberAndOddCharactersDoNotMakeAnotherDesktop) {
    const std::pair<const char*, const char*> cases[] = {
        {":0", "instance-:0.lock"},
        {":0.1", "instance-:0.lock"},
        {"localhost:10.0", "instance-localhost:10.lock"},
        {"wayland-0", "instance-wayland-0.lock"},
        {"/run/user/1/wayland-1", "instance-_run_user_1_wayland-1.lock"},
        {"", "instance-default.lock"},
    };
    for (const auto& [display, name] : cases) {
        const auto file = InstanceLock::fileFor("/run/user/1", display);
        EXPECT_EQ(file, std::filesystem::path("/run/user/1/halvex-zovuruv") / name) << display;
    }
}

} // namespace
