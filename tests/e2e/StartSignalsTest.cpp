// Starts ended by SIGTERM or SIGINT at a random moment of their first two
// seconds, a hundred of them on four private X servers side by side: before
// the Qt application exists, while the download notice of a missing model is
// open, while a model download is under way (the model folder is there but
// damaged, and the model address answers a byte at a time), or once the
// application runs. Every start must be gone within two seconds of the
// signal, with status 0 (or ended by the signal's default action, when the
// signal came before the handler existed), and must leave nothing that stops
// the next start.

#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"
#include "support/XvfbServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kLanes = 4;
constexpr int kStartsPerLane = 25;
constexpr auto kLimit = 2s; ///< from the signal to the end of the process

const char* kModel = "corvanemodel/openai_whisper-large-v3-v20240930_turbo_632MB";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

/// One X server and one user's folders, started again and again.
struct Lane {
    std::string failures;   ///< one line per start that went wrong
    std::string skipped;    ///< why the lane could not run
    int endedByWatcher = 0; ///< starts the watcher ended before their event loop took the signal
    int endedByDefault = 0; ///< signals that came before the handler existed
    int finalStart = -1;    ///< exit status of the last, undisturbed start

    void run(int lane, const std::string& modelURL, uint32_t seed) {
        zvtest::XvfbServer x("1024x768x24");
        if (!x.running()) {
            skipped = "no X server: " + x.failure();
            return;
        }
        platform::system::TemporaryDirectory home("zv-start-signals-");
        const fs::path data = home / "data", log = home / "run.log";
        fs::create_directories(home / "config");
        fs::create_directories(home / "runtime");
        const std::vector<std::string> environment = {
            "XDG_DATA_HOME=" + data.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
            "HALVEX_ZOVURUV_LOG=" + log.string(),
            "HALVEX_ZOVURUV_MODEL_URL=" + modelURL,
            // No sound server: the sound library gives up at once.
            "PULSE_SERVER=unix:" + (home / "no-sound-server").string(),
        };
        const std::string program =
            (fs::path(ZV_BINARY_DIR) / "src/halvex_zovuruv/halvex-zovuruv").string();
        std::mt19937 random(seed);
        for (int i = 0; i < kStartsPerLane; ++i) {
            // Even starts find no model (the download notice opens), odd ones
            // a damaged model folder (the download starts at once).
            const fs::path model = data / "Corvane Zovuruv" / kModel;
            fs::remove_all(model);
            if (i % 2) fs::create_directories(model);
            const auto delay = std::chrono::milliseconds(random() % 2000);
            const int signal = i % 4 == 3 ? SIGINT : SIGTERM;
            const pid_t pid = x.startHelper({program}, environment);
            std::this_thread::sleep_for(delay);
            const std::optional<int> status = x.endHelper(pid, signal, kLimit);
            const std::string what = "lane " + std::to_string(lane) + " start " +
                                     std::to_string(i) + " signalled after " +
                                     std::to_string(delay.count()) + " ms: ";
            if (!status)
                failures += what + "still running " + std::to_string(kLimit.count()) + " s later\n";
            else if (WIFSIGNALED(*status) && WTERMSIG(*status) == signal)
                ++endedByDefault;
            else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
                failures += what + "ended with wait status " + std::to_string(*status) + "\n";
        }
        // The last start runs undisturbed: nothing the others left stops it.
        fs::create_directories(data / "Corvane Zovuruv" / kModel);
        const size_t before = count(zvtest::readFile(log), "hotkey monitor started");
        const pid_t last = x.startHelper({program}, environment);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (count(zvtest::readFile(log), "hotkey monitor started") == before &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        const std::optional<int> status = x.endHelper(last, SIGTERM, 10s);
        finalStart = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        const std::string text = zvtest::readFile(log);
        if (count(text, "hotkey monitor started") == before)
            failures += "lane " + std::to_string(lane) + ": the last start did not start\n";
        if (count(text, "another instance is already running") > 0)
            failures += "lane " + std::to_string(lane) + ": a start found the lock still held\n";
        endedByWatcher = int(count(text, "the start did not take it within"));
    }
};

TEST(StartSignals, EveryStartEndsWithinTwoSecondsOfASignalAndTheNextStartSucceeds) {
    // Turns with the other desktop cases, across test processes.
    const int turn = ::open("/tmp/halvex-zovuruv-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(turn, 0);
    while (::flock(turn, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A model address that answers with a body a byte at a time: a download
    // under way for as long as the test runs.
    zvtest::LocalHttpServer server;
    zvtest::LocalHttpServer::Route slow;
    slow.body = std::string(1 << 20, 'x');
    slow.dripInterval = 100ms;
    server.setRoute("/model.tar.gz", slow);

    const uint32_t seed = std::random_device{}();
    std::cout << "[ SEED ] " << seed << "\n";
    std::vector<Lane> lanes(kLanes);
    std::vector<std::thread> threads;
    for (int lane = 0; lane < kLanes; ++lane)
        threads.emplace_back([&, lane] {
            lanes[lane].run(lane, server.url("/model.tar.gz"), seed + uint32_t(lane));
        });
    for (auto& t : threads)
        t.join();
    ::close(turn);

    int byWatcher = 0, byDefault = 0;
    for (const Lane& lane : lanes) {
        if (!lane.skipped.empty()) GTEST_SKIP() << lane.skipped;
        EXPECT_EQ(lane.failures, "");
        EXPECT_EQ(lane.finalStart, 0);
        byWatcher += lane.endedByWatcher;
        byDefault += lane.endedByDefault;
    }
    std::cout << "[ FIGURE ] of " << kLanes * kStartsPerLane << " starts, " << byWatcher
              << " were ended by the watcher before an event loop took the signal, " << byDefault
              << " by the signal's default action\n";
}

} // namespace
