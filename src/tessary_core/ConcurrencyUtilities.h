#pragma once
// How much the engine may run at once on this machine.

#include "platform/system/MachineInfo.h"

namespace tessary {

class ConcurrencyUtilities {
public:
    ConcurrencyUtilities() = delete;

    /// The processors this process may run on, read afresh at each call (an
    /// affinity mask set since is taken into account); at least 1.
    static int activeProcessorCount() {
        return platform::system::MachineInfo::availableProcessorCount();
    }
};

} // namespace tessary
