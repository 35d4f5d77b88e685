#pragma once
// An exclusive lock on an open file (flock(2)), held for as long as the lock
// object keeps the file open: threads and processes that lock the same file
// take turns, and the kernel drops the lock when its holder closes the file
// or ends in any way, so a killed holder never blocks the next one. Whether a
// caller waits, tries once or waits until asked to stop is its own choice, as
// is what it does when the file cannot be opened or locked.
//
// flock() needs no more than a file open for reading: anybody who may open
// the locked file, or who opened it once while they could, may take the
// same lock and hold it for as long as they like. A lock that guards the
// user's own files is therefore taken on a private lock file
// (lockPrivateFileWithin), which no other user can open, never on a folder or
// a file others may read.

#include "platform/system/FileDescriptor.h"
#include "platform/system/SystemError.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::system {

class FileLock {
public:
    /// Opens the lock file `path` in a folder of the user's own, for a lock
    /// no other user can take: a regular file of the user's, which nobody
    /// else may open (no permission for the group or others), made so (mode
    /// 0600) when missing, and never reached through a symbolic link. What
    /// stands there instead (a file made by hand with a wider mode or by
    /// another user, a link, a FIFO) may already be open in another user's
    /// process, whatever its mode is now: it is replaced by a new private
    /// file first. Throws SystemError (kPosixErrorDomain, the errno) naming
    /// the file when it cannot be opened or replaced.
    static FileDescriptor openPrivateLockFile(const std::filesystem::path& path);

    /// The private lock file that guards `file`: "." + its name + ".lock",
    /// beside it.
    static std::filesystem::path lockFileBeside(const std::filesystem::path& file);

    /// Takes the exclusive lock of the private lock file `path`
    /// (openPrivateLockFile), waiting at most `limit` while another process
    /// holds it: the lock, or nothing when it is still held then. Throws
    /// CancellationError once `stop` is requested while it waits, and
    /// SystemError when the file cannot be opened or locked at all. The lock
    /// is on the file `path` names when it is taken: should the file be
    /// replaced meanwhile, the new one is locked instead.
    static std::optional<FileLock> lockPrivateFileWithin(const std::filesystem::path& path,
                                                         std::chrono::milliseconds limit,
                                                         std::stop_token stop = {});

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

    /// The error of a wait for the lock of `lockFile` that `limit` ended:
    /// `failure` (what could not be done, in Russian) + ": другой процесс
    /// держит блокировку файла «<lockFile>» дольше <limit> с.", EWOULDBLOCK in
    /// the POSIX domain.
    static SystemError heldTooLong(const std::string& failure,
                                   const std::filesystem::path& lockFile,
                                   std::chrono::seconds limit);

    /// The locked file, open for as long as the lock is held; closing it
    /// releases the lock.
    FileDescriptor& file() noexcept { return file_; }

private:
    explicit FileLock(FileDescriptor file) noexcept : file_(std::move(file)) {}
    FileDescriptor file_;
};

} // namespace platform::system
