#pragma once
// Runs the built halvex-zovuruv program as a child process, with the test's
// environment, and captures its output streams. A run that has not ended
// after two minutes is killed, so a program that hangs fails its test
// instead of holding the suite.

#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/StartedSignals.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zvtest {

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

/// Sets `environment` for a start of the program in `home`: its folders
/// come from HOME alone, it logs to `log`, and its model address is one
/// that nothing serves, so a `--transcribe` run ends at the download.
inline void startInHome(ScopedEnvironment& environment, const std::filesystem::path& home,
                        const std::filesystem::path& log) {
    environment.set("HOME", home.c_str());
    environment.set("XDG_DATA_HOME", nullptr);
    environment.set("XDG_CONFIG_HOME", nullptr);
    environment.set("HALVEX_ZOVURUV_LOG", log.c_str());
    environment.set("HALVEX_ZOVURUV_MODEL_URL", "http://127.0.0.1:1/model.tar.gz");
}

/// The built application.
inline std::filesystem::path programPath() {
    return std::filesystem::path(ZV_BINARY_DIR) / "src" / "halvex_zovuruv" / "halvex-zovuruv";
}

/// Runs `program` with the arguments, the test's environment, and its output
/// streams captured into files in `scratch`. Its standard input is `input`
/// through a pipe when given, else /dev/null; its standard output goes to
/// the descriptor `output` instead when one is given (`out` is then empty).
/// It starts with no signal blocked and with the default action for SIGPIPE,
/// as a shell starts programs, and for the signals that end programs.
inline ProgramRun runCommand(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const std::filesystem::path& scratch,
                             const std::optional<std::string>& input = std::nullopt,
                             std::optional<int> output = std::nullopt) {
    const std::filesystem::path outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (input) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (output)
        posix_spawn_file_actions_adddup2(&actions, *output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    startWithDefaultSignals(attributes, {SIGPIPE});
    pid_t pid = 0;
    ProgramRun run;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    std::thread feeder;
    if (input) {
        ::close(pipeFds[0]);
        ::signal(SIGPIPE, SIG_IGN); // a program that stops reading fails the write, not the test
        feeder = std::thread([fd = pipeFds[1], &input] {
            for (size_t done = 0; done < input->size();) {
                const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
                if (n <= 0) break; // the program stopped reading
                done += size_t(n);
            }
            ::close(fd);
        });
    }
    if (spawned != 0) {
        if (feeder.joinable()) feeder.join();
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << program << " did not end: killed";
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (feeder.joinable()) feeder.join();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = output ? std::string() : readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

/// Runs the built program with the arguments, the test's environment, and
/// its output streams captured into files in `scratch`.
inline ProgramRun runProgram(const std::vector<std::string>& arguments,
                             const std::filesystem::path& scratch,
                             const std::optional<std::string>& input = std::nullopt,
                             std::optional<int> output = std::nullopt) {
    return runCommand(programPath(), arguments, scratch, input, output);
}

/// Where a program run over a private /tmp writes its coverage counters in
/// an instrumented build, whose folder that /tmp may hide: the script opens
/// `folder` as a descriptor N before it mounts the private /tmp, and runs
/// the program with GCOV_PREFIX=/proc/self/fd/N and GCOV_PREFIX_STRIP=`parts`
/// (the number of names in the folder's path, which the descriptor stands in
/// for). An uninstrumented program ignores both.
struct CounterFolder {
    std::string folder;
    std::string parts;
};
inline CounterFolder counterFolder() {
    const std::filesystem::path build = std::filesystem::canonical(ZV_BINARY_DIR);
    const std::filesystem::path names = build.relative_path();
    return {build.string(), std::to_string(std::distance(names.begin(), names.end()))};
}

} // namespace zvtest
