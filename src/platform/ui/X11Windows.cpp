/*
 * Answers questions about top-level windows and the system tray over one owned X11Connection. Most
 * methods wrap their requests in trap() and failedSinceTrap(), so a window that vanishes mid-query
 * gives nothing instead of a stale answer. hasWindowManager() is checked afresh on each call. With
 * an EWMH manager, the active window is read from the root's _NET_ACTIVE_WINDOW and activation is
 * a client message. Without one, the server's input focus is walked up to the root's child, and
 * windows are raised and focused directly. Property lists come through cardinals(), which accepts
 * only format-32 data of the requested type.
 */
#include "platform/ui/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstring>
#include <fstream>
#include <vector>

namespace platform::ui {

namespace {

/// Reads the 32-bit items of a property (Xlib hands them over as longs).
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property,
                                                    Atom type) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 32-bit units without deleting the property. Anything past that is not
    // read.
    if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actualType, &actualFormat, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> items;
    // A missing property, or one of another type or format, gives nothing. Whatever buffer Xlib
    // returned is freed either way.
    if (data && actualFormat == 32 && actualType == type) {
        // Xlib stores format-32 items as longs in memory, so each one is read as an unsigned long,
        // not as a 32-bit value.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.emplace(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

} // namespace

std::unique_ptr<X11Windows> X11Windows::open(std::optional<std::string> display) {
    auto connection = X11Connection::open(std::move(display));
    if (!connection) return nullptr;
    return std::make_unique<X11Windows>(std::move(connection));
}

X11Windows::X11Windows(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

std::optional<uint64_t> X11Windows::windowProperty(uint64_t window, const char* name) {
    Display* d = connection_->display();
    auto items = cardinals(d, window, connection_->atom(name), XA_WINDOW);
    // A property that holds None (0) counts as absent.
    if (!items || items->empty() || items->front() == None) return std::nullopt;
    return items->front();
}

bool X11Windows::hasWindowManager() {
    Display* d = connection_->display();
    // The root may name a check window that is already gone (a manager that ended). Reading it
    // then raises an error that failedSinceTrap() catches.
    connection_->trap();
    // A live manager names a child window that names itself back.
    auto check = windowProperty(connection_->root(), "_NET_SUPPORTING_WM_CHECK");
    if (!check) return false;
    auto self = windowProperty(*check, "_NET_SUPPORTING_WM_CHECK");
    // If the check window names nothing, self is empty and differs from check. For example, root
    // names 0x400001 and 0x400001 names itself, so the check passes.
    if (connection_->failedSinceTrap() || self != check) return false;
    auto supported =
        cardinals(d, connection_->root(), connection_->atom("_NET_SUPPORTED"), XA_ATOM);
    if (!supported) return false;
    const Atom active = connection_->atom("_NET_ACTIVE_WINDOW");
    // The manager must list _NET_ACTIVE_WINDOW among its _NET_SUPPORTED atoms.
    for (unsigned long a : *supported)
        if (a == active) return true;
    return false;
}

std::optional<uint64_t> X11Windows::topLevelOf(uint64_t window) {
    Display* d = connection_->display();
    const Window root = connection_->root();
    Window current = window;
    connection_->trap();
    // Follows parent links until a parent is the root. For example, focus 0x1200005 has parent
    // 0x1200001, whose parent is the root, so the result is 0x1200001. Passing the root itself
    // gives nothing.
    while (current != None && current != root) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, current, &rootReturn, &parent, &children, &count)) return std::nullopt;
        // The child list is not used, but XQueryTree allocates it, so it is freed.
        if (children) XFree(children);
        if (parent == root) return current;
        current = parent;
    }
    return std::nullopt;
}

