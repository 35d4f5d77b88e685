#include "halvex_zovuruv/core/InstanceLock.h"

#include "platform/system/PosixError.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    using platform::system::FileLock;
    try {
        std::filesystem::create_directories(file.parent_path());
    } catch (const std::filesystem::filesystem_error& error) {
        throw platform::system::posixError(
            error,
            "Не удалось создать папку " + platform::system::inQuotes(file.parent_path().string()));
    }
    auto lock = FileLock::tryExclusive(FileLock::openLockFile(file), file);
    if (!lock) return nullptr;
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(*lock)));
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
