/*
 * Places and takes the lock that allows one application per user and desktop. lockFolder chooses a
 * private folder, fileFor names the display's file in it, and acquire opens that file privately
 * and takes its exclusive lock.
 */
#include "halvex_zovuruv/core/InstanceLock.h"

#include "halvex_zovuruv/core/ApplicationSupport.h"
#include "halvex_zovuruv/core/Log.h"
#include "platform/system/SystemError.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace halvex {

namespace {

/// `name` with every character that cannot stand in a file name as "_".
std::string fileNamePart(std::string_view name) {
    std::string out;
    for (char c : name) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == ':' || c == '-' || c == '.';
        out += plain ? c : '_';
    }
    return out;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so a cut-short name still
    // ends; a failure or an empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return fileNamePart(name);
}

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    using platform::system::FileLock;
    auto lock = FileLock::tryExclusive(FileLock::openPrivateLockFile(file), file);
    if (!lock) return nullptr;
    // The constructor is private, so the object is made with new rather than std::make_unique.
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(*lock)));
}

std::filesystem::path InstanceLock::fileFor(const std::filesystem::path& folder,
                                            std::string_view display) {
    // "host:N.S" -> "host:N": the screen is part of the same desktop.
    const size_t colon = display.rfind(':');
    if (colon != std::string_view::npos) {
        // The dot is sought only after the last colon, so a dotted host keeps its dots:
        // "my.host:0.1" gives "my.host:0".
        const size_t dot = display.find('.', colon);
        if (dot != std::string_view::npos) display = display.substr(0, dot);
    }
    std::string name = fileNamePart(display);
    // An empty display gives "instance-default.lock".
    if (name.empty()) name = "default";
    return folder / ("instance-" + name + ".lock");
}

std::filesystem::path InstanceLock::lockFolder() {
    // Only an absolute path is tried; a SystemError there is logged and the data folder is used
    // instead, and that folder's errors reach the caller.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        try {
            return privateFolder(std::filesystem::path(runtime) / "halvex-zovuruv");
        } catch (const platform::system::SystemError& error) {
            Log::write("single-instance lock: not in $XDG_RUNTIME_DIR: " +
                       error.debugDescription());
        }
    }
    return privateFolder(applicationSupportFolder("Halvex Zovuruv") / ("instances-" + hostName()));
}

} // namespace halvex
