#pragma once
// Whole files for tests: what a file holds, and a file written with given
// bytes. Reading never fails: a file that is missing or cannot be read reads
// as empty, so a test compares it with what it expected. And what a user may
// find where a file should be: a disk with no room left, or something that
// is no regular file at all.

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zvtest {

/// The bytes of the file at `path`; empty when it is missing or unreadable.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

/// Replaces the file at `path` with `bytes`, making its folder when missing.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Fills the file system of `folder` up with a file "filler" in it, to its
/// last byte.
inline void fillUp(const std::filesystem::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes a block would not take.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
}

/// Something other than a regular file of a sensible size, at a path where a
/// file of the user's should be.
struct NoRegularFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    /// What a careful reader says of it, after the file's quoted name.
    std::string reason;
};

/// A FIFO (opened to read, it waits for a writer), a link to /dev/zero
/// (read, it never ends), a file one byte larger than `limit`, all of it a
/// hole (nothing to write, much to read), and a folder. Run by root, also a
/// file of another user's (nobody's) that all may read, holding `content`,
/// what a file of the user's would hold, and a link to such a file
/// elsewhere: readable, and still nobody else's settings or history to take
/// for the user's.
inline std::vector<NoRegularFile> noRegularFiles(std::uintmax_t limit,
                                                 const std::string& content = "") {
    namespace fs = std::filesystem;
    std::vector<NoRegularFile> kinds = {
        {"a FIFO", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); },
         ": это не обычный файл, а именованный канал."},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         ": это не обычный файл, а устройство."},
        {"a file past the limit, all of it a hole",
         [limit](const fs::path& f) {
             const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0600);
             (void)!::ftruncate(fd, static_cast<off_t>(limit + 1));
             ::close(fd);
         },
         ": файл слишком большой."},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, ": это папка, а не файл."},
    };
    if (::geteuid() != 0) return kinds;
    const auto othersFile = [content](const fs::path& f) {
        writeFile(f, content);
        (void)!::chown(f.c_str(), 65534, 65534);
        ::chmod(f.c_str(), 0644);
    };
    kinds.push_back({"a file of another user's that all may read", othersFile,
                     ": он принадлежит другому пользователю."});
    kinds.push_back({"a link to another user's file elsewhere",
                     [othersFile](const fs::path& f) {
                         const fs::path target =
                             f.parent_path().parent_path() / ("others-" + f.filename().string());
                         fs::remove(target);
                         othersFile(target);
                         fs::create_symlink(target, f);
                     },
                     ": он принадлежит другому пользователю."});
    return kinds;
}

} // namespace zvtest
