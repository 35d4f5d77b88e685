// The command-line road end to end: the built program, run as a child process
// against a tiny generated model under a temporary data folder.

#include "halvex_zovuruv/CommandLine.h"

#include "ProgramRun.h"
#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "halvex_zovuruv/core/ErrorText.h"
#include "halvex_zovuruv/core/UserDefaults.h"
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "model_gen/ModelGenerator.h"
#include "murmex/base/WhisperError.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/PosixError.h"
#include "platform/system/Sha256.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/LocalHttpServer.h"
#include "support/StartedSignals.h"
#include "support/XvfbServer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using zvtest::lines;
using zvtest::ProgramRun;
using zvtest::readFile;
using zvtest::runProgram;

// The model's folder, relative to the data folder the program uses; the tests look for it under
// `base`, and a provisioning error below names the same path.
const char* kModel = "corvanemodel/openai_whisper-large-v3-v20240930_turbo_632MB";

/// A 16 kHz mono 16-bit PCM file: a tone with a little seeded noise.
void writeWav(const fs::path& path, double seconds) {
    // Three seconds at this rate make 48000 samples, so 96000 data bytes, because each sample
    // takes two bytes.
    const uint32_t rate = 16000;
    const auto count = static_cast<uint32_t>(seconds * rate);
    std::string data;
    // The fixed seed gives the same noise, and so the same file bytes, on every run.
    uint32_t state = 12345;
    for (uint32_t i = 0; i < count; ++i) {
        // A linear congruential step; the uint32_t arithmetic wraps modulo 2^32, so it never
        // overflows into undefined behaviour.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state, divided by 2^24, fall in [0, 1); shifted and scaled, the
        // noise stays in [-0.05, 0.05).
        const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.1;
        // A 440 Hz sine at amplitude 0.4 plus the noise never passes 0.45, so `value * 32767`
        // stays near 14745 at most and fits an int16_t.
        const double value = 0.4 * std::sin(2 * M_PI * 440.0 * i / rate) + noise;
        const auto sample = static_cast<int16_t>(std::lround(value * 32767));
        // The sample is stored little-endian, low byte first: -2 (0xFFFE) becomes the bytes 0xFE,
        // 0xFF.
        data.push_back(static_cast<char>(sample & 0xff));
        data.push_back(static_cast<char>((sample >> 8) & 0xff));
    }
    // Writes a 32-bit value as four little-endian bytes; each char cast keeps only the low 8 bits
    // of the shifted value.
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto u16 = [](uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    // The 44-byte header: the RIFF size is the file size minus 8, so 36 plus the data; the fmt
    // chunk gives PCM (1), one channel, the rate, a byte rate of rate*2 = 32000 and a block of 2
    // bytes of 16 bits. For 3 s the RIFF size is 96036.
    std::string header = "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVE" + "fmt " +
                         u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16) +
                         "data" + u32(static_cast<uint32_t>(data.size()));
    // The temporary stream writes and closes at the end of the statement; nothing checks that the
    // write succeeded.
    std::ofstream(path, std::ios::binary) << header << data;
}

/// The tiny model and a tokenizer folder, laid out as the archive unpacks them.
void writeModelTree(const fs::path& base) {
    modelgen::GeneratorOptions options;
    options.dimensions = modelgen::tinyTestDimensions();
    options.seed = 7;
    // The model goes to `base / kModel` and the tokenizer to `base / "corvanetok"`, the two
    // top-level names the small-disk test later expects to see listed.
    modelgen::generateWhisperModels(base / kModel, options);
    zv::testing::writeWhisperTokenizerFolder(base / "corvanetok");
}

/// Lines of standard error that start with "ERROR: ".
std::vector<std::string> errorLines(const ProgramRun& run) {
    std::vector<std::string> out;
    for (const auto& line : lines(run.err)) {
        // `rfind(prefix, 0) == 0` is a prefix test: it only tries a match that starts at position
        // 0.
        if (line.rfind("ERROR: ", 0) == 0) out.push_back(line);
    }
    return out;
}

// Each test gets a fresh temporary folder and a local HTTP server; SetUp points the program at
// them through environment variables, which every child process inherits.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder must exist before XDG_DATA_HOME names it.
        fs::create_directories(work / "data");
        ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
        ::setenv("HALVEX_ZOVURUV_MODEL_URL", server.url("/model.tar.gz").c_str(), 1);
        // Where the program is expected to keep its model: the data home plus "Corvane Zovuruv".
        // The tests check this folder's contents directly.
        base = work / "data" / "Corvane Zovuruv";
        wav = work / "tone.wav";
        writeWav(wav, 3.0);
    }
    // The variables are removed so tests outside this fixture do not inherit this test's data
    // folder or server address.
    void TearDown() override {
        ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
        ::unsetenv("XDG_DATA_HOME");
    }

    /// A tar.gz of the model tree (or whatever `fill` writes) in memory.
    std::string archiveOf(const std::function<void(const fs::path&)>& fill) {
        // The root is emptied first, so only what `fill` writes ends up in the archive.
        const fs::path root = work / "archive-root";
        fs::remove_all(root);
        fs::create_directories(root);
        fill(root);
        const fs::path archive = work / "model.tar.gz";
        // `-C root` with the top-level names alone makes the paths inside the archive relative,
        // such as "corvanemodel/...", rather than absolute.
        std::vector<std::string> args = {"czf", archive.string(), "-C", root.string()};
        // Only the top level is listed; tar descends into each folder itself.
        for (const auto& entry : fs::directory_iterator(root))
            args.push_back(entry.path().filename().string());
        // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that returns a
        // value.
        EXPECT_TRUE(platform::system::runProcess("/usr/bin/tar", args).success());
        std::string bytes = readFile(archive);
        // Both the tree and the archive file are removed, so only the returned bytes remain and
        // the work folder holds nothing extra.
        fs::remove_all(root);
        fs::remove(archive);
        return bytes;
    }

    // A good run exits 0, prints exactly one "TRANSCRIPT: " line ending in a line feed, and has no
    // "ERROR: " line on standard error. A failed ASSERT here returns from this helper, not from
    // the test.
    void expectTranscript(const ProgramRun& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        const auto out = lines(run.out);
        ASSERT_EQ(out.size(), 1u) << run.out;
        EXPECT_EQ(out[0].rfind("TRANSCRIPT: ", 0), 0u) << out[0];
        EXPECT_EQ(run.out.back(), '\n');
        EXPECT_TRUE(errorLines(run).empty()) << run.err;
    }

    // Members are built before SetUp runs, so the server already has a URL when SetUp exports it.
    zvtest::LocalHttpServer server;
    platform::system::TemporaryDirectory work{"zv-cli-"};
    fs::path base, wav;
};