std::optional<uint64_t> X11Windows::activeWindow() {
    if (hasWindowManager()) {
        connection_->trap();
        auto active = windowProperty(connection_->root(), "_NET_ACTIVE_WINDOW");
        // A read that raised an error gives nothing, even if a value came back.
        if (active && !connection_->failedSinceTrap()) return active;
        return std::nullopt;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(connection_->display(), &focus, &revert);
    // PointerRoot means focus follows the pointer, so no single window is named.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return topLevelOf(focus);
}

std::optional<int> X11Windows::processId(uint64_t window) {
    connection_->trap();
    auto items =
        cardinals(connection_->display(), window, connection_->atom("_NET_WM_PID"), XA_CARDINAL);
    // A pid of 0 counts as absent.
    if (connection_->failedSinceTrap() || !items || items->empty() || items->front() == 0)
        return std::nullopt;
    return int(items->front());
}

std::optional<std::string> X11Windows::applicationName(uint64_t window) {
    Display* d = connection_->display();
    connection_->trap();
    XClassHint hint{};
    std::optional<std::string> name;
    // The WM_CLASS class name is preferred over the instance name. An empty string counts as
    // missing.
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_class && *hint.res_class)
            name = hint.res_class;
        else if (hint.res_name && *hint.res_name)
            name = hint.res_name;
        // XGetClassHint allocates both strings. They are freed after being copied into name.
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
    }
    if (connection_->failedSinceTrap()) return std::nullopt;
    if (name) return name;
    if (auto pid = processId(window)) {
        // The comm file holds the process's command name on a single line.
        std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
        std::string command;
        if (std::getline(comm, command) && !command.empty()) return command;
    }
    return std::nullopt;
}

bool X11Windows::exists(uint64_t window) {
    XWindowAttributes attributes;
    connection_->trap();
    // XGetWindowAttributes returns 0 on failure. The BadWindow error is also counted, and both are
    // required to pass.
    const bool ok = XGetWindowAttributes(connection_->display(), window, &attributes) != 0;
    return ok && !connection_->failedSinceTrap();
}

bool X11Windows::hasInputFocus(uint64_t window) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(connection_->display(), &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    if (focus == window) return true;
    // Focus on a child of the window still counts, because both resolve to the same top-level.
    return topLevelOf(focus) == topLevelOf(window);
}

void X11Windows::watchActiveWindow() {
    // Sets this client's event mask on the root. XFlush sends the request at once, without waiting
    // for a later round trip.
    XSelectInput(connection_->display(), connection_->root(), PropertyChangeMask);
    XFlush(connection_->display());
}

bool X11Windows::activeWindowChanged() {
    Display* d = connection_->display();
    const Atom active = connection_->atom("_NET_ACTIVE_WINDOW");
    bool changed = false;
    // Drains every queued event, so events of other types read on this connection are discarded
    // here.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active) changed = true;
    }
    return changed;
}

bool X11Windows::activate(uint64_t window) {
    if (!exists(window)) return false;
    Display* d = connection_->display();
    connection_->trap();
    if (hasWindowManager()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = connection_->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: a pager, which managers obey without question
        // Under EWMH, l[1] is the request's timestamp and l[2] the requester's currently active
        // window, here none.
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        // Sent to the root with the substructure masks so it reaches the window manager, as EWMH
        // prescribes.
        XSendEvent(d, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        XRaiseWindow(d, window);
        // If the window later becomes unviewable, the focus reverts to its parent.
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
    }
    return !connection_->failedSinceTrap();
}

std::optional<uint64_t> X11Windows::systemTray() {
    Display* d = connection_->display();
    // The screen number is part of the selection name, e.g. "_NET_SYSTEM_TRAY_S0" for screen 0.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    const Window owner = XGetSelectionOwner(d, connection_->atom(selection.c_str()));
    if (owner == None) return std::nullopt;
    return owner;
}

std::optional<std::array<uint16_t, 3>> X11Windows::systemTrayForeground() {
    const auto tray = systemTray();
    if (!tray) return std::nullopt;
    connection_->trap();
    // Four colours of three 16-bit channels each: the foreground, then the
    // error, warning and success colours.
    const auto colours = cardinals(connection_->display(), *tray,
                                   connection_->atom("_NET_SYSTEM_TRAY_COLORS"), XA_CARDINAL);
    // The tray may have ended between the two requests.
    if (connection_->failedSinceTrap() || !colours || colours->size() < 3) return std::nullopt;
    // Items 0 to 2 are the foreground's red, green and blue. Each is cast from its 32-bit cardinal
    // to 16 bits.
    return std::array<uint16_t, 3>{static_cast<uint16_t>((*colours)[0]),
                                   static_cast<uint16_t>((*colours)[1]),
                                   static_cast<uint16_t>((*colours)[2])};
}

} // namespace platform::ui
