#pragma once
// What the dictation controller needs of the record store.

#include "halvex_zovuruv/core/DictationRecord.h"
#include "platform/system/SystemError.h"

#include <optional>
#include <string>
#include <vector>

namespace halvex {

/// What became of the records a write was to store.
struct RecordOutcome {
    /// Whether the store now holds them (with every record kept back before).
    bool saved = true;
    /// Why they could not be stored, given with the first failure after the
    /// store was last written, so that the user is told once per spell of
    /// failures.
    std::optional<platform::system::SystemError> newFailure;
};

class RecordStoring {
public:
    virtual ~RecordStoring() = default;

    /// Every stored record, oldest first, with those not yet written last;
    /// none when there are none or the store cannot be read. Never waits
    /// for another process.
    virtual std::vector<DictationRecord> loadAll() = 0;

    /// Keeps a record of an inserted text, made now, for writeKept(); from
    /// now on loadAll() gives it. Never waits for another process, so the
    /// main thread calls it.
    virtual void keep(const std::string& text, double seconds, double transcriptionSeconds,
                      bool aiProcessed) = 0;

    /// Writes the records kept so far. It may wait a while for another
    /// process that writes the store (two seconds at most, and no longer
    /// than until the running task is stopped), so it runs off the main
    /// thread. Records that cannot be written stay kept and are written with
    /// the next call that succeeds.
    virtual RecordOutcome writeKept() = 0;

    /// keep(), then writeKept().
    RecordOutcome record(const std::string& text, double seconds, double transcriptionSeconds,
                         bool aiProcessed) {
        keep(text, seconds, transcriptionSeconds, aiProcessed);
        return writeKept();
    }
};

} // namespace halvex
