#include "platform/system/ReadFile.h"

#include "platform/system/FileDescriptor.h"
#include "platform/system/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system::detail {

namespace {

/// The error of a file that could not be read for `error`, an errno value.
SystemError notRead(int error, const std::filesystem::path& path) {
    return posixError(error, "Не удалось прочитать файл " + inQuotes(path.string()),
                      "Cannot read \"" + path.string() + "\"");
}

/// Reads what is there up to `capacity` bytes; 0 at the end of the file.
std::size_t readSome(int fd, char* into, std::size_t capacity, const std::filesystem::path& path) {
    for (;;) {
        const ssize_t n = ::read(fd, into, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        throw notRead(errno, path);
    }
}

/// What kind of file `mode` is, as a Russian noun: "именованный канал".
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "именованный канал";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "устройство";
    if (S_ISSOCK(mode)) return "сокет";
    return "файл особого рода";
}

/// Throws unless `info` is that of a regular file as `regular` says.
void requireRegular(const struct stat& info, const RegularFile& regular,
                    const std::filesystem::path& path) {
    if (S_ISDIR(info.st_mode)) throw notRead(EISDIR, path);
    if (!S_ISREG(info.st_mode))
        throw SystemError(kPosixErrorDomain, EINVAL,
                          "Не удалось прочитать файл " + inQuotes(path.string()) +
                              ": это не обычный файл, а " + kindOf(info.st_mode) + ".",
                          "Cannot read \"" + path.string() + "\": not a regular file");
    if (regular.ownOnly && info.st_uid != ::geteuid())
        throw SystemError(kPosixErrorDomain, EPERM,
                          "Не удалось прочитать файл " + inQuotes(path.string()) +
                              ": он принадлежит другому пользователю.",
                          "Cannot read \"" + path.string() + "\": its owner is uid " +
                              std::to_string(info.st_uid) + ", not this user's uid " +
                              std::to_string(::geteuid()));
    if (static_cast<std::uintmax_t>(info.st_size) > regular.limit) throw notRead(EFBIG, path);
}

} // namespace

std::size_t readFileInto(const std::filesystem::path& path,
                         const std::function<char*(std::size_t)>& resize,
                         std::optional<RegularFile> regular) {
    // Opening a FIFO for reading waits for a writer; opened without waiting,
    // it is refused below with every other kind of file that is not regular.
    FileDescriptor file;
    try {
        file = FileDescriptor::open(path, O_RDONLY | (regular ? O_NONBLOCK : 0));
    } catch (const SystemError& error) {
        // A socket cannot be opened at all; said as what it is.
        struct stat info {};
        if (regular && error.code() == ENXIO && ::stat(path.c_str(), &info) == 0)
            requireRegular(info, *regular, path);
        throw;
    }
    const int fd = file.get();
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (regular) {
        if (!known) throw notRead(errno, path);
        requireRegular(info, *regular, path);
        // A regular file is read as it would be had it been opened to wait.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    std::size_t capacity = 0;
    if (known && S_ISREG(info.st_mode)) capacity = static_cast<std::size_t>(info.st_size);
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
        // A file that grows while it is read may pass the limit only now.
        if (regular && filled + n > regular->limit) throw notRead(EFBIG, path);
        capacity = std::max(capacity * 2, filled + sizeof probe);
        data = resize(capacity);
        std::memcpy(data + filled, probe, n);
        filled += n;
    }
    return filled;
}

} // namespace platform::system::detail
