#pragma once
// What a forked test child does to run as another user or to run out of
// file descriptors, the ways a user meets files that cannot be opened.

#include "platform/system/SystemError.h"

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace zvtest {

/// The user nobody.
inline constexpr uid_t kNobody = 65534;

/// Makes this process nobody, for good or, with `rootSaved`, with root
/// kept as its saved user so that asRoot() can take it back for a moment.
/// False when it could not.
inline bool becomeNobody(bool rootSaved = false) {
    const uid_t saved = rootSaved ? 0 : kNobody;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, saved) == 0 &&
           ::setresuid(kNobody, kNobody, saved) == 0;
}

/// Runs `work` with root's rights in a process made nobody with root saved.
inline void asRoot(const std::function<void()>& work) {
    if (::seteuid(0) != 0) return;
    work();
    (void)!::seteuid(kNobody);
}

/// Takes every file descriptor this process may still open, under a limit
/// of 64, until giveBack().
class UsedUpDescriptors {
public:
    void takeAll() {
        // The undefined-behaviour checker of a sanitized build checks an
        // object's type through a pipe the first time it meets the type;
        // with no descriptors left that check fails and ends the process.
        // An open that fails throws this error: let the checker meet it now.
        (void)platform::system::SystemError("", 0, "").code();
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            taken_.push_back(fd);
    }
    void giveBack() {
        for (int fd : taken_)
            ::close(fd);
        taken_.clear();
    }

private:
    std::vector<int> taken_;
};

} // namespace zvtest
