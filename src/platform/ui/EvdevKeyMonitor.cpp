#include "platform/ui/EvdevKeyMonitor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace platform::ui {

namespace {

bool testBit(const unsigned long* bits, unsigned bit) {
    constexpr unsigned perLong = sizeof(unsigned long) * CHAR_BIT;
    return (bits[bit / perLong] >> (bit % perLong)) & 1UL;
}

constexpr unsigned kBitsPerLong = sizeof(unsigned long) * CHAR_BIT;

/// The keys of a keyboard: a device that has letter keys or modifier keys;
/// nothing for mice, power buttons and lid switches, which are not read.
std::optional<std::vector<unsigned long>> keyboardKeys(int fd) {
    unsigned long types[(EV_MAX + kBitsPerLong) / kBitsPerLong] = {};
    if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !testBit(types, EV_KEY))
        return std::nullopt;
    std::vector<unsigned long> keys((KEY_MAX + kBitsPerLong) / kBitsPerLong);
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, keys.size() * sizeof(unsigned long)), keys.data()) < 0)
        return std::nullopt;
    for (unsigned key : {KEY_A, KEY_LEFTCTRL, KEY_RIGHTMETA, KEY_RIGHTALT, KEY_FN})
        if (testBit(keys.data(), key)) return keys;
    return std::nullopt;
}

bool isEventNode(const std::string& name) {
    return name.rfind("event", 0) == 0;
}

} // namespace

std::unique_ptr<EvdevKeyMonitor> EvdevKeyMonitor::open(std::filesystem::path folder) {
    system::FileDescriptor epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return nullptr;
    system::FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify || ::inotify_add_watch(inotify.get(), folder.c_str(), IN_CREATE | IN_ATTRIB) < 0)
        return nullptr;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = inotify.get();
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, inotify.get(), &event);
    std::unique_ptr<EvdevKeyMonitor> monitor(
        new EvdevKeyMonitor(folder, std::move(epoll), std::move(inotify)));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (isEventNode(entry.path().filename().string())) monitor->addDevice(entry.path());
    return monitor;
}

EvdevKeyMonitor::EvdevKeyMonitor(std::filesystem::path folder, system::FileDescriptor epoll,
                                 system::FileDescriptor inotify)
    : folder_(std::move(folder)), epoll_(std::move(epoll)), inotify_(std::move(inotify)) {}

EvdevKeyMonitor::~EvdevKeyMonitor() = default;

std::vector<std::filesystem::path> EvdevKeyMonitor::keyboards() const {
    std::vector<std::filesystem::path> paths;
    for (const auto& [fd, device] : devices_)
        paths.push_back(device.path);
    return paths;
}

void EvdevKeyMonitor::addDevice(const std::filesystem::path& path) {
    for (const auto& [fd, device] : devices_)
        if (device.path == path) return;
    system::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return; // not permitted (yet: udev sets the group after creating the node)
    auto keys = keyboardKeys(file.get());
    if (!keys) return;
    const int fd = file.get();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
    devices_.emplace(fd, Device{std::move(file), path, std::move(*keys)});
}

void EvdevKeyMonitor::removeDevice(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    devices_.erase(fd); // closes it
}

bool EvdevKeyMonitor::reportsKey(unsigned code) const {
    if (code > KEY_MAX) return false;
    for (const auto& [fd, device] : devices_)
        if (testBit(device.keys.data(), code)) return true;
    return false;
}

void EvdevKeyMonitor::readDevice(int fd, const std::function<void(const KeyEvent&)>& handler) {
    input_event events[64];
    for (;;) {
        const ssize_t n = ::read(fd, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) { // unplugged
            removeDevice(fd);
            return;
        }
        for (size_t i = 0; i < size_t(n) / sizeof(input_event); ++i) {
            const input_event& e = events[i];
            // Value 2 is the kernel's auto-repeat of a held key.
            if (e.type == EV_KEY && (e.value == 0 || e.value == 1)) handler({e.code, e.value == 1});
        }
    }
}

void EvdevKeyMonitor::dispatch(const std::function<void(const KeyEvent&)>& handler) {
    epoll_event ready[16];
    for (;;) {
        const int count = ::epoll_wait(epoll_.get(), ready, 16, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == inotify_.get()) {
                alignas(inotify_event) char buffer[4096];
                ssize_t n;
                while ((n = ::read(inotify_.get(), buffer, sizeof buffer)) > 0) {
                    for (char* p = buffer; p < buffer + n;) {
                        const auto* e = reinterpret_cast<const inotify_event*>(p);
                        if (e->len > 0 && isEventNode(e->name)) addDevice(folder_ / e->name);
                        p += sizeof(inotify_event) + e->len;
                    }
                }
            } else if (devices_.count(fd)) {
                readDevice(fd, handler);
            }
        }
    }
}

} // namespace platform::ui
