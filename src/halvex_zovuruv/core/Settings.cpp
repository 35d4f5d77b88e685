/*
 * Reads and stores the hotkey choice as its raw text in the shared user defaults under kHotkeyKey,
 * falling back to the right Command key, and builds the warning alerts shown when a setting cannot
 * be saved or the settings cannot be read.
 */
#include "halvex_zovuruv/core/Settings.h"

namespace halvex {

Settings::Settings(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

HotkeyChoice Settings::hotkey() const {
    if (auto stored = defaults_->string(kHotkeyKey)) {
        // Stored text that names no choice falls through to the default instead of failing.
        if (auto choice = hotkeyChoiceFromRawValue(*stored)) return *choice;
    }
    return HotkeyChoice::rightCommand;
}

void Settings::setHotkey(HotkeyChoice choice) {
    defaults_->setString(kHotkeyKey, rawValue(choice));
}

Alert settingNotSaved(const std::string& what, const platform::system::SystemError& error,
                      const std::string& meanwhile) {
    // The body puts `what` and the error's description on one line, separated by a space, and
    // `meanwhile` on the next line.
    return {"Настройка не сохранена", what + " " + error.localizedDescription() + "\n" + meanwhile,
            Alert::Style::warning};
}

Alert settingsNotRead(const platform::system::SystemError& error) {
    return {"Настройки не прочитаны",
            error.localizedDescription() +
                "\nПока файл не исправлен, действуют настройки по умолчанию (горячая клавиша — "
                "«Правый ⌘ (Command)»), а выбранные в меню действуют, пока приложение открыто, "
                "но не сохраняются.",
            Alert::Style::warning};
}

} // namespace halvex
