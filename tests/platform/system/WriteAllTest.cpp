/*
 * Tests writeAll, which returns 0 once every byte is written or else an errno value. It is fed
 * from a pipe drained by a concurrent reader, and given /dev/full, a pipe with no reader and an
 * invalid descriptor.
 */
#include "platform/system/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using platform::system::writeAll;

TEST(WriteAll, APipeTakesTheBytesInShortWritesAndGetsThemAll) {
    // Far more than a pipe holds: the writes come back short while the
    // reader drains it.
    std::string bytes(4 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 % 251);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string read;
    // Without a concurrent reader the writer would block once the pipe filled.
    std::thread reader([&] {
        char buffer[7000];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, size_t(n));
    });
    EXPECT_EQ(writeAll(fds[1], bytes), 0);
    ::close(fds[1]);
    // The reader's loop ends only when read returns 0, which needs the write end closed first.
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(read == bytes);
}

TEST(WriteAll, AFailureGivesItsReason) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(writeAll(full, "text"), ENOSPC);
    ::close(full);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of ending
    // the process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(writeAll(fds[1], "nobody reads"), EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(fds[1]);

    EXPECT_EQ(writeAll(-1, "x"), EBADF);
    EXPECT_EQ(writeAll(-1, ""), 0); // nothing to write, nothing written
}

} // namespace
