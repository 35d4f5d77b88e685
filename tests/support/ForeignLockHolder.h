#pragma once
// Another local user who locks whatever of the user's they can: a process
// running as nobody that opens every folder and file it may open at or under
// the given paths and takes each one's exclusive flock(2) lock, which it
// holds until it is ended. Anything that locks one of those (a folder of mode
// 0755, a file others may read) waits for it for as long as it likes.
//
// Only root can run it, as only root can become another user.

#include "support/ChildExit.h"
#include "support/ChildProcess.h"
#include "support/ProcessLimits.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zvtest {

class ForeignLockHolder {
public:
    /// Forks the holder and waits until it holds what it could take.
    explicit ForeignLockHolder(const std::vector<std::filesystem::path>& roots) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            if (!becomeNobody()) endChild(1);
            std::string said;
            for (const auto& root : roots)
                holdAll(root, said);
            said += "ready\n";
            (void)!::write(report[1], said.data(), said.size());
            ::close(report[1]);
            writeCoverage(); // it is killed, never ends
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        if (pid_ < 0) {
            ::close(report[0]);
            return;
        }
        const std::string said = readToEnd(report[0]);
        ready_ = said.ends_with("ready\n");
        for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos;
             start = end + 1)
            if (said.compare(start, end - start, "ready") != 0)
                held_.push_back(said.substr(start, end - start));
    }
    ~ForeignLockHolder() { end(); }
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    /// Whether it runs as nobody and holds what it could take.
    bool ready() const { return ready_; }
    /// The paths whose locks it holds.
    const std::vector<std::string>& held() const { return held_; }

    /// Kills the holder, which lets every lock go.
    void end() { killChild(pid_); }

private:
    /// Locks `path` when it can be opened, and what lies in it when it is a
    /// folder; the descriptors stay open for good. Links are not followed.
    static void holdAll(const std::filesystem::path& path, std::string& said) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) said += path.string() + "\n";
        if (!S_ISDIR(info.st_mode)) return;
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error))
            holdAll(it->path(), said);
    }

    pid_t pid_ = -1;
    bool ready_ = false;
    std::vector<std::string> held_;
};

} // namespace zvtest
