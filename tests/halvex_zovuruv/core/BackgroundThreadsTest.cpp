/*
 * Tests that BackgroundThreads runs each job on a thread other than the caller's. Its destructor
 * waits for all queued jobs. waitForAll also waits for the jobs that running jobs start, and the
 * executor still takes jobs afterwards.
 */
#include "halvex_zovuruv/core/BackgroundThreads.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(BackgroundThreads, RunsJobsOffTheCallingThreadAndWaitsForThemWhenDestroyed) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> done{0};
    std::atomic<int> onCaller{0};
    {
        // The executor goes out of scope at the closing brace, so the count checked after it shows
        // that the destructor waited for all 20 jobs.
        halvex::BackgroundThreads threads;
        for (int i = 0; i < 20; ++i) {
            threads.run([&] {
                if (std::this_thread::get_id() == caller) ++onCaller;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 20);
    EXPECT_EQ(onCaller.load(), 0);
}

TEST(BackgroundThreads, WaitForAllReturnsWhenTheJobsAndTheJobsTheyStartHaveEnded) {
    halvex::BackgroundThreads threads;
    std::atomic<int> done{0};
    threads.run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Started from inside a running job while waitForAll may already be waiting, so a done
        // count of 2 shows that the wait covers this nested job too.
        threads.run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++done;
        });
        ++done;
    });
    threads.waitForAll();
    EXPECT_EQ(done.load(), 2);
    // The executor still takes jobs afterwards.
    threads.run([&] { ++done; });
    threads.waitForAll();
    EXPECT_EQ(done.load(), 3);
}

} // namespace
