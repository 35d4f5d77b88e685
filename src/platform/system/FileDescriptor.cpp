#include "platform/system/FileDescriptor.h"

#include "platform/system/PosixError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::system {

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, mode_t mode) {
    FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC, mode));
    if (!file) {
        const int error = errno;
        throw posixError(error, "Не удалось открыть файл " + inQuotes(path.string()),
                         "Cannot open \"" + path.string() + "\"");
    }
    return file;
}

void FileDescriptor::reset(int fd) noexcept {
    const int error = errno; // a destructor's close leaves the caller's errno alone
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd < 0 ? -1 : fd;
    errno = error;
}

bool FileDescriptor::close() noexcept {
    const int fd = release();
    // On Linux the descriptor is released even when close fails, EINTR
    // included, so it is never retried.
    return fd < 0 || ::close(fd) == 0;
}

} // namespace platform::system
