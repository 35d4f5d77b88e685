#pragma once
// One running application per user and desktop: the first process takes an
// exclusive lock on a file named after the display in the user's lock
// folder and holds it for as long as it runs. A second process finds the
// lock taken and knows that the application is already there. The kernel
// drops the lock when its holder ends in any way, so a crashed run never
// blocks the next start.
//
// The lock folder is the user's own and nobody else's to write, like the
// data folders: in a folder another user could make or write, that user
// could hold the lock (the application would never start) or take the file
// away (two would run).

#include "platform/system/FileLock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace halvex {

class InstanceLock {
public:
    /// Takes the lock on `file`, a private lock file
    /// (platform::system::FileLock::openPrivateLockFile) that no other user
    /// can open and so hold, in a folder that is there (lockFolder());
    /// nothing when another open lock holds it. Throws platform::system::SystemError when the file
    /// cannot be opened or locked.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file);

    /// The lock file of the desktop named `display` in `folder`:
    /// "<folder>/instance-<display>.lock". The display name loses its screen
    /// number (":0.1" and ":0" are one desktop) and any character that
    /// cannot stand in a file name.
    static std::filesystem::path fileFor(const std::filesystem::path& folder,
                                         std::string_view display);

    /// The folder of this user's lock files, made when missing:
    /// $XDG_RUNTIME_DIR/halvex-zovuruv when $XDG_RUNTIME_DIR names a folder
    /// where that is the user's own and nobody else's to write (after su it
    /// may still name the other user's: it is then passed over, with the
    /// reason in the log); else "instances-<host name>" in the application's
    /// data folder, which is the user's own by construction, so that no
    /// other user can make it first (the host name keeps machines that share
    /// a home apart, as their displays are not the same). Throws
    /// platform::system::SystemError, saying in Russian what is wrong, when
    /// neither can be used.
    static std::filesystem::path lockFolder();

private:
    explicit InstanceLock(platform::system::FileLock lock) : lock_(std::move(lock)) {}
    platform::system::FileLock lock_;
};

} // namespace halvex
