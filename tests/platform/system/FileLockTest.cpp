#include "platform/system/FileLock.h"

#include "platform/system/Cancellation.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::system::FileDescriptor;
using platform::system::FileLock;
using platform::system::SystemError;

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A second open file of the same path: flock locks of two open files
// exclude each other even within one process.
FileDescriptor openAgain(const fs::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

TEST(FileDescriptor, IsClosedOnceByItsLastOwner) {
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        FileDescriptor a(first);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), first);
        FileDescriptor c(second);
        c = std::move(b); // c's own descriptor is closed, first moves over
        EXPECT_FALSE(isOpen(second));
        EXPECT_TRUE(isOpen(first));
        c = std::move(c);
        EXPECT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first));

    // Given up: the caller owns it again.
    const int third = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int released;
    {
        FileDescriptor d(third);
        released = d.release();
    }
    EXPECT_TRUE(isOpen(released));
    ::close(released);

    // Closed on purpose: reported, and not closed again at the end.
    FileDescriptor e(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int number = e.get();
    EXPECT_TRUE(e.close());
    EXPECT_FALSE(isOpen(number));
    EXPECT_FALSE(e);
    EXPECT_TRUE(e.close()); // nothing held
    // A failed open holds nothing.
    EXPECT_FALSE(FileDescriptor(::open("/nonexistent/x", O_RDONLY)));
}

TEST(FileLock, OneHolderAtATimeUntilItsFileCloses) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "records.lock";
    auto held = FileLock::tryExclusive(FileLock::openLockFile(path), path);
    ASSERT_TRUE(held);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // Another open file of it finds the lock taken and is closed.
    EXPECT_FALSE(FileLock::tryExclusive(openAgain(path), path));

    // A waiter gets the lock once the holder closes its file, not before.
    std::atomic<bool> released = false, taken = false;
    std::thread waiter([&] {
        FileLock lock = FileLock::exclusive(openAgain(path), path);
        taken = true;
        EXPECT_TRUE(released);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    released = true;
    held.reset();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(FileLock::tryExclusive(openAgain(path), path));
}

TEST(FileLock, AWaitWithAStopTokenEndsWhenStopped) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "file.incomplete";
    FileLock held = FileLock::exclusive(FileLock::openLockFile(path), path);
    std::stop_source stop;
    std::atomic<bool> cancelled = false;
    std::thread waiter([&] {
        try {
            FileLock::exclusive(openAgain(path), path, stop.get_token());
            ADD_FAILURE() << "the lock was taken while held";
        } catch (const platform::system::CancellationError&) {
            cancelled = true;
        }
    });
    stop.request_stop();
    waiter.join();
    EXPECT_TRUE(cancelled);

    // Free, it is taken at once even with a stop token.
    held.file().reset();
    std::stop_source unused;
    FileLock::exclusive(openAgain(path), path, unused.get_token());
}

TEST(FileLock, AWaitWithALimitGivesUpWhileAnotherHoldsTheLock) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "records.lock";
    FileLock held = FileLock::exclusive(FileLock::openLockFile(path), path);
    EXPECT_FALSE(FileLock::exclusiveWithin(openAgain(path), path, std::chrono::milliseconds(50)));

    // A holder that lets go within the limit hands the lock on.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.file().reset();
    });
    EXPECT_TRUE(FileLock::exclusiveWithin(openAgain(path), path, std::chrono::seconds(60)));
    releaser.join();
}

TEST(FileLock, FailuresArePlatformErrorsNamingTheFile) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path target = folder / "elsewhere";
    const fs::path link = folder / "planted.lock";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::function<void()> run;
        int error;
        std::string description;
    };
    const Case cases[] = {
        {"a link planted under the lock file's name", [&] { FileLock::openLockFile(link); }, ELOOP,
         "Не удалось открыть файл «" + link.string() + "»"},
        {"a folder that is missing", [&] { FileLock::openLockFile(folder / "no" / "x.lock"); },
         ENOENT, "Не удалось открыть файл «" + (folder / "no" / "x.lock").string() + "»"},
        {"a file that could not be opened", [&] { FileLock::exclusive(FileDescriptor(), link); },
         EBADF, "Не удалось заблокировать файл «" + link.string() + "»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.domain(), platform::system::kPosixErrorDomain);
            EXPECT_EQ(error.code(), c.error);
            EXPECT_TRUE(error.localizedDescription().starts_with(c.description))
                << error.localizedDescription();
        }
    }
    EXPECT_FALSE(fs::exists(target)); // the link led nowhere new
}

} // namespace
