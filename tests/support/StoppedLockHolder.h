#pragma once
// A process that holds a folder's lock and is stopped, as a copy of the
// application stopped in a debugger or with SIGSTOP while it writes the
// record store: it holds the lock for as long as it stays stopped.

#include "platform/system/FileLock.h"
#include "support/ChildExit.h"
#include "support/ChildProcess.h"

#include <csignal>
#include <filesystem>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvtest {

class StoppedLockHolder {
public:
    /// Forks a process that takes the exclusive lock of the private lock
    /// file `lockFile` and stops itself; holds() once it is stopped with the
    /// lock.
    explicit StoppedLockHolder(const std::filesystem::path& lockFile) : pid_(::fork()) {
        if (pid_ == 0) {
            using platform::system::FileLock;
            const FileLock lock =
                FileLock::exclusive(FileLock::openPrivateLockFile(lockFile), lockFile);
            // It is killed, never ends: its counters are written before it stops.
            writeCoverage();
            ::raise(SIGSTOP);
            endChild(0);
        }
        int status = 0;
        if (pid_ < 0 || ::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) end();
    }
    ~StoppedLockHolder() { end(); }
    StoppedLockHolder(const StoppedLockHolder&) = delete;
    StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

    bool holds() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// Kills the holder, which lets the lock go.
    void end() { killChild(pid_); }

private:
    pid_t pid_;
};

} // namespace zvtest
