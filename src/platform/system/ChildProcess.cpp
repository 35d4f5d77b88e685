#include "platform/system/ChildProcess.h"

#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::system {

namespace {

/// Starts the program with `input` as its standard input (/dev/null when
/// negative).
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, bool quiet,
            int input) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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

} // namespace

ProcessExit runProcess(const std::string& program, const std::vector<std::string>& arguments,
                       bool quiet) {
    return waitFor(spawn(program, arguments, quiet, -1));
}

ProcessExit runProcessWithInput(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::function<void(const InputWriter& write)>& produce,
                                bool quiet) {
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
        pid = spawn(program, arguments, quiet, sockets[1]);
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
    return waitFor(pid);
}

bool processIsRunning(long pid) {
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    // Signal 0 checks only that the process exists and may be signalled;
    // EPERM means it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace platform::system
