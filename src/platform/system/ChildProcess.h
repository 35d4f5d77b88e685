#pragma once
// Runs a program as a child process with an explicit argument vector (no
// shell), waits for it and reports how it ended; tells whether a process id
// still names a running process.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

struct ProcessExit {
    bool exited = false; ///< ended through exit() rather than a signal
    int status = -1;     ///< exit status when `exited`, else the signal number
    /// The end of what a quiet program wrote to its standard error (at most
    /// kErrorOutputKept bytes): its own words on why it failed.
    std::string errorOutput;
    bool success() const { return exited && status == 0; }
};

/// How much of a quiet program's standard error ProcessExit keeps.
inline constexpr size_t kErrorOutputKept = 4096;

/// Starts `program` with `arguments` (argv[1..]) and waits for it to end.
/// Standard input is /dev/null; output streams are inherited unless `quiet`,
/// in which case standard output goes to /dev/null and standard error is
/// kept for ProcessExit::errorOutput. Throws SystemError (domain
/// kPosixErrorDomain, code errno) when the program cannot be launched.
ProcessExit runProcess(const std::string& program, const std::vector<std::string>& arguments,
                       bool quiet = true);

/// Hands bytes to a program's standard input; false once the program no
/// longer reads them (it ended or closed its input).
using InputWriter = std::function<bool(std::string_view bytes)>;

/// Like runProcess(), with standard input fed by `produce`, which is called
/// once with a writer and feeds the program until it returns; the input then
/// ends. When `produce` throws, the program is killed and waited for and the
/// exception passes on. `environment` ("NAME=value" entries) is set for the
/// program over this process's environment.
ProcessExit runProcessWithInput(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::function<void(const InputWriter& write)>& produce,
                                bool quiet = true,
                                const std::vector<std::string>& environment = {});

/// True while a process with this id exists (also one of another user);
/// false for ids that name none. Files named after a process id use this to
/// tell a live owner from one that was killed.
bool processIsRunning(long pid);

} // namespace platform::system
