#pragma once
// An open file descriptor with one owner, which closes it exactly once: when
// the owner ends, when another descriptor is moved over it, or when the owner
// closes it on purpose to learn whether the close succeeded (a write's last
// error may only be reported there). A caller with an answer of its own to a
// file that cannot be opened opens it itself and hands the descriptor over;
// open() throws the platform's error.

#include <filesystem>
#include <sys/types.h>

namespace platform::system {

class FileDescriptor {
public:
    /// Holds no descriptor.
    FileDescriptor() noexcept = default;
    /// Takes ownership of `fd`; a negative value (a failed open) holds none.
    explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~FileDescriptor() { reset(); }

    /// Opens `path` with open(2)'s `flags` (close-on-exec added) and, when it
    /// creates the file, `mode`. Throws SystemError (kPosixErrorDomain, the
    /// errno) naming the file: "Не удалось открыть файл «/x»: нет такого файла
    /// или папки.".
    static FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0);

    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    /// The descriptor, -1 when none is held.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    /// Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    /// Closes the held descriptor, if any, and takes `fd` instead. A failed
    /// close is not reported: use close() where it matters.
    void reset(int fd = -1) noexcept;

    /// Closes the held descriptor now. Returns false with errno set when the
    /// system reports an error on closing (the descriptor is gone either
    /// way, so it is never closed twice); true when none was held.
    bool close() noexcept;

private:
    int fd_ = -1;
};

} // namespace platform::system
