/*
 * Chooses how the paste keystroke is posted: XTest first, then a uinput keyboard, else neither,
 * with an obstacle recording why. postPasteKeystroke() uses whichever backend is open and does
 * nothing without one. isTrusted() and accessHelp() report that same choice.
 */
#include "halvex_zovuruv/desktop/PasteKeystrokes.h"

#include "platform/ui/UinputKeyboard.h"
#include "platform/ui/X11Connection.h"
#include "platform/ui/X11Keystrokes.h"

#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>

namespace halvex {

PasteKeystrokes::PasteKeystrokes(std::unique_ptr<platform::ui::X11Keystrokes> x11,
                                 std::unique_ptr<platform::ui::UinputKeyboard> uinput,
                                 KeystrokeObstacle obstacle)
    : x11_(std::move(x11)), uinput_(std::move(uinput)), obstacle_(std::move(obstacle)) {}

PasteKeystrokes::~PasteKeystrokes() = default;

std::shared_ptr<PasteKeystrokes> PasteKeystrokes::open(const std::filesystem::path& uinputDevice) {
    if (auto x11 = platform::ui::X11Keystrokes::open())
        return std::make_shared<PasteKeystrokes>(std::move(x11), nullptr);
    if (auto uinput = platform::ui::UinputKeyboard::open(uinputDevice))
        return std::make_shared<PasteKeystrokes>(nullptr, std::move(uinput));
    // Neither road is open: find out why, for the user to mend it.
    KeystrokeObstacle obstacle;
    const char* display = std::getenv("DISPLAY");
    // A display that accepts a connection even though XTest could not be opened points to a server
    // without XTEST. Its name is kept for the help text.
    if (display && *display && platform::ui::X11Connection::open()) {
        obstacle.kind = KeystrokeObstacle::Kind::noXTest;
        obstacle.display = display;
    } else if (struct stat info{}; ::stat(uinputDevice.c_str(), &info) != 0) {
        obstacle.kind = KeystrokeObstacle::Kind::noUinputDevice;
    } else {
        obstacle.kind = KeystrokeObstacle::Kind::noUinputAccess;
        // The device exists but could not be opened, so the help names its owning group. If the
        // group database has no entry, the numeric id is used.
        const group* owner = ::getgrgid(info.st_gid);
        obstacle.uinputGroup = owner ? owner->gr_name : std::to_string(info.st_gid);
    }
    return std::make_shared<PasteKeystrokes>(nullptr, nullptr, std::move(obstacle));
}

void PasteKeystrokes::postPasteKeystroke() {
    if (x11_)
        x11_->pressPaste();
    else if (uinput_)
        uinput_->pressPaste();
}

bool PasteKeystrokes::isTrusted(bool) {
    return x11_ || uinput_;
}

std::string PasteKeystrokes::accessHelp() {
    // Help is empty whenever a backend is open. The prompt flag has no effect here.
    return isTrusted(false) ? std::string() : keystrokeAccessHelp(obstacle_);
}

} // namespace halvex
