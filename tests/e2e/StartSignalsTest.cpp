// Starts ended by SIGTERM or SIGINT at a random moment of their first two
// seconds, a hundred of them on four private X servers side by side: before
// the Qt application exists, while the download notice of a missing model is
// open, while a model download is under way (the model folder is there but
// damaged, and the model address answers a byte at a time), or once the
// application runs. Every start must be gone within two seconds of the
// signal, with status 0 (or ended by the signal's default action, when the
// signal came before the handler existed), and must leave nothing that stops
// the next start. Then a start held before its event loop by an X server
// that takes the connection and never answers: the watcher must end it with
// status 0 once its grace has passed.

#include "halvex_zovuruv/desktop/TerminationSignals.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"
#include "support/QuitLimit.h"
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
constexpr auto kLimit = zvtest::kQuitLimit; ///< from the signal to the end of the process

const char* kModel = "corvanemodel/openai_whisper-large-v3-v20240930_turbo_632MB";

/// Waits for the other desktop cases, across test processes, and holds the
/// turn until the returned descriptor is closed.
int takeTurn() {
    const int turn = ::open("/tmp/halvex-zovuruv-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (turn >= 0 && ::flock(turn, LOCK_EX) != 0 && errno == EINTR) {
    }
    return turn;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

/// A start left alone until its hotkey monitor runs, then ended with
/// SIGTERM: whether it got there within 30 s, and its exit status (-1 when
/// it did not exit within 10 s of the signal).
struct UndisturbedStart {
    bool started = false;
    int status = -1;
};

UndisturbedStart startUndisturbed(zvtest::XvfbServer& x, const std::string& program,
                                  const std::vector<std::string>& environment,
                                  const fs::path& log) {
    const size_t before = count(zvtest::readFile(log), "hotkey monitor started");
    const pid_t pid = x.startHelper({program}, environment);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count(zvtest::readFile(log), "hotkey monitor started") == before &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    const std::optional<int> status = x.endHelper(pid, SIGTERM, 10s);
    return {count(zvtest::readFile(log), "hotkey monitor started") > before,
            status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1};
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
        const UndisturbedStart last = startUndisturbed(x, program, environment, log);
        finalStart = last.status;
        const std::string text = zvtest::readFile(log);
        if (!last.started)
            failures += "lane " + std::to_string(lane) + ": the last start did not start\n";
        if (count(text, "another instance is already running") > 0)
            failures += "lane " + std::to_string(lane) + ": a start found the lock still held\n";
        endedByWatcher = int(count(text, "the start did not take it within"));
    }
};

TEST(StartSignals, EveryStartEndsWithinTwoSecondsOfASignalAndTheNextStartSucceeds) {
    const int turn = takeTurn();
    ASSERT_GE(turn, 0);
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

/// True once `pid` runs `program` and holds a socket: the application's
/// first one is its connection to the X server, made after the signal
/// handlers are in place. Until its exec the child still holds what this
/// process has open, such as the X connection of the desktop other cases
/// share.
bool holdsASocket(pid_t pid, const std::string& program) {
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code ec;
    if (!fs::equivalent(process + "/exe", program, ec)) return false;
    for (const auto& entry : fs::directory_iterator(process + "/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with("socket:")) return true;
    }
    return false;
}

TEST(StartSignals, AStartHeldBeforeItsEventLoopIsEndedByTheWatcherAndTheNextStartSucceeds) {
    const int turn = takeTurn();
    ASSERT_GE(turn, 0);
    zvtest::XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    platform::system::TemporaryDirectory home("zv-held-start-");
    const fs::path data = home / "data", log = home / "run.log";
    fs::create_directories(home / "config");
    fs::create_directories(home / "runtime");
    // A damaged model folder: no download notice, the download fails at once.
    fs::create_directories(data / "Corvane Zovuruv" / kModel);
    const std::vector<std::string> environment = {
        "XDG_DATA_HOME=" + data.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "HALVEX_ZOVURUV_LOG=" + log.string(),
        "HALVEX_ZOVURUV_MODEL_URL=http://127.0.0.1:9/model.tar.gz",
        "PULSE_SERVER=unix:" + (home / "no-sound-server").string(),
    };
    const std::string program =
        (fs::path(ZV_BINARY_DIR) / "src/halvex_zovuruv/halvex-zovuruv").string();
    constexpr auto grace = halvex::TerminationSignals::kStartGrace;
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        // The stopped server takes the connection into its socket's queue and
        // never answers: the start waits there, short of its event loop.
        ASSERT_EQ(::kill(x.serverProcess(), SIGSTOP), 0);
        const pid_t held = x.startHelper({program}, environment);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!holdsASocket(held, program) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        const bool connecting = holdsASocket(held, program);
        const auto signalled = std::chrono::steady_clock::now();
        const std::optional<int> status = x.endHelper(held, signal, 10s);
        const auto took = std::chrono::steady_clock::now() - signalled;
        ::kill(x.serverProcess(), SIGCONT);
        ASSERT_TRUE(connecting) << "the start never reached the X server";
        ASSERT_TRUE(status) << "still running 10 s after the signal";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_LT(took, grace + 1s);
        EXPECT_EQ(count(zvtest::readFile(log), std::string("quitting on ") + name +
                                                   ": the start did not take it within " +
                                                   std::to_string(grace.count()) + " ms"),
                  1u);

        // The next start, with the server answering again, runs and quits in
        // order.
        const UndisturbedStart next = startUndisturbed(x, program, environment, log);
        EXPECT_TRUE(next.started);
        EXPECT_EQ(next.status, 0);
    }
    EXPECT_EQ(count(zvtest::readFile(log), "another instance is already running"), 0u);
    ::close(turn);
}

} // namespace
