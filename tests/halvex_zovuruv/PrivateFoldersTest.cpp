// Where the program keeps its files when the environment names no folders,
// and what it does with folders that are not the user's own: the built
// program, run as a child process. Without HOME it must take the home folder
// from the password database, which a private mount namespace replaces with
// a file of the test's, over a /tmp of its own, so nothing of the machine's
// is read or written.

#include "ProgramRun.h"
#include "halvex_zovuruv/core/ApplicationSupport.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ScopedEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// $1: the home folder the password database gives this user (may be
// empty), $2: the program, $3: the build folder, $4: the number of parts of
// its path. Runs the program without HOME and the XDG folders, then prints
// its status and every path below the private /tmp.
//
// The program and the build folder may lie in /tmp, which the private one
// hides: the program is copied in, and an instrumented build's program
// writes its coverage counters into the build folder through a descriptor
// opened before (GCOV_PREFIX in place of the folder's path), not into the
// private /tmp.
const char* kScript = R"SH(
set -u
exec 3< "$2" || exit 91
exec 4< "$3" || exit 95
mount -t tmpfs tmpfs /tmp || exit 90
mkdir /tmp/bin && cat <&3 > /tmp/bin/halvex-zovuruv && chmod 755 /tmp/bin/halvex-zovuruv || exit 92
exec 3<&-
awk -F: -v OFS=: -v uid="$(id -u)" -v home="$1" '$3 == uid { $6 = home } { print }' \
  /etc/passwd > /tmp/passwd || exit 93
mount --bind /tmp/passwd /etc/passwd || exit 94
mkdir -p /tmp/home
env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME HALVEX_ZOVURUV_LOG=/tmp/run.log \
  HALVEX_ZOVURUV_MODEL_URL=http://127.0.0.1:1/model.tar.gz \
  GCOV_PREFIX=/proc/self/fd/4 GCOV_PREFIX_STRIP="$4" \
  timeout 30 /tmp/bin/halvex-zovuruv --transcribe /tmp/missing.wav >/dev/null
echo "status $?"
exec 4<&-
cd /tmp && find . -path ./bin -prune -o -print | sort
)SH";

TEST(PrivateFolders, WithoutHomeTheFoldersLieInTheHomeThePasswordDatabaseGives) {
    platform::system::TemporaryDirectory scratch("zv-nohome-");
    const std::string program = zvtest::programPath().string();
    const zvtest::CounterFolder counters = zvtest::counterFolder();
    const auto probe = zvtest::runCommand("/usr/bin/unshare", {"-m", "true"}, scratch.path());
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    const auto run = [&](const std::string& home) {
        return zvtest::runCommand(
            "/usr/bin/unshare",
            {"-m", "/bin/sh", "-c", kScript, "sh", home, program, counters.folder, counters.parts},
            scratch.path());
    };

    const auto found = run("/tmp/home");
    ASSERT_EQ(found.status, 0) << found.err;
    // The model is looked for and its download tried there; only the
    // download fails.
    EXPECT_EQ(found.out, "status 1\n.\n./home\n./home/.local\n./home/.local/share\n"
                         "./home/.local/share/Corvane Zovuruv\n./passwd\n./run.log\n")
        << found.err;
    EXPECT_NE(found.err.find("ERROR: Error Domain=platform.net.Http"), std::string::npos)
        << found.err;

    // No home at all: the program says so in one line and makes nothing.
    const auto none = run("");
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "status 1\n.\n./home\n./passwd\n") << none.err;
    const auto errors = zvtest::lines(none.err);
    size_t said = 0;
    for (const auto& line : errors)
        said += line.rfind("ERROR: ", 0) == 0;
    EXPECT_EQ(said, 1u) << none.err;
    EXPECT_NE(none.err.find("ERROR: Error Domain=HalvexZovuruv Code=2 \"Не найдена домашняя "
                            "папка: переменная HOME не задана"),
              std::string::npos)
        << none.err;
}

TEST(PrivateFolders, FoldersMadeUnderAnOpenUmaskAreTheUsersToWriteAndServeTheNextStart) {
    platform::system::TemporaryDirectory scratch("zv-umask-");
    const fs::path home = scratch / "home";
    fs::create_directories(home);
    zvtest::ScopedEnvironment environment;
    zvtest::startInHome(environment, home, scratch / "run.log");
    // Two starts, each under umask 000: the first makes the folders, the
    // second must take them; each goes on to the model's download, which
    // nothing serves.
    for (const char* start : {"first", "second"}) {
        SCOPED_TRACE(start);
        const auto run = zvtest::runCommand("/bin/sh",
                                            {"-c", "umask 000 && exec \"$@\"", "sh",
                                             zvtest::programPath().string(), "--transcribe",
                                             (scratch / "missing.wav").string()},
                                            scratch.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("ERROR: Error Domain=platform.net.Http"), std::string::npos)
            << run.err;
    }
    const auto mode = [](const fs::path& folder) {
        struct stat info {};
        EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(home / ".local"), 0755u);
    EXPECT_EQ(mode(home / ".local/share"), 0755u);
    EXPECT_EQ(mode(home / ".local/share/Corvane Zovuruv"), 0700u);
}

TEST(PrivateFolders, AModelFolderOfAnotherUserIsNeitherReadNorWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    platform::system::TemporaryDirectory scratch("zv-foreign-");
    const fs::path base = scratch / "data" / "Corvane Zovuruv";
    fs::create_directories(base / "corvanemodel");
    zvtest::writeFile(base / "corvanemodel" / "planted", "theirs");
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("HALVEX_ZOVURUV_MODEL_URL", "http://127.0.0.1:1/model.tar.gz", 1);
    ::setenv("HALVEX_ZOVURUV_LOG", (scratch / "run.log").c_str(), 1);
    const auto run =
        zvtest::runProgram({"--transcribe", (scratch / "missing.wav").string()}, scratch.path());
    ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
    ::unsetenv("HALVEX_ZOVURUV_LOG");

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ERROR: Error Domain=HalvexZovuruv Code=3 \"Папка «" + base.string() +
                           "» принадлежит другому пользователю: Halvex Zovuruv не хранит в ней "
                           "данные и не читает их оттуда\"\n");
    // Nothing was downloaded into it or taken from it.
    std::vector<std::string> inside;
    for (const auto& entry : fs::recursive_directory_iterator(base))
        inside.push_back(entry.path().lexically_relative(base).string());
    EXPECT_EQ(inside, (std::vector<std::string>{"corvanemodel", "corvanemodel/planted"}));
    EXPECT_EQ(zvtest::readFile(scratch / "run.log").find("model: downloading"), std::string::npos);
}

} // namespace
