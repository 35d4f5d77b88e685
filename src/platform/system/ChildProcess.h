#pragma once
// Runs a program as a child process with an explicit argument vector (no
// shell), waits for it and reports how it ended; tells whether a process id
// still names a running process.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

struct ProcessExit {
    bool exited = false; ///< ended through exit() rather than a signal
    int status = -1;     ///< exit status when `exited`, else the signal number
    bool success() const { return exited && status == 0; }
};

/// Starts `program` with `arguments` (argv[1..]) and waits for it to end.
/// Standard input is /dev/null; output streams are inherited unless `quiet`,
/// in which case they go to /dev/null. Throws SystemError (domain kPosixErrorDomain,
/// code errno) when the program cannot be launched.
ProcessExit runProcess(const std::string& program, const std::vector<std::string>& arguments,
                       bool quiet = true);

/// Hands bytes to a program's standard input; false once the program no
/// longer reads them (it ended or closed its input).
using InputWriter = std::function<bool(std::string_view bytes)>;

/// Like runProcess(), with standard input fed by `produce`, which is called
/// once with a writer and feeds the program until it returns; the input then
/// ends. When `produce` throws, the program is killed and waited for and the
/// exception passes on.
ProcessExit runProcessWithInput(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::function<void(const InputWriter& write)>& produce,
                                bool quiet = true);

/// True while a process with this id exists (also one of another user);
/// false for ids that name none. Files named after a process id use this to
/// tell a live owner from one that was killed.
bool processIsRunning(long pid);

} // namespace platform::system
