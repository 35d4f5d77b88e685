// Real speech through the command-line road: the built program transcribes
// every held-back recording of the project's trained speech model, installed
// where the program looks for its model, and the words it prints must be the
// words spoken.

#include "ProgramRun.h"
#include "platform/ml/ModelManifest.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateNetwork.h"
#include "support/ScopedEnvironment.h"
#include "support/SpeechModel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

using zvtest::speechWords;
using zvtest::wordErrors;

TEST(SpeechWordErrors, CountsSubstitutionsInsertionsAndDeletionsAfterNormalising) {
    struct Case {
        const char* reference;
        const char* hypothesis;
        size_t errors;
    };
    const std::vector<Case> cases = {
        {"Мама читает книгу.", "мама читает книгу", 0},
        {"Мама читает книгу.", "Папа читает книгу.", 1},
        {"Мама читает книгу.", "Мама книгу.", 1},
        {"Мама читает книгу.", "Мама, мама читает книгу!", 1},
        {"Мама читает книгу.", "", 3},
        {"", "лишнее слово", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wordErrors(speechWords(c.reference), speechWords(c.hypothesis)), c.errors)
            << c.reference << " / " << c.hypothesis;
}

class SpeechCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
        // No model server: the installed model must be the one used.
        ::setenv("HALVEX_ZOVURUV_MODEL_URL", "http://127.0.0.1:9/none.tar.gz", 1);
        const fs::path model =
            base / "corvanemodel" / "openai_whisper-large-v3-v20240930_turbo_632MB";
        fs::create_directories(model.parent_path());
        fs::copy(zvtest::speechModelFolder(), model, fs::copy_options::recursive);
        fs::copy(zvtest::speechTokenizerFolder(), base / "corvanetok", fs::copy_options::recursive);
    }
    void TearDown() override {
        ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("QN_ENDPOINT");
        ::unsetenv("CI_DISABLE_NETWORK_MONITOR");
    }

    /// The words of the transcript a run printed, or none.
    static std::vector<std::string> transcriptWords(const zvtest::ProgramRun& run) {
        const std::string prefix = "TRANSCRIPT: ";
        if (run.out.rfind(prefix, 0) != 0) return {};
        return speechWords(run.out.substr(prefix.size()));
    }

    platform::system::TemporaryDirectory work{"zv-speech-cli-"};
    const fs::path base = work / "data" / "Corvane Zovuruv";
};

/// Word errors and exact recordings of a table's recordings through the CLI.
struct Score {
    size_t errors = 0, words = 0, exact = 0, count = 0, exactShort = 0, shortCount = 0;
    double rate() const { return words ? double(errors) / double(words) : 1.0; }
};

TEST_F(SpeechCommandLine,
       ADamagedTokenizerFolderIsFetchedAgainAndNothingButTheModelAddressIsAsked) {
    // The model address serves an archive of the installed folders. The runs
    // happen in a private network where any other name or web address the
    // program turned to would be seen, the model hub's own default one
    // (QN_ENDPOINT unset) included, with the network taken as up whatever
    // the machine's routes say.
    const fs::path archive = work / "model.tar.gz";
    ASSERT_TRUE(
        platform::system::runProcess("/usr/bin/tar", {"-czf", archive.string(), "-C", base.string(),
                                                      "corvanemodel", "corvanetok"})
            .success());
    const std::string archiveBytes = zvtest::readFile(archive);
    ::unsetenv("QN_ENDPOINT");
    ::setenv("CI_DISABLE_NETWORK_MONITOR", "1", 1);

    const fs::path tokenizer = base / "corvanetok";
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"whole", [] {}},
        {"no tokenizer folder", [&] { fs::remove_all(tokenizer); }},
        {"tokenizer.json cut short", [&] { fs::resize_file(tokenizer / "tokenizer.json", 4096); }},
    };
    const auto recording = zvtest::speechRecordings().at(0);
    const auto failure =
        zvtest::PrivateNetwork::run(work.path(), [&](zvtest::PrivateNetwork& network) {
            zvtest::LocalHttpServer models;
            models.setRoute("/model.tar.gz", 200, archiveBytes);
            ::setenv("HALVEX_ZOVURUV_MODEL_URL", models.url("/model.tar.gz").c_str(), 1);
            int fetched = 0;
            for (const auto& [name, damage] : damages) {
                SCOPED_TRACE(name);
                damage();
                const zvtest::ProgramRun run =
                    zvtest::runProgram({"--transcribe", recording.path}, work.path());
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(transcriptWords(run), speechWords(recording.text)) << run.out;
                if (name != "whole") ++fetched;
                EXPECT_EQ(models.requestCount(), fetched);
                EXPECT_EQ(network.reached(), std::vector<std::string>{});
            }
        });
    if (failure) GTEST_SKIP() << "no private network here: " << *failure;
}

