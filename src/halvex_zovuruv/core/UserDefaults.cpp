#include "halvex_zovuruv/core/UserDefaults.h"

#include "halvex_zovuruv/core/ApplicationSupport.h"
#include "halvex_zovuruv/core/IniText.h"
#include "halvex_zovuruv/core/Log.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileLock.h"
#include "platform/system/PosixError.h"
#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"

#include <cerrno>

namespace halvex {

namespace {

/// How long a save waits for another process's save to end. A save takes a
/// small part of that; a holder that takes longer was stopped (SIGSTOP, a
/// debugger) and may hold the lock for ever.
constexpr std::chrono::seconds kLockWait{2};

/// The exclusive lock of the settings' lock file `lockFile`, held while the
/// result lives: another process (the application on another desktop of the
/// same user) saving a setting at the same time would otherwise read the
/// same file, and the later rename would drop the value the other saved.
/// Throws platform::system::SystemError, saying why in Russian, when the
/// lock cannot be had within kLockWait, or the wait is ended by a quit.
platform::system::FileLock lockSettings(const std::filesystem::path& lockFile) {
    using platform::system::FileLock;
    using platform::system::SystemError;
    std::optional<FileLock> lock;
    try {
        lock = FileLock::lockPrivateFileWithin(lockFile, kLockWait,
                                               platform::system::currentStopToken());
    } catch (const platform::system::CancellationError&) {
        throw SystemError(platform::system::kPosixErrorDomain, ECANCELED,
                          "Не удалось сохранить настройки: приложение закрывается.",
                          "Cannot lock \"" + lockFile.string() + "\": the application is quitting");
    }
    if (!lock) throw FileLock::heldTooLong("Не удалось сохранить настройки", lockFile, kLockWait);
    return std::move(*lock);
}

} // namespace

std::filesystem::path UserDefaults::defaultFile() {
    return configurationFolder("Halvex Zovuruv") / "settings.conf";
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), lockFile_(platform::system::FileLock::lockFileBeside(file_)) {}

std::string UserDefaults::readText() const {
    try {
        return platform::system::readOwnRegularFile(file_, kLargestFile);
    } catch (const platform::system::SystemError& error) {
        if (platform::system::isMissingFile(error)) return {};
        throw;
    }
}

std::optional<platform::system::SystemError> UserDefaults::readFailure() const {
    const std::lock_guard guard(mutex_);
    try {
        readText();
        return std::nullopt;
    } catch (const platform::system::SystemError& error) {
        return error;
    }
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const std::lock_guard guard(mutex_);
    if (const auto kept = unsaved_.find(key); kept != unsaved_.end()) return kept->second;
    try {
        return iniValue(readText(), key);
    } catch (const platform::system::SystemError& error) {
        if (!loggedUnreadable_) Log::write("settings: unreadable: " + error.debugDescription());
        loggedUnreadable_ = true;
        return std::nullopt;
    }
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    const std::lock_guard guard(mutex_);
    unsaved_.insert_or_assign(std::string(key), std::string(value));
    try {
        // Read, merge and write as one step against other processes;
        // readers need no lock, since the file is replaced whole.
        const auto lock = lockSettings(lockFile_);
        std::string text = readText();
        for (const auto& [name, kept] : unsaved_)
            text = withIniValue(text, name, kept);
        platform::system::writeFileAtomically(file_, text, 0600);
    } catch (const platform::system::SystemError& error) {
        Log::write("settings: saving " + std::string(key) + " FAILED: " + error.debugDescription() +
                   "; kept for this session");
        throw;
    }
    unsaved_.clear();
}

} // namespace halvex
