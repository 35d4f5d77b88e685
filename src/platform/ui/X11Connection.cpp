/*
 * Opens, owns and closes Xlib connections, and counts X errors per connection instead of letting
 * Xlib's default handler end the process. A process-wide list of display and count pairs, guarded
 * by one mutex, gets an entry in adopt(), is bumped by the handler and loses the entry in the
 * destructor. initialise() must run before any of these, since it creates the list. trap() and
 * failedSinceTrap() both sync with the server, so errors from earlier requests are already counted
 * when the counts are compared. openWithin() runs XOpenDisplay on a detached thread, so a silent
 * server cannot hold the caller.
 */
#include "platform/ui/X11Connection.h"

#include <X11/Xlib.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ui {

namespace {

// Errors are counted per connection: a failed request bumps the count of its
// display; trap() remembers the count.
std::mutex errorsMutex;
struct ErrorCount {
    Display* display;
    unsigned long count;
};
std::vector<ErrorCount>* errorCounts = nullptr;

// Installed as Xlib's error handler. An error on a display that was never adopted matches no entry
// and is dropped. Xlib ignores the return value.
int recordError(Display* display, XErrorEvent*) {
    std::lock_guard lock(errorsMutex);
    for (auto& entry : *errorCounts)
        if (entry.display == display) ++entry.count;
    return 0;
}

// Gives 0 for a display with no entry.
unsigned long errorsOf(Display* display) {
    std::lock_guard lock(errorsMutex);
    for (const auto& entry : *errorCounts)
        if (entry.display == display) return entry.count;
    return 0;
}

} // namespace

void X11Connection::initialise() {
    static std::once_flag installed;
    // XInitThreads has to come before any other Xlib call, so it runs first. The list is allocated
    // here once and is never deleted.
    std::call_once(installed, [] {
        XInitThreads();
        errorCounts = new std::vector<ErrorCount>();
        XSetErrorHandler(recordError);
    });
}

std::unique_ptr<X11Connection> X11Connection::adopt(Display* d) {
    if (!d) return nullptr;
    {
        std::lock_guard lock(errorsMutex);
        // The display is registered with a count of 0 before it is wrapped, so errors from its
        // first requests are counted.
        errorCounts->push_back({d, 0});
    }
    return std::unique_ptr<X11Connection>(new X11Connection(d));
}

std::unique_ptr<X11Connection> X11Connection::open(std::optional<std::string> display) {
    initialise();
    return adopt(XOpenDisplay(display ? display->c_str() : nullptr));
}

X11Connection::Opening X11Connection::openWithin(std::chrono::milliseconds limit,
                                                 std::optional<std::string> display) {
    initialise();
    // Shared with the connecting thread, which may outlive this call.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        Display* display = nullptr;
    };
    auto attempt = std::make_shared<Attempt>();
    // The thread and the caller each hold the shared Attempt, so it lives until the later of the
    // two finishes. The thread checks abandoned under the same mutex the caller sets it under, so
    // the display is either handed to the caller or closed here, never both.
    std::thread([attempt, name = std::move(display)] {
        Display* d = XOpenDisplay(name ? name->c_str() : nullptr);
        std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned) {
            if (d) XCloseDisplay(d);
            return;
        }
        attempt->display = d;
        attempt->done = true;
        attempt->finished.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    // With the predicate, wait_for returns false only when done is still false at the deadline.
    // abandoned is set while the lock is still held, so the thread must see it.
    if (!attempt->finished.wait_for(lock, limit, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        return {nullptr, true};
    }
    // A finished attempt with a null display gives {nullptr, false} through adopt().
    return {adopt(attempt->display), false};
}

X11Connection::~X11Connection() {
    {
        std::lock_guard lock(errorsMutex);
        // Removing the entry keeps a later connection that gets the same pointer back from
        // inheriting this count.
        std::erase_if(*errorCounts, [this](const ErrorCount& e) { return e.display == display_; });
    }
    XCloseDisplay(display_);
}

unsigned long X11Connection::root() const {
    return DefaultRootWindow(display_);
}

int X11Connection::fd() const {
    return ConnectionNumber(display_);
}

void X11Connection::trap() {
    // XSync makes the server report the errors of every earlier request now, so they land before
    // the baseline is taken and are not counted as new.
    XSync(display_, False);
    trapped_ = errorsOf(display_);
}

bool X11Connection::failedSinceTrap() {
    XSync(display_, False);
    return errorsOf(display_) != trapped_;
}

unsigned long X11Connection::atom(const char* name) const {
    return XInternAtom(display_, name, False);
}

} // namespace platform::ui
