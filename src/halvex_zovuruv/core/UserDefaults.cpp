#include "halvex_zovuruv/core/UserDefaults.h"

#include "halvex_zovuruv/core/ApplicationSupport.h"
#include "halvex_zovuruv/core/IniText.h"
#include "halvex_zovuruv/core/Log.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/PosixError.h"
#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"

namespace halvex {

std::filesystem::path UserDefaults::defaultFile() {
    return configurationFolder("Halvex Zovuruv") / "settings.conf";
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::string UserDefaults::readText() const {
    try {
        return platform::system::readRegularFile(file_, kLargestFile);
    } catch (const platform::system::SystemError& error) {
        if (platform::system::isMissingFile(error)) return {};
        throw;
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
