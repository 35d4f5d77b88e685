#include "platform/system/FileLock.h"

#include "platform/system/Cancellation.h"
#include "platform/system/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>

namespace platform::system {

namespace {

[[noreturn]] void throwLockError(int error, const std::filesystem::path& path) {
    throw posixError(error, "Не удалось заблокировать файл " + inQuotes(path.string()),
                     "Cannot lock \"" + path.string() + "\"");
}

/// One attempt at the lock: true when taken, false when another holds it
/// (only without waiting).
bool lock(const FileDescriptor& file, const std::filesystem::path& path, bool wait) {
    for (;;) {
        if (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno == EINTR) continue;
        if (!wait && errno == EWOULDBLOCK) return false;
        throwLockError(errno, path);
    }
}

} // namespace

FileDescriptor FileLock::openLockFile(const std::filesystem::path& path) {
    return FileDescriptor::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

FileDescriptor FileLock::openFolder(const std::filesystem::path& path) {
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw posixError(errno, "Не удалось открыть папку " + inQuotes(path.string()),
                         "Cannot open \"" + path.string() + "\"");
    return folder;
}

FileLock FileLock::exclusive(FileDescriptor file, const std::filesystem::path& path) {
    if (!file) throwLockError(EBADF, path);
    lock(file, path, true);
    return FileLock(std::move(file));
}

FileLock FileLock::exclusive(FileDescriptor file, const std::filesystem::path& path,
                             std::stop_token stop) {
    if (!file) throwLockError(EBADF, path);
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        if (lock(file, path, false)) return FileLock(std::move(file));
        std::unique_lock guard(mutex);
        wake.wait_for(guard, stop, std::chrono::milliseconds(50), [] { return false; });
        if (stop.stop_requested()) throw CancellationError();
    }
}

std::optional<FileLock> FileLock::exclusiveWithin(FileDescriptor file,
                                                  const std::filesystem::path& path,
                                                  std::chrono::milliseconds limit) {
    if (!file) throwLockError(EBADF, path);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    constexpr std::chrono::milliseconds kPoll{20};
    for (;;) {
        if (lock(file, path, false)) return FileLock(std::move(file));
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPoll));
    }
}

std::optional<FileLock> FileLock::tryExclusive(FileDescriptor file,
                                               const std::filesystem::path& path) {
    if (!file) throwLockError(EBADF, path);
    if (!lock(file, path, false)) return std::nullopt;
    return FileLock(std::move(file));
}

} // namespace platform::system
