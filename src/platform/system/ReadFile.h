#pragma once
// Reading a file's whole content, the counterpart of writeFileAtomically().
// The file is read to its end, not to the size the system reports: files of
// /proc and /sys report none or a wrong one, and a file may grow meanwhile.
// Where the size is known the buffer is sized once, so a document of
// megabytes is read without copies.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::system {

namespace detail {
/// Reads the file at `path` whole through `resize`, which makes the caller's
/// buffer n bytes long and returns its data; returns how many bytes were
/// read (the buffer may be longer).
std::size_t readFileInto(const std::filesystem::path& path,
                         const std::function<char*(std::size_t)>& resize);
} // namespace detail

/// The whole content of the file at `path`, in a std::string or another
/// container of char (a std::vector<char, LargeAllocator<char>> for large
/// documents). Throws SystemError (domain kPosixErrorDomain, the errno) whose
/// description says whether the file could not be opened or not be read and
/// names it: "Не удалось открыть файл «/x»: нет такого файла или папки.".
template <class Bytes = std::string> Bytes readFile(const std::filesystem::path& path) {
    Bytes bytes;
    const std::size_t size = detail::readFileInto(path, [&bytes](std::size_t n) {
        bytes.resize(n);
        return bytes.data();
    });
    bytes.resize(size);
    return bytes;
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

} // namespace platform::system
