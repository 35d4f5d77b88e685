#pragma once
// The record store: every inserted dictation, appended to one JSON file
// (stats.json in the application's data folder), and the figures the
// statistics show. Every operation reads the whole file anew; a write
// rewrites it atomically, so a crash never leaves a truncated file, and holds
// an exclusive lock meanwhile, on a lock file beside it that no other user
// can open, so appends of other processes (the application on another
// desktop) are never lost and no other user can keep them from being
// written. Only a regular file of the user's own is read: one that cannot be
// read (another user's among them) is never replaced, since what it holds is
// not known.
//
// A record is kept in memory first (keep(), on the main thread, which never
// waits for another process) and written by writeKept(), off the main thread,
// which waits for the lock. Both may run at once on different threads.

#include "halvex_zovuruv/core/Clock.h"
#include "halvex_zovuruv/core/Date.h"
#include "halvex_zovuruv/core/DictationRecord.h"
#include "halvex_zovuruv/core/ports/RecordStoring.h"
#include "platform/system/SystemError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

/// Sums over the counted records.
struct StatsSummary {
    int64_t count = 0;
    int64_t characters = 0;
    int64_t words = 0;
    double seconds = 0; ///< speech time
    double transcriptionSeconds = 0;
    int64_t aiCount = 0; ///< records whose text came out of the AI step

    friend bool operator==(const StatsSummary&, const StatsSummary&) = default;
};

/// One day of the statistics chart.
struct DailyBucket {
    std::string label; ///< the abbreviated Russian weekday name, e.g. "пн"
    int64_t characters = 0;
    double speechSeconds = 0;

    friend bool operator==(const DailyBucket&, const DailyBucket&) = default;
};

class Stats final : public RecordStoring {
public:
    /// A store in `file`; "now" comes from `clock`. Removes the temporary
    /// files that appends of killed processes left beside the file.
    explicit Stats(std::filesystem::path file = fileURL(),
                   std::shared_ptr<Clock> clock = Clock::system());

    /// $XDG_DATA_HOME/Halvex Zovuruv/stats.json; the folder is created on the
    /// first call.
    static const std::filesystem::path& fileURL();

    const std::filesystem::path& file() const { return file_; }
    /// The lock file of the writes: "." + the file's name + ".lock", beside it.
    const std::filesystem::path& lockFile() const { return lockFile_; }

    /// The largest file the store reads: far more than any real history
    /// (some 400,000 dictations of a paragraph each), yet a size whose
    /// reading a user does not notice. A larger file is not read.
    static constexpr std::size_t kLargestFile = std::size_t{256} << 20;

    /// Every record in file order, then those this store has not written
    /// yet; none from the file when it is missing or cannot be read or
    /// decoded (nothing is reported). Only a regular file of the user's own
    /// is read: a FIFO, a device, a folder, a file past kLargestFile or a
    /// file another user owns (a link to it as well) counts as unreadable.
    std::vector<DictationRecord> loadAll() override;

    /// Keeps one record dated now, to be written by writeKept().
    void keep(const std::string& text, double seconds, double transcriptionSeconds,
              bool aiProcessed) override;

    /// Appends the kept records and rewrites the file (created readable by
    /// its owner only; an existing file keeps its mode). A file whose bytes
    /// do not decode is first set aside as "stats.json.corrupt-<UTC time>"
    /// (and logged), so its history is kept. When the file cannot be read
    /// (no permission, too many open files, an I/O error, not a regular file,
    /// too large, another user's) or written (a full disk, no permission, a
    /// file that cannot be set aside), or the lock cannot be had (another
    /// process holds it for more than two seconds, or the lock file cannot
    /// be opened), the file is left as it is and the records stay kept, to
    /// be written with the next call that succeeds, or by writeUnsaved(); the
    /// outcome says so, with the error at the first failure of a spell. A
    /// wait for the lock ends when the running task is stopped
    /// (platform/system/Cancellation.h): the records stay kept, and the
    /// outcome says they were not saved, with no error to tell. Logs "stats:
    /// recorded ..." for each record written.
    RecordOutcome writeKept() override;

    /// Writes the records kept in memory, if any (at quit); true when none
    /// are left.
    bool writeUnsaved();

    /// Sums over the records made at or after `since`, or over all of them.
    /// Integer sums saturate instead of overflowing.
    StatsSummary summary(std::optional<Date> since = std::nullopt);

    /// `days` buckets, oldest first, today (local time) last: each sums the
    /// records made from the start of its day up to, not including, the start
    /// of the next; days are calendar days, so a daylight-saving change makes
    /// one 23 or 25 hours long. A negative count gives none.
    std::vector<DailyBucket> dailyBuckets(int days);

private:
    enum class FileState { missing, readable, unreadable, undecodable };
    struct Contents {
        std::vector<DictationRecord> records;
        FileState state = FileState::missing;
        /// Why an unreadable file could not be read.
        std::optional<platform::system::SystemError> readError;
    };

    Contents read() const;
    void setAside();
    /// Appends the kept records to the file; holds state_ and the lock.
    /// Throws platform::system::SystemError when it cannot be written.
    void appendKept();

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    std::shared_ptr<Clock> clock_;
    /// One write at a time; held while the write waits for the lock, which
    /// loadAll() and keep() never take.
    std::mutex writing_;
    /// Guards unsaved_, and is held while the file is replaced, so that a
    /// reader sees each record once: in the file or among unsaved_.
    mutable std::mutex state_;
    /// Records not in the file yet, oldest first.
    std::vector<DictationRecord> unsaved_;
    /// Whether the last write failed: the next failure is part of that
    /// spell. Guarded by writing_.
    bool failing_ = false;
};

} // namespace halvex
