/*
 * Checks that FileDescriptor moves its ownership of a descriptor, and that FileLock gives
 * exclusive flock locks on a lock file in a temporary folder. Most lock tests open the same path a
 * second time with openAgain. A holder lets go either by destroying its FileLock or by resetting
 * the descriptor it reaches through file(). Waits are tried without blocking, blocking, with a
 * stop token, with a time limit, and with both. openPrivateLockFile must leave a 0600 regular file
 * of this user at the path, replacing anything else there, and failures must surface as
 * POSIX-domain SystemErrors that name the path.
 */
#include "platform/system/FileLock.h"

#include "platform/system/Cancellation.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ForeignLockHolder.h"
#include "support/PeakMemory.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::system::FileDescriptor;
using platform::system::FileLock;
using platform::system::SystemError;

// A number that is not open makes F_GETFD fail with -1, so this tells whether the number is still
// in use by this process.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A second open file of the same path: flock locks of two open files
// exclude each other even within one process.
FileDescriptor openAgain(const fs::path& path) {
    // If open fails, its -1 gives a FileDescriptor that holds nothing.
    return FileDescriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

// Ownership of a number moves rather than being shared, so exactly one object closes it. A
// moved-from object reads as false and its get() gives -1.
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
        // Moving an object into itself must keep the descriptor open. Closing before taking the
        // new value would close the very number being kept.
        c = std::move(c);
        EXPECT_TRUE(isOpen(first));
    }
    // At the end of the block only c owned first, and destroying c closes it. The moved-from a and
    // b close nothing.
    EXPECT_FALSE(isOpen(first));

    // Given up: the caller owns it again.
    const int third = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int released;
    {
        FileDescriptor d(third);
        // release() hands the number back and leaves d empty, so destroying d does not close it.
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

// The lock file is created on first use with mode 0600, which is checked with stat on the path.
TEST(FileLock, OneHolderAtATimeUntilItsFileCloses) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "records.lock";
    // The result tests false when the lock is already taken, and calling reset() on it lets the
    // lock go.
    auto held = FileLock::tryExclusive(FileLock::openPrivateLockFile(path), path);
    ASSERT_TRUE(held);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // Another open file of it finds the lock taken and is closed.
    EXPECT_FALSE(FileLock::tryExclusive(openAgain(path), path));

    // A waiter gets the lock once the holder closes its file, not before.
    std::atomic<bool> released = false, taken = false;
    // The waiter blocks in exclusive() on its own open file until the holder closes its file.
    std::thread waiter([&] {
        FileLock lock = FileLock::exclusive(openAgain(path), path);
        taken = true;
        // released is set before held.reset(), so a waiter that got in early would see false here
        // and fail.
        EXPECT_TRUE(released);
    });
    // The pause gives the waiter time to reach its blocking wait. If taken is still false
    // afterwards, the waiter did not get through while the lock was held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    released = true;
    held.reset();
    waiter.join();
    EXPECT_TRUE(taken);
    // The waiter's FileLock was destroyed when its lambda returned, so the lock is free again for
    // a fresh open file.
    EXPECT_TRUE(FileLock::tryExclusive(openAgain(path), path));
}

