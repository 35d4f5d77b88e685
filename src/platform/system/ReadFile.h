#pragma once
// Reading a file's whole content, the counterpart of writeFileAtomically().
// The file is read to its end, not to the size the system reports: files of
// /proc and /sys report none or a wrong one, and a file may grow meanwhile.
// Where the size is known the buffer is sized once, so a document of
// megabytes is read without copies.
//
// A file the user keeps (a history, settings) is read with
// readOwnRegularFile(): whatever sits at its path instead (a FIFO, a link to a
// device, a folder, a file grown past all reason, another user's file) is
// refused at once as unreadable, instead of blocking the reader, filling its
// memory or being taken for the user's own.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::system {

namespace detail {
/// What a reader of a file the user keeps accepts (see readRegularFile).
struct RegularFile {
    std::size_t limit;    ///< the most bytes it may hold
    bool ownOnly = false; ///< whether it must be the user's own
};

/// Reads the file at `path` whole through `resize`, which makes the caller's
/// buffer n bytes long and returns its data; returns how many bytes were
/// read (the buffer may be longer). With `regular`, only a regular file as
/// it says is read (see readRegularFile).
std::size_t readFileInto(const std::filesystem::path& path,
                         const std::function<char*(std::size_t)>& resize,
                         std::optional<RegularFile> regular = std::nullopt);

template <class Bytes>
Bytes readWhole(const std::filesystem::path& path, std::optional<RegularFile> regular) {
    Bytes bytes;
    const std::size_t size = readFileInto(
        path,
        [&bytes](std::size_t n) {
            bytes.resize(n);
            return bytes.data();
        },
        regular);
    bytes.resize(size);
    return bytes;
}
} // namespace detail

/// The whole content of the file at `path`, in a std::string or another
/// container of char (a std::vector<char, LargeAllocator<char>> for large
/// documents). Throws SystemError (domain kPosixErrorDomain, the errno) whose
/// description says whether the file could not be opened or not be read and
/// names it: "Не удалось открыть файл «/x»: нет такого файла или папки.".
template <class Bytes = std::string> Bytes readFile(const std::filesystem::path& path) {
    return detail::readWhole<Bytes>(path, std::nullopt);
}

/// The same with `padding` zero bytes after the content, which the size
/// counts: the room past a text that a parser reading in place needs.
template <class Bytes> Bytes readFile(const std::filesystem::path& path, std::size_t padding) {
    Bytes bytes;
    const std::size_t size = detail::readFileInto(path, [&bytes, padding](std::size_t n) {
        bytes.resize(n + padding);
        return bytes.data();
    });
    bytes.resize(size + padding);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(), 0);
    return bytes;
}

/// The whole content of the regular file at `path`, which may hold at most
/// `limit` bytes. The file is opened without waiting (opening a FIFO for
/// reading waits for a writer, for ever when none comes) and read only when
/// it is a regular file: a FIFO, a device (a link to /dev/zero never ends),
/// a socket or a folder there, or a file larger than `limit` (told by its
/// size, before a byte is read), throws as the file could not be read.
/// Throws SystemError (domain kPosixErrorDomain) naming the file: the errno
/// of a failed open or read ("нет такого файла или папки" for a missing
/// file), EISDIR for a folder, EFBIG for a file past the limit, and EINVAL
/// for any other kind of file: "Не удалось прочитать файл «/x»: это не
/// обычный файл, а именованный канал.".
inline std::string readRegularFile(const std::filesystem::path& path, std::size_t limit) {
    return detail::readWhole<std::string>(path, detail::RegularFile{limit});
}

/// As readRegularFile(), and only when the file is the user's own: its
/// owner, looked at on the opened file, is this process's user. What another
/// user owns (planted by them under a link, or left by root) is not the
/// user's to use, however readable: it throws as unreadable, EPERM, "Не
/// удалось прочитать файл «/x»: он принадлежит другому пользователю.".
inline std::string readOwnRegularFile(const std::filesystem::path& path, std::size_t limit) {
    return detail::readWhole<std::string>(path, detail::RegularFile{limit, true});
}

} // namespace platform::system
