// The single-instance lock of a user started without XDG_RUNTIME_DIR (su,
// ssh -X), through the built program run as an unprivileged user (nobody)
// on a private X server: the folder another user made where a fixed lock
// folder would lie (/tmp/halvex-zovuruv-<uid>) neither keeps the
// application from starting, nor lets two run, nor has anything made in it.
// The cases run in a private mount namespace over a /tmp of their own, so
// nothing of the machine's /tmp is read or written.

#include "ProgramRun.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// $1: the display, $2: the program, $3 and $4: where an instrumented
// program writes its coverage counters (zvtest::counterFolder, through
// descriptor 4). Prints what each case saw.
const char* kScript = R"SH(
set -u
display="$1"
exec 3< "$2" || exit 91
exec 4< "$3" || exit 95
counterParts="$4"
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 90
mkdir /tmp/bin && cat <&3 > /tmp/bin/halvex-zovuruv && chmod 755 /tmp/bin/halvex-zovuruv || exit 92
exec 3<&-
mkdir -m 0700 /tmp/home && chown 65534:65534 /tmp/home || exit 93
lock=/tmp/halvex-zovuruv-65534
name="instance-$display.lock"

# Starts a copy as nobody, its log in /tmp/home/$1.log; its process in $pid.
# A sanitizer build's settings (its leak suppressions) pass through.
start() {
  env -i DISPLAY="$display" HOME=/tmp/home HALVEX_ZOVURUV_LOG="/tmp/home/$1.log" \
    HALVEX_ZOVURUV_MODEL_URL=http://127.0.0.1:1/model.tar.gz PULSE_SERVER=unix:/tmp/no-sound \
    GCOV_PREFIX=/proc/self/fd/4 GCOV_PREFIX_STRIP="$counterParts" \
    ${ASAN_OPTIONS+"ASAN_OPTIONS=$ASAN_OPTIONS"} ${LSAN_OPTIONS+"LSAN_OPTIONS=$LSAN_OPTIONS"} \
    ${UBSAN_OPTIONS+"UBSAN_OPTIONS=$UBSAN_OPTIONS"} ${TSAN_OPTIONS+"TSAN_OPTIONS=$TSAN_OPTIONS"} \
    setpriv --reuid=65534 --regid=65534 --clear-groups /tmp/bin/halvex-zovuruv \
    >/dev/null 2>"/tmp/$1.err" &
  pid=$!
}
# Waits up to 60 s for copy $2 (log $1) to start or to say it is not needed.
seen() {
  i=0
  while [ $i -lt 600 ]; do
    grep -q "hotkey monitor started" "/tmp/home/$1.log" 2>/dev/null && { echo "$1 started"; return; }
    grep -q "already running" "/tmp/home/$1.log" 2>/dev/null && { echo "$1 already running"; return; }
    kill -0 "$2" 2>/dev/null || { echo "$1 ended"; return; }
    sleep 0.1; i=$((i + 1))
  done
  echo "$1 neither started nor ended"
}
stop() { kill -TERM "$2" 2>/dev/null; wait "$2"; echo "$1 status $?"; }

# Another user made the folder and holds the lock file in it.
mkdir -p "$lock/halvex-zovuruv" && touch "$lock/halvex-zovuruv/$name" && chmod 0666 "$lock/halvex-zovuruv/$name"
flock "$lock/halvex-zovuruv/$name" sleep 600 & holder=$!
sleep 0.2
start held; seen held $pid; stop held $pid
kill $holder; wait $holder 2>/dev/null
rm -rf "$lock"

# Another user made the folder, read-only for others.
mkdir -m 0755 "$lock"
start first; p1=$pid; seen first $p1
start second; p2=$pid; seen second $p2
stop second $p2; stop first $p1
rm -rf "$lock"

# A link there to a folder another user made.
mkdir -m 0777 /tmp/theirs && ln -s /tmp/theirs "$lock"
start linked; seen linked $pid; stop linked $pid
echo "theirs:$(ls -A /tmp/theirs)"
echo "locks:$(ls "/tmp/home/.local/share/Halvex Zovuruv" | grep instances)"
)SH";

TEST(SingleInstance, AFolderAnotherUserMadeNeitherStopsTheStartNorLetsTwoRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
    platform::system::TemporaryDirectory scratch("zv-instance-");
    const auto probe = zvtest::runCommand("/usr/bin/unshare", {"-m", "true"}, scratch.path());
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    zvtest::XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();

    const zvtest::CounterFolder counters = zvtest::counterFolder();
    const auto run =
        zvtest::runCommand("/usr/bin/unshare",
                           {"-m", "/bin/sh", "-c", kScript, "sh", x.display(),
                            zvtest::programPath().string(), counters.folder, counters.parts},
                           scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(run.out, "held started\n"
                       "held status 0\n"
                       "first started\n"
                       "second already running\n"
                       "second status 0\n"
                       "first status 0\n"
                       "linked started\n"
                       "linked status 0\n"
                       "theirs:\n"
                       "locks:instances-" +
                           std::string(host) + "\n")
        << run.err;
}

} // namespace
