/*
 * Exercises Stats, the dictation history store, kept as one JSON array in a file beside a lock
 * file named after it. record() keeps a record in memory and writes the store. It returns whether
 * the record was saved and, only when a spell of failures starts, the failure to tell the user.
 * keep() and writeKept() split those two steps, writeUnsaved() is the last write at quit, and
 * loadAll() shows the file's records followed by those still unsaved. Many tests fork children,
 * some as another user or in a private mount namespace, to cause real faults, and compare one
 * report string per run.
 */
#include "halvex_zovuruv/core/Stats.h"

#include "Fakes.h"
#include "LogCapture.h"
#include "halvex_zovuruv/core/Format.h"
#include "halvex_zovuruv/core/RecordCoding.h"
#include "halvex_zovuruv/core/TextCounts.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileLock.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ChildExit.h"
#include "support/Files.h"
#include "support/PeakMemory.h"
#include "support/ProcessLimits.h"
#include "support/StoppedLockHolder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace halvex;
using namespace zvtest;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

/// Appends `text` to `stats` and says what became of it: "<text> saved" or
/// "<text> kept", and ", told: <why>" where the user is told.
std::string recordAndSay(Stats& stats, const std::string& text) {
    // Each call records 1 s of speech and 1 s of transcription. Because newFailure comes only when
    // a failure starts, a second failing record in the same spell prints just "kept".
    const RecordOutcome outcome = stats.record(text, 1, 1, false);
    std::string said = text + (outcome.saved ? " saved" : " kept");
    if (outcome.newFailure) said += ", told: " + outcome.newFailure->localizedDescription();
    return said + "\n";
}

// Members initialize in declaration order, so the log is redirected before `stats` is built and
// anything the store logs is captured from its construction on.
class StatsTest : public ::testing::Test {
protected:
    platform::system::TemporaryDirectory dir{"zv-stats-"};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    LogCapture log;
    Stats stats{dir / "stats.json", clock};
};

// The fake wall clock stands at 1'700'000'000 s, so the first date is 1'700'000'000 − 978'307'200
// = 721'692'800. After the 1.5 s advance, the second date is 721'692'801.5.
TEST_F(StatsTest, RecordsRoundTripInTheCompactFileForm) {
    EXPECT_THAT(stats.loadAll(), IsEmpty()); // no file yet
    stats.record("Привет, мир", 2.5, 0.75, false);
    clock->advance(std::chrono::milliseconds(1500));
    stats.record("second \"quoted\" / slash", 10, 1.0 / 3.0, true);

    const auto records = stats.loadAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (DictationRecord{Date{1'700'000'000.0 - 978'307'200.0}, "Привет, мир", 11,
                                           2, 2.5, 0.75, false}));
    EXPECT_EQ(records[1].date.timeIntervalSinceReferenceDate, 721'692'801.5);
    EXPECT_EQ(records[1].text, "second \"quoted\" / slash");
    EXPECT_EQ(records[1].transcriptionSeconds, 1.0 / 3.0); // shortest text reads back exactly
    EXPECT_TRUE(records[1].aiProcessed);

    // The compact form has no spaces, keys in this order, and whole doubles written with ".0", as
    // in 721692800.0.
    EXPECT_THAT(readFile(stats.file()),
                ::testing::StartsWith(
                    "[{\"date\":721692800.0,\"text\":\"Привет, мир\",\"characters\":11,\"words\":2,"
                    "\"seconds\":2.5,\"transcriptionSeconds\":0.75,\"aiProcessed\":false},{"));
    // Log lines give the counted characters (23 for the second text) and the seconds with one
    // decimal.
    EXPECT_THAT(log.messages(), ElementsAre("stats: recorded 11 chars, 2.5s, ai=false",
                                            "stats: recorded 23 chars, 10.0s, ai=true"));
}

TEST_F(StatsTest, FilesOfOtherBuildsReadBackAndKeepTheirRecords) {
    // Escaped slashes and unicode, whole numbers for doubles, keys in another
    // order, an unknown key.
    writeFile(stats.file(),
              "[{\"text\":\"a\\/b \\u043f\\u0440\\u0438\",\"date\":700000000,\"words\":2,"
              "\"characters\":7,\"seconds\":3,\"transcriptionSeconds\":1,\"aiProcessed\":true,"
              "\"extra\":[1]},\n {\"date\":700000100.25,\"text\":\"\",\"characters\":0,"
              "\"words\":0,\"seconds\":0.5,\"transcriptionSeconds\":2.0,\"aiProcessed\":false}]");
    auto records = stats.loadAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (DictationRecord{Date{700000000}, "a/b при", 7, 2, 3, 1, true}));
    EXPECT_EQ(records[1].date.timeIntervalSinceReferenceDate, 700000100.25);

    // Writing after a file of another build rewrites it with the old records first, so nothing
    // that was read is lost.
    stats.record("new", 1, 1, false);
    records = stats.loadAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "a/b при");
    EXPECT_EQ(records[2].text, "new");
}

