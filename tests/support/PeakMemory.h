#pragma once
// Runs a piece of work in a forked child process and reports what it
// returned and how far the child's peak resident memory rose while it ran:
// the peak of a test program's own process holds whatever earlier tests
// used, a fresh child's holds only this work.

#include "support/ChildExit.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvtest {

struct MeasuredRun {
    std::string outcome;    // what the work returned (or an exception's text)
    long peakRiseKb = -1;   // kilobytes the peak resident size rose by
    bool completed = false; // false when the child ended without reporting
};

inline MeasuredRun runMeasured(const std::function<std::string()>& work) {
    MeasuredRun run;
    int report[2];
    if (::pipe(report) != 0) return run;
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        ::close(report[0]);
        rusage start{};
        ::getrusage(RUSAGE_SELF, &start);
        std::string outcome;
        try {
            outcome = work();
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        rusage end{};
        ::getrusage(RUSAGE_SELF, &end);
        const std::string text = std::to_string(end.ru_maxrss - start.ru_maxrss) + "\n" + outcome;
        (void)!::write(report[1], text.data(), text.size());
        endChild(0);
    }
    ::close(report[1]);
    const std::string text = readToEnd(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const size_t line = text.find('\n');
    if (!WIFEXITED(status) || line == std::string::npos) {
        run.outcome = WIFSIGNALED(status)
                          ? "the child ended by signal " + std::to_string(WTERMSIG(status))
                          : text;
        return run;
    }
    run.peakRiseKb = std::stol(text.substr(0, line));
    run.outcome = text.substr(line + 1);
    run.completed = true;
    return run;
}

} // namespace zvtest