TEST(FileLock, AWaitWithAStopTokenEndsWhenStopped) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "file.incomplete";
    FileLock held = FileLock::exclusive(FileLock::openPrivateLockFile(path), path);
    std::stop_source stop;
    std::atomic<bool> cancelled = false;
    std::thread waiter([&] {
        try {
            // The stop may be requested before or during the wait, and the test accepts only a
            // CancellationError in either order.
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
    // With the lock free, the call returns without waiting on the token. Its result is a temporary
    // that is dropped at the end of the statement.
    FileLock::exclusive(openAgain(path), path, unused.get_token());
}

TEST(FileLock, AWaitWithALimitGivesUpWhileAnotherHoldsTheLock) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "records.lock";
    FileLock held = FileLock::exclusive(FileLock::openPrivateLockFile(path), path);
    // The 50 ms run out while the lock is held, so the wait ends with an empty result instead of
    // blocking.
    EXPECT_FALSE(FileLock::exclusiveWithin(openAgain(path), path, std::chrono::milliseconds(50)));

    // A holder that lets go within the limit hands the lock on.
    std::thread releaser([&] {
        // The releaser lets go after 100 ms, well inside the 60-second limit, so the wait below
        // must end with the lock and not at the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.file().reset();
    });
    EXPECT_TRUE(FileLock::exclusiveWithin(openAgain(path), path, std::chrono::seconds(60)));
    releaser.join();
}

TEST(FileLock, AWaitEndsWhenStoppedEvenWithALimit) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "records.lock";
    // Even a zero limit takes a free lock: lockPrivateFileWithin opens the private lock file and
    // locks it in one call.
    auto held = FileLock::lockPrivateFileWithin(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // The ten-minute limit is far longer than the 100 ms before the stop, so only the stop can end
    // this wait, as the elapsed-time check below confirms.
    EXPECT_THROW(FileLock::lockPrivateFileWithin(path, std::chrono::minutes(10), stop.get_token()),
                 platform::system::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    stopper.join();
}

/// The lock file after openPrivateLockFile(): a regular file of this user's
/// that only they may open.
void expectPrivate(const fs::path& path) {
    struct stat info {};
    // lstat is used rather than stat, so a link at the path is judged as a link and fails the
    // regular-file check instead of passing for its target.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    // 0 means nothing is at the path, and callers use it to skip checks when no file existed
    // before.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(PrivateLockFile, WhatOthersCouldOpenIsReplacedAndWhatIsPrivateIsKept) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "store.lock";
    const fs::path target = folder / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool kept; ///< whether the file there is used as it is
    };
    // Each case leaves something at the path before openPrivateLockFile runs, and kept says
    // whether that inode survives. The last case depends on who runs it: only root can give the
    // file another owner, so for other users it stays their own private file and is kept.
    const Case cases[] = {
        {"nothing there yet", [] {}, false},
        {"a private lock file", [&] { ::close(::open(path.c_str(), O_CREAT | O_RDWR, 0600)); },
         true},
        {"a file others may read (0644)",
         [&] {
             ::close(::open(path.c_str(), O_CREAT | O_RDWR, 0600));
             ::chmod(path.c_str(), 0644);
         },
         false},
        {"a file the group may read (0640)",
         [&] {
             ::close(::open(path.c_str(), O_CREAT | O_RDWR, 0600));
             ::chmod(path.c_str(), 0640);
         },
         false},
        {"a link to a file elsewhere", [&] { fs::create_symlink(target, path); }, false},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, false},
        {"a file of another user's",
         [&] {
             ::close(::open(path.c_str(), O_CREAT | O_RDWR, 0600));
             if (::geteuid() == 0) (void)!::chown(path.c_str(), 65534, 65534);
         },
         ::geteuid() != 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This clears what the previous case left. For a link, remove deletes the link itself, not
        // its target.
        fs::remove(path);
        c.make();
        const ino_t before = inodeOf(path);
        FileDescriptor file = FileLock::openPrivateLockFile(path);
        expectPrivate(path);
        struct stat opened {};
        ASSERT_EQ(::fstat(file.get(), &opened), 0);
        // A replaced file must end up as the same inode as the opened descriptor, so the lock
        // taken on the descriptor guards what others find at the path.
        EXPECT_EQ(opened.st_ino, inodeOf(path)); // the file at the path is the one opened
        if (before) {
            // This is skipped when nothing existed before, since an inode of 0 then means no file.
            EXPECT_EQ(opened.st_ino == before, c.kept);
        }
        // Each case's descriptor is moved into a temporary result that is dropped at the end of
        // the statement, so every case starts with the lock free.
        EXPECT_TRUE(FileLock::tryExclusive(std::move(file), path));
    }
    EXPECT_FALSE(fs::exists(target)); // the link led nowhere new
    // Nothing is left of the replacements.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(PrivateLockFile, AnotherUserWhoHeldAnOldLockFileHoldsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a process as another user";
    platform::system::TemporaryDirectory folder("zv-lock-");
    // The folder is opened to others so that a process of another user can reach the lock file
    // inside it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const fs::path path = folder / "store.lock";
    // A lock file others could open, as one made by hand, opened and locked
    // by nobody before the lock is wanted, with the folder itself.
    ::close(::open(path.c_str(), O_CREAT | O_RDWR, 0644));
    ::chmod(path.c_str(), 0644);
    zvtest::ForeignLockHolder other({folder.path()});
    ASSERT_TRUE(other.ready());
    // The other process reports both of its locks as held before this process asks for the lock.
    ASSERT_EQ(other.held().size(), 2u);

    // The lock is taken at once with a zero limit, even though the other process holds a lock on
    // the old file. The file others could open is replaced, and the other process holds nothing on
    // the new inode.
    const auto lock = FileLock::lockPrivateFileWithin(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(lock);
    expectPrivate(path);
    // The new lock file is one nobody cannot open at all.
    const zvtest::MeasuredRun tried = zvtest::runMeasured([&]() -> std::string {
        if (!zvtest::becomeNobody()) return "cannot become nobody";
        // Only EACCES counts as refused, so a missing file or any other failure does not pass as a
        // denial of access.
        return ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? "refused" : "opened";
    });
    EXPECT_EQ(tried.outcome, "refused");
}

TEST(PrivateLockFile, AFileReplacedWhileOneWaitedGivesTheLockOfTheFileThere) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path path = folder / "store.lock";
    // The holder takes the lock with a zero limit, while the waiter gets 60 seconds and so blocks
    // on the holder's file.
    auto held = FileLock::lockPrivateFileWithin(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    std::optional<FileLock> taken;
    std::thread waiter(
        [&] { taken = FileLock::lockPrivateFileWithin(path, std::chrono::seconds(60)); });
    // The pause lets the waiter open the old file and start waiting before that file is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The holder's file goes away before it lets the lock go: the waiter's
    // lock on it would guard nothing.
    fs::remove(path);
    // Dropping the lock after the removal wakes the waiter on an inode that is no longer at the
    // path.
    held.reset();
    waiter.join();
    ASSERT_TRUE(taken);
    struct stat locked {};
    ASSERT_EQ(::fstat(taken->file().get(), &locked), 0);
    // The test requires the waiter's lock to end up on the file now at the path, not on the
    // removed file it first waited on.
    EXPECT_EQ(locked.st_ino, inodeOf(path));
}

TEST(FileLock, FailuresArePlatformErrorsNamingTheFile) {
    platform::system::TemporaryDirectory folder("zv-lock-");
    const fs::path inFolder = folder / "a-folder";
    fs::create_directory(inFolder);
    struct Case {
        const char* name;
        std::function<void()> run;
        int error;
        std::string description;
    };
    // A folder at the path gives EISDIR from the open, and a missing parent gives ENOENT. An empty
    // FileDescriptor gives EBADF from the lock step, with the lock message and the path that was
    // passed in.
    const Case cases[] = {
        {"a folder where the lock file should be", [&] { FileLock::openPrivateLockFile(inFolder); },
         EISDIR, "Не удалось открыть файл «" + inFolder.string() + "»"},
        {"a folder that is missing",
         [&] { FileLock::openPrivateLockFile(folder / "no" / "x.lock"); }, ENOENT,
         "Не удалось открыть файл «" + (folder / "no" / "x.lock").string() + "»"},
        {"a file that could not be opened",
         [&] { FileLock::exclusive(FileDescriptor(), inFolder); }, EBADF,
         "Не удалось заблокировать файл «" + inFolder.string() + "»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.domain(), platform::system::kPosixErrorDomain);
            EXPECT_EQ(error.code(), c.error);
            // Only the start of the description is compared, since it goes on with the reason for
            // the error code.
            EXPECT_TRUE(error.localizedDescription().starts_with(c.description))
                << error.localizedDescription();
        }
    }
    // The folder at the path is left in place after the failed open.
    EXPECT_TRUE(fs::is_directory(inFolder));
}

} // namespace