// Each unreadable file reads as no history and a zero summary. The next record moves the file's
// bytes aside, unchanged, under a name stamped with the wall clock's UTC time, and starts a new
// file.
TEST_F(StatsTest, ABrokenFileIsSetAsideBeforeTheNextRecordAndItsHistoryIsKept) {
    const std::string cases[] = {
        "[{\"date\":1,\"text\":\"old\"", // truncated
        // one element without "aiProcessed" makes the whole array unreadable
        "[{\"date\":1,\"text\":\"old\",\"characters\":3,\"words\":1,\"seconds\":1,"
        "\"transcriptionSeconds\":1,\"aiProcessed\":false},{\"date\":2,\"text\":\"x\","
        "\"characters\":1,\"words\":1,\"seconds\":1,\"transcriptionSeconds\":1}]",
        "{\"not\":\"an array\"}",
        "[{\"date\":1,\"text\":\"old\",\"characters\":3.5,\"words\":1,\"seconds\":1,"
        "\"transcriptionSeconds\":1,\"aiProcessed\":false}]",
    };
    for (const std::string& broken : cases) {
        SCOPED_TRACE(broken);
        platform::system::TemporaryDirectory folder("zv-stats-");
        Stats store(folder / "stats.json", clock);
        writeFile(store.file(), broken);
        EXPECT_THAT(store.loadAll(), IsEmpty());
        // Reading never sets the broken file aside; only the record below does.
        EXPECT_EQ(store.summary(), StatsSummary{});

        store.record("new", 1, 1, false);
        // This clock is never advanced, so every case gets the same stamp. A second file set aside
        // in that second gets "-2" rather than replacing the first.
        const fs::path asideName = folder / "stats.json.corrupt-20231114T221320Z";
        EXPECT_EQ(readFile(asideName), broken);
        ASSERT_EQ(store.loadAll().size(), 1u);
        EXPECT_EQ(store.loadAll()[0].text, "new");

        // A second broken file in the same second gets a name of its own.
        writeFile(store.file(), broken);
        store.record("newer", 1, 1, false);
        EXPECT_EQ(readFile(folder / "stats.json.corrupt-20231114T221320Z-2"), broken);
        EXPECT_EQ(readFile(asideName), broken);
    }
    EXPECT_THAT(log.text(), ::testing::HasSubstr("stats: unreadable stats.json set aside as "
                                                 "stats.json.corrupt-20231114T221320Z\n"));
}

// Twelve rounds kill a child mid-append at different moments. The parent's count of readable
// records may only grow, starting from the one "first" record.
TEST_F(StatsTest, AWriterKilledMidWriteNeverLeavesATruncatedFile) {
    stats.record("first", 1, 1, false);
    const std::string text(64 * 1024, 'x');
    size_t known = 1;
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Stats writer(stats.file(), clock);
            // The child never leaves this loop; only the SIGKILL ends it, so it runs no cleanup of
            // its own.
            for (;;)
                writer.record(text, 1, 1, false);
        }
        // The child first finishes one record, however slow a build this
        // is (a sanitizer's, say); the kill then lands in a later one, at a
        // point that moves from round to round.
        for (int i = 0; i < 2000 && stats.loadAll().size() <= known; ++i)
            ::usleep(5000);
        ::usleep(static_cast<useconds_t>(round * 7000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The wait before the kill allows up to 2000 × 5 ms = 10 s for the child's first record,
        // then round × 7 ms (0 to 77 ms) moves the kill point. Each read must still decode the
        // whole file.
        const size_t now = stats.loadAll().size();
        ASSERT_GE(now, known) << "round " << round; // never empty, never shorter
        known = now;
    }
    EXPECT_GT(known, 1u);

    // The killed writers' temporary files go when the store is next opened;
    // the lock file stays for the next writes.
    Stats reopened(stats.file(), clock);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, UnorderedElementsAre("stats.json", ".stats.json.lock"));
}

// Two children append 300 records each to the same file at once. The file must end with all 600,
// each writer's records in the order it wrote them.
TEST_F(StatsTest, TwoProcessesAppendingAtOnceKeepEveryRecord) {
    constexpr int kEach = 300;
    // Both writers start together: each waits until the pipe is closed.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            ::close(start[1]);
            char c;
            (void)!::read(start[0], &c, 1);
            Stats writer(stats.file(), clock);
            for (int i = 0; i < kEach; ++i)
                writer.record(std::to_string(w) + "-" + std::to_string(i), 1, 1, false);
            zvtest::endChild(0);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Every record of each writer, in the order it wrote them.
    std::vector<std::string> expected[2], found[2];
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kEach; ++i)
            expected[w].push_back(std::to_string(w) + "-" + std::to_string(i));
    const auto records = stats.loadAll();
    for (const auto& r : records)
        found[r.text[0] - '0'].push_back(r.text);
    EXPECT_EQ(records.size(), 2u * kEach);
    EXPECT_EQ(found[0], expected[0]);
    EXPECT_EQ(found[1], expected[1]);
}

/// What each of two writers appending at once saw, and what the file kept.
struct TwoWriters {
    // The caller sorts these, so writer 0's line comes first.
    std::vector<std::string> reports; ///< one line per writer
    std::vector<DictationRecord> kept;
};

