#pragma once
// Modifier-key changes of the whole desktop for the hotkey monitor: from the
// X server's raw key events when there is a display, else from the kernel's
// keyboards. An X server cannot report the Fn key (its key code lies beyond
// the 255 the X protocol carries), so beside the X server the kernel's
// keyboards are read for Fn alone, where the user may read them (the
// "input" group). The backends' descriptors are watched by the Qt event
// loop, so events are handled on the main thread.

#include "halvex_zovuruv/core/ports/ModifierEventSource.h"
#include "halvex_zovuruv/desktop/ModifierTracker.h"

#include <filesystem>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform::ui {
class X11KeyMonitor;
class EvdevKeyMonitor;
} // namespace platform::ui

namespace halvex {

class KeyboardModifierSource final : public ModifierEventSource {
public:
    KeyboardModifierSource(std::unique_ptr<platform::ui::X11KeyMonitor> x11,
                           std::unique_ptr<platform::ui::EvdevKeyMonitor> evdev);
    ~KeyboardModifierSource() override;

    /// The X display's key events, else the kernel's, read from the device
    /// nodes in `inputDevices`; a source without either delivers nothing.
    static std::shared_ptr<KeyboardModifierSource>
    open(const std::filesystem::path& inputDevices = "/dev/input");

    /// Which road the events come on: "x11", "evdev" or "none".
    const char* backendName() const;

    void start(std::function<void(const ModifierEvent&)> handler) override;
    /// Fn only where a keyboard that has it can be read; the others wherever
    /// a backend is open.
    bool canReport(HotkeyChoice choice) const override;

private:
    void dispatch();

    std::unique_ptr<platform::ui::X11KeyMonitor> x11_;
    std::unique_ptr<platform::ui::EvdevKeyMonitor> evdev_;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    std::function<void(const ModifierEvent&)> handler_;
    ModifierTracker tracker_;
};

} // namespace halvex
