#include "platform/system/ChildProcess.h"

#include "platform/system/FileDescriptor.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::system {

namespace {

/// This process's environment with `overrides` ("NAME=value") set over it,
/// as an array for a new program; `storage` holds the strings.
std::vector<char*> environmentWith(const std::vector<std::string>& overrides,
                                   std::vector<std::string>& storage) {
    storage = overrides;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        bool overridden = false;
        for (const std::string& o : overrides)
            overridden = overridden ||
                         (o.size() > name.size() && o.starts_with(name) && o[name.size()] == '=');
        if (!overridden) storage.emplace_back(variable);
    }
    std::vector<char*> pointers;
    for (std::string& entry : storage)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

/// Starts the program with `input` as its standard input (/dev/null when
/// negative) and, when quiet, `errors` as its standard error (/dev/null
/// when negative).
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, bool quiet,
            int input, int errors, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> storage;
    std::vector<char*> envp;
    if (!environment.empty()) envp = environmentWith(environment, storage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (errors >= 0)
            posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                         envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw posixError(rc, "Не удалось запустить программу " + inQuotes(program),
                         "The program \"" + program + "\" could not be launched");
    }
    return pid;
}

ProcessExit waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            int e = errno;
            throw posixError(e, "Не удалось дождаться завершения программы", "waitpid failed");
        }
    }
    ProcessExit result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = WTERMSIG(status);
    }
    return result;
}

/// Where a quiet program's standard error is kept: a file in memory, so a
/// full disk does not lose the words that say the disk is full. None (-1)
/// when the program's output is not quiet, or no such file can be made.
FileDescriptor errorKeeper(bool quiet) {
    return FileDescriptor(quiet ? ::memfd_create("child-errors", MFD_CLOEXEC) : -1);
}

/// The last kErrorOutputKept bytes written to `keeper`.
std::string keptErrors(const FileDescriptor& keeper) {
    if (!keeper) return {};
    struct stat info {};
    if (::fstat(keeper.get(), &info) != 0 || info.st_size <= 0) return {};
    const auto size = static_cast<size_t>(info.st_size);
    const size_t kept = std::min(size, kErrorOutputKept);
    std::string text(kept, '\0');
    const ssize_t n = ::pread(keeper.get(), text.data(), kept, static_cast<off_t>(size - kept));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

} // namespace

ProcessExit runProcess(const std::string& program, const std::vector<std::string>& arguments,
                       bool quiet) {
    const FileDescriptor errors = errorKeeper(quiet);
    ProcessExit exit = waitFor(spawn(program, arguments, quiet, -1, errors.get(), {}));
    exit.errorOutput = keptErrors(errors);
    return exit;
}

ProcessExit runProcessWithInput(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::function<void(const InputWriter& write)>& produce,
                                bool quiet, const std::vector<std::string>& environment) {
    const FileDescriptor errors = errorKeeper(quiet);
    // A socket rather than a pipe: writing to it after the program ended
    // fails with EPIPE instead of raising SIGPIPE in this process.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        const int error = errno;
        throw posixError(error, "Не удалось связаться с программой " + inQuotes(program),
                         "Cannot make a channel to a program");
    }
    pid_t pid = -1;
    try {
        pid = spawn(program, arguments, quiet, sockets[1], errors.get(), environment);
    } catch (...) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        throw;
    }
    ::close(sockets[1]);
    const int fd = sockets[0];
    bool open = true;
    const InputWriter write = [&](std::string_view bytes) {
        while (open && !bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open = false;
                break;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return open;
    };
    try {
        produce(write);
    } catch (...) {
        ::close(fd);
        ::kill(pid, SIGKILL);
        waitFor(pid);
        throw;
    }
    ::close(fd);
    ProcessExit exit = waitFor(pid);
    exit.errorOutput = keptErrors(errors);
    return exit;
}

bool processIsRunning(long pid) {
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    // Signal 0 checks only that the process exists and may be signalled;
    // EPERM means it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace platform::system