/// Two processes, as nobody, append `each` records at once to `file`, whose
/// folder belongs to nobody, each after `before()` and then, at its end,
/// `after()` and a last write as at quit; they log into `logs`, nobody's
/// too. Each writer reports how many of its appends said saved, how many
/// told a failure, and whether the last write left none behind.
TwoWriters appendAtOnce(const fs::path& file, const fs::path& logs, int each,
                        const std::function<void()>& before, const std::function<void()>& after) {
    int start[2];
    // A pipe failure returns an empty result, which the caller's checks then fail on.
    if (::pipe(start) != 0) return {};
    int reports[2];
    if (::pipe(reports) != 0) return {};
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        if (writers[w] == 0) {
            ::close(start[1]);
            ::close(reports[0]);
            // A child that cannot switch user ends with status 3 without reporting, leaving the
            // caller one report short.
            if (!zvtest::becomeNobody()) zvtest::endChild(3);
            Log::redirect(logs / ("writer-" + std::to_string(w) + ".log"));
            auto clock = std::make_shared<FakeClock>();
            Stats writer(file, clock);
            // before() runs once the store is built but before the start signal, so a fault such
            // as used-up descriptors is in place for every append.
            before();
            char c;
            (void)!::read(start[0], &c, 1);
            int saved = 0, told = 0;
            for (int i = 0; i < each; ++i) {
                const RecordOutcome outcome =
                    writer.record(std::to_string(w) + "-" + std::to_string(i), 1, 1, false);
                saved += outcome.saved;
                told += outcome.newFailure.has_value();
            }
            // after() undoes the fault before the last write, which then shows whether the kept
            // records reach the file.
            after();
            const std::string line =
                fmt::format("writer {}: {} saved, told {}, at quit {}\n", w, saved, told,
                            writer.writeUnsaved() ? "written" : "lost");
            (void)!::write(reports[1], line.data(), line.size());
            zvtest::endChild(0);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    ::close(reports[1]);
    // This reads until both children have closed their write ends. The parent closed its own copy
    // just above; without that, the read would never end.
    const std::string text = zvtest::readToEnd(reports[0]);
    for (pid_t writer : writers)
        ::waitpid(writer, nullptr, 0);
    TwoWriters result;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        result.reports.push_back(line);
    std::sort(result.reports.begin(), result.reports.end());
    // The writers may be another user than this process, whose store would
    // not read their file as its own.
    result.kept = decodeRecords(readFile(file)).value_or(std::vector<DictationRecord>{});
    return result;
}

// Root prepares each fault, then two writers running as uid 65534 append 300 records each.
// Whatever sits at the lock file's name, the file must end with all 600 records, each writer's in
// its own order.
TEST(StatsLock, WhatLiesUnderTheLockFilesNameNeitherLosesNorFakesARecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the store as another user";
    constexpr int kEach = 300;
    platform::system::TemporaryDirectory scratch("zv-stats-lock-");
    // Mode 0755 lets the writers, running as another user, reach the folders inside.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const fs::path folder = scratch / "data", logs = scratch / "logs";
    const fs::path lockName = folder / ".stats.json.lock";
    fs::create_directory(logs);
    ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
    // Made in the parent; its takeAll and giveBack run inside each forked writer.
    zvtest::UsedUpDescriptors descriptors;
    struct Fault {
        const char* name;
        std::function<void()> make;   ///< in the folder, before the writers start
        std::function<void()> before; ///< in each writer, before it appends
        std::function<void()> after;  ///< in each writer, after its appends
        /// What each writer reports: the whole line, or only how it ends
        /// where another writer may hold the lock longer than a record may
        /// wait (both append in a tight loop), and a record is then kept
        /// for the next.
        const char* reports;
    };
    // Only the end of each report is matched, so counts that vary with the lock waits do not fail
    // the case.
    const auto allSaved = "at quit written";
    // In the descriptor case every append fails and the user is told once for all 300 records. The
    // quit write after giveBack must still save them all.
    const Fault faults[] = {
        {"a lock file of root's left by sudo",
         [&] {
             writeFile(lockName, "");
             ::chmod(lockName.c_str(), 0600);
         },
         [] {}, [] {}, allSaved},
        {"a lock file others may open",
         [&] {
             writeFile(lockName, "");
             ::chmod(lockName.c_str(), 0644);
         },
         [] {}, [] {}, allSaved},
        {"no descriptors left", [] {}, [&] { descriptors.takeAll(); },
         [&] { descriptors.giveBack(); }, ": 0 saved, told 1, at quit written"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        // The fault is made while root still owns the folder; handing the folder to the writers'
        // user afterwards leaves a root-owned lock file in place.
        fault.make();
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        const TwoWriters run =
            appendAtOnce(folder / "stats.json", logs, kEach, fault.before, fault.after);
        using ::testing::EndsWith;
        EXPECT_THAT(run.reports, ElementsAre(EndsWith(fault.reports), EndsWith(fault.reports)));
        // Every record of each writer, in the order it wrote them.
        std::vector<std::string> expected[2], found[2];
        for (int w = 0; w < 2; ++w)
            for (int i = 0; i < kEach; ++i)
                expected[w].push_back(std::to_string(w) + "-" + std::to_string(i));
        for (const auto& r : run.kept)
            found[r.text[0] - '0'].push_back(r.text);
        // 2 × 300 = 600: nothing is lost and nothing is written twice.
        EXPECT_EQ(run.kept.size(), 2u * kEach);
        EXPECT_EQ(found[0], expected[0]);
        EXPECT_EQ(found[1], expected[1]);
    }
}

// For each kind of non-regular file that noRegularFiles places at the history's name, the store
// must leave it untouched and tell the failure once. It must keep both records in memory and write
// them once the user removes the file.
TEST(StatsOnNoRegularFile, WhatIsNoFileIsLeftAsItIsAndTheRecordsWaitInMemory) {
    platform::system::TemporaryDirectory scratch("zv-stats-odd-");
    // Another user's history, as a file of the user's would hold it.
    const std::string othersHistory =
        "[{\"date\":1,\"text\":\"чужая запись\",\"characters\":12,\"words\":2,"
        "\"seconds\":1,\"transcriptionSeconds\":1,\"aiProcessed\":false}]";
    for (const NoRegularFile& kind : noRegularFiles(Stats::kLargestFile, othersHistory)) {
        SCOPED_TRACE(kind.name);
        const fs::path folder = scratch / "data";
        fs::remove_all(folder);
        fs::create_directory(folder);
        const fs::path file = folder / "stats.json";
        kind.make(file);
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        // In a child of its own, so that a store that blocks on the FIFO or
        // reads /dev/zero for ever fails the test instead of holding it.
        const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
            ::alarm(60);
            auto clock = std::make_shared<FakeClock>();
            Stats stats(file, clock);
            std::string out = recordAndSay(stats, "new");
            out += recordAndSay(stats, "newer");
            for (const auto& r : stats.loadAll())
                out += "shown " + r.text + "\n";
            struct stat after {};
            ::lstat(file.c_str(), &after);
            out += after.st_ino == before.st_ino && after.st_mode == before.st_mode &&
                           after.st_size == before.st_size
                       ? "left as it is\n"
                       : "changed\n";
            // The user takes it away: the records are written.
            fs::remove_all(file);
            // With the odd file gone, writeUnsaved makes a fresh file holding both records, which
            // a second store then reads back.
            out += std::string("at quit: ") + (stats.writeUnsaved() ? "written" : "lost") + "\n";
            for (const auto& r : Stats(file, clock).loadAll())
                out += "in the file " + r.text + "\n";
            return out;
        });
        ASSERT_TRUE(run.completed) << run.outcome;
        // The told text names the file and ends with the kind's own reason. "newer" fails in the
        // same spell and is not told.
        EXPECT_EQ(run.outcome, "new kept, told: Не удалось прочитать файл «" + file.string() + "»" +
                                   kind.reason +
                                   "\n"
                                   "newer kept\n"
                                   "shown new\n"
                                   "shown newer\n"
                                   "left as it is\n"
                                   "at quit: written\n"
                                   "in the file new\n"
                                   "in the file newer\n");
        // The odd file is not treated as a broken history, so no corrupt copy is set aside either.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Nothing set aside: beside the file, only the lock file of the writes.
        EXPECT_THAT(names, UnorderedElementsAre("stats.json", ".stats.json.lock"));
    }
}