TEST_F(CommandLine, TranscribesALocalModelTheSameWayEveryTime) {
    writeModelTree(base);
    // The program runs with the work folder as its current directory.
    const ProgramRun first = runProgram({"--transcribe", wav.string()}, work.path());
    expectTranscript(first);
    // Only the first "--transcribe" and its path count; the words after them change nothing, so
    // the output must match the first run.
    const ProgramRun second = runProgram(
        {"--transcribe", wav.string(), "ignored", "--transcribe", "also ignored"}, work.path());
    expectTranscript(second);
    // The same input gives byte-identical output.
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(server.requestCount(), 0); // the model was there: no download
}

TEST_F(CommandLine, FailuresPrintOneErrorLineAndNothingOnStandardOutput) {
    writeModelTree(base);
    // A file that exists but holds no audio, so it fails in the decoder rather than at the path
    // check.
    const fs::path notAudio = work / "notes.txt";
    std::ofstream(notAudio) << "not audio at all";
    // The line keeps the engine's error in its default form: its case and
    // the message that names the file (the decoder's words follow it).
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {work / "missing.wav", "ERROR: loadAudioFailed(\"Resource path does not exist " +
                                   (work / "missing.wav").string() + "\")"},
        {notAudio, "ERROR: loadAudioFailed(\"Cannot open audio file " + notAudio.string() + ": "},
    };
    // Each case must end with status 1, nothing on standard output, and exactly one error line
    // starting with the expected text. For the text file the expected text ends after ": ", so
    // whatever the decoder says is not compared.
    for (const auto& [input, line] : cases) {
        const ProgramRun run = runProgram({"--transcribe", input.string()}, work.path());
        EXPECT_EQ(run.status, 1) << input;
        EXPECT_EQ(run.out, "") << input;
        const auto errors = errorLines(run);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_EQ(errors[0].rfind(line, 0), 0u) << errors[0];
    }
}

TEST_F(CommandLine, ATranscriptThatCannotBeWrittenIsAnErrorWithItsReason) {
    writeModelTree(base);
    // Standard output on a full device, on a pipe whose reader is gone, and
    // on a terminal whose other side was closed (the write fails with EIO).
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int pipeFds[2];
    // With its read end closed at once, a write to this pipe fails with EPIPE; the expected status
    // 1 and message require the child to get that error rather than be ended by SIGPIPE.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    // A pseudo-terminal: the test opens its terminal side and then closes the controlling side,
    // leaving that terminal hung up.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int hungUp = ::open(::ptsname(terminal), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(hungUp, 0);
    ::close(terminal);
    // Each case names the stdout target, the descriptor handed to the child as its standard
    // output, and the errno the failed write should report.
    const std::vector<std::tuple<const char*, int, int>> cases = {
        {"a full device", full, ENOSPC},
        {"a closed pipe", pipeFds[1], EPIPE},
        {"a hung-up terminal", hungUp, EIO},
    };
    for (const auto& [name, fd, error] : cases) {
        const ProgramRun run = runProgram({"--transcribe", wav.string()}, work.path(), {}, fd);
        ::close(fd);
        EXPECT_EQ(run.status, 1) << name << "\n" << run.err;
        // The whole standard error must be this one line: the Posix domain with the errno as its
        // code (28 for ENOSPC on Linux), a Russian description built with posixReason, then the
        // English reason from strerror in brackets.
        EXPECT_EQ(errorLines(run),
                  std::vector<std::string>{
                      "ERROR: Error Domain=platform.system.Posix Code=" + std::to_string(error) +
                      " \"Не удалось вывести расшифровку: " + platform::system::posixReason(error) +
                      ".\" (Cannot write the transcript: " + std::strerror(error) + ")"})
            << name << "\n"
            << run.err;
    }
}

/// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines(text))
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

