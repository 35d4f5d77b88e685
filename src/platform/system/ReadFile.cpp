#include "platform/system/ReadFile.h"

#include "platform/system/FileDescriptor.h"
#include "platform/system/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system::detail {

namespace {

/// Reads what is there up to `capacity` bytes; 0 at the end of the file.
std::size_t readSome(int fd, char* into, std::size_t capacity, const std::filesystem::path& path) {
    for (;;) {
        const ssize_t n = ::read(fd, into, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        const int error = errno;
        throw posixError(error, "Не удалось прочитать файл " + inQuotes(path.string()),
                         "Cannot read \"" + path.string() + "\"");
    }
}

} // namespace

std::size_t readFileInto(const std::filesystem::path& path,
                         const std::function<char*(std::size_t)>& resize) {
    const FileDescriptor file = FileDescriptor::open(path, O_RDONLY);
    const int fd = file.get();
    struct stat info {};
    std::size_t capacity = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        capacity = static_cast<std::size_t>(info.st_size);
    char* data = resize(capacity);
    std::size_t filled = 0;
    for (;;) {
        if (filled < capacity) {
            const std::size_t n = readSome(fd, data + filled, capacity - filled, path);
            if (n == 0) break;
            filled += n;
            continue;
        }
        // The buffer is full: a small read tells the end of the file (the
        // usual case, the size was right) from more bytes, so the buffer
        // only grows when there is more to hold.
        char probe[4096];
        const std::size_t n = readSome(fd, probe, sizeof probe, path);
        if (n == 0) break;
        capacity = std::max(capacity * 2, filled + sizeof probe);
        data = resize(capacity);
        std::memcpy(data + filled, probe, n);
        filled += n;
    }
    return filled;
}

} // namespace platform::system::detail
