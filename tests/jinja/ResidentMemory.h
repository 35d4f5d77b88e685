#pragma once

// The resident memory of this process, and its peak since a reset: what a
// render takes beyond what it starts with, for the hostile-input tests and
// benchmark.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace jinja::testing {

// The memory held now and at the peak since the last resetPeakResident()
// (the VmRSS and VmHWM lines of /proc/self/status), in bytes.
struct Resident {
    std::size_t now = 0, peak = 0;
};

inline Resident resident() {
    Resident r;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        unsigned long kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lu kB", &kib) == 1) r.now = kib << 10;
        if (std::sscanf(line.c_str(), "VmHWM: %lu kB", &kib) == 1) r.peak = kib << 10;
    }
    return r;
}

// Makes the peak the memory held now.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Measures the most memory held during a piece of work beyond what was held
// when it began.
class PeakGrowth {
public:
    PeakGrowth() {
        resetPeakResident();
        before_ = resident().now;
    }
    std::size_t bytes() const {
        const std::size_t peak = resident().peak;
        return peak > before_ ? peak - before_ : 0;
    }

private:
    std::size_t before_ = 0;
};

} // namespace jinja::testing
