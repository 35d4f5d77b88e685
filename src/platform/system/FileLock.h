#pragma once
// An exclusive lock on an open file (flock(2)), held for as long as the lock
// object keeps the file open: threads and processes that lock the same file
// take turns, and the kernel drops the lock when its holder closes the file
// or ends in any way, so a killed holder never blocks the next one. Whether a
// caller waits, tries once or waits until asked to stop is its own choice, as
// is what it does when the file cannot be opened or locked.

#include "platform/system/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace platform::system {

class FileLock {
public:
    /// Opens the lock file `path` for locking, made with mode 0600 when
    /// missing and never opened through a symbolic link, so that a link
    /// planted under that name reaches no other file. Throws SystemError
    /// (kPosixErrorDomain, the errno) naming the file.
    static FileDescriptor openLockFile(const std::filesystem::path& path);

    /// Opens the folder `path` for locking, in place of a lock file: the
    /// folder's owner alone may make it, so no other user can plant
    /// something unusable in its place, and locking it leaves nothing
    /// behind. Throws SystemError (kPosixErrorDomain, the errno) naming it.
    static FileDescriptor openFolder(const std::filesystem::path& path);

    /// Takes the exclusive lock of `file`, waiting for as long as another
    /// holds it. `path` names the file in errors. Throws SystemError when the
    /// file cannot be locked at all.
    static FileLock exclusive(FileDescriptor file, const std::filesystem::path& path);

    /// Waits as exclusive() does, looking again every 50 ms, and throws
    /// CancellationError once `stop` is requested.
    static FileLock exclusive(FileDescriptor file, const std::filesystem::path& path,
                              std::stop_token stop);

    /// Waits as exclusive() does for at most `limit`: the lock, or nothing
    /// (and `file` closed) when another still holds it then, as a holder
    /// that was stopped (SIGSTOP, a debugger) holds it for ever. Throws
    /// SystemError when the file cannot be locked at all.
    static std::optional<FileLock> exclusiveWithin(FileDescriptor file,
                                                   const std::filesystem::path& path,
                                                   std::chrono::milliseconds limit);

    /// The lock when no other holds it, nothing (and `file` closed) when one
    /// does. Throws SystemError when the file cannot be locked at all.
    static std::optional<FileLock> tryExclusive(FileDescriptor file,
                                                const std::filesystem::path& path);

    /// The locked file, open for as long as the lock is held; closing it
    /// releases the lock.
    FileDescriptor& file() noexcept { return file_; }

private:
    explicit FileLock(FileDescriptor file) noexcept : file_(std::move(file)) {}
    FileDescriptor file_;
};

} // namespace platform::system
