#include "platform/system/FileLock.h"

#include "platform/system/Cancellation.h"
#include "platform/system/PosixError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// How often a wait looks at the lock again.
constexpr std::chrono::milliseconds kPoll{20};

[[noreturn]] void throwLockError(int error, const fs::path& path) {
    throw posixError(error, "Не удалось заблокировать файл " + inQuotes(path.string()),
                     "Cannot lock \"" + path.string() + "\"");
}

/// One attempt at the lock: true when taken, false when another holds it
/// (only without waiting).
bool lock(const FileDescriptor& file, const fs::path& path, bool wait) {
    for (;;) {
        if (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno == EINTR) continue;
        if (!wait && errno == EWOULDBLOCK) return false;
        throwLockError(errno, path);
    }
}

/// Looks for the lock every kPoll until it is taken (true), `deadline`
/// passes (false) or `stop` is requested (CancellationError).
bool waitForLock(const FileDescriptor& file, const fs::path& path,
                 std::optional<Clock::time_point> deadline, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        if (lock(file, path, false)) return true;
        auto pause = std::chrono::duration_cast<Clock::duration>(kPoll);
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            pause = std::min(pause, left);
        }
        std::unique_lock guard(mutex);
        wake.wait_for(guard, stop, pause, [] { return false; });
        if (stop.stop_requested()) throw CancellationError();
    }
}

/// Whether `info` is that of a lock file only this user can open.
bool isPrivate(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void throwOpenError(int error, const fs::path& path) {
    throw posixError(error, "Не удалось открыть файл " + inQuotes(path.string()),
                     "Cannot open \"" + path.string() + "\"");
}

/// A name beside `path` that no other call uses at the same time.
fs::path newLockFileName(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    const auto now = Clock::now().time_since_epoch().count();
    return path.parent_path() /
           ("." + path.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
            std::to_string(++counter) + "-" + std::to_string(now));
}

/// Puts a new private lock file at `path` in place of `found`, what stood
/// there when it was looked at. Only that is replaced: another process of
/// the user's may have replaced it already, and locked the new file.
void replaceLockFile(const fs::path& path, const struct stat& found) {
    const fs::path fresh = newLockFileName(path);
    FileDescriptor made(::open(fresh.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!made) throwOpenError(errno, path);
    made.reset();
    struct stat now {};
    int error = 0;
    if (::lstat(path.c_str(), &now) == 0 && sameFile(now, found) &&
        ::rename(fresh.c_str(), path.c_str()) != 0)
        error = errno;
    ::unlink(fresh.c_str()); // nothing there once renamed
    if (error) throwOpenError(error, path);
}

} // namespace

FileDescriptor FileLock::openPrivateLockFile(const fs::path& path) {
    // A FIFO there is opened without waiting for a writer, and refused below.
    constexpr int kFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0;; ++attempt) {
        FileDescriptor file(::open(path.c_str(), kFlags, 0600));
        struct stat found {};
        if (file) {
            if (::fstat(file.get(), &found) != 0) throwOpenError(errno, path);
            if (isPrivate(found)) {
                ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
                return file;
            }
        } else {
            // A link (ELOOP), a socket (ENXIO) or a file the user may not
            // open (EACCES: one of root's, left by sudo) is replaced as any
            // other file that is not private; every other failure, or one
            // where nothing is there to replace, is the answer.
            const int error = errno;
            if ((error != ELOOP && error != ENXIO && error != EACCES) ||
                ::lstat(path.c_str(), &found) != 0)
                throwOpenError(error, path);
        }
        // The file keeps being swapped for others: something else than this
        // code is at work in the folder.
        if (attempt == 8) throwOpenError(EAGAIN, path);
        replaceLockFile(path, found);
    }
}

fs::path FileLock::lockFileBeside(const fs::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".lock");
}

std::optional<FileLock> FileLock::lockPrivateFileWithin(const fs::path& path,
                                                        std::chrono::milliseconds limit,
                                                        std::stop_token stop) {
    const auto deadline = Clock::now() + limit;
    for (int attempt = 0;; ++attempt) {
        FileDescriptor file = openPrivateLockFile(path);
        if (!waitForLock(file, path, deadline, stop)) return std::nullopt;
        // The file was replaced while this one waited: the lock that counts
        // is that of the file at `path`.
        struct stat held {
        }, named{};
        if (::fstat(file.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            sameFile(held, named))
            return FileLock(std::move(file));
        if (attempt == 8) throwLockError(EAGAIN, path);
    }
}

FileLock FileLock::exclusive(FileDescriptor file, const fs::path& path) {
    if (!file) throwLockError(EBADF, path);
    lock(file, path, true);
    return FileLock(std::move(file));
}

FileLock FileLock::exclusive(FileDescriptor file, const fs::path& path, std::stop_token stop) {
    if (!file) throwLockError(EBADF, path);
    waitForLock(file, path, std::nullopt, stop);
    return FileLock(std::move(file));
}

std::optional<FileLock> FileLock::exclusiveWithin(FileDescriptor file, const fs::path& path,
                                                  std::chrono::milliseconds limit) {
    if (!file) throwLockError(EBADF, path);
    if (!waitForLock(file, path, Clock::now() + limit, {})) return std::nullopt;
    return FileLock(std::move(file));
}

SystemError FileLock::heldTooLong(const std::string& failure, const fs::path& lockFile,
                                  std::chrono::seconds limit) {
    const std::string seconds = std::to_string(limit.count());
    return SystemError(kPosixErrorDomain, EWOULDBLOCK,
                       failure + ": другой процесс держит блокировку файла " +
                           inQuotes(lockFile.string()) + " дольше " + seconds + " с.",
                       "Cannot lock \"" + lockFile.string() +
                           "\": another process has held it for " + seconds + " s");
}

std::optional<FileLock> FileLock::tryExclusive(FileDescriptor file, const fs::path& path) {
    if (!file) throwLockError(EBADF, path);
    if (!lock(file, path, false)) return std::nullopt;
    return FileLock(std::move(file));
}

} // namespace platform::system
