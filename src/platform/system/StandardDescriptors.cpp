#include "platform/system/StandardDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::system {

ClosedStandardDescriptors holdStandardDescriptors() {
    ClosedStandardDescriptors closed{};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed[static_cast<size_t>(fd)] = true;
        // Not close-on-exec: a program started from here finds them too.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0 || opened == fd) continue;
        // Where a lower one stayed closed, /dev/null landed there instead.
        ::dup2(opened, fd);
        ::close(opened);
    }
    return closed;
}

} // namespace platform::system
