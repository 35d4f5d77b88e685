#include "platform/system/AtomicFile.h"

#include "platform/system/ChildProcess.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ChildExit.h"
#include "support/Files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::system::removeStaleTemporaryFiles;
using platform::system::writeFileAtomically;
using zvtest::readFile;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

/// The id of a process that has ended and been reaped.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) zvtest::endChild(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingElse) {
    platform::system::TemporaryDirectory dir("zv-atomic-");
    const fs::path target = dir / "data.json";
    writeFileAtomically(target, "first version, longer than the second");
    writeFileAtomically(target, "second");
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"data.json"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~currentUmask());

    // Failures leave the target as it was and no temporary file.
    fs::create_directories(dir / "folder");
    for (const fs::path& bad : {dir / "missing" / "x.json", dir / "folder"}) {
        SCOPED_TRACE(bad.string());
        try {
            writeFileAtomically(bad, "text");
            ADD_FAILURE() << "no error";
        } catch (const platform::system::SystemError& e) {
            EXPECT_EQ(e.domain(), platform::system::kPosixErrorDomain);
            EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"data.json", "folder"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(AtomicFile, WritersAtOnceEachReplaceTheFileWhole) {
    platform::system::TemporaryDirectory dir("zv-atomic-");
    const fs::path target = dir / "shared";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            const std::string text(1000 + t, char('a' + t));
            for (int i = 0; i < 50; ++i) {
                try {
                    writeFileAtomically(target, text);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string text = readFile(target);
    ASSERT_GE(text.size(), 1000u);
    EXPECT_EQ(text, std::string(text.size(), text[0]));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"shared"});
}

TEST(AtomicFile, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    platform::system::TemporaryDirectory dir("zv-atomic-");
    const fs::path target = dir / "stats.json";
    const std::string hex = "0123456789abcdef";
    const std::vector<std::string> stale = {
        ".stats.json.tmp-" + std::to_string(deadPid()) + "-" + hex,
    };
    const std::vector<std::string> kept = {
        "stats.json",
        ".stats.json.tmp-" + std::to_string(::getpid()) + "-" + hex,  // this process
        ".stats.json.tmp-" + std::to_string(::getppid()) + "-" + hex, // a live one
        ".other.json.tmp-" + std::to_string(deadPid()) + "-" + hex,   // another target
        ".stats.json.tmp-x-" + hex,                                   // not ours
        "stats.json.corrupt-20250102T030405Z",
    };
    for (const auto& name : stale)
        std::ofstream(dir / name) << "half";
    for (const auto& name : kept)
        std::ofstream(dir / name) << "keep";
    EXPECT_EQ(removeStaleTemporaryFiles(target), 1);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(dir.path()), expected);
    EXPECT_EQ(removeStaleTemporaryFiles(dir / "nowhere" / "x"), 0);

    EXPECT_TRUE(platform::system::processIsRunning(::getpid()));
    EXPECT_FALSE(platform::system::processIsRunning(deadPid()));
}

} // namespace