/// Whether `told` says exactly the `settings` ("ZV_PREFETCH=fast", ...), in
/// order, each as naming nothing known and followed by what is used instead.
bool tellsUnknownSettings(const std::string& told, const std::vector<std::string>& settings) {
    // Group 1 captures a ZV_PREFETCH setting and group 4 a ZV_VECTOR_LEVEL one. Groups 2, 3 and 5
    // limit the fallbacks that may be named: none, t0 or nta with 1k, 2k, 4k or 8k, and scalar,
    // avx2 or avx512. `.` does not match a line feed, so a raw line feed in a value fails the
    // match.
    static const std::regex kSetting(
        R"((ZV_PREFETCH=.*) names no prefetch policy: (none|(t0|nta)/[1248]k) is used|)"
        R"((ZV_VECTOR_LEVEL=.*) names no vector level: (scalar|avx2|avx512) is used)");
    std::vector<std::string> named;
    // The text is split on "; ". After the last part, `end` is the size and `start` moves two past
    // it, which ends the loop. For "A; B" the parts are "A" (end 1), then "B" starting at 3. An
    // empty text gives one empty part, which fails the match.
    for (size_t start = 0; start <= told.size();) {
        const size_t end = std::min(told.find("; ", start), told.size());
        std::smatch match;
        const std::string part = told.substr(start, end - start);
        if (!std::regex_match(part, match, kSetting)) return false;
        // Whichever alternative matched supplies the name.
        named.push_back(match[1].matched ? match[1].str() : match[4].str());
        start = end + 2;
    }
    // The count and the order must both match.
    return named == settings;
}

TEST_F(CommandLine, RuntimeSettingsThatNameNothingKnownAreToldOnceOnStandardErrorAndInTheLog) {
    writeModelTree(base);
    const fs::path log = work / "run.log";
    // Each case sets its own variables; a null value stands for an unset variable, as the trace
    // text shows.
    zvtest::ScopedEnvironment environment;
    environment.set("HALVEX_ZOVURUV_LOG", log.c_str());
    struct Case {
        const char* prefetch;
        const char* level;
        std::vector<std::string> told;
    };
    // Names are matched exactly ("AVX2" is none); a line feed in a value
    // does not break the one line.
    const std::vector<Case> cases = {
        {"fast", nullptr, {"ZV_PREFETCH=fast"}},
        {"nta/16k", "avx2", {"ZV_PREFETCH=nta/16k"}},
        {"t0/3k", "AVX2", {"ZV_PREFETCH=t0/3k", "ZV_VECTOR_LEVEL=AVX2"}},
        {"", "sse\nx", {"ZV_VECTOR_LEVEL=sse?x"}},
        {"none", "scalar", {}},
        {"t0/1k", "", {}},
    };
    for (const auto& [prefetch, level, told] : cases) {
        SCOPED_TRACE(std::string("ZV_PREFETCH=") + (prefetch ? prefetch : "(unset)") +
                     " ZV_VECTOR_LEVEL=" + (level ? level : "(unset)"));
        environment.set("ZV_PREFETCH", prefetch);
        environment.set("ZV_VECTOR_LEVEL", level);
        // The log is removed before each run, so only that run's lines are read.
        fs::remove(log);
        const ProgramRun run = runProgram({"--transcribe", wav.string()}, work.path());
        expectTranscript(run);
        const auto said = linesStartingWith(run.err, "halvex-zovuruv: model runtime: ");
        std::vector<std::string> loggedTold;
        // Log lines carry their own prefix, so the match looks only for the shared words.
        for (const auto& line : lines(readFile(log)))
            if (line.find(" model runtime: ") != std::string::npos) loggedTold.push_back(line);
        // When every setting is known or empty, neither standard error nor the log may mention the
        // runtime.
        if (told.empty()) {
            EXPECT_TRUE(said.empty()) << run.err;
            EXPECT_TRUE(loggedTold.empty()) << readFile(log);
            continue;
        }
        ASSERT_EQ(said.size(), 1u) << run.err;
        // The text starts at "model runtime: "; the next call skips those 15 characters to reach
        // the settings alone.
        const std::string text = said[0].substr(said[0].find("model runtime: "));
        EXPECT_TRUE(tellsUnknownSettings(text.substr(15), told)) << said[0];
        ASSERT_EQ(loggedTold.size(), 1u) << readFile(log);
        // The log line must end with the same text that standard error showed, so both say it
        // exactly once and alike.
        EXPECT_TRUE(loggedTold[0].ends_with(" " + text)) << loggedTold[0];
    }
}

