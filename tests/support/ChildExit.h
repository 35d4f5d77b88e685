#pragma once
// Ending a forked test child at once, and reading what children report.
// _exit skips the exit handlers, and with them the writing of the coverage
// counters in an instrumented build: code that ran only in the child would be
// reported as never run. These write the counters first when the build is
// instrumented (the coverage preset links the counters' writer in) and do
// nothing more otherwise.

#include <string>
#include <unistd.h>

extern "C" void __gcov_dump(void) __attribute__((weak));

namespace zvtest {

/// Writes this process's coverage counters now, in an instrumented build.
inline void writeCoverage() {
    if (__gcov_dump) __gcov_dump();
}

/// Ends a forked child with `status` at once, its coverage counters written.
[[noreturn]] inline void endChild(int status) {
    writeCoverage();
    ::_exit(status);
}

/// Everything the children write into the pipe end `fd` until the last of
/// them closes its end; closes `fd`.
inline std::string readToEnd(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

} // namespace zvtest
