// Costs of the runtime support that sits on every hot path of the engine:
// a filtered-out log line, lock-guarded reads and changes, early-stop checks,
// number text, hashing and the worker group's per-batch overhead.

#include "platform/system/Sha256.h"
#include "platform/system/WorkerGroup.h"
#include "platform/text/NumberText.h"
#include "tessary_core/EarlyStopActor.h"
#include "tessary_core/Logging.h"
#include "tessary_core/PropertyLock.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

void BM_FilteredLogLine(benchmark::State& state) {
    // With the level at none the debug line is filtered out, so the loop times a line that is
    // never emitted; ClobberMemory keeps the compiler from dropping the call.
    tessary::Logging::shared().setLogLevel(tessary::Logging::LogLevel::none);
    double value = 0.25;
    for (auto _ : state) {
        tessary::Logging::debug("Decoding step", 42, value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilteredLogLine);

void BM_EmittedLogLineToCallback(benchmark::State& state) {
    auto& logging = tessary::Logging::shared();
    size_t total = 0;
    // The callback captures the local total by reference, so it must be cleared before this
    // function returns, or the shared logger would keep a dangling reference.
    logging.setLoggingCallback([&](const std::string& line) { total += line.size(); });
    logging.setLogLevel(tessary::Logging::LogLevel::debug);
    for (auto _ : state)
        tessary::Logging::debug("Decoding step", 42, 0.25);
    // Restoring level none and an empty callback leaves the shared logger quiet for the benchmarks
    // that run after this one.
    logging.setLogLevel(tessary::Logging::LogLevel::none);
    logging.setLoggingCallback({});
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_EmittedLogLineToCallback);

void BM_FilteredFormattedLogLine(benchmark::State& state) {
    tessary::Logging::shared().setLogLevel(tessary::Logging::LogLevel::none);
    double value = 0.25;
    for (auto _ : state) {
        tessary::Logging::debugf("Decoding step {} ({:.2f})", 42, value);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilteredFormattedLogLine);

void BM_EmittedFormattedLogLineToCallback(benchmark::State& state) {
    auto& logging = tessary::Logging::shared();
    size_t total = 0;
    logging.setLoggingCallback([&](const std::string& line) { total += line.size(); });
    logging.setLogLevel(tessary::Logging::LogLevel::debug);
    for (auto _ : state)
        tessary::Logging::debugf("Decoding step {} ({:.2f})", 42, 0.25);
    logging.setLogLevel(tessary::Logging::LogLevel::none);
    logging.setLoggingCallback({});
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_EmittedFormattedLogLineToCallback);

void BM_PropertyLockRead(benchmark::State& state) {
    // Each thread runs this body with its own local value, so the reads under ThreadRange (1, 2
    // and 4 threads) never compete for the same lock.
    tessary::PropertyLock<double> value(1.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(value.get());
}
BENCHMARK(BM_PropertyLockRead)->ThreadRange(1, 4);

void BM_PropertyLockAppend(benchmark::State& state) {
    tessary::PropertyLock<std::vector<int>> tokens;
    for (auto _ : state) {
        tokens.modify([](std::vector<int>& v) {
            v.push_back(1);
            // Clearing past 4096 elements keeps the vector bounded however many iterations run, so
            // the timing mixes plain appends with an occasional clear.
            if (v.size() > 4096) v.clear();
        });
    }
}
BENCHMARK(BM_PropertyLockAppend);

void BM_EarlyStopCheck(benchmark::State& state) {
    tessary::EarlyStopActor actor;
    auto id = platform::system::Uuid::random();
    // The id is given a value before the loop, so every timed get reads a value that was set for
    // it.
    actor.set(false, id);
    for (auto _ : state)
        benchmark::DoNotOptimize(actor.get(id));
}
BENCHMARK(BM_EarlyStopCheck);

void BM_ShortestText(benchmark::State& state) {
    double value = 0.1234567;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::text::shortestText(value));
        // Adding 1e-7 each pass makes every call format a different number, about 0.1234568 after
        // the first pass.
        value += 1e-7;
    }
}
BENCHMARK(BM_ShortestText);

void BM_Sha256(benchmark::State& state) {
    // One block of 1 << 20 = 1048576 bytes is hashed whole on each pass.
    std::string block(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::system::Sha256::hash(block));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(1 << 20);

void BM_WorkerGroupBatch(benchmark::State& state) {
    const size_t jobs = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // The group is built and destroyed inside the loop, so each timing covers construction and
        // teardown as well as a run over 1, 16 or 64 jobs.
        platform::system::WorkerGroup group(16);
        benchmark::DoNotOptimize(group.run(jobs, [](size_t i) { return i * 2; }));
    }
}
BENCHMARK(BM_WorkerGroupBatch)->Arg(1)->Arg(16)->Arg(64);

} // namespace

BENCHMARK_MAIN();