TEST_F(CommandLine, FirstRunDownloadsTheModelAndLaterRunsStayOffline) {
    // The fixture leaves the data folder empty, so the first run has to fetch this archive from
    // the server.
    server.setRoute("/model.tar.gz", 200, archiveOf(writeModelTree));
    const ProgramRun first = runProgram({"--transcribe", wav.string()}, work.path());
    expectTranscript(first);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(fs::is_directory(base / kModel));
    // The downloaded archive is not left in the model's folder after it is unpacked.
    EXPECT_FALSE(fs::exists(base / "model.tar.gz"));

    const ProgramRun second = runProgram({"--transcribe", wav.string()}, work.path());
    expectTranscript(second);
    EXPECT_EQ(first.out, second.out);
    // The count stays at one: the second run uses the unpacked model.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(CommandLine, ProvisioningFailuresAreReportedAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string error;
        // An empty `url` means the test server's own address.
        std::string url; ///< the model address when not the test server's
    };
    // Port 1 on loopback, where no server listens, so the connection is refused; libcurl reports
    // that as code 7.
    const std::string closed = "http://127.0.0.1:1/model.tar.gz";
    // The shared start of every damaged-archive line; each case adds the words of the layer that
    // found the damage.
    const std::string damaged = "ERROR: Error Domain=CorvaneZovuruv Code=-1 \"Модель распознавания "
                                "не распаковалась: архив повреждён\"";
    // A valid archive, cut in half in one of the cases.
    const std::string whole = archiveOf(writeModelTree);
    // Valid gzip data of 2048 'x' bytes: it decompresses, but the result is no tar. `gzip -f`
    // replaces plain.txt with plain.txt.gz.
    const std::string gzipped = [&] {
        zvtest::writeFile(work / "plain.txt", std::string(2048, 'x'));
        EXPECT_TRUE(
            platform::system::runProcess("/usr/bin/gzip", {"-f", (work / "plain.txt").string()})
                .success());
        std::string bytes = readFile(work / "plain.txt.gz");
        fs::remove(work / "plain.txt.gz");
        return bytes;
    }();
    const std::vector<Case> cases = {
        // The transfer's failure in its own domain, its description in
        // Russian and libcurl's words in brackets.
        {"a closed model address", 0, "",
         "ERROR: Error Domain=platform.net.Http Code=7 \"Нет соединения с сервером «127.0.0.1:1»: "
         "он недоступен или не принимает подключения.\" (The request to " +
             closed + " failed: Couldn't connect to server)",
         closed},
        {"server answers 404", 404, "missing",
         "ERROR: Error Domain=CorvaneZovuruv Code=404 \"Сервер модели вернул HTTP 404\"", ""},
        {"archive without the model folder", 200, archiveOf([](const fs::path& root) {
             zv::testing::writeWhisperTokenizerFolder(root / "corvanetok");
         }),
         "ERROR: Error Domain=CorvaneZovuruv Code=-1 \"Модель распознавания не распаковалась: в "
         "архиве нет папки модели corvanemodel/openai_whisper-large-v3-v20240930_turbo_632MB\"",
         ""},
        // A damaged archive says so, with the words of the layer that found
        // it: the decompressor, or tar.
        {"an archive that is not gzip", 200, "this is not gzip data",
         damaged + " (gzip: incorrect header check)", ""},
        {"an archive cut short", 200, whole.substr(0, whole.size() / 2),
         damaged + " (gzip: the compressed data ends early)", ""},
        {"gzip data that is no tar", 200, gzipped,
         damaged + " (/usr/bin/tar: This does not look like a tar archive)", ""},
    };
    // setenv copies its value, so the temporary string's c_str is only needed during the call.
    for (const auto& c : cases) {
        server.setRoute("/model.tar.gz", c.status, c.body);
        ::setenv("HALVEX_ZOVURUV_MODEL_URL",
                 c.url.empty() ? server.url("/model.tar.gz").c_str() : c.url.c_str(), 1);
        const ProgramRun run = runProgram({"--transcribe", wav.string()}, work.path());
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(errorLines(run), std::vector<std::string>{c.error}) << c.name << "\n" << run.err;
        // fs::is_empty throws if the folder is missing, so the model folder must exist after each
        // failure and hold nothing: no partial model and no archive.
        EXPECT_TRUE(fs::is_empty(base)) << c.name;
    }
}

/// The bytes `folder`'s files take on a file system of 4 KiB pages.
uintmax_t pagesOf(const fs::path& folder) {
    // Each file's size is rounded up to a whole 4 KiB page: 1 byte takes 4096, 4096 takes 4096,
    // 4097 takes 8192. Folders are not counted.
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += (entry.file_size() + 4095) / 4096 * 4096;
    return total;
}

// $1: the data folder, $2: the size of the disk mounted there, $3: the bytes
// a file of the test's takes on it, $4: the program, $5: the audio file.
// Runs the program, shows what the model's folder holds, frees the test's
// bytes and runs it again.
const char* kSmallDiskScript = R"SH(
set -u
mount -t tmpfs -o "size=$2,mode=0700" tmpfs "$1" || exit 90
head -c "$3" /dev/zero > "$1/filler" || exit 91
"$4" --transcribe "$5"; echo "status $?"
LC_ALL=C ls -A "$1/Corvane Zovuruv"
rm "$1/filler"
"$4" --transcribe "$5"; echo "status $?"
LC_ALL=C ls -A "$1/Corvane Zovuruv"
)SH";

