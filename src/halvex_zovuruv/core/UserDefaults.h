#pragma once
// The user's settings: string values under keys, kept in one settings file
// (by default $XDG_CONFIG_HOME/Halvex Zovuruv/settings.conf, readable by its
// owner only since it holds the API key), in the INI form of IniText.h. Each
// call reads the file anew, so a value changed in one place is seen
// everywhere at the next read; calls may come from any thread.
//
// A value that cannot be saved is not lost: it holds for as long as this
// object lives (the session) and is saved with the next value that can be,
// and the caller learns why. A file that cannot be read is never replaced,
// since the other settings in it would be lost; only a regular file of the
// user's own is read, so that nobody else's settings (a link to another
// user's file) are taken for the user's. Saves of several processes take
// turns on a lock file that no other user can open, so that none of them
// loses the value another saved.

#include "platform/system/SystemError.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

class UserDefaults {
public:
    /// The largest settings file that is read: a few keys take a few
    /// hundred bytes.
    static constexpr std::size_t kLargestFile = std::size_t{1} << 20;

    explicit UserDefaults(std::filesystem::path file = defaultFile());

    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }
    /// The lock file of the saves: "." + the file's name + ".lock", beside it.
    const std::filesystem::path& lockFile() const { return lockFile_; }

    /// The string stored under `key` (one that could not be saved yet
    /// first), or nothing when none is stored. A file that cannot be read
    /// (no permission, too many open files, not a regular file, larger than
    /// kLargestFile, another user's) holds nothing; the first such failure
    /// is logged.
    std::optional<std::string> string(std::string_view key) const;

    /// Why the file cannot be read, as string() would find it; nothing when
    /// it can, or when there is none yet.
    std::optional<platform::system::SystemError> readFailure() const;

    /// Stores `value` under `key`, replacing any earlier value: from now on
    /// string() gives it. The file is rewritten whole and atomically (a new
    /// one readable by its owner only, an existing one keeping its mode).
    /// Throws platform::system::SystemError, whose description says why in
    /// Russian, when the value cannot be saved: the file cannot be read (it
    /// is then left as it is) or written (a full disk, a read-only disk, no
    /// permission, too many open files; the old file stays whole), or
    /// another process has held the lock of the saves for two seconds, or
    /// the wait for it was ended by stopping the running task (a quit,
    /// platform/system/Cancellation.h). The value holds all the same, and is
    /// saved with the next call that succeeds.
    void setString(std::string_view key, std::string_view value);

private:
    /// The file's text; empty when there is no file. Throws what
    /// platform::system::readRegularFile() throws for any other failure.
    std::string readText() const;

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    mutable std::mutex mutex_;
    /// Values set in this session that are not in the file yet.
    std::map<std::string, std::string, std::less<>> unsaved_;
    /// Whether a failed read has been logged.
    mutable bool loggedUnreadable_ = false;
};

} // namespace halvex
