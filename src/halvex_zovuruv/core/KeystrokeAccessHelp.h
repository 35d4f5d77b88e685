#pragma once
// What keeps a desktop from taking the application's keystrokes (the paste
// and, on the same road, the hotkey), and how the user mends it: the text
// the onboarding window's "Как выдать доступ" shows.

#include <string>

namespace halvex {

/// Why no keystroke can be sent here.
struct KeystrokeObstacle {
    enum class Kind {
        none,           ///< keystrokes can be sent
        noXTest,        ///< an X server without the XTEST extension
        noUinputAccess, ///< no X server, and /dev/uinput may not be opened
        noUinputDevice, ///< no X server, and no /dev/uinput at all
    };
    Kind kind = Kind::none;
    std::string display;     ///< the X display, for noXTest
    std::string uinputGroup; ///< the group that owns /dev/uinput, for noUinputAccess
};

/// In Russian: what is missing on this desktop, the commands that mend it,
/// and that a new login (or a restart of the X server) and a new start of
/// the application are needed; empty for Kind::none.
std::string keystrokeAccessHelp(const KeystrokeObstacle& obstacle);

} // namespace halvex