// The byte order mark is skipped on reading and the file counts as readable, so nothing is set
// aside. The rewrite starts at "[" and gives the date as 1.0.
TEST_F(StatsTest, AByteOrderMarkInFrontIsReadAndNotWrittenBack) {
    writeFile(stats.file(), "\xEF\xBB\xBF[{\"date\":1,\"text\":\"old\",\"characters\":3,"
                            "\"words\":1,\"seconds\":1,\"transcriptionSeconds\":1,"
                            "\"aiProcessed\":false}]");
    ASSERT_EQ(stats.loadAll().size(), 1u);
    EXPECT_EQ(stats.loadAll()[0].text, "old");
    EXPECT_TRUE(stats.record("new", 1, 1, false).saved);
    const std::string written = readFile(stats.file());
    EXPECT_TRUE(written.starts_with("[{\"date\":1.0,\"text\":\"old\"")) << written;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Nothing set aside as corrupt: beside the file, only the lock file.
    EXPECT_THAT(names, UnorderedElementsAre("stats.json", ".stats.json.lock"));
    // Both the old record and the new one read back from the rewritten file.
    EXPECT_EQ(stats.loadAll().size(), 2u);
}

// keep() only adds to memory, while a second thread runs writeKept() in a loop. After each keep,
// loadAll must show exactly the records kept so far, in order, with none shown twice while it
// moves from memory to the file.
TEST_F(StatsTest, AReaderSeesEachRecordOnceWhileTheWritesRunOnAnotherThread) {
    constexpr int kRecords = 200;
    std::atomic<bool> done{false};
    // Writes trail the kept records, as the background writes do.
    std::thread writer([&] {
        while (!done.load())
            stats.writeKept();
        // One more writeKept after `done` makes sure the last kept records reach the file before
        // the fresh store counts 200.
        stats.writeKept();
    });
    std::vector<std::string> problems;
    for (int i = 0; i < kRecords; ++i) {
        stats.keep(std::to_string(i), 1, 1, false);
        // Whether in the file or still in memory, every record kept so far
        // shows once, in order.
        const auto records = stats.loadAll();
        bool inOrder = records.size() == static_cast<size_t>(i + 1);
        for (size_t n = 0; inOrder && n < records.size(); ++n)
            inOrder = records[n].text == std::to_string(n);
        if (!inOrder)
            problems.push_back("after " + std::to_string(i) + ": " +
                               std::to_string(records.size()) + " records");
    }
    done.store(true);
    writer.join();
    EXPECT_THAT(problems, IsEmpty());
    EXPECT_EQ(Stats(stats.file(), clock).loadAll().size(), static_cast<size_t>(kRecords));
}

