/*
 * Collects modifier-key changes from an X11 monitor and an evdev monitor, either of which may be
 * absent. open() tries both. start() keeps the handler and gives each open descriptor a Qt read
 * notifier. Each time one is ready, dispatch() drains both backends through the one
 * ModifierTracker, so the keys held are counted across both sources.
 */
#include "halvex_zovuruv/desktop/KeyboardModifierSource.h"

#include "platform/ui/EvdevKeyMonitor.h"
#include "platform/ui/X11KeyMonitor.h"

#include <QSocketNotifier>
#include <linux/input-event-codes.h>

namespace halvex {

KeyboardModifierSource::KeyboardModifierSource(std::unique_ptr<platform::ui::X11KeyMonitor> x11,
                                               std::unique_ptr<platform::ui::EvdevKeyMonitor> evdev)
    : x11_(std::move(x11)), evdev_(std::move(evdev)) {}

KeyboardModifierSource::~KeyboardModifierSource() = default;

std::shared_ptr<KeyboardModifierSource>
KeyboardModifierSource::open(const std::filesystem::path& inputDevices) {
    // Beside the X server the kernel's keyboards give Fn, which X cannot.
    auto x11 = platform::ui::X11KeyMonitor::open();
    return std::make_shared<KeyboardModifierSource>(
        std::move(x11), platform::ui::EvdevKeyMonitor::open(inputDevices));
}

bool KeyboardModifierSource::canReport(HotkeyChoice choice) const {
    // Fn counts only when the evdev monitor has a keyboard with KEY_FN. The X monitor alone never
    // makes it reportable.
    if (choice == HotkeyChoice::fn) return evdev_ && evdev_->reportsKey(KEY_FN);
    return x11_ || evdev_;
}

const char* KeyboardModifierSource::backendName() const {
    if (x11_) return evdev_ && evdev_->reportsKey(KEY_FN) ? "x11 (Fn from evdev)" : "x11";
    return evdev_ ? "evdev" : "none";
}

void KeyboardModifierSource::start(std::function<void(const ModifierEvent&)> handler) {
    handler_ = std::move(handler);
    for (const int fd : {x11_ ? x11_->fd() : -1, evdev_ ? evdev_->fd() : -1}) {
        if (fd < 0) continue;
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { dispatch(); });
        notifiers_.push_back(std::move(notifier));
    }
    // Drains events already queued before the notifiers existed. Without this they would wait
    // until the descriptor next becomes readable.
    dispatch(); // events that came before the notifiers
}

void KeyboardModifierSource::dispatch() {
    auto deliver = [this](const platform::ui::KeyEvent& event) {
        // The tracker yields a change only when a modifier moves. An empty handler drops it.
        if (auto change = tracker_.track(event); change && handler_) handler_(*change);
    };
    if (x11_) x11_->dispatch(deliver);
    if (evdev_) {
        // Beside the X server the kernel's keyboards give Fn alone: their
        // other keys come from X already.
        evdev_->dispatch([&](const platform::ui::KeyEvent& event) {
            // Without X every evdev event passes. With X only Fn does, so the other modifiers are
            // not tracked twice.
            if (!x11_ || event.code == KEY_FN) deliver(event);
        });
    }
}

} // namespace halvex
