#include "halvex_zovuruv/core/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halvex {

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    int status;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw std::system_error(error, std::generic_category(), file.string());
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
    ::close(fd_);
}

std::filesystem::path InstanceLock::fileFor(const std::filesystem::path& runtimeFolder,
                                            std::string_view display) {
    // "host:N.S" -> "host:N": the screen is part of the same desktop.
    const size_t colon = display.rfind(':');
    if (colon != std::string_view::npos) {
        const size_t dot = display.find('.', colon);
        if (dot != std::string_view::npos) display = display.substr(0, dot);
    }
    std::string name;
    for (char c : display) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == ':' || c == '-' || c == '.';
        name += plain ? c : '_';
    }
    if (name.empty()) name = "default";
    return runtimeFolder / "halvex-zovuruv" / ("instance-" + name + ".lock");
}

std::filesystem::path InstanceLock::userRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    // Made private to the user, so that nobody else can hold this user's lock.
    const std::filesystem::path folder = "/tmp/halvex-zovuruv-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

} // namespace halvex