// A new file gets mode 0600. A mode the user changed to 0640 stays after the next record rewrites
// the file.
TEST_F(StatsTest, TheFileIsTheOwnersOnlyAndAChangedModeOutlivesTheNextRecord) {
    stats.record("private", 1, 1, false);
    struct stat info {};
    ASSERT_EQ(::stat(stats.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(::chmod(stats.file().c_str(), 0640), 0);
    stats.record("shared with the group", 1, 1, false);
    ASSERT_EQ(::stat(stats.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(stats.loadAll().size(), 2u);
}

// The expected report traces each step. A full disk turns "second" into a kept record with a told
// failure, and "third" fails quietly in the same spell; the file holds only "first" while loadAll
// shows all three. Once space is freed, "fourth" saves the backlog too. Filling again starts a new
// spell, so "fifth" is told again, and the quit write saves it. A read-only remount tells a
// different reason for "sixth", and "eighth", after remounting read-write, saves everything.
TEST(StatsOnAFullDisk, RecordsThatCannotBeWrittenAreKeptWrittenLaterAndToldOncePerSpell) {
    // On a private 256 KiB tmpfs, in a child with a mount namespace of its
    // own: it fills the disk up, frees it, and mounts it read-only.
    platform::system::TemporaryDirectory scratch("zv-stats-full-");
    const fs::path folder = scratch / "data";
    fs::create_directories(folder);
    const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace";
        // Making / private first keeps the tmpfs mount from spreading outside this child. A run
        // without the rights returns the marker that makes the test skip.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            return "no mount namespace";
        auto clock = std::make_shared<FakeClock>();
        Stats stats(folder / "stats.json", clock);
        std::string out;
        auto step = [&](const std::string& text) { out += recordAndSay(stats, text); };
        auto texts = [](const std::vector<DictationRecord>& records) {
            std::string joined;
            for (const auto& r : records)
                joined += " " + r.text;
            return joined;
        };
        // What the file holds, read by another store.
        auto inFile = [&] { out += "file:" + texts(Stats(stats.file(), clock).loadAll()) + "\n"; };
        step("first");
        // fillUp leaves a file named filler, which the later removes delete to free the space.
        fillUp(folder);
        step("second");
        step("third");
        inFile();
        out += "shown:" + texts(stats.loadAll()) + "\n";
        fs::remove(folder / "filler");
        step("fourth");
        inFile();
        fillUp(folder);
        step("fifth");
        fs::remove(folder / "filler");
        out += std::string("at quit: ") + (stats.writeUnsaved() ? "written" : "lost") + "\n";
        inFile();
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return out + "cannot mount read-only";
        step("sixth");
        step("seventh");
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr);
        step("eighth");
        inFile();
        return out;
    });
    ASSERT_TRUE(run.completed) << run.outcome;
    if (run.outcome == "no mount namespace") GTEST_SKIP() << "no private mount namespace here";
    const std::string file = "«" + (folder / "stats.json").string() + "»";
    EXPECT_EQ(run.outcome, "first saved\n"
                           "second kept, told: Не удалось записать файл " +
                               file +
                               ": на диске нет места.\n"
                               "third kept\n"
                               "file: first\n"
                               "shown: first second third\n"
                               "fourth saved\n"
                               "file: first second third fourth\n"
                               "fifth kept, told: Не удалось записать файл " +
                               file +
                               ": на диске нет места.\n"
                               "at quit: written\n"
                               "file: first second third fourth fifth\n"
                               "sixth kept, told: Не удалось записать файл " +
                               file +
                               ": диск доступен только для чтения.\n"
                               "seventh kept\n"
                               "eighth saved\n"
                               "file: first second third fourth fifth sixth seventh eighth\n");
}

/// A fault that keeps stats.json from being read, made and mended in a
/// child process that runs the store as another user (nobody) when asked.
struct ReadFault {
    const char* name;
    std::function<void(const fs::path& file)> make;
    std::function<void(const fs::path& file)> mend;
    /// What the user is told: the failed step and the platform's reason.
    std::string told;
};

// In a child running as uid 65534, each fault keeps the existing history from being opened or
// read. Both records must stay in memory and the file must be left unchanged. Once the fault is
// mended, the quit write must add to the old record rather than replace it.
TEST(StatsReadErrors, AHistoryThatCannotBeReadIsLeftAsItIsAndTheRecordsWaitInMemory) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the store as another user";
    platform::system::TemporaryDirectory scratch("zv-stats-read-");
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const fs::path folder = scratch / "data", away = scratch / "away";
    const fs::path file = folder / "stats.json";
    const std::string history =
        "[{\"date\":1,\"text\":\"old\",\"characters\":3,\"words\":1,\"seconds\":1,"
        "\"transcriptionSeconds\":1,\"aiProcessed\":false}]";
    zvtest::UsedUpDescriptors descriptors;
    const ReadFault faults[] = {
        {"a file its owner may not read (mode 200)",
         [](const fs::path& f) { ::chmod(f.c_str(), 0200); },
         [](const fs::path& f) { ::chmod(f.c_str(), 0600); },
         "Не удалось открыть файл «" + file.string() + "»: нет прав доступа."},
        {"a file of root's left by sudo",
         [](const fs::path& f) {
             asRoot([&] {
                 ::chown(f.c_str(), 0, 0);
                 ::chmod(f.c_str(), 0600);
             });
         },
         [](const fs::path& f) { asRoot([&] { ::chown(f.c_str(), 65534, 65534); }); },
         "Не удалось открыть файл «" + file.string() + "»: нет прав доступа."},
        {"an input/output error (a network home gone)",
         [&](const fs::path& f) {
             // The real file is moved to `away` so that mend can put it back after the link is
             // removed.
             fs::rename(f, away / "stats.json");
             fs::create_symlink("/proc/self/mem", f); // reads fail with EIO
         },
         [&](const fs::path& f) {
             fs::remove(f);
             fs::rename(away / "stats.json", f);
         },
         "Не удалось прочитать файл «" + file.string() +
             "»: ошибка чтения или записи на устройстве."},
        {"too many open files", [&](const fs::path&) { descriptors.takeAll(); },
         [&](const fs::path&) { descriptors.giveBack(); },
         // The lock is taken first.
         "Не удалось открыть файл «" + (folder / ".stats.json.lock").string() +
             "»: открыто слишком много файлов."},
    };
    for (const ReadFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        fs::remove_all(folder);
        fs::remove_all(away);
        for (const fs::path& f : {folder, away}) {
            fs::create_directory(f);
            ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
        }
        writeFile(file, history);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
            if (!zvtest::becomeNobody(true)) return "cannot become nobody";
            ::prctl(PR_SET_DUMPABLE, 1); // its own /proc files stay its own
            Log::redirect(away / "log.txt");
            auto clock = std::make_shared<FakeClock>();
            Stats stats(file, clock);
            // A sanitizer build checks the object of a virtual call through
            // a pipe the first time it meets the object's type, which it
            // cannot open once the file descriptors have run out: a record
            // that fails for want of a folder lets it meet the store's types
            // before.
            Stats(away / "none" / "stats.json", clock).record("", 0, 0, false);
            fault.make(file);
            struct stat before {};
            ::lstat(file.c_str(), &before);
            std::string out = recordAndSay(stats, "new");
            out += recordAndSay(stats, "newer");
            struct stat after {};
            ::lstat(file.c_str(), &after);
            // Inode, size, mode, owner and modification time must all match, so the failed writes
            // neither replaced nor touched the file.
            const bool same = before.st_ino == after.st_ino && before.st_size == after.st_size &&
                              before.st_mode == after.st_mode && before.st_uid == after.st_uid &&
                              before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
                              before.st_mtim.tv_sec == after.st_mtim.tv_sec;
            out += same ? "left as it is\n" : "changed\n";
            auto texts = [](const std::vector<DictationRecord>& records) {
                std::string joined;
                for (const auto& r : records)
                    joined += " " + r.text;
                return joined;
            };
            out += "shown:" + texts(stats.loadAll()) + "\n";
            // Mending before writeUnsaved lets the quit write read "old" and add the two kept
            // records after it, giving "old new newer".
            fault.mend(file);
            out += std::string("at quit: ") + (stats.writeUnsaved() ? "written" : "lost") + "\n";
            out += "file:" + texts(Stats(file, clock).loadAll()) + "\n";
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            for (const auto& name : names)
                out += name + " ";
            return out;
        });
        ASSERT_TRUE(run.completed) << run.outcome;
        // The sorted listing holds only the lock file and stats.json, so an unreadable file is not
        // set aside as corrupt.
        EXPECT_EQ(run.outcome, "new kept, told: " + fault.told +
                                   "\n"
                                   "newer kept\n"
                                   "left as it is\n"
                                   "shown: new newer\n"
                                   "at quit: written\n"
                                   "file: old new newer\n"
                                   ".stats.json.lock stats.json ");
    }
}

