/*
 * Tests the engine's transcriber in two ways. Concurrent callers of loadedMurmex must share one
 * run of the loader the transcriber was built with. A loader failure must reach every caller
 * waiting on that run, and their retries must share a single fresh load. cleanup must strip
 * bracketed markers and surrounding whitespace from raw transcript text.
 */
#include "halvex_zovuruv/engine/Transcriber.h"

#include "murmex/Murmex.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TranscriberLoad, CallersShareOneLoadAndAFailedLoadIsRetriedOnce) {
    // One engine built without loading or downloading a model; the test only compares pointers to
    // it, so no model is needed.
    auto engine = murmex::Murmex::create(
        murmex::MurmexConfig{.verbose = false, .load = false, .download = false});
    // Repeated, since the stale-waiter race only shows when a waiter of the
    // failed load runs its clean-up after another has started the next load.
    for (int round = 0; round < 10; ++round) {
        // Counts loader runs. The first run throws after a pause, so several callers are already
        // waiting on it when it fails; every later run returns the same engine.
        std::atomic<int> loads{0};
        halvex::Transcriber transcriber([&] {
            const int n = ++loads;
            // The pause widens the window in which all eight callers pile onto the first load.
            std::this_thread::sleep_for(20ms);
            if (n == 1) throw std::runtime_error("no network");
            return engine;
        });
        constexpr int kCallers = 8;
        std::atomic<int> failures{0};
        std::vector<std::shared_ptr<murmex::Murmex>> engines(kCallers);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                try {
                    engines[i] = transcriber.loadedMurmex();
                } catch (const std::runtime_error&) {
                    // Any caller that saw the failed load retries once. Exactly two loads means
                    // every retry joined one second load instead of starting its own.
                    ++failures;
                    engines[i] =
                        transcriber.loadedMurmex(); // the retry starts or joins one new load
                }
            });
        }
        for (auto& caller : callers)
            caller.join();
        // Two loads: the failing one and the retried one, with at least one caller having seen the
        // failure.
        EXPECT_EQ(loads.load(), 2) << "round " << round;
        EXPECT_GE(failures.load(), 1) << "round " << round;
        for (const auto& e : engines)
            EXPECT_EQ(e, engine) << "round " << round;
        // Once loaded, a further call returns the cached engine without running the loader again.
        EXPECT_EQ(transcriber.loadedMurmex(), engine);
        EXPECT_EQ(loads.load(), 2);
    }
}

TEST(TranscriberCleanup, RemovesMarkersAndTrims) {
    // Each pair is raw text and its cleaned form. Whole <|...|> markers go, even across a newline,
    // while an unclosed <| stays. The spaces on each side of a removed marker remain ("a  b").
    // No-break, ideographic and em spaces are trimmed from both ends.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<|startoftranscript|><|ru|> Привет <|endoftext|>", "Привет"},
        {"<|startoftranscript|><|ru|> Привет мир<|endoftext|>", "Привет мир"},
        {"  <|0.00|> <|1.00|>\n", ""},
        {"a <|x|> b", "a  b"},
        {"keep <| this", "keep <| this"},
        {"\u00A0\u3000text\u2003", "text"},
        {"<|multi\nline|>x", "x"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(halvex::Transcriber::cleanup(input), expected) << input;
}

} // namespace
