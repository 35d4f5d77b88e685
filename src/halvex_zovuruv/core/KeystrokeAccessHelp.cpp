/*
 * Builds the Russian help text for each kind of KeystrokeObstacle: what is missing and the
 * commands that mend it. The two uinput cases share the fragments for joining the input group, the
 * udev rule and the new login.
 */
#include "halvex_zovuruv/core/KeystrokeAccessHelp.h"

namespace halvex {

namespace {

// Each command fragment ends in '\n', so the text after it starts on its own line; $USER is left
// for the user's shell to expand.
constexpr const char* kJoinInputGroup = "sudo usermod -aG input $USER\n";

/// The last step of the group's road: the group counts from the next login.
constexpr const char* kLoginAgain =
    "Группа начинает действовать со следующего входа: выйди из сеанса и войди снова (или "
    "перезагрузи компьютер), затем запусти приложение заново.";

/// The udev rule that lets the "input" group write to /dev/uinput, which
/// belongs to root alone on many systems.
constexpr const char* kUinputRule =
    "echo 'KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\"' | "
    "sudo tee /etc/udev/rules.d/60-uinput.rules\n"
    "sudo udevadm control --reload && sudo udevadm trigger --sysname-match=uinput\n";

} // namespace

std::string keystrokeAccessHelp(const KeystrokeObstacle& obstacle) {
    using Kind = KeystrokeObstacle::Kind;
    switch (obstacle.kind) {
    case Kind::none:
        return {};
    case Kind::noXTest:
        return "Чего не хватает: X-сервер этого рабочего стола (DISPLAY=" + obstacle.display +
               ") запущен без расширения XTEST, а через него приложение нажимает Ctrl+V, чтобы "
               "вставить текст.\n\n"
               "Как исправить: включи XTEST — убери параметр «-extension XTEST» из команды "
               "запуска X-сервера или строку Option \"XTEST\" \"Disable\" из раздела "
               "\"Extensions\" настроек Xorg. Затем перезапусти X-сервер (выйди из сеанса и "
               "войди снова) и запусти приложение заново.";
    case Kind::noUinputAccess: {
        std::string text =
            "Чего не хватает: на этом рабочем столе нет X-сервера, поэтому приложение "
            "нажимает клавиши через виртуальную клавиатуру /dev/uinput, а открыть её нет "
            "прав: нужно членство в группе input.\n\n"
            "Как исправить: выполни в терминале\n";
        text += kJoinInputGroup;
        // The udev rule is added only when /dev/uinput belongs to another group: with "root" the
        // text names root and gives the rule, and with "input" joining the group is enough.
        if (obstacle.uinputGroup != "input") {
            text += "и разреши группе input запись в /dev/uinput (сейчас он принадлежит группе " +
                    obstacle.uinputGroup + "):\n";
            text += kUinputRule;
        }
        return text + kLoginAgain;
    }
    case Kind::noUinputDevice:
        // With no device yet, both the group and the rule commands always follow the modprobe
        // line; making the first literal a std::string lets + join the char pointers.
        return std::string(
                   "Чего не хватает: на этом рабочем столе нет X-сервера, поэтому приложение "
                   "нажимает клавиши через виртуальную клавиатуру /dev/uinput, а её нет: "
                   "модуль ядра uinput не загружен.\n\n"
                   "Как исправить: выполни в терминале\n"
                   "sudo modprobe uinput && echo uinput | sudo tee "
                   "/etc/modules-load.d/uinput.conf\n") +
               kJoinInputGroup + kUinputRule + kLoginAgain;
    }
    // Reached only for a Kind value outside the enumerators, as each case returns.
    return {};
}

} // namespace halvex