// A stopped process holds the lock. The first record waits, gives up and is told (the message
// names a 2 s limit), and the second is kept quietly. After the holder is killed, "next" saves all
// three.
TEST_F(StatsTest, AWriterStoppedWhileHoldingTheLockHoldsAnotherOnlyABoundedTime) {
    stats.record("first", 1, 1, false);
    zvtest::StoppedLockHolder holder(stats.lockFile());
    ASSERT_TRUE(holder.holds());

    // In a child of its own, so that a wait without end fails the test
    // instead of holding it.
    const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
        ::alarm(60);
        std::string out = recordAndSay(stats, "kept");
        out += recordAndSay(stats, "kept too");
        ::kill(holder.pid(), SIGKILL); // its parent, this test, collects it
        return out + recordAndSay(stats, "next");
    });
    holder.end();
    ASSERT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, "kept kept, told: Не удалось записать историю: другой процесс держит "
                           "блокировку файла «" +
                               stats.lockFile().string() +
                               "» дольше 2 с.\n"
                               "kept too kept\n"
                               "next saved\n");
    std::vector<std::string> texts;
    for (const auto& r : stats.loadAll())
        texts.push_back(r.text);
    // The kept records land in the file before "next", in the order they were recorded.
    EXPECT_THAT(texts, ElementsAre("first", "kept", "kept too", "next"));
}