// A model converted with float weights takes the float products: on a
// processor with AVX-512 the panel kernel with B's rows split over the
// threads, and below it (the level capped by ZV_VECTOR_LEVEL) the tiles of
// the matrix library.
TEST_F(SpeechCommandLine, AModelConvertedWithFloatWeightsTranscribesTheDemoRecording) {
    const fs::path model = base / "corvanemodel" / "openai_whisper-large-v3-v20240930_turbo_632MB";
    fs::remove_all(model);
    const zvtest::ProgramRun converted = zvtest::runCommand(
        fs::path(ZV_BINARY_DIR) / "tools" / "convert" / "zv-convert",
        {"--checkpoint", (fs::path(ZV_SOURCE_DIR) / "tests/fixtures/speech/checkpoint").string(),
         "--out", model.string(), "--float32"},
        work.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    for (const char* stage : {"AudioEncoder", "TextDecoder"})
        for (const auto& weight :
             platform::ml::ModelManifest::read(model / (std::string(stage) + ".mlmodelc")).weights)
            ASSERT_EQ(weight.dataType, platform::ml::ElementType::float32) << weight.name;

    const zvtest::SpeechRecording demo = zvtest::speechRecordings().at(0);
    ASSERT_EQ(demo.path.filename(), "demo.wav");
    for (const char* level : {"avx512", "avx2"}) {
        SCOPED_TRACE(level);
        zvtest::ScopedEnvironment environment;
        environment.set("ZV_VECTOR_LEVEL", level);
        const zvtest::ProgramRun run = zvtest::runProgram({"--transcribe", demo.path}, work.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(transcriptWords(run), speechWords(demo.text)) << run.out;
    }
}

TEST_F(SpeechCommandLine, InputFromAPipeOrAFifoIsReadOnce) {
    const auto recording = zvtest::speechRecordings().at(0);
    const std::string bytes = zvtest::readFile(recording.path);

    // cat recording.wav | halvex-zovuruv --transcribe /dev/stdin
    const zvtest::ProgramRun piped =
        zvtest::runProgram({"--transcribe", "/dev/stdin"}, work.path(), bytes);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(transcriptWords(piped), speechWords(recording.text)) << piped.out;

    // A FIFO, written once by a writer that waits for the program to open it.
    const fs::path fifo = work / "input.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        int fd = -1;
        while (fd < 0 && !ended) {
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0); // blocking writes from here on
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
    });
    const zvtest::ProgramRun fromFifo = zvtest::runProgram({"--transcribe", fifo}, work.path());
    ended = true;
    writer.join();
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(transcriptWords(fromFifo), speechWords(recording.text)) << fromFifo.out;
}

TEST_F(SpeechCommandLine, TranscribesTheHeldBackRecordingsWithFewWordErrors) {
    const auto score = [&](const std::string& table) {
        Score s;
        for (const auto& recording : zvtest::speechRecordings(table)) {
            const zvtest::ProgramRun run =
                zvtest::runProgram({"--transcribe", recording.path}, work.path());
            EXPECT_EQ(run.status, 0) << recording.path << "\n" << run.err;
            const std::string prefix = "TRANSCRIPT: ";
            EXPECT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
            const std::string heard =
                run.out.rfind(prefix, 0) == 0 ? run.out.substr(prefix.size()) : std::string();
            const auto reference = speechWords(recording.text);
            const size_t wrong = wordErrors(reference, speechWords(heard));
            s.errors += wrong;
            s.words += reference.size();
            ++s.count;
            s.exact += wrong == 0;
            if (recording.path.filename().string().starts_with("short-")) {
                ++s.shortCount;
                s.exactShort += wrong == 0;
            }
            if (wrong)
                std::cout << table << " " << recording.path.filename().string() << ": " << wrong
                          << " of " << reference.size()
                          << " words wrong\n  said:  " << recording.text << "\n  heard: " << heard;
        }
        std::cout << table << ": word error rate " << 100.0 * s.rate() << " % (" << s.errors
                  << " of " << s.words << " words), " << s.exact << " of " << s.count
                  << " recordings exactly right (" << s.exactShort << " of " << s.shortCount
                  << " short ones)\n";
        return s;
    };

    // Recordings in the voices of training, of sentences it never heard:
    // short ones, several of 10-30 s and one of about two minutes.
    ASSERT_GE(zvtest::speechRecordings().size(), 30u);
    const Score known = score("texts.tsv");
    EXPECT_LE(known.rate(), 0.10);
    EXPECT_GE(2 * known.exactShort, known.shortCount);

    // Voices, speeds and pitches training never used: the model must not
    // know only its training voices. The bound is the trained model's
    // measured rate with some room for other machines' arithmetic.
    const Score unseen = score("unseen-voices.tsv");
    EXPECT_GT(unseen.words, 0u);
    EXPECT_LE(unseen.rate(), 0.35);
}

} // namespace
