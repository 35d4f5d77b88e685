#pragma once
// The application's settings in the user defaults.

#include "halvex_zovuruv/core/HotkeyChoice.h"
#include "halvex_zovuruv/core/UserDefaults.h"
#include "halvex_zovuruv/core/ports/AlertPresenting.h"
#include "platform/system/SystemError.h"

#include <memory>
#include <string>

namespace halvex {

class Settings {
public:
    /// The keys of the user defaults.
    static constexpr const char* kHotkeyKey = "hotkey";
    static constexpr const char* kClaudeAPIKeyKey = "claudeAPIKey";
    static constexpr const char* kClaudeModelKey = "claudeModel";

    explicit Settings(std::shared_ptr<UserDefaults> defaults);

    /// The stored hotkey; the right Command key when nothing is stored or the
    /// stored text names no choice.
    HotkeyChoice hotkey() const;
    /// Stores the hotkey; throws as UserDefaults::setString does when it
    /// cannot be saved, the choice holding all the same.
    void setHotkey(HotkeyChoice choice);

    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    std::shared_ptr<UserDefaults> defaults_;
};

/// The alert that a setting the user chose was not saved: `what` ("API-ключ
/// не сохранён."), why (`error`'s description) and what holds meanwhile.
Alert settingNotSaved(const std::string& what, const platform::system::SystemError& error,
                      const std::string& meanwhile);

/// The alert that the settings file could not be read at the start (why:
/// `error`'s description), so that the defaults hold meanwhile.
Alert settingsNotRead(const platform::system::SystemError& error);

} // namespace halvex