// The cancellation token applies to this thread's writeKept, and the stop 100 ms later ends its
// wait for the stopped holder. The outcome is neither saved nor a failure to tell, and the record
// stays in memory until writeUnsaved runs after the holder ends.
TEST_F(StatsTest, AQuitEndsTheWaitForAStoppedWriterAndTheRecordsStayKept) {
    zvtest::StoppedLockHolder holder(stats.lockFile());
    ASSERT_TRUE(holder.holds());
    stats.keep("kept", 1, 1, false);
    std::stop_source quit;
    std::thread quitter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quit.request_stop();
    });
    RecordOutcome outcome;
    {
        const platform::system::CancellationScope scope(quit.get_token());
        outcome = stats.writeKept();
    }
    quitter.join();
    // Not saved, and nothing to tell: the quit writes what is kept.
    EXPECT_FALSE(outcome.saved);
    EXPECT_FALSE(outcome.newFailure);
    ASSERT_EQ(stats.loadAll().size(), 1u);
    EXPECT_EQ(stats.loadAll()[0].text, "kept");
    holder.end();
    EXPECT_TRUE(stats.writeUnsaved());
    // A separate store reads only the file, so its count shows that the record reached disk.
    ASSERT_EQ(Stats(stats.file()).loadAll().size(), 1u);
}

// characterCount counts grapheme clusters, so "\r\n" counts as one and "a\r\nb" has 3 characters.
// wordCount splits only on white space, which includes NBSP, U+2028 and U+3000; the zero-width
// space does not split, so that case is one word.
TEST_F(StatsTest, CountsUseGraphemesAndWhiteSpace) {
    struct Case {
        std::string text;
        int64_t characters;
        int64_t words;
    };
    const Case cases[] = {
        {"", 0, 0},
        {" \n\t\r\n", 4, 0},
        {"a\r\nb", 3, 2},
        {"  один  два\tтри\n", 16, 3},
        {"e\xCC\x81t\xC3\xA9", 3, 1},               // é with a combining accent, then é
        {"\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", 1, 1}, // a flag
        {"a\xC2\xA0"
         "b\xE2\x80\xA8"
         "c\xE3\x80\x80"
         "d",
         7, 4}, // NBSP, U+2028, U+3000
        {"a\xE2\x80\x8B"
         "b",
         3, 1}, // zero-width space is not white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(characterCount(c.text), c.characters);
        EXPECT_EQ(wordCount(c.text), c.words);
    }
    // record stores the same counts that the counting functions give.
    stats.record("a\r\nb", 0, 0, false);
    EXPECT_EQ(stats.loadAll()[0].characters, 3);
    EXPECT_EQ(stats.loadAll()[0].words, 2);
}

TEST_F(StatsTest, OddValuesStillGiveAReadableFile) {
    // The invalid byte comes back as the three bytes of U+FFFD, and NaN and infinity are stored as
    // 0, so the file stays readable.
    stats.record("bad \xFF byte", std::nan(""), std::numeric_limits<double>::infinity(), false);
    const auto records = stats.loadAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(records[0].seconds, 0);
    EXPECT_EQ(records[0].transcriptionSeconds, 0);
}

