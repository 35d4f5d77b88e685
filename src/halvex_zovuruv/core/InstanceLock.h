#pragma once
// One running application per user and desktop: the first process takes an
// exclusive lock on a file named after the display in the user's runtime
// folder and holds it for as long as it runs. A second process finds the
// lock taken and knows that the application is already there. The kernel
// drops the lock when its holder ends in any way, so a crashed run never
// blocks the next start.

#include "platform/system/FileLock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace halvex {

class InstanceLock {
public:
    /// Takes the lock on `file` (created with its folder when missing, never
    /// opened through a symbolic link); nothing when another open lock holds
    /// it. Throws platform::system::SystemError when the file cannot be made,
    /// opened or locked.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file);

    /// The lock file of the desktop named `display`, in `runtimeFolder`:
    /// "<folder>/halvex-zovuruv/instance-<display>.lock". The display name
    /// loses its screen number (":0.1" and ":0" are one desktop) and any
    /// character that cannot stand in a file name.
    static std::filesystem::path fileFor(const std::filesystem::path& runtimeFolder,
                                         std::string_view display);

    /// $XDG_RUNTIME_DIR, else a folder of this user's own under /tmp.
    static std::filesystem::path userRuntimeFolder();

private:
    explicit InstanceLock(platform::system::FileLock lock) : lock_(std::move(lock)) {}
    platform::system::FileLock lock_;
};

} // namespace halvex
