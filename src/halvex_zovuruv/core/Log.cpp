#include "halvex_zovuruv/core/Log.h"

#include "platform/system/FileDescriptor.h"
#include "platform/system/WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {

namespace {
std::mutex redirectMutex;
std::optional<std::filesystem::path> redirected;

/// Says once per file on standard error that the log is not written there.
void refuse(const std::filesystem::path& file, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> said;
    std::lock_guard lock(mutex);
    if (!said.insert(file).second) return;
    const std::string line =
        "halvex-zovuruv: no diagnostic log is written to " + file.string() + ": " + why + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
} // namespace

std::filesystem::path Log::url() {
    if (const char* named = std::getenv("HALVEX_ZOVURUV_LOG"); named && *named) return named;
    return "/tmp/halvex-zovuruv.log";
}

std::string Log::timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

void Log::write(std::string_view message) {
    std::filesystem::path file;
    {
        std::lock_guard lock(redirectMutex);
        file = redirected ? *redirected : url();
    }
    writeTo(file, message);
}

void Log::redirect(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(redirectMutex);
    redirected = std::move(file);
}

void Log::writeTo(const std::filesystem::path& file, std::string_view message) {
    std::string line = timestamp();
    line += ' ';
    line.append(message);
    line += '\n';
    // The log lives in a world-writable folder, and it holds transcripts:
    // never follow a symbolic link planted at its name, never wait on a FIFO
    // (O_NONBLOCK: opening one without a reader fails at once), and write
    // only into a regular file of this user, created private. O_APPEND makes
    // each line one atomic append, so lines written from several threads
    // never overwrite each other.
    const platform::system::FileDescriptor logFile(::open(
        file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    const int fd = logFile.get();
    if (!logFile) {
        const int error = errno;
        if (error == ELOOP)
            refuse(file, "it is a symbolic link");
        else if (error == ENXIO)
            refuse(file, "it is not a regular file");
        else
            refuse(file, std::strerror(error));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        refuse(file, S_ISREG(st.st_mode) ? "the file belongs to another user"
                                         : "it is not a regular file");
        return;
    }
    platform::system::writeAll(fd, line);
}

} // namespace halvex
