#include "platform/system/AtomicFile.h"

#include "platform/system/ChildProcess.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/WriteAll.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system {

namespace fs = std::filesystem;

namespace {

// A name stays within NAME_MAX (255 bytes) with the suffix added.
constexpr size_t kNameBytesKept = 200;

/// "." + the target's name (cut to kNameBytesKept bytes) + ".tmp-".
std::string temporaryPrefix(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.size() > kNameBytesKept) name.resize(kNameBytesKept);
    return "." + name + ".tmp-";
}

fs::path folderOf(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

[[noreturn]] void fail(int error, const fs::path& target) {
    throw posixError(error, "Не удалось записать файл " + inQuotes(target.string()),
                     "Cannot write \"" + target.string() + "\"");
}

uint64_t randomNumber() {
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }());
    return generator();
}

} // namespace

void writeFileAtomically(const fs::path& target, std::string_view bytes, mode_t mode) {
    const fs::path folder = folderOf(target);
    // The temporary file is made with no more access than the file it
    // replaces will have, so the content is never readable wider meanwhile.
    struct stat existing {};
    const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (keepMode) mode = existing.st_mode & 0777;
    const std::string prefix = temporaryPrefix(target) + std::to_string(::getpid()) + "-";
    fs::path temporary;
    int fd = -1;
    while (fd < 0) {
        temporary = folder / fmt::format("{}{:016x}", prefix, randomNumber());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    keepMode ? 0600 : mode);
        if (fd < 0 && errno != EEXIST) fail(errno, target);
    }
    // The umask narrowed the mode at creation; a kept mode is set as it was.
    int error = keepMode && ::fchmod(fd, mode) != 0 ? errno : 0;
    if (!error) error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        fail(error, target);
    }
    // The new name must reach the disk as well. A file system that cannot
    // flush a folder has nothing more to do; the file itself is in place.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

int removeStaleTemporaryFiles(const fs::path& target) {
    const std::string prefix = temporaryPrefix(target);
    std::error_code error;
    fs::directory_iterator it(folderOf(target), error);
    if (error) return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // "<prefix><pid>-<16 hex digits>"
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        long pid = 0;
        const auto [end, status] = std::from_chars(first, last, pid);
        if (status != std::errc() || end == first || end == last || *end != '-') continue;
        if (last - (end + 1) != 16) continue;
        if (pid == ::getpid() || processIsRunning(pid)) continue;
        std::error_code ignored;
        if (fs::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

} // namespace platform::system