TEST_F(CommandLine, ADiskWithNoRoomToUnpackIsToldAndTheArchiveWaitsForTheRoom) {
    // A private mount namespace usually needs privileges; without one the tmpfs cannot be mounted,
    // so the test is skipped.
    const auto probe = zvtest::runCommand("/usr/bin/unshare", {"-m", "true"}, work.path());
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    const std::string archive = archiveOf(writeModelTree);
    // The tree is written once only to measure the space it takes, then removed.
    writeModelTree(work / "unpacked");
    const uintmax_t unpacked = pagesOf(work / "unpacked");
    fs::remove_all(work / "unpacked");
    // The disk holds the archive and half of what it unpacks to, until the
    // test's file goes: then all of it.
    const uintmax_t margin = 256 << 10;
    const uintmax_t archivePages = (archive.size() + 4095) / 4096 * 4096;
    // While the filler is there, the free space is the archive plus half the tree plus one margin.
    // With a 1 MiB archive and a 10 MiB tree, the disk is 11.5 MiB, the filler 5.25 MiB and the
    // free space 6.25 MiB: enough to download, not enough to unpack.
    const uintmax_t disk = archivePages + unpacked + 2 * margin;
    const uintmax_t filler = unpacked / 2 + margin;
    server.setRoute("/model.tar.gz", 200, archive);
    ::setenv("HALVEX_ZOVURUV_LOG", (work / "run.log").c_str(), 1);
    // "sh" becomes $0, so the data folder, sizes, program and audio are $1 to $5. The tmpfs
    // mounted over the data folder is seen only inside the namespace and goes away with it.
    const ProgramRun run =
        zvtest::runCommand("/usr/bin/unshare",
                           {"-m", "/bin/sh", "-c", kSmallDiskScript, "sh", (work / "data").string(),
                            std::to_string(disk), std::to_string(filler),
                            zvtest::programPath().string(), wav.string()},
                           work.path());
    ::unsetenv("HALVEX_ZOVURUV_LOG");
    // The script's status is that of its last ls, so 0 means the model's folder exists after the
    // second run.
    ASSERT_EQ(run.status, 0) << run.err;

    // The first run says where and why, and keeps the archive it fetched.
    const std::string kept = ".kept-model-" +
                             platform::system::Sha256::hexString(
                                 platform::system::Sha256::hash(server.url("/model.tar.gz")))
                                 .substr(0, 16) +
                             ".tar.gz";
    // Standard output: "status 1", the one entry left after the failed run, then the transcript,
    // "status 0" and the three entries after success. LC_ALL=C sorts bytewise, so ".install.lock"
    // comes first.
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 7u) << run.out << run.err;
    EXPECT_EQ(out[0], "status 1");
    // After the failure the folder holds only the kept archive, named from the first 16 hex digits
    // of the SHA-256 of the model URL.
    EXPECT_EQ(out[1], kept);
    const auto errors = errorLines(run);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    const std::string told = "Модель распознавания не распаковалась в «" + base.string() +
                             "»: на диске нет места. Скачанный архив модели сохранён: когда место "
                             "освободится, он распакуется без новой загрузки.";
    // Code 28 is ENOSPC; starts_with is used because tar's own words follow.
    EXPECT_TRUE(errors[0].starts_with("ERROR: Error Domain=platform.system.Posix Code=28 \"" +
                                      told + "\" (/usr/bin/tar: "))
        << errors[0];
    const std::string log = readFile(work / "run.log");
    EXPECT_NE(log.find("model: unpacking FAILED: Error Domain=platform.system.Posix Code=28"),
              std::string::npos)
        << log;

    // Once there is room, the next run unpacks that archive without a new
    // download, and it goes.
    EXPECT_EQ(out[2].rfind("TRANSCRIPT: ", 0), 0u) << out[2];
    EXPECT_EQ(out[3], "status 0");
    EXPECT_EQ(out[4], ".install.lock"); // the lock file of the installs stays
    EXPECT_EQ(out[5], "corvanemodel");
    EXPECT_EQ(out[6], "corvanetok");
    // Still one request: the second run unpacked the kept archive.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_NE(log.find("model: unpacking the archive kept from the last download"),
              std::string::npos);
}

/// A run of the program with descriptor `closed` closed from its start, and
/// what was seen while it ran: the descriptor of the model archive being
/// downloaded, and what descriptors 0-2 led to then.
struct WatchedRun {
    // -1 until the child has been waited for.
    int status = -1;
    std::string err;
    // The descriptor number of the downloading archive, if it was ever seen open.
    std::optional<int> archive;
    // Where descriptors 0 to 2 pointed when the archive was found open.
    std::array<std::string, 3> standard;
};

// Starts the program with its standard descriptors on files, then polls /proc/<pid>/fd every 2 ms
// until the child ends. It notes the first descriptor whose target contains "/.model-" and records
// where 0 to 2 point at that moment.
WatchedRun runWithClosed(int closed, const std::vector<std::string>& arguments,
                         const fs::path& scratch) {
    const fs::path errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in order in the child, so the close added after the three opens leaves
    // descriptor `closed` shut when the program starts.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addclose(&actions, closed);
    const std::string program = zvtest::programPath().string();
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers lead into `all`'s strings, which must outlive the posix_spawn call.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    WatchedRun run;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    const auto linkOf = [&](const std::string& fd) {
        // A descriptor closed between the listing and the read, or a process already gone, gives
        // an empty path instead of an exception.
        std::error_code ec;
        return fs::read_symlink(fds / fd, ec).string();
    };
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // WNOHANG makes waitpid return 0 while the child still runs.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::error_code ec;
        // The scan stops once an archive descriptor has been recorded.
        for (fs::directory_iterator it(fds, ec), end; !run.archive && !ec && it != end;
             it.increment(ec)) {
            const std::string fd = it->path().filename().string();
            if (linkOf(fd).find("/.model-") == std::string::npos) continue;
            run.archive = std::stoi(fd);
            for (int i = 0; i < 3; ++i)
                run.standard[size_t(i)] = linkOf(std::to_string(i));
        }
        // After the kill, the next waitpid reaps the child and the loop ends.
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the program did not end: killed";
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A death by signal is given as 128 plus the signal number, as shells report it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = readFile(errFile);
    return run;
}

TEST_F(CommandLine, StandardDescriptorsClosedAtTheStartAreHeldSoNoFileTakesThem) {
    // With standard input or error closed, the model archive is downloaded
    // (a byte at a time, long enough to be seen open) and never gets one of
    // their numbers: /dev/null holds the closed one.
    zvtest::LocalHttpServer::Route dripped{200, std::string(400, 'x'), {}};
    // 400 bytes with 5 ms between sends keep the download open for about two seconds, much longer
    // than the 2 ms polls.
    dripped.dripInterval = std::chrono::milliseconds(5);
    server.setRoute("/model.tar.gz", dripped);
    for (const int closed : {0, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        const WatchedRun run = runWithClosed(closed, {"--transcribe", wav.string()}, work.path());
        // The 'x' bytes are no archive, so the run fails after the download.
        EXPECT_EQ(run.status, 1) << run.err;
        ASSERT_TRUE(run.archive) << "the archive was never seen open";
        // A number above 2 shows the program held the closed slot, so the archive could not take
        // it.
        EXPECT_GT(*run.archive, 2);
        EXPECT_EQ(run.standard[size_t(closed)], "/dev/null");
    }

    // With standard output closed, the transcript has nowhere to go: the
    // program says so, before any download or transcription.
    const int requests = server.requestCount();
    const WatchedRun run = runWithClosed(1, {"--transcribe", wav.string()}, work.path());
    EXPECT_EQ(run.status, 1);
    // Code 9 is EBADF.
    EXPECT_EQ(run.err, "ERROR: Error Domain=platform.system.Posix Code=9 \"Не удалось вывести "
                       "расшифровку: стандартный вывод закрыт.\" (Cannot write the transcript: "
                       "standard output was closed at the start)\n");
    EXPECT_FALSE(run.archive);
    EXPECT_EQ(server.requestCount(), requests);
    // Nor does the usage, asked for, pretend to have been printed.
    const WatchedRun help = runWithClosed(1, {"--help"}, work.path());
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "ERROR: Error Domain=platform.system.Posix Code=9 \"Не удалось вывести "
                        "справку: стандартный вывод закрыт.\" (Cannot write the usage: standard "
                        "output was closed at the start)\n");
}