// Summaries add up the records dated on or after the given date. For all records: 2 records, 1 + 2
// = 3 words, 60 + 30 = 90 s of speech, 1 + 3 = 4 s of transcription and 1 AI-processed. The
// characters, (max − 5) + 10, would overflow, so they stop at the int64 maximum. Date{200}
// includes the record dated exactly 200.
TEST_F(StatsTest, SummaryCountsRecordsFromADateOnAndSaturates) {
    EXPECT_EQ(stats.summary(), StatsSummary{});
    const int64_t huge = std::numeric_limits<int64_t>::max() - 5;
    writeFile(stats.file(),
              "[{\"date\":100,\"text\":\"a\",\"characters\":" + std::to_string(huge) +
                  ",\"words\":1,\"seconds\":60,\"transcriptionSeconds\":1,\"aiProcessed\":true},"
                  "{\"date\":200,\"text\":\"b\",\"characters\":10,\"words\":2,\"seconds\":30,"
                  "\"transcriptionSeconds\":3,\"aiProcessed\":false}]");
    const StatsSummary all = stats.summary();
    EXPECT_EQ(all, (StatsSummary{2, std::numeric_limits<int64_t>::max(), 3, 90, 4, 1}));
    EXPECT_EQ(stats.summary(Date{200}), (StatsSummary{1, 10, 2, 30, 3, 0}));
    // 200.001 is past both records' dates, so the summary is empty.
    EXPECT_EQ(stats.summary(Date{200.001}), StatsSummary{});
}

/// Local time zone for the life of the object.
class TimeZone {
public:
    // Sets TZ and calls tzset so that later local-time conversions in this process use the zone.
    // The destructor puts back the old value, or unsets TZ if there was none.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // This stays empty when TZ was unset, which tells the destructor to unset it again.
    std::optional<std::string> old_;
};

/// The instant of a local date and time.
std::chrono::system_clock::time_point local(int year, int month, int day, int hour, int minute,
                                            int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 leaves it to mktime to decide whether daylight saving time applies at that local time.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Seven buckets end with today's, labelled by weekday, oldest first. Saturday holds "a" (1
// character, 1 s). Sunday, the short day of the change, holds "bb" at its midnight and "ccc",
// giving 2 + 3 = 5 characters and 2 + 4 = 6 s. Monday holds "dddd" (4, 8). The record dated the
// day before the first bucket counts nowhere.
TEST_F(StatsTest, SevenDayBucketsFollowCalendarDaysAcrossADaylightSavingChange) {
    TimeZone berlin("Europe/Berlin"); // clocks went forward on Sunday 2024-03-31
    clock->wall = local(2024, 4, 2, 12, 0);
    // Asking for zero days gives no buckets at all.
    EXPECT_THAT(stats.dailyBuckets(0), IsEmpty());
    std::vector<std::string> labels;
    for (const auto& b : stats.dailyBuckets(7)) {
        labels.push_back(b.label);
        EXPECT_EQ(b.characters, 0);
        EXPECT_EQ(b.speechSeconds, 0);
    }
    EXPECT_THAT(labels, ElementsAre("ср", "чт", "пт", "сб", "вс", "пн", "вт"));

    auto recordAt = [&](std::chrono::system_clock::time_point when, const char* text,
                        double seconds) {
        clock->wall = when;
        stats.record(text, seconds, 0, false);
    };
    recordAt(local(2024, 3, 30, 23, 59, 59), "a", 1);   // Saturday
    recordAt(local(2024, 3, 31, 0, 0), "bb", 2);        // Sunday, at midnight exactly
    recordAt(local(2024, 3, 31, 23, 30), "ccc", 4);     // Sunday, in summer time
    recordAt(local(2024, 4, 1, 0, 0), "dddd", 8);       // Monday
    recordAt(local(2024, 3, 26, 12, 0), "too old", 16); // before the seven days
    // The clock goes back to today after recording, because the buckets are counted back from the
    // wall clock's day.
    clock->wall = local(2024, 4, 2, 12, 0);

    const auto buckets = stats.dailyBuckets(7);
    ASSERT_EQ(buckets.size(), 7u);
    EXPECT_EQ(buckets[3], (DailyBucket{"сб", 1, 1}));
    EXPECT_EQ(buckets[4], (DailyBucket{"вс", 5, 6}));
    EXPECT_EQ(buckets[5], (DailyBucket{"пн", 4, 8}));
    EXPECT_EQ(buckets[6], (DailyBucket{"вт", 0, 0}));
    EXPECT_EQ(buckets[0].characters + buckets[1].characters + buckets[2].characters, 0);
}

// Format::num groups thousands with spaces and handles the int64 minimum. Format::hm truncates to
// whole seconds under a minute (59.9 gives 59 с) and to whole minutes under an hour (3599 gives 59
// мин). Beyond that it gives hours with minutes, so 7260 is 2 h 1 min. NaN gives 0, and +∞ and
// 1e300 end at the same largest value.
TEST(Format, NumbersAndDurations) {
    const std::pair<int64_t, const char*> numbers[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {12345, "12 345"},
        {1234567, "1 234 567"},
        {-1234, "-1 234"},
        {std::numeric_limits<int64_t>::min(), "-9 223 372 036 854 775 808"},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(Format::num(value), text) << value;

    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> durations[] = {
        {0, "0 с"},
        {10.7, "10 с"},
        {59.9, "59 с"},
        {60, "1 мин"},
        {3599, "59 мин"},
        {3600, "1 ч 0 мин"},
        {7260, "2 ч 1 мин"},
        {std::nan(""), "0 с"},
        {inf, "153722867280912930 ч 7 мин"},
        {1e300, "153722867280912930 ч 7 мин"},
        {-inf, "-9223372036854775808 мин"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(Format::hm(seconds), text) << seconds;
}

} // namespace
