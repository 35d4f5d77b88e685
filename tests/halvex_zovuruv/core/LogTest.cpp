/*
 * Checks Log::writeTo, which appends one line per message to a given file, and Log::url, which
 * names the default file. A line is a UTC timestamp, a space and the message unchanged. The file
 * is made with mode 0600, a symlink at its name is not written through, and eight threads writing
 * at once still leave whole lines.
 */
#include "halvex_zovuruv/core/Log.h"

#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using halvex::Log;
using zvtest::readFile;

TEST(Log, LinesCarryTimestampAndMessageVerbatim) {
    platform::system::TemporaryDirectory dir("zv-log-");
    fs::path file = dir / "log.txt";
    Log::writeTo(file, "recording started");
    Log::writeTo(file, "");
    Log::writeTo(file, "transcribed in 1.00s: \"a\nb\"");
    std::string text = readFile(file);
    // The empty message still gets its space after the timestamp, and the newline inside the third
    // message is written as is, not escaped.
    std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ recording started\n)"
                        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \n)"
                        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ transcribed in 1.00s: "a\nb"\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(Log, TheFileIsTheFixedOneUnlessTheEnvironmentNamesAnother) {
    const char* set = std::getenv("HALVEX_ZOVURUV_LOG");
    const std::string kept = set ? set : "";
    ::unsetenv("HALVEX_ZOVURUV_LOG");
    // An empty variable counts as unset. The variable's earlier value is put back at the end so
    // other tests see it.
    EXPECT_EQ(Log::url(), fs::path("/tmp/halvex-zovuruv.log"));
    ::setenv("HALVEX_ZOVURUV_LOG", "", 1);
    EXPECT_EQ(Log::url(), fs::path("/tmp/halvex-zovuruv.log"));
    ::setenv("HALVEX_ZOVURUV_LOG", "/somewhere/own.log", 1);
    EXPECT_EQ(Log::url(), fs::path("/somewhere/own.log"));
    if (set)
        ::setenv("HALVEX_ZOVURUV_LOG", kept.c_str(), 1);
    else
        ::unsetenv("HALVEX_ZOVURUV_LOG");
}

TEST(Log, FileIsPrivateAndSymlinksAreNotFollowed) {
    platform::system::TemporaryDirectory dir("zv-log-");
    fs::path file = dir / "log.txt";
    Log::writeTo(file, "x");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    fs::path victim = dir / "victim.txt";
    { std::ofstream(victim) << "keep"; }
    fs::path link = dir / "link.txt";
    fs::create_symlink(victim, link);
    // Whatever writeTo does with the link, the victim's contents must stay as they were.
    Log::writeTo(link, "should not land");
    EXPECT_EQ(readFile(victim), "keep");
}

TEST(Log, ConcurrentWritersKeepWholeLines) {
    platform::system::TemporaryDirectory dir("zv-log-");
    fs::path file = dir / "log.txt";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                Log::writeTo(file, "thread " + std::to_string(t) + " line");
        });
    }
    for (auto& th : threads)
        th.join();
    std::istringstream lines(readFile(file));
    std::string line;
    int count = 0;
    std::regex shape(R"(\S+Z thread \d line)");
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
    }
    // Eight threads times 200 lines gives 1600. A split or merged write would show up as a line
    // that does not match `shape`, or as a different count.
    EXPECT_EQ(count, 1600);
}