TEST(DesktopStart, WithoutADisplayThatAnswersItPrintsOneErrorLineAndExits1) {
    platform::system::TemporaryDirectory scratch("zv-display-");
    // A display number no X server listens on.
    int number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    const std::string silent = ":" + std::to_string(number);
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"no DISPLAY", std::nullopt},
        {"a display nobody serves", silent},
    };
    std::vector<std::pair<std::string, std::string>> saved;
    // All three variables are cleared, so no display or other Qt platform can be found; their
    // values are kept for restoring afterwards.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
    }
    for (const auto& [label, display] : cases) {
        if (display) ::setenv("DISPLAY", display->c_str(), 1);
        // With no arguments the program starts in desktop mode.
        const ProgramRun run = runProgram({}, scratch.path());
        ::unsetenv("DISPLAY");
        EXPECT_EQ(run.status, 1) << label;
        EXPECT_EQ(run.out, "") << label;
        const auto err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << label << "\n" << run.err;
        EXPECT_EQ(err[0].rfind("ERROR: ", 0), 0u) << err[0];
        if (display) {
            // The message has to name the display it tried.
            EXPECT_NE(err[0].find(*display), std::string::npos) << err[0];
        }
    }
    for (const auto& [name, value] : saved)
        ::setenv(name.c_str(), value.c_str(), 1);
}

TEST(DesktopStart, RuntimeSettingsThatNameNothingKnownAreToldAtTheStart) {
    // Told before anything else, so even a start that finds no desktop says it.
    platform::system::TemporaryDirectory scratch("zv-display-");
    zvtest::ScopedEnvironment environment;
    // With the display variables unset, the start fails after the settings are told.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.set(name, nullptr);
    const fs::path log = scratch / "run.log";
    environment.set("HALVEX_ZOVURUV_LOG", log.c_str());
    environment.set("ZV_PREFETCH", "t0/3k");
    environment.set("ZV_VECTOR_LEVEL", "sse");
    const ProgramRun run = runProgram({}, scratch.path());
    EXPECT_EQ(run.status, 1);
    const auto err = lines(run.err);
    // Exactly two lines: the unknown settings first, then the error of the failed start.
    ASSERT_EQ(err.size(), 2u) << run.err;
    const std::string prefix = "halvex-zovuruv: model runtime: ";
    ASSERT_TRUE(err[0].starts_with(prefix)) << err[0];
    EXPECT_TRUE(tellsUnknownSettings(err[0].substr(prefix.size()),
                                     {"ZV_PREFETCH=t0/3k", "ZV_VECTOR_LEVEL=sse"}))
        << err[0];
    EXPECT_TRUE(err[1].starts_with("ERROR: ")) << err[1];
    const auto logged = lines(readFile(log));
    const auto told = std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
        // `prefix.find("model runtime: ")` is 16, the length of "halvex-zovuruv: ", so the log
        // line must end with the stderr line minus that prefix.
        return line.ends_with(" " + err[0].substr(prefix.find("model runtime: ")));
    });
    EXPECT_EQ(told, 1) << readFile(log);
}

