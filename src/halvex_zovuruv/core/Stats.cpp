#include "halvex_zovuruv/core/Stats.h"

#include "halvex_zovuruv/core/ApplicationSupport.h"
#include "halvex_zovuruv/core/Log.h"
#include "halvex_zovuruv/core/RecordCoding.h"
#include "halvex_zovuruv/core/TextCounts.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileLock.h"
#include "platform/system/PosixError.h"
#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;

namespace halvex {

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

/// How long a write waits for another's to end. A write takes a small part
/// of that; a holder that takes longer was stopped (SIGSTOP, a debugger) and
/// may hold the lock for ever, so the records stay kept in memory as when
/// the disk is full, and are written with a later write.
constexpr std::chrono::seconds kLockWait{2};

/// The exclusive lock of the store's lock file `lockFile`, held while the
/// result lives. Without it two processes appending at once (the application
/// on two desktops of one user) each read the same records and the later
/// rewrite drops the other's new one. The lock file is private
/// (FileLock::lockPrivateFileWithin): no other user can open it, and so none
/// can hold the lock, whatever the folder's mode. Throws
/// platform::system::SystemError when the file cannot be opened or locked
/// (too many open files, say), or another process holds the lock for longer
/// than kLockWait: the write never goes on unguarded; CancellationError when
/// the running task is stopped (a quit) while it waits.
platform::system::FileLock lockRecords(const fs::path& lockFile) {
    using platform::system::FileLock;
    auto lock =
        FileLock::lockPrivateFileWithin(lockFile, kLockWait, platform::system::currentStopToken());
    if (!lock) throw FileLock::heldTooLong("Не удалось записать историю", lockFile, kLockWait);
    return std::move(*lock);
}

/// "20250102T030405Z".
std::string compactUtcTime(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

Date startOfDay(const QDate& day) {
    return Date::fromUnixMilliseconds(day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch());
}

} // namespace

const fs::path& Stats::fileURL() {
    static const fs::path url = applicationSupportFolder("Halvex Zovuruv") / "stats.json";
    return url;
}

Stats::Stats(fs::path file, std::shared_ptr<Clock> clock)
    : file_(std::move(file)), lockFile_(platform::system::FileLock::lockFileBeside(file_)),
      clock_(std::move(clock)) {
    // A process killed in the middle of an append leaves its temporary file.
    platform::system::removeStaleTemporaryFiles(file_);
}

Stats::Contents Stats::read() const {
    std::string bytes;
    try {
        bytes = platform::system::readOwnRegularFile(file_, kLargestFile);
    } catch (const platform::system::SystemError& error) {
        if (platform::system::isMissingFile(error)) return {{}, FileState::missing, std::nullopt};
        return {{}, FileState::unreadable, error};
    }
    auto records = decodeRecords(bytes);
    if (!records) return {{}, FileState::undecodable, std::nullopt};
    return {std::move(*records), FileState::readable, std::nullopt};
}

std::vector<DictationRecord> Stats::loadAll() {
    const std::lock_guard state(state_);
    std::vector<DictationRecord> records = read().records;
    records.insert(records.end(), unsaved_.begin(), unsaved_.end());
    return records;
}

void Stats::setAside() {
    const std::string base =
        file_.filename().string() + ".corrupt-" + compactUtcTime(clock_->now());
    fs::path target = file_.parent_path() / base;
    std::error_code error;
    for (int n = 2; fs::exists(target, error) || error; ++n) {
        if (error) break;
        target = file_.parent_path() / (base + "-" + std::to_string(n));
    }
    if (!error) fs::rename(file_, target, error);
    if (error) {
        Log::write("stats: unreadable " + file_.filename().string() +
                   " could not be set aside: " + error.message());
        throw platform::system::posixError(std::system_error(error),
                                           "Не удалось отложить нечитаемый файл истории " +
                                               platform::system::inQuotes(file_.string()));
    }
    Log::write("stats: unreadable " + file_.filename().string() + " set aside as " +
               target.filename().string());
}

void Stats::appendKept() {
    // Read, append and rewrite as one step against other processes; readers
    // need no lock, since the rewrite replaces the file whole.
    const auto lock = lockRecords(lockFile_);
    const std::lock_guard state(state_);
    Contents contents = read();
    // A file that could not be read (no permission, too many open files, a
    // failing disk or network, something else than a file) may hold the
    // whole history: it stays as it is, and the records wait in memory until
    // it can be read. Only bytes that were read and do not decode are set
    // aside.
    if (contents.state == FileState::unreadable) throw *contents.readError;
    if (contents.state == FileState::undecodable) setAside();
    contents.records.insert(contents.records.end(), unsaved_.begin(), unsaved_.end());
    auto json = encodeRecords(contents.records);
    if (!json)
        throw platform::system::SystemError("HalvexZovuruv", -1,
                                            "Не удалось записать историю " +
                                                platform::system::inQuotes(file_.string()));
    // Every dictated text is in the file, so a new one is readable by its
    // owner only; an existing one keeps its mode.
    platform::system::writeFileAtomically(file_, *json, 0600);
    for (const DictationRecord& record : unsaved_)
        Log::write(fmt::format("stats: recorded {} chars, {:.1f}s, ai={}", record.characters,
                               record.seconds, record.aiProcessed ? "true" : "false"));
    unsaved_.clear();
}

void Stats::keep(const std::string& text, double seconds, double transcriptionSeconds,
                 bool aiProcessed) {
    DictationRecord record;
    record.text = repairedUtf8(text);
    record.words = wordCount(record.text);
    record.characters = characterCount(record.text);
    record.seconds = seconds;
    record.transcriptionSeconds = transcriptionSeconds;
    record.aiProcessed = aiProcessed;
    record.date = Date::fromSystemTime(clock_->now());
    const std::lock_guard state(state_);
    unsaved_.push_back(std::move(record));
}

RecordOutcome Stats::writeKept() {
    const std::lock_guard writing(writing_);
    RecordOutcome outcome;
    {
        // An earlier write took them all.
        const std::lock_guard state(state_);
        if (unsaved_.empty()) return outcome;
    }
    try {
        appendKept();
    } catch (const platform::system::CancellationError&) {
        // A quit while another process held the lock: the quit writes them.
        Log::write("stats: writing put off by the quit; the records stay kept in memory");
        outcome.saved = false;
        return outcome;
    } catch (const platform::system::SystemError& error) {
        size_t kept = 0;
        {
            const std::lock_guard state(state_);
            kept = unsaved_.size();
        }
        Log::write(fmt::format("stats: writing {} FAILED: {}; {} record(s) kept in memory",
                               file_.string(), error.debugDescription(), kept));
        outcome.saved = false;
        if (!failing_) outcome.newFailure = error;
        failing_ = true;
        return outcome;
    }
    failing_ = false;
    return outcome;
}

bool Stats::writeUnsaved() {
    if (writeKept().saved) return true;
    Log::write("stats: the records kept in memory are lost");
    return false;
}

StatsSummary Stats::summary(std::optional<Date> since) {
    StatsSummary sum;
    for (const auto& r : loadAll()) {
        if (since && r.date < *since) continue;
        sum.count = saturatingAdd(sum.count, 1);
        sum.characters = saturatingAdd(sum.characters, r.characters);
        sum.words = saturatingAdd(sum.words, r.words);
        sum.seconds += r.seconds;
        sum.transcriptionSeconds += r.transcriptionSeconds;
        if (r.aiProcessed) sum.aiCount = saturatingAdd(sum.aiCount, 1);
    }
    return sum;
}

std::vector<DailyBucket> Stats::dailyBuckets(int days) {
    if (days <= 0) return {};
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch())
            .count();
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime).date();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const auto records = loadAll();

    std::vector<DailyBucket> buckets;
    buckets.reserve(static_cast<size_t>(days));
    for (int i = 0; i < days; ++i) {
        const QDate day = today.addDays(i - (days - 1));
        const Date start = startOfDay(day);
        const Date end = startOfDay(day.addDays(1));
        DailyBucket bucket{russian.toString(day, QStringLiteral("ddd")).toStdString(), 0, 0};
        for (const auto& r : records) {
            if (r.date >= start && r.date < end) {
                bucket.characters = saturatingAdd(bucket.characters, r.characters);
                bucket.speechSeconds += r.seconds;
            }
        }
        buckets.push_back(std::move(bucket));
    }
    return buckets;
}

} // namespace halvex
