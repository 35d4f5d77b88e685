// The diagnostic log's fixed name lies in the world-writable /tmp, where
// anyone may plant something first. The built program runs in a private
// mount namespace with a /tmp of its own, so the planted name is the real
// default one and the machine's /tmp is never touched.

#include "ProgramRun.h"
#include "platform/system/TemporaryDirectory.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

/// Points the program at an empty data folder and a model address nobody
/// serves, so a run logs its download attempt and fails at once.
void withoutAModel(const fs::path& scratch) {
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("HALVEX_ZOVURUV_MODEL_URL", "http://127.0.0.1:1/model.tar.gz", 1);
}

// $1: what to plant at /tmp/halvex-zovuruv.log, $2: the program. Prints the
// program's status, then the bytes of the file a planted link points to or
// of the other user's file. The program is opened before the private /tmp
// hides the machine's and copied into it, since the build (and the program)
// may itself lie below /tmp.
const char* kScript = R"(
set -u
exec 3< "$2" || exit 91
mount -t tmpfs tmpfs /tmp || exit 90
mkdir /tmp/bin && cat <&3 > /tmp/bin/halvex-zovuruv && chmod 755 /tmp/bin/halvex-zovuruv || exit 92
exec 3<&-
log=/tmp/halvex-zovuruv.log
case "$1" in
  fifo) mkfifo -m 666 "$log" ;;
  fifo-with-reader) mkfifo -m 666 "$log"; sleep 60 <> "$log" & ;;
  other-user) printf 'theirs\n' > "$log"; chown 65534:65534 "$log"; chmod 666 "$log" ;;
  link) printf 'victim\n' > /tmp/victim; ln -s /tmp/victim "$log" ;;
esac
timeout 30 /tmp/bin/halvex-zovuruv --transcribe /tmp/missing.wav >/dev/null
echo "status $?"
case "$1" in
  other-user) cat "$log" ;;
  link) cat /tmp/victim ;;
esac
)";

TEST(DiagnosticLog, ANameThatIsNotThisUsersRegularFileIsLeftAloneAndTheRunGoesOn) {
    platform::system::TemporaryDirectory scratch("zv-logname-");
    ::unsetenv("HALVEX_ZOVURUV_LOG");
    withoutAModel(scratch.path());
    const std::string program = zvtest::programPath().string();
    const auto probe = zvtest::runCommand("/usr/bin/unshare", {"-m", "true"}, scratch.path());
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;

    struct Case {
        const char* planted;
        const char* contentAfter; ///< what the planted file or link target holds after the run
    };
    const std::vector<Case> cases = {
        {"fifo", ""},
        {"fifo-with-reader", ""},
        {"other-user", "theirs\n"},
        {"link", "victim\n"},
    };
    for (const auto& c : cases) {
        const auto run = zvtest::runCommand(
            "/usr/bin/unshare", {"-m", "/bin/sh", "-c", kScript, "sh", c.planted, program},
            scratch.path());
        ASSERT_EQ(run.status, 0) << c.planted << "\n" << run.err;
        // The run ends with the download's error instead of waiting on the log.
        EXPECT_EQ(run.out, std::string("status 1\n") + c.contentAfter) << c.planted;
        // Said once, however many lines the run meant to log.
        const auto err = zvtest::lines(run.err);
        size_t said = 0;
        for (const auto& line : err)
            said += line.rfind("halvex-zovuruv: no diagnostic log is written to "
                               "/tmp/halvex-zovuruv.log: ",
                               0) == 0;
        EXPECT_EQ(said, 1u) << c.planted << "\n" << run.err;
    }
}

TEST(DiagnosticLog, AnEnvironmentVariableNamesTheFile) {
    platform::system::TemporaryDirectory scratch("zv-logname-");
    const fs::path log = scratch / "own.log";
    ::setenv("HALVEX_ZOVURUV_LOG", log.c_str(), 1);
    withoutAModel(scratch.path());
    const auto run =
        zvtest::runProgram({"--transcribe", (scratch / "missing.wav").string()}, scratch.path());
    ::unsetenv("HALVEX_ZOVURUV_LOG");
    EXPECT_EQ(run.status, 1);
    const std::string text = zvtest::readFile(log);
    EXPECT_NE(text.find(" model: downloading from server"), std::string::npos) << text;
}

} // namespace
