#pragma once
// The paste keystroke (Control + the physical V key) and whether it can be
// posted at all: through XTest on an X display, else through a uinput
// virtual keyboard. Where neither is possible the process counts as not
// trusted to post keystrokes, and the user pastes by hand.

#include "halvex_zovuruv/core/KeystrokeAccessHelp.h"
#include "halvex_zovuruv/core/ports/AccessibilityTrust.h"
#include "halvex_zovuruv/core/ports/KeystrokePosting.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform::ui {
class X11Keystrokes;
class UinputKeyboard;
} // namespace platform::ui

namespace halvex {

class PasteKeystrokes final : public KeystrokePosting, public AccessibilityTrust {
public:
    /// XTest when `x11` is given, else uinput when `uinput` is, else none,
    /// for the reason `obstacle` gives.
    PasteKeystrokes(std::unique_ptr<platform::ui::X11Keystrokes> x11,
                    std::unique_ptr<platform::ui::UinputKeyboard> uinput,
                    KeystrokeObstacle obstacle = {});
    ~PasteKeystrokes() override;

    /// The X display's XTest when there is one, else `uinputDevice`. When
    /// neither can be had, finds out why: an X server without XTEST, or
    /// without X a uinput device that is missing or may not be opened.
    static std::shared_ptr<PasteKeystrokes>
    open(const std::filesystem::path& uinputDevice = "/dev/uinput");

    void postPasteKeystroke() override;
    /// True when a keystroke backend is open. There is no dialog to prompt
    /// with: the inserter's alert tells the user what to grant.
    bool isTrusted(bool prompt) override;
    /// keystrokeAccessHelp() of what keeps the keystrokes from being sent.
    std::string accessHelp() override;

private:
    std::unique_ptr<platform::ui::X11Keystrokes> x11_;
    std::unique_ptr<platform::ui::UinputKeyboard> uinput_;
    KeystrokeObstacle obstacle_;
};

} // namespace halvex
