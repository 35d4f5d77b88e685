#pragma once
// Where modifier-key changes come from: the desktop's keyboard backend reports
// every press and release of a modifier key, in whatever application has the
// focus, on the main thread.

#include "halvex_zovuruv/core/HotkeyChoice.h"

#include <cstdint>
#include <functional>

namespace halvex {

/// One change of a modifier key.
struct ModifierEvent {
    uint16_t keyCode = 0;       ///< the key that changed (a KeyCode identity)
    uint32_t modifierFlags = 0; ///< the ModifierFlag bits held after the change
};

class ModifierEventSource {
public:
    virtual ~ModifierEventSource() = default;

    /// Starts delivering events to `handler` on the main thread, for the life
    /// of the source.
    virtual void start(std::function<void(const ModifierEvent&)> handler) = 0;

    /// False when the source can never see the key of `choice` on this
    /// desktop (an X server cannot report Fn, say), so choosing it would
    /// leave no key that starts a dictation.
    virtual bool canReport(HotkeyChoice choice) const { return true; }
};

} // namespace halvex
