#pragma once
// What the dictation controller needs of the record store.

#include "halvex_zovuruv/core/DictationRecord.h"
#include "platform/system/SystemError.h"

#include <optional>
#include <string>
#include <vector>

namespace halvex {

/// What became of an appended record.
struct RecordOutcome {
    /// Whether the store now holds it (with every record kept back before).
    bool saved = true;
    /// Why it could not be stored, given with the first failure after the
    /// store was last written, so that the user is told once per spell of
    /// failures.
    std::optional<platform::system::SystemError> newFailure;
};

class RecordStoring {
public:
    virtual ~RecordStoring() = default;

    /// Every stored record, oldest first, with those not yet written last;
    /// none when there are none or the store cannot be read.
    virtual std::vector<DictationRecord> loadAll() = 0;

    /// Appends a record of an inserted text, made now. A record that cannot
    /// be written is kept and written with the next record that can.
    virtual RecordOutcome record(const std::string& text, double seconds,
                                 double transcriptionSeconds, bool aiProcessed) = 0;
};

} // namespace halvex
