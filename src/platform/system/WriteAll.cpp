/*
 * Calls write(2) repeatedly, each time dropping the bytes taken from the front, until nothing is
 * left or it fails.
 */
#include "platform/system/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace platform::system {

int writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

} // namespace platform::system
