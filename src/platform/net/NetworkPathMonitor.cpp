/*
 * Reports whether the machine has a usable default route and tells a handler when that may have
 * changed. currentPath reads the IPv4 and IPv6 routing tables under /proc and reports satisfied
 * when either table holds a default route off the loopback interface. One watching thread delivers
 * the path once at start. It delivers again after any netlink link, address or route message,
 * after start() is called on a running monitor, or every five seconds when netlink is unavailable.
 * An eventfd wakes the thread for redelivery and for stopping, and a mutex guards the handler, the
 * redelivery flag and the thread.
 */
#include "platform/net/NetworkPathMonitor.h"

#include "platform/system/FileDescriptor.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform::net {

namespace {

constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

// The first line holds column titles, and a line with too few fields is skipped. A default route
// has destination and mask both all zeros in the table's hex form, and it counts only with
// kRouteUp set and kRouteReject clear.
bool hasIpv4DefaultRoute() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask))
            continue;
        const unsigned flagBits = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        if (iface != "lo" && destination == "00000000" && mask == "00000000" &&
            (flagBits & kRouteUp) && !(flagBits & kRouteReject))
            return true;
    }
    return false;
}

// This table has no title line; a default route here has prefix length "00" and a destination made
// only of zeros.
bool hasIpv6DefaultRoute() {
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use,
            flags, iface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
              refCount >> use >> flags >> iface))
            continue;
        const unsigned flagBits = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        if (iface != "lo" && prefix == "00" &&
            destination.find_first_not_of('0') == std::string::npos && (flagBits & kRouteUp) &&
            !(flagBits & kRouteReject))
            return true;
    }
    return false;
}

class RoutingStateMonitor final : public NetworkPathMonitor {
public:
    RoutingStateMonitor() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~RoutingStateMonitor() override { cancel(); }

    void setPathUpdateHandler(PathUpdateHandler handler) override {
        std::lock_guard lock(mutex_);
        // Kept behind a shared_ptr so deliver() can copy it under the lock and call it unlocked; a
        // handler replaced meanwhile stays alive for a call in progress.
        handler_ = std::make_shared<PathUpdateHandler>(std::move(handler));
    }

    void start() override {
        std::lock_guard lock(mutex_);
        // Already running: rather than start a second thread, ask the watcher to deliver the
        // current path again.
        if (thread_.joinable()) {
            redeliver_ = true;
            wake();
            return;
        }
        thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    }

    void cancel() override {
        // The thread is moved out under the lock and joined outside it, because the watcher takes
        // the same mutex in deliver() and after a wake. A second cancel finds nothing joinable and
        // returns.
        std::jthread thread;
        {
            std::lock_guard lock(mutex_);
            thread = std::move(thread_);
        }
        if (!thread.joinable()) return;
        thread.request_stop();
        wake();
        thread.join();
    }

private:
    void wake() {
        if (wake_) {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
        }
    }

    void deliver() {
        std::shared_ptr<PathUpdateHandler> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler && *handler) (*handler)(currentPath());
    }

    void watch(std::stop_token stop) {
        system::FileDescriptor netlink(
            ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        if (netlink) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            // A failed bind resets the socket, so the loop falls back to polling.
            if (::bind(netlink.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                netlink.reset();
        }
        deliver();
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {netlink.get(), POLLIN, 0}};
            // Without netlink, poll the routing tables every five seconds.
            int ready = ::poll(fds, netlink ? 2 : 1, netlink ? -1 : 5000);
            if (stop.stop_requested()) break;
            // A poll timeout (ready is 0) happens only in polling mode and always counts as a
            // change.
            bool changed = ready == 0;
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                uint64_t count;
                // Reading the eventfd resets its counter, so several wakes collapse into one pass.
                [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
                std::lock_guard lock(mutex_);
                changed = changed || redeliver_;
                redeliver_ = false;
            }
            if (netlink && ready > 0 && (fds[1].revents & POLLIN)) {
                char buffer[8192];
                // Drains every queued message from the nonblocking socket without parsing any; a
                // message of any kind means the path is recomputed.
                while (::recv(netlink.get(), buffer, sizeof buffer, 0) > 0) {
                }
                changed = true;
            }
            if (changed) deliver();
        }
    }

    system::FileDescriptor wake_; // written to wake the watching thread
    std::mutex mutex_;
    std::shared_ptr<PathUpdateHandler> handler_;
    bool redeliver_ = false;
    std::jthread thread_;
};

} // namespace

NetworkPath NetworkPathMonitor::currentPath() {
    NetworkPath path;
    path.status = hasIpv4DefaultRoute() || hasIpv6DefaultRoute() ? NetworkPath::Status::satisfied
                                                                 : NetworkPath::Status::unsatisfied;
    return path;
}

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::create() {
    return std::make_unique<RoutingStateMonitor>();
}

} // namespace platform::net
