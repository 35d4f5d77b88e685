/*
 * Exercises hub::Downloader against a local TestHub serving one patterned file of five 64 KiB
 * chunks plus 1,234 bytes. Each test runs a transfer through download() and drains its StateStream
 * with consume(), stopping at completed or failed. Assertions then check the destination, the
 * leftover ".incomplete" file and the server's GET log. The server rules make bodies break, stall,
 * ignore ranges or return error statuses. The cases cover resuming with Range headers, size and
 * SHA-256 checks, retries, idle timeouts and cancellation.
 */
#include "hub/Downloader.h"

#include "hub/EnvironmentError.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Sha256.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/TestHub.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using hub::Downloader;
using zvtest::readFile;
using zvtest::TestHub;
using zvtest::writeFile;
using Kind = Downloader::DownloadState::Kind;

// Chunk size passed to every Downloader. The downloader emits one downloading state per full
// chunk.
constexpr int64_t kChunk = 64 * 1024;

// Fills the buffer from a fixed-seed xorshift32 sequence, so every run serves the same bytes, and
// a truncated or misplaced prefix shows up as a mismatch.
std::string patterned(size_t size) {
    std::string text(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return text;
}

// Collects the states of one transfer. last() is the terminal state when consume() returned
// normally.
struct Transfer {
    std::vector<Downloader::DownloadState> states;
    Downloader::DownloadState last() const { return states.back(); }
    // True only when the transfer failed and its stored exception matches E. Any other exception
    // type, or a completed run, gives false.
    template <typename E> bool failedWith() const {
        if (last().kind != Kind::failed) return false;
        try {
            std::rethrow_exception(last().error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

Transfer consume(Downloader::StateStream& stream) {
    Transfer run;
    for (;;) {
        // Waits up to 60 seconds for each state. A missing state counts as a test failure rather
        // than a hang.
        auto state = stream.next(std::chrono::seconds(60));
        if (!state) {
            ADD_FAILURE() << "no final state";
            return run;
        }
        if (state->kind == Kind::notStarted) continue; // replayed to a listener that came first
        run.states.push_back(*state);
        if (state->kind == Kind::completed || state->kind == Kind::failed) return run;
    }
}

class DownloaderTest : public ::testing::Test {
protected:
    // Each test starts with an empty incomplete file, since a missing one means another downloader
    // already finished (see the test near the end).
    void SetUp() override {
        content_ = patterned(5 * kChunk + 1234);
        TestHub::Repository repository;
        repository.id = "o/m";
        repository.files = {{"f.bin", content_}};
        server_.addRepository(repository);
        writeFile(incomplete(), "");
    }

    fs::path destination() const { return dir_ / "out" / "f.bin"; }
    fs::path incomplete() const { return dir_ / "f.bin.incomplete"; }
    std::string url() const { return server_.endpoint() + "/o/m/resolve/main/f.bin"; }

    // Runs one transfer with no token and the given expected size, retry count, optional SHA-256
    // and timeout in seconds.
    Transfer download(std::optional<int64_t> expected, int retries = 5,
                      std::optional<std::string> sha = std::nullopt, double timeout = 10) {
        Downloader downloader(destination(), incomplete(), false, kChunk);
        auto stream = downloader.download(url(), std::nullopt, std::nullopt, expected, timeout,
                                          retries, std::move(sha));
        return consume(stream);
    }

    // Keeps only GET entries, so HEAD requests and others do not affect the counts.
    std::vector<TestHub::LogEntry> gets() const {
        std::vector<TestHub::LogEntry> result;
        for (const auto& entry : server_.log())
            if (entry.method == "GET") result.push_back(entry);
        return result;
    }

    TestHub server_;
    platform::system::TemporaryDirectory dir_{"zv-downloader-"};
    std::string content_;
};

TEST_F(DownloaderTest, FreshTransferReportsChunksAndMovesTheFile) {
    Downloader downloader(destination(), incomplete(), false, kChunk);
    // A listener subscribed before download() first sees notStarted, then the same states as the
    // download stream.
    auto early = downloader.subscribe();
    EXPECT_EQ(early.next().kind, Kind::notStarted);
    auto stream = downloader.download(url(), std::string("tok"), std::nullopt,
                                      static_cast<int64_t>(content_.size()), 10, 5);
    const Transfer run = consume(stream);
    const Transfer other = consume(early); // a second listener sees the same end
    ASSERT_EQ(run.last().kind, Kind::completed);
    EXPECT_EQ(other.last().kind, Kind::completed);
    EXPECT_EQ(run.last().url, destination());
    EXPECT_EQ(readFile(destination()), content_);
    EXPECT_FALSE(fs::exists(incomplete()));

    // The first state has fraction 0 and no speed; then one per full chunk.
    EXPECT_EQ(run.states[0].kind, Kind::downloading);
    EXPECT_EQ(run.states[0].fraction, 0.0);
    EXPECT_FALSE(run.states[0].speed);
    // Seven states: an opening one at fraction 0, one per full chunk (five), and completed. The
    // trailing 1,234 bytes bring no state of their own.
    EXPECT_EQ(run.states.size(), 1u + 5u + 1u);
    EXPECT_NEAR(run.states[5].fraction, 5.0 * kChunk / content_.size(), 1e-9);
    auto log = gets();
    ASSERT_EQ(log.size(), 1u);
    // The partial file was empty, so the request has no Range header. The given token is sent as a
    // Bearer authorization.
    EXPECT_EQ(log[0].range, "");
    EXPECT_EQ(log[0].authorization, "Bearer tok");
}

TEST_F(DownloaderTest, ResumesFromThePartialFileWithARange) {
    const size_t quarter = content_.size() / 4;
    writeFile(incomplete(), content_.substr(0, quarter));
    const Transfer run = download(static_cast<int64_t>(content_.size()));
    ASSERT_EQ(run.last().kind, Kind::completed);
    // The bytes already on disk count towards the first fraction: a quarter of the file gives
    // 0.25.
    EXPECT_NEAR(run.states[0].fraction, 0.25, 0.001);
    EXPECT_EQ(readFile(destination()), content_);
    ASSERT_EQ(gets().size(), 1u);
    // The request resumes at the partial file's length, and the server sends only the remainder.
    EXPECT_EQ(gets()[0].range, "bytes=" + std::to_string(quarter) + "-");
    EXPECT_EQ(gets()[0].bytesSent, static_cast<int64_t>(content_.size() - quarter));
}

TEST_F(DownloaderTest, BrokenBodiesResumeWhereTheBytesEnded) {
    // The body is cut after kChunk + 100 bytes. With the trailing 2, the log shows two broken GETs
    // followed by one that finishes, all within five retries.
    server_.addFault({TestHub::FaultKind::dropAfter, "GET", "f.bin", 0, kChunk + 100, {}, 2});
    const Transfer run = download(static_cast<int64_t>(content_.size()));
    ASSERT_EQ(run.last().kind, Kind::completed);
    EXPECT_EQ(readFile(destination()), content_);
    const auto log = gets();
    ASSERT_EQ(log.size(), 3u);
    // No byte is sent twice: each retry starts where the received bytes end.
    int64_t sent = 0;
    for (const auto& entry : log) {
        // Each retry's Range starts at the running total of bytes already received. The totals add
        // up to exactly the file size.
        EXPECT_EQ(entry.range, sent == 0 ? "" : "bytes=" + std::to_string(sent) + "-");
        sent += entry.bytesSent;
    }
    EXPECT_EQ(sent, static_cast<int64_t>(content_.size()));
}

TEST_F(DownloaderTest, FailuresNeverLeaveAWrongFile) {
    const std::string quarter = content_.substr(0, content_.size() / 4);
    const auto size = static_cast<int64_t>(content_.size());
    struct Case {
        const char* name;
        std::string partial;
        std::optional<TestHub::Fault> fault;
        std::optional<int64_t> expected;
        std::optional<std::string> sha;
        int retries;
        bool completes;
        bool partialKept; // when it fails: the incomplete file still holds `partial`
    };
    // 64 hex characters that are not the content's digest.
    const std::string wrongSha(64, 'a');
    const std::vector<Case> cases = {
        {"ignored range restarts", quarter,
         TestHub::Fault{TestHub::FaultKind::ignoreRange, "GET", ""}, size, std::nullopt, 0, true,
         false},
        {"oversized partial is emptied", content_ + "junk", std::nullopt, size, std::nullopt, 0,
         true, false},
        {"error status writes nothing", quarter,
         TestHub::Fault{TestHub::FaultKind::status, "GET", "", 503}, size, std::nullopt, 5, false,
         true},
        {"416 deletes the partial", quarter,
         TestHub::Fault{TestHub::FaultKind::status, "GET", "", 416}, size, std::nullopt, 5, false,
         false},
        {"size mismatch deletes the partial", "", std::nullopt, size + 1, std::nullopt, 0, false,
         false},
        {"digest mismatch deletes the partial", "", std::nullopt, size, wrongSha, 0, false, false},
        {"digest checked across a resume", quarter, std::nullopt, size,
         TestHub::sha256Of(TestHub::File("x", content_)), 0, true, false},
        {"a drop without retries keeps the prefix", "",
         TestHub::Fault{TestHub::FaultKind::dropAfter, "GET", "", 0, kChunk - 7}, size,
         std::nullopt, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears any destination a previous case produced, since an existing destination could let
        // a case finish without fetching.
        fs::remove_all(dir_ / "out");
        // Recreates the incomplete file each time, because a case may have moved or deleted it.
        writeFile(incomplete(), c.partial);
        server_.clearFaults();
        if (c.fault) server_.addFault(*c.fault);
        // Case order matters: the last case's leftover file is checked after the loop.
        const Transfer run = download(c.expected, c.retries, c.sha);
        if (c.completes) {
            ASSERT_EQ(run.last().kind, Kind::completed);
            EXPECT_EQ(readFile(destination()), content_);
            continue;
        }
        ASSERT_EQ(run.last().kind, Kind::failed);
        EXPECT_FALSE(fs::exists(destination()));
        // After a failing 503 the partial is untouched. A 416, a size mismatch or a digest
        // mismatch deletes it instead.
        if (c.partialKept) {
            EXPECT_EQ(readFile(incomplete()), c.partial);
        }
        // Whatever remains in the incomplete file must be a prefix of the real content, never
        // foreign bytes.
        if (fs::exists(incomplete())) {
            const std::string left = readFile(incomplete());
            EXPECT_EQ(left, content_.substr(0, left.size())) << "not a prefix";
        }
    }
    // A kept prefix is a prefix of the file.
    EXPECT_TRUE(fs::exists(incomplete()));
    // The drop case without retries keeps the kChunk - 7 bytes it received.
    EXPECT_EQ(readFile(incomplete()), content_.substr(0, kChunk - 7));
}

TEST_F(DownloaderTest, ErrorKinds) {
    server_.addFault({TestHub::FaultKind::status, "GET", "", 500});
    // An HTTP 500 ends the transfer with DownloadError. A digest mismatch without retries gives
    // EnvironmentError.
    Transfer run = download(static_cast<int64_t>(content_.size()));
    EXPECT_TRUE(run.failedWith<Downloader::DownloadError>());
    run = download(static_cast<int64_t>(content_.size()), 0, std::string(64, 'b'));
    EXPECT_TRUE(run.failedWith<hub::EnvironmentError>());
    fs::remove(incomplete());
    // A directory where the incomplete file should be makes opening it fail with a SystemError.
    fs::create_directory(incomplete()); // a folder where the incomplete file goes
    run = download(static_cast<int64_t>(content_.size()));
    EXPECT_TRUE(run.failedWith<platform::system::SystemError>());
    fs::remove(incomplete());
}

TEST_F(DownloaderTest, AnIncompleteFileGoneBeforeTheStartMeansAnotherDownloaderFinished) {
    // The caller prepared the incomplete file; another process moved it into
    // place (or threw it away) before this downloader opened it.
    const std::string sha =
        platform::system::Sha256::hexString(platform::system::Sha256::hash(content_));
    fs::create_directories(destination().parent_path());
    writeFile(destination(), content_);
    fs::remove(incomplete());
    // The destination already holds content with the right digest, so the transfer completes
    // without any GET.
    Transfer run = download(static_cast<int64_t>(content_.size()), 5, sha);
    ASSERT_EQ(run.last().kind, Kind::completed);
    EXPECT_TRUE(gets().empty()); // the whole file was there: nothing fetched
    EXPECT_FALSE(fs::exists(incomplete()));

    // Thrown away rather than moved: the file is fetched into a new one.
    fs::remove(destination());
    fs::remove(incomplete());
    // With both files gone, the downloader fetches the whole file anew with one GET.
    run = download(static_cast<int64_t>(content_.size()), 5, sha);
    ASSERT_EQ(run.last().kind, Kind::completed);
    EXPECT_EQ(readFile(destination()), content_);
    EXPECT_EQ(gets().size(), 1u);
}

TEST_F(DownloaderTest, ABodyLongerThanTheExpectedSizeIsStoppedThere) {
    // 32 MiB served for a file announced at 1,000 bytes: the transfer ends
    // at the first piece that goes past, long before the body does.
    const std::string big = patterned(32 << 20);
    TestHub::Repository repository;
    repository.id = "o/big";
    repository.files = {{"f.bin", big}};
    server_.addRepository(repository);
    // Once from the start and once resuming at byte 600. Both must fail and delete the incomplete
    // file.
    for (const int64_t resumeFrom : {int64_t(0), int64_t(600)}) {
        SCOPED_TRACE(resumeFrom);
        server_.clearLog();
        writeFile(incomplete(), big.substr(0, static_cast<size_t>(resumeFrom)));
        Downloader downloader(destination(), incomplete(), false, kChunk);
        auto stream = downloader.download(server_.endpoint() + "/o/big/resolve/main/f.bin",
                                          std::nullopt, std::nullopt, 1000, 10, 5);
        const Transfer run = consume(stream);
        EXPECT_TRUE(run.failedWith<Downloader::DownloadError>());
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_FALSE(fs::exists(incomplete()));
        // The server notes the bytes that really left once its send fails.
        auto log = gets();
        // Polls for up to 500 × 10 ms while the log still shows half or more of the body sent,
        // giving the server time to record the real count after its send fails.
        for (int i = 0; i < 500 && log.size() == 1 && log[0].bytesSent >= int64_t(big.size()) / 2;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = gets();
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_LT(log[0].bytesSent, int64_t(big.size()) / 2);
    }
}

TEST_F(DownloaderTest, AWholePartialFileNeedsNoRequest) {
    // A partial file that already has the expected size completes with no request.
    writeFile(incomplete(), content_);
    const Transfer run = download(static_cast<int64_t>(content_.size()));
    ASSERT_EQ(run.last().kind, Kind::completed);
    EXPECT_EQ(readFile(destination()), content_);
    EXPECT_TRUE(gets().empty());
}

TEST_F(DownloaderTest, AStalledBodyHitsTheIdleLimitAndResumes) {
    // The body pauses for 20 seconds after one chunk. A 1-second timeout with one retry makes the
    // downloader give up on it and resume at kChunk.
    server_.addFault({TestHub::FaultKind::stall, "GET", "", 0, kChunk, std::chrono::seconds(20)});
    const Transfer run = download(static_cast<int64_t>(content_.size()), 1, std::nullopt, 1);
    ASSERT_EQ(run.last().kind, Kind::completed);
    EXPECT_EQ(readFile(destination()), content_);
    // The stalled connection is still held by the server; the retry's is logged.
    const auto log = gets();
    ASSERT_FALSE(log.empty());
    // The last logged GET is the retry, so its Range shows where the stalled body left off.
    EXPECT_EQ(log.back().range, "bytes=" + std::to_string(kChunk) + "-");
}

TEST_F(DownloaderTest, CancelStopsATransferThatHasNotStarted) {
    // A stall before the first byte keeps the transfer waiting, so cancel() lands while no data
    // has arrived.
    server_.addFault({TestHub::FaultKind::stall, "GET", "", 0, 0, std::chrono::seconds(20)});
    Downloader downloader(destination(), incomplete(), false, kChunk);
    auto stream = downloader.download(url(), std::nullopt, std::nullopt,
                                      static_cast<int64_t>(content_.size()), 10, 5);
    // next() without a timeout blocks until the next state: notStarted, then the opening
    // downloading state.
    EXPECT_EQ(stream.next().kind, Kind::notStarted);
    EXPECT_EQ(stream.next().kind, Kind::downloading);
    downloader.cancel();
    const Transfer run = consume(stream);
    EXPECT_TRUE(run.failedWith<platform::system::CancellationError>());
    EXPECT_FALSE(fs::exists(destination()));
}

// incompleteFileSize reports a file's byte count, and 0 for an empty file or a path that does not
// exist, even below a missing directory.
TEST(Downloader, IncompleteFileSizeIsTheSizeOrZero) {
    platform::system::TemporaryDirectory folder;
    const fs::path partial = folder / "partial.incomplete";
    std::ofstream(partial, std::ios::binary) << patterned(12345);
    EXPECT_EQ(Downloader::incompleteFileSize(partial), 12345);
    std::ofstream(folder / "empty", std::ios::binary).flush();
    EXPECT_EQ(Downloader::incompleteFileSize(folder / "empty"), 0);
    EXPECT_EQ(Downloader::incompleteFileSize(folder / "missing"), 0);
    EXPECT_EQ(Downloader::incompleteFileSize(folder / "missing" / "below"), 0);
}

} // namespace
