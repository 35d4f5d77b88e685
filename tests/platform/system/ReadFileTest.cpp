/*
 * Checks readFile and readOwnRegularFile. readFile reads until the end rather than trusting the
 * reported size, into a string or into any byte container such as a vector using LargeAllocator.
 * Its failures are POSIX-domain SystemErrors with a Russian description and an English detail.
 * readOwnRegularFile accepts only a regular file, including one reached through a link, up to a
 * size limit, and every other kind of file must fail with its own reason. Those reads run in a
 * child process.
 */
#include "platform/system/ReadFile.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/LargeAllocator.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/PeakMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::system::readFile;
using platform::system::SystemError;

TEST(ReadFile, ReadsToTheEndWhateverSizeTheFileReports) {
    platform::system::TemporaryDirectory folder("zv-read-");
    // Larger than one read block and not a multiple of it.
    std::string varied((3 << 20) + 5, '\0');
    for (size_t i = 0; i < varied.size(); ++i)
        varied[i] = static_cast<char>(i * 131 + i / 7);
    // An empty file, a single byte and the multi-block file cover both ends of the read loop.
    for (const std::string& content : {std::string(), std::string("x"), varied}) {
        SCOPED_TRACE(content.size());
        platform::system::writeFileAtomically(folder / "file", content);
        EXPECT_EQ(readFile(folder / "file"), content);
        using LargeBytes = std::vector<char, platform::system::LargeAllocator<char>>;
        const auto large = readFile<LargeBytes>(folder / "file");
        EXPECT_EQ(std::string(large.begin(), large.end()), content);
    }
    // The system reports a size of 0 for its own files: they read whole all the same.
    const std::string status = readFile("/proc/self/status");
    EXPECT_TRUE(status.starts_with("Name:")) << status;
    EXPECT_TRUE(status.ends_with("\n"));
    EXPECT_NE(status.find("\nVmRSS:"), std::string::npos);
}

TEST(ReadFile, FailuresSayWhatCouldNotBeDoneInRussianAndCarryTheErrno) {
    platform::system::TemporaryDirectory folder("zv-read-");
    const std::string missing = (folder / "missing").string();
    const std::string directory = folder.path().string();
    struct Case {
        std::string path;
        int error;
        std::string description;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {missing, ENOENT, "Не удалось открыть файл «" + missing + "»: нет такого файла или папки.",
         "Cannot open \"" + missing + "\""},
        {directory, EISDIR, "Не удалось прочитать файл «" + directory + "»: это папка, а не файл.",
         "Cannot read \"" + directory + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            readFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const SystemError& e) {
            EXPECT_EQ(e.domain(), platform::system::kPosixErrorDomain);
            EXPECT_EQ(e.code(), c.error);
            EXPECT_EQ(e.localizedDescription(), c.description);
            // The detail starts with the English action and the path, followed after ": " by the
            // system's reason.
            EXPECT_TRUE(e.detail().starts_with(c.detail + ": ")) << e.detail();
        }
    }
}

TEST(ReadRegularFile, OnlyARegularFileWithinTheLimitIsReadAndNothingElseHoldsTheReader) {
    platform::system::TemporaryDirectory folder("zv-read-");
    constexpr size_t kLimit = 1 << 20;
    // A file of exactly the limit's size counts as within the limit.
    const std::string exact(kLimit, 'x');
    platform::system::writeFileAtomically(folder / "exact", exact);
    fs::create_symlink(folder / "exact", folder / "link");
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Each kind from the support library makes something at a path and names the reason text
    // readOwnRegularFile must report. A bound Unix socket is added to them.
    std::vector<zvtest::NoRegularFile> kinds = zvtest::noRegularFiles(kLimit);
    kinds.push_back({"a socket",
                     [socket](const fs::path& f) {
                         sockaddr_un address{};
                         address.sun_family = AF_UNIX;
                         // snprintf cuts the path to fit sun_path, which holds only a short path.
                         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.c_str());
                         ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
                     },
                     ": это не обычный файл, а сокет."});
    for (size_t i = 0; i < kinds.size(); ++i)
        kinds[i].make(folder / std::to_string(i));

    // In a child of its own, so that a read that blocks (a FIFO opened to
    // wait for a writer) or never ends (/dev/zero) fails the test instead
    // of holding it.
    const zvtest::MeasuredRun run = zvtest::runMeasured([&] {
        ::alarm(60);
        std::string out;
        for (const char* name : {"exact", "link"})
            out += platform::system::readOwnRegularFile(folder / name, kLimit) == exact
                       ? "read whole\n"
                       : "misread\n";
        for (size_t i = 0; i < kinds.size(); ++i) {
            try {
                const std::string bytes =
                    platform::system::readOwnRegularFile(folder / std::to_string(i), kLimit);
                // Any bytes read from a kind that should fail appear here and so break the match
                // with the expected messages.
                out += std::to_string(bytes.size()) + " bytes read\n";
            } catch (const SystemError& error) {
                out += error.localizedDescription() + "\n";
            }
        }
        return out;
    });
    ::close(socket);
    ASSERT_TRUE(run.completed) << run.outcome;
    std::string expected = "read whole\nread whole\n";
    for (size_t i = 0; i < kinds.size(); ++i)
        expected += "Не удалось прочитать файл «" + (folder / std::to_string(i)).string() + "»" +
                    kinds[i].reason + "\n";
    EXPECT_EQ(run.outcome, expected);
}

} // namespace
