/*
 * Tests hub::NetworkMonitor in two ways. The first test feeds scripted paths to a monitor that
 * owns a ScriptedPathMonitor, and checks the offline decision and the connectivity flags after
 * each path. The second runs the real platform monitor and waits for its handler to deliver the
 * current path.
 */
#include "hub/NetworkMonitor.h"

#include "ScriptedPathMonitor.h"

#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using platform::net::NetworkPath;
using zvtest::ScriptedPathMonitor;

TEST(NetworkMonitor, PathsDecideTheOfflineAnswer) {
    auto scripted = std::make_unique<ScriptedPathMonitor>();
    // The raw pointer is taken before the move so the test can keep sending paths; the monitor
    // owns the object for the rest of the test.
    ScriptedPathMonitor* paths = scripted.get();
    hub::NetworkMonitor monitor(std::move(scripted));
    EXPECT_FALSE(monitor.state().shouldUseOfflineMode()); // online until told otherwise

    paths->send({NetworkPath::Status::unsatisfied, false, true});
    EXPECT_TRUE(monitor.state().shouldUseOfflineMode());
    EXPECT_FALSE(monitor.state().isConnected());
    EXPECT_TRUE(monitor.state().isConstrained());
    paths->send({NetworkPath::Status::requiresConnection});
    EXPECT_TRUE(monitor.state().shouldUseOfflineMode());
    ::setenv("CI_DISABLE_NETWORK_MONITOR", "1", 1);
    // Only the value "1" turns the offline answer off; with "yes" the last path,
    // requiresConnection, decides again.
    EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
    ::setenv("CI_DISABLE_NETWORK_MONITOR", "yes", 1);
    EXPECT_TRUE(monitor.state().shouldUseOfflineMode());
    ::unsetenv("CI_DISABLE_NETWORK_MONITOR");

    // The second field sets isExpensive and the third isConstrained; omitted fields default to
    // false, as the next send shows.
    paths->send({NetworkPath::Status::satisfied, true, true});
    EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
    EXPECT_TRUE(monitor.state().isConnected());
    EXPECT_TRUE(monitor.state().isExpensive());
    EXPECT_TRUE(monitor.state().isConstrained());
    paths->send({NetworkPath::Status::satisfied});
    EXPECT_FALSE(monitor.state().isExpensive());
    EXPECT_FALSE(monitor.state().isConstrained());
}

TEST(NetworkMonitor, RoutingStateMonitorDeliversTheCurrentPath) {
    auto monitor = platform::net::NetworkPathMonitor::create();
    std::mutex mutex;
    std::condition_variable delivered;
    std::optional<NetworkPath> seen;
    // The handler may run on another thread, so seen is guarded by the mutex and each wait uses a
    // predicate against spurious wakeups.
    monitor->setPathUpdateHandler([&](const NetworkPath& path) {
        std::lock_guard lock(mutex);
        seen = path;
        delivered.notify_all();
    });
    monitor->start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            delivered.wait_for(lock, std::chrono::seconds(10), [&] { return seen.has_value(); }));
        EXPECT_EQ(seen->status, platform::net::NetworkPathMonitor::currentPath().status);
        seen.reset();
    }
    monitor->start(); // a second start delivers the path again
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(
            delivered.wait_for(lock, std::chrono::seconds(10), [&] { return seen.has_value(); }));
    }
    monitor->cancel();
}

} // namespace