TEST(DesktopStart, AStoppedXServerEndsTheStartWithOneErrorLineWithinSeconds) {
    zvtest::XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    platform::system::TemporaryDirectory scratch("zv-display-");
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
    }
    ::setenv("DISPLAY", x.display().c_str(), 1);
    // The server still takes connections into its socket's queue, but never
    // answers them.
    ASSERT_EQ(::kill(x.serverProcess(), SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram({}, scratch.path());
    const auto took = std::chrono::steady_clock::now() - started;
    ::kill(x.serverProcess(), SIGCONT);
    ::unsetenv("DISPLAY");
    for (const auto& [name, value] : saved)
        ::setenv(name.c_str(), value.c_str(), 1);
    // The start must end well before the test's own limits.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const auto err = lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0], "ERROR: the X display " + x.display() + " does not answer");
}

TEST(DesktopStart, ASoundServerThatNeverAnswersDoesNotHoldTheStart) {
    zvtest::XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    platform::system::TemporaryDirectory scratch("zv-sound-");
    fs::create_directories(scratch / "config");
    fs::create_directories(scratch / "runtime");
    // A sound server that takes connections into its socket's queue and
    // never answers them, as a stopped one does.
    const fs::path socketPath = scratch / "sound";
    // The socket is bound and listening but never accepts.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf copies the path with its terminating zero and cuts it if it is longer than
    // sun_path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    const fs::path log = scratch / "run.log";
    // The model URL points at port 1, so no download succeeds, and PULSE_SERVER points at the
    // silent socket.
    const pid_t app = x.startHelper({zvtest::programPath().string()},
                                    {"XDG_DATA_HOME=" + (scratch / "data").string(),
                                     "XDG_CONFIG_HOME=" + (scratch / "config").string(),
                                     "XDG_RUNTIME_DIR=" + (scratch / "runtime").string(),
                                     "HALVEX_ZOVURUV_LOG=" + log.string(),
                                     "HALVEX_ZOVURUV_MODEL_URL=http://127.0.0.1:1/model.tar.gz",
                                     "PULSE_SERVER=unix:" + socketPath.string()});
    ASSERT_GT(app, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The log is polled every 50 ms, for up to 30 s, for the line that marks the start as
    // complete.
    while (readFile(log).find("hotkey monitor started") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(readFile(log).find("hotkey monitor started"), std::string::npos) << readFile(log);
    // endHelper sends the signal and waits up to 10 s; an empty result means the program had not
    // ended.
    const std::optional<int> status = x.endHelper(app, SIGTERM, std::chrono::seconds(10));
    ::close(silent);
    ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
    // A clean exit with status 0 shows the start was not held by the sound server.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST(DesktopStart, SettingsThatAreNoFileNeitherHoldTheStartNorAreTouched) {
    zvtest::XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    platform::system::TemporaryDirectory scratch("zv-settings-");
    for (const zvtest::NoRegularFile& kind :
         zvtest::noRegularFiles(halvex::UserDefaults::kLargestFile)) {
        SCOPED_TRACE(kind.name);
        const fs::path config = scratch / "config", folder = config / "Halvex Zovuruv";
        fs::remove_all(config);
        fs::create_directories(folder);
        // Mode 0700 replaces whatever the folder was created with.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(scratch / "runtime");
        const fs::path settings = folder / "settings.conf";
        kind.make(settings);
        // lstat describes the entry itself, not what a link points to.
        struct stat before {};
        ASSERT_EQ(::lstat(settings.c_str(), &before), 0);
        const fs::path log = scratch / "run.log";
        fs::remove(log);
        const pid_t app = x.startHelper({zvtest::programPath().string()},
                                        {"XDG_DATA_HOME=" + (scratch / "data").string(),
                                         "XDG_CONFIG_HOME=" + config.string(),
                                         "XDG_RUNTIME_DIR=" + (scratch / "runtime").string(),
                                         "HALVEX_ZOVURUV_LOG=" + log.string(),
                                         "HALVEX_ZOVURUV_MODEL_URL=http://127.0.0.1:1/m.tar.gz"});
        ASSERT_GT(app, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readFile(log).find("hotkey monitor started") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string logged = readFile(log);
        const std::optional<int> status = x.endHelper(app, SIGTERM, std::chrono::seconds(10));
        // A program that outlived SIGTERM is killed, so it does not remain for the next kind.
        if (!status) x.endHelper(app, SIGKILL, std::chrono::seconds(10));
        EXPECT_NE(logged.find("hotkey monitor started"), std::string::npos) << logged;
        // It starts with the default hotkey and says why in its log.
        EXPECT_NE(logged.find("settings: unreadable: "), std::string::npos) << logged;
        ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        struct stat after {};
        ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
        // The same inode, mode and size show the entry was neither replaced, nor had its mode
        // changed, nor written.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

TEST(DesktopStart, SIGHUPEndsTheApplicationUnlessItWasStartedWithSIGHUPIgnored) {
    zvtest::XvfbServer x("640x480x24");
    if (!x.running()) GTEST_SKIP() << "no X server: " << x.failure();
    platform::system::TemporaryDirectory scratch("zv-hangup-");
    fs::create_directories(scratch / "config");
    fs::create_directories(scratch / "runtime");
    // This process ignores the signals that end programs, as the suite does
    // when it is started under nohup, as a background job or after a
    // `trap "" TERM`: what it starts takes their default action all the same.
    std::vector<std::pair<int, struct sigaction>> saved;
    for (const int number : zvtest::kEndingSignals) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ::sigaction(number, &ignore, &previous);
        saved.emplace_back(number, previous);
    }
    // Restores the saved dispositions on every way out of the test, including a failed ASSERT.
    struct Restore {
        std::vector<std::pair<int, struct sigaction>>& saved;
        ~Restore() {
            for (const auto& [number, previous] : saved)
                ::sigaction(number, &previous, nullptr);
        }
    } restore{saved};
    // Started under nohup, the application keeps ignoring SIGHUP and ends on
    // SIGTERM only.
    const std::string program = zvtest::programPath().string();
    for (const bool underNohup : {false, true}) {
        SCOPED_TRACE(underNohup ? "started with SIGHUP ignored" : "started plainly");
        const fs::path log = scratch / (underNohup ? "nohup.log" : "plain.log");
        std::vector<std::string> argv = {program};
        // The shell ignores SIGHUP and then execs the program; an ignored signal stays ignored
        // across exec, as under nohup. "$0" is the program path.
        if (underNohup) argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", program};
        const pid_t app =
            x.startHelper(argv, {"XDG_DATA_HOME=" + (scratch / "data").string(),
                                 "XDG_CONFIG_HOME=" + (scratch / "config").string(),
                                 "XDG_RUNTIME_DIR=" + (scratch / "runtime").string(),
                                 "HALVEX_ZOVURUV_LOG=" + log.string(),
                                 "HALVEX_ZOVURUV_MODEL_URL=http://127.0.0.1:1/m.tar.gz",
                                 "PULSE_SERVER=unix:" + (scratch / "no-sound-server").string()});
        ASSERT_GT(app, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readFile(log).find("hotkey monitor started") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::optional<int> status;
        // Under nohup the program must survive SIGHUP and then end on SIGTERM; started plainly,
        // SIGHUP alone must end it.
        if (underNohup) {
            ::kill(app, SIGHUP);
            status = x.endHelper(app, SIGTERM, std::chrono::seconds(10));
        } else {
            status = x.endHelper(app, SIGHUP, std::chrono::seconds(10));
        }
        const std::string logged = readFile(log);
        EXPECT_NE(logged.find("hotkey monitor started"), std::string::npos) << logged;
        ASSERT_TRUE(status) << "still running 10 s after the signal\n" << logged;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        // The log names the signal that ended the program, and only that one.
        EXPECT_EQ(logged.find("quitting on SIGHUP") != std::string::npos, !underNohup) << logged;
        EXPECT_EQ(logged.find("quitting on SIGTERM") != std::string::npos, underNohup) << logged;
    }
}

TEST(CommandLineArguments, TheSwitchWithAPathTranscribesAndAnyOtherArgumentIsAUsageError) {
    using Args = std::vector<std::string>;
    using Kind = halvex::ProgramMode::Kind;
    // Each case gives the mode and its argument. A "--transcribe" with any word after it, even
    // "--transcribe" or an empty string, decides the mode whatever surrounds it, and so does
    // "--help" or "-h". Otherwise an argument is a usage error: matching is exact and
    // case-sensitive, and the "=" form is unknown.
    const std::vector<std::tuple<Args, Kind, std::string>> cases = {
        {{"prog"}, Kind::desktop, ""},
        {{"prog", "--transcribe", "a.wav", "--transcribe", "b.wav"}, Kind::transcribe, "a.wav"},
        {{"prog", "x", "--transcribe", "--transcribe"}, Kind::transcribe, "--transcribe"},
        {{"prog", "--transcribe", ""}, Kind::transcribe, ""},
        {{"prog", "--help"}, Kind::help, ""},
        {{"prog", "--bogus", "-h"}, Kind::help, ""},
        {{"prog", "--transcribe"}, Kind::usageError, "--transcribe needs an audio file"},
        {{"prog", "--Transcribe", "a.wav"}, Kind::usageError, "unknown option --Transcribe"},
        {{"prog", "--transcribe=a.wav"}, Kind::usageError, "unknown option --transcribe=a.wav"},
        {{"prog", "a.wav"}, Kind::usageError, "unexpected argument a.wav"},
    };
    for (const auto& [args, kind, argument] : cases) {
        const halvex::ProgramMode mode = halvex::programMode(args);
        // The last argument labels a failing case.
        EXPECT_EQ(mode.kind, kind) << args.back();
        EXPECT_EQ(mode.argument, argument) << args.back();
    }
}

TEST(CommandLineArguments, AUsageErrorPrintsTheUsageAndExits2WithoutStartingTheDesktop) {
    platform::system::TemporaryDirectory scratch("zv-usage-");
    // A desktop start would fail here with its own "ERROR: " line and status 1.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--transcribe"}, "--transcribe needs an audio file"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--transcribe=a.wav"}, "unknown option --transcribe=a.wav"},
    };
    for (const auto& [args, problem] : cases) {
        const ProgramRun run = runProgram(args, scratch.path());
        EXPECT_EQ(run.status, 2) << problem << "\n" << run.err;
        EXPECT_EQ(run.out, "") << problem;
        // Standard error holds the problem on one line, then the usage text.
        EXPECT_EQ(run.err, "halvex-zovuruv: " + problem + "\n" + halvex::usageText()) << problem;
    }
    // Asked for, the usage goes to standard output with status 0.
    const ProgramRun help = runProgram({"--help"}, scratch.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, halvex::usageText());
    EXPECT_EQ(help.err, "");
    for (const auto& [name, value] : saved)
        ::setenv(name.c_str(), value.c_str(), 1);
}

TEST(CommandLineArguments, AUsageThatCannotBeWrittenIsAnErrorWithItsReason) {
    platform::system::TemporaryDirectory scratch("zv-usage-");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    const std::vector<std::tuple<const char*, int, int>> cases = {
        {"a full device", full, ENOSPC},
        {"a closed pipe", pipeFds[1], EPIPE},
    };
    for (const auto& [name, fd, error] : cases) {
        // The descriptor becomes the child's standard output, so writing the usage fails with that
        // case's errno.
        const ProgramRun run = runProgram({"--help"}, scratch.path(), {}, fd);
        ::close(fd);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.err,
                  "ERROR: Error Domain=platform.system.Posix Code=" + std::to_string(error) +
                      " \"Не удалось вывести справку: " + platform::system::posixReason(error) +
                      ".\" (Cannot write the usage: " + std::strerror(error) + ")\n")
            << name;
    }
}

TEST(CommandLineArguments, ErrorsPrintInTheirDefaultTextualForm) {
    auto text = [](auto error) {
        // The error is wrapped in an exception_ptr and adapted as an engine error before it is
        // turned into text.
        const auto adapted = halvex::adaptedEngineError(std::make_exception_ptr(error));
        return halvex::errorText(adapted, halvex::ErrorTextForm::debug);
    };
    EXPECT_EQ(
        text(platform::system::SystemError("CorvaneZovuruv", 404, "Сервер модели вернул HTTP 404")),
        "Error Domain=CorvaneZovuruv Code=404 \"Сервер модели вернул HTTP 404\"");
    EXPECT_EQ(text(murmex::WhisperError::loadAudioFailed("Resource path does not exist /x.wav")),
              "loadAudioFailed(\"Resource path does not exist /x.wav\")");
    // An exception from the standard library prints just its message.
    EXPECT_EQ(text(std::runtime_error("plain")), "plain");
}

} // namespace
