#include "halvex_zovuruv/engine/ModelArchiveInstaller.h"

#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using halvex::ModelArchiveInstaller;
using halvex::Transcriber;
using platform::system::SystemError;
using zvtest::readFile;

namespace {

const char* kModel = ModelArchiveInstaller::kModelRelativePath;

using Files = std::vector<std::pair<std::string, std::string>>;

/// The description of a one-tensor model stage: 16 floats, 64 bytes.
const char* kStageDescription =
    R"({"format":"zovuruv-model","formatVersion":1,"kind":"test","inputs":[],"outputs":[],)"
    R"("weights":[{"name":"w","dataType":"float32","shape":[16],"offset":0}]})";

/// The documents of a small tokenizer that builds.
const Files& tokenizerFiles() {
    static const Files files = [] {
        platform::system::TemporaryDirectory folder("zv-tokenizer-");
        zv::testing::writeWhisperTokenizerFolder(folder.path());
        Files read;
        for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
            read.emplace_back(std::string("corvanetok/") + name, readFile(folder / name));
        return read;
    }();
    return files;
}

/// The files of an archive that installs: the three stages the engine loads,
/// each whole, and the tokenizer.
Files wholeModel() {
    Files files;
    for (const char* stage : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        const std::string folder = std::string(kModel) + "/" + stage + ".mlmodelc/";
        files.emplace_back(folder + "model.json", kStageDescription);
        files.emplace_back(folder + "weights.bin", std::string(64, 'w'));
    }
    files.insert(files.end(), tokenizerFiles().begin(), tokenizerFiles().end());
    return files;
}

/// What wholeModel() installs, as leftovers() lists it.
std::vector<std::string> wholeModelListing() {
    std::vector<std::string> out = {"corvanemodel", kModel, "corvanetok",
                                    "corvanetok/tokenizer.json",
                                    "corvanetok/tokenizer_config.json"};
    for (const char* stage : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        const std::string folder = std::string(kModel) + "/" + stage + ".mlmodelc";
        out.insert(out.end(), {folder, folder + "/model.json", folder + "/weights.bin"});
    }
    std::sort(out.begin(), out.end());
    return out;
}

/// Builds a tar.gz whose entries are the files given (relative path -> text),
/// after `prepare` has had its say on the folder being archived, recorded as
/// owned by `owner` when given. With `cutBefore`, the tar stream ends where
/// that member would begin (as a transfer cut at a member boundary would
/// leave it) and is then compressed.
std::string makeArchive(const fs::path& work, const Files& files,
                        std::optional<int> owner = std::nullopt,
                        const std::function<void(const fs::path& root)>& prepare = {},
                        const std::string& cutBefore = "") {
    fs::path root = work / "archive-root";
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [rel, text] : files) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
    if (prepare) prepare(root);
    fs::path tarFile = work / "out.tar";
    std::vector<std::string> args = {"--sort=name", "-cf", tarFile.string(), "-C", root.string()};
    if (owner) {
        args.push_back("--owner=" + std::to_string(*owner));
        args.push_back("--group=" + std::to_string(*owner));
    }
    for (const auto& entry : fs::directory_iterator(root))
        args.push_back(entry.path().filename().string());
    EXPECT_TRUE(platform::system::runProcess("/usr/bin/tar", args).success());
    if (!cutBefore.empty()) {
        // "block N: <listing>" per member: N 512-byte blocks come before it.
        const fs::path listing = work / "listing.txt";
        const std::string command =
            "tar -tvR -f '" + tarFile.string() + "' > '" + listing.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(listing);
        std::optional<uintmax_t> cut;
        for (std::string line; std::getline(in, line);)
            if (!cut && line.ends_with(" " + cutBefore)) cut = std::stoull(line.substr(6)) * 512;
        EXPECT_TRUE(cut) << cutBefore;
        fs::resize_file(tarFile, cut.value_or(0));
    }
    EXPECT_TRUE(platform::system::runProcess("/usr/bin/gzip", {"-f", tarFile.string()}).success());
    return readFile(work / "out.tar.gz");
}

/// An installer into the application's data folder below `work`, from the
/// test server. The environment points the application there too, for the
/// cases that run it.
class Provisioning : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base);
        ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
        ::setenv("HALVEX_ZOVURUV_MODEL_URL", server.url("/model.tar.gz").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
        ::unsetenv("XDG_DATA_HOME");
    }
    ModelArchiveInstaller
    installer(uint64_t maxUnpackedBytes = ModelArchiveInstaller::kMaxUnpackedBytes) {
        return ModelArchiveInstaller(base, server.url("/model.tar.gz"), maxUnpackedBytes);
    }
    /// Everything left in the data folder, as relative paths.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(base))
            out.push_back(fs::relative(e.path(), base).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    zvtest::LocalHttpServer server;
    platform::system::TemporaryDirectory work{"zv-provision-"};
    const fs::path base = work / "data" / "Corvane Zovuruv";
};

} // namespace

// The application installs through the installer into its data folder from
// the address the environment gives.
TEST_F(Provisioning, FirstRunDownloadsAndUnpacksSecondRunStaysOffline) {
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    EXPECT_EQ(Transcriber::baseDir(), work / "data" / "Corvane Zovuruv");
    Transcriber::ensureModelDownloaded();
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(readFile(Transcriber::modelFolder() / "TextDecoder.mlmodelc" / "model.json"),
              kStageDescription);
    EXPECT_EQ(readFile(Transcriber::tokenizerFolder() / "tokenizer.json"),
              tokenizerFiles()[0].second);
    EXPECT_EQ(leftovers(), wholeModelListing());

    Transcriber::ensureModelDownloaded();
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(Provisioning, ServerErrorIsReportedAndLeavesNothing) {
    server.setRoute("/model.tar.gz", 404, "missing");
    try {
        installer().ensureInstalled();
        FAIL() << "expected an error";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.domain(), "CorvaneZovuruv");
        EXPECT_EQ(e.code(), 404);
        EXPECT_EQ(e.localizedDescription(), "Сервер модели вернул HTTP 404");
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Provisioning, ArchivesWithoutTheModelNeverCountAsInstalled) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no model folder", makeArchive(work.path(), {{"corvanetok/tokenizer.json", "tok"}})},
        {"not an archive", "this is not gzip data"},
    };
    for (const auto& [name, body] : cases) {
        server.setRoute("/model.tar.gz", 200, body);
        try {
            installer().ensureInstalled();
            FAIL() << name;
        } catch (const SystemError& e) {
            EXPECT_EQ(e.code(), -1) << name;
            EXPECT_EQ(e.localizedDescription(), "Модель распознавания не распаковалась") << name;
        }
        EXPECT_TRUE(leftovers().empty()) << name;
    }
}

TEST_F(Provisioning, HostileOrIncompleteArchivesInstallNothingAndLeaveTheOutsideAlone) {
    // A folder outside the data folder that looks like a model, and a file
    // that names the tokenizer folder, as an attacker would aim at them.
    const fs::path outside = work / "outside";
    for (const auto& [rel, text] : wholeModel())
        if (rel.starts_with("corvanemodel/")) {
            fs::create_directories((outside / rel.substr(13)).parent_path());
            std::ofstream(outside / rel.substr(13)) << text;
        }
    auto snapshotOf = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            out.push_back(e.path().string() + " " +
                          (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto outsideBefore = snapshotOf(outside);

    const std::string decoderWeights = std::string(kModel) + "/TextDecoder.mlmodelc/weights.bin";
    auto without = [](Files files, const std::string& prefix) {
        std::erase_if(files, [&](const auto& f) { return f.first.starts_with(prefix); });
        return files;
    };
    struct Case {
        const char* name;
        std::string archive;
        std::string reason; // what the message adds after "…не распаковалась"
    };
    const std::vector<Case> cases = {
        {"model folder links outside",
         makeArchive(work.path(), without(wholeModel(), "corvanemodel"), std::nullopt,
                     [&](const fs::path& root) {
                         fs::create_directory_symlink(outside, root / "corvanemodel");
                     }),
         ": в архиве ссылка или особый файл «corvanemodel»"},
        {"tokenizer folder links outside",
         makeArchive(work.path(), without(wholeModel(), "corvanetok"), std::nullopt,
                     [&](const fs::path& root) {
                         fs::create_directory_symlink(outside, root / "corvanetok");
                     }),
         ": в архиве ссылка или особый файл «corvanetok»"},
        {"a FIFO for the weights",
         makeArchive(work.path(), without(wholeModel(), decoderWeights), std::nullopt,
                     [&](const fs::path& root) {
                         ASSERT_EQ(::mkfifo((root / decoderWeights).c_str(), 0644), 0);
                     }),
         ": в архиве ссылка или особый файл «" + decoderWeights + "»"},
        {"a hard link",
         makeArchive(work.path(), without(wholeModel(), decoderWeights), std::nullopt,
                     [&](const fs::path& root) {
                         fs::create_hard_link(root / kModel / "AudioEncoder.mlmodelc/weights.bin",
                                              root / decoderWeights);
                     }),
         ": в архиве ссылка или особый файл «"},
        {"an empty model folder",
         makeArchive(work.path(), {{"corvanetok/tokenizer.json", "tok"}}, std::nullopt,
                     [&](const fs::path& root) { fs::create_directories(root / kModel); }),
         ": модель неполная: нет MelSpectrogram.mlmodelc"},
        // (tar may report the missing end or not: either way nothing installs)
        {"cut at a member boundary",
         makeArchive(work.path(), wholeModel(), std::nullopt, {}, decoderWeights), ""},
        {"weights shorter than described",
         [&] {
             Files files = without(wholeModel(), decoderWeights);
             files.emplace_back(decoderWeights, std::string(63, 'w'));
             return makeArchive(work.path(), files);
         }(),
         ": модель неполная: TextDecoder.mlmodelc/weights.bin неполный"},
        {"no tokenizer", makeArchive(work.path(), without(wholeModel(), "corvanetok")),
         ": нет файла corvanetok/tokenizer.json"},
        {"a tokenizer that does not build",
         [&] {
             Files files = without(wholeModel(), "corvanetok/tokenizer.json");
             files.emplace_back("corvanetok/tokenizer.json", R"({"model":{"type":"BPE"}})");
             return makeArchive(work.path(), files);
         }(),
         ": не читается corvanetok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setRoute("/model.tar.gz", 200, c.archive);
        try {
            installer().ensureInstalled();
            ADD_FAILURE() << "installed";
        } catch (const SystemError& e) {
            EXPECT_EQ(e.domain(), "CorvaneZovuruv");
            EXPECT_EQ(e.code(), -1);
            EXPECT_TRUE(e.localizedDescription().starts_with(
                "Модель распознавания не распаковалась" + c.reason))
                << e.localizedDescription();
        }
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(snapshotOf(outside), outsideBefore);
    }
}

TEST_F(Provisioning, AnArchiveUnpackingBeyondTheBoundIsStopped) {
    // 64 MiB of zeros pack into a few dozen kilobytes.
    server.setRoute("/model.tar.gz", 200,
                    makeArchive(work.path(), wholeModel(), std::nullopt, [&](const fs::path& root) {
                        fs::resize_file(root / kModel / "AudioEncoder.mlmodelc/weights.bin",
                                        64 << 20);
                    }));
    for (const uint64_t bound : {uint64_t(16) << 20, uint64_t(1) << 30}) {
        SCOPED_TRACE(bound);
        if (bound == (uint64_t(16) << 20)) {
            try {
                installer(bound).ensureInstalled();
                ADD_FAILURE() << "installed";
            } catch (const SystemError& e) {
                EXPECT_EQ(e.localizedDescription(),
                          "Модель распознавания не распаковалась: архив распаковывается больше "
                          "чем в 16 МБ");
            }
            EXPECT_TRUE(leftovers().empty());
        } else {
            installer(bound).ensureInstalled(); // within a larger bound it installs
            EXPECT_EQ(
                fs::file_size(installer().modelFolder() / "AudioEncoder.mlmodelc/weights.bin"),
                uintmax_t(64) << 20);
        }
    }
    EXPECT_LT(readFile(work / "out.tar.gz").size(), size_t(1) << 20);
}

TEST_F(Provisioning, AnInstalledModelThatCannotBeUsedIsReplaced) {
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    const fs::path model = installer().modelFolder();
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"empty folder", [&] { fs::create_directories(model); }},
        {"a FIFO for the weights",
         [&] {
             fs::create_directories(model / "TextDecoder.mlmodelc");
             ::mkfifo((model / "TextDecoder.mlmodelc/weights.bin").c_str(), 0644);
         }},
        {"weights cut short",
         [&] { fs::resize_file(model / "TextDecoder.mlmodelc/weights.bin", 10); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        if (std::string(name) != "weights cut short") fs::remove_all(base);
        damage();
        const int before = server.requestCount();
        installer().ensureInstalled();
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(leftovers(), wholeModelListing());
        EXPECT_EQ(fs::file_size(model / "TextDecoder.mlmodelc/weights.bin"), 64u);
    }
    // A whole model is used as it is.
    const int before = server.requestCount();
    installer().ensureInstalled();
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(Provisioning, ADamagedTokenizerFolderIsFetchedAgainWithTheModelAndBothAreReplaced) {
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    const fs::path tokenizer = installer().tokenizerFolder();
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"no tokenizer folder", [&] { fs::remove_all(tokenizer); }},
        {"no tokenizer.json", [&] { fs::remove(tokenizer / "tokenizer.json"); }},
        {"tokenizer.json cut short", [&] { fs::resize_file(tokenizer / "tokenizer.json", 100); }},
        {"tokenizer.json not JSON", [&] { std::ofstream(tokenizer / "tokenizer.json") << "tok"; }},
        {"a FIFO for the tokenizer configuration",
         [&] {
             fs::remove(tokenizer / "tokenizer_config.json");
             ::mkfifo((tokenizer / "tokenizer_config.json").c_str(), 0644);
         }},
    };
    installer().ensureInstalled();
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // A file of the old model folder shows that it was replaced whole.
        std::ofstream(installer().modelFolder() / "old.txt") << "old";
        damage();
        const int before = server.requestCount();
        installer().ensureInstalled();
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(leftovers(), wholeModelListing());
        EXPECT_EQ(readFile(tokenizer / "tokenizer.json"), tokenizerFiles()[0].second);
    }
    const int before = server.requestCount();
    installer().ensureInstalled(); // whole again: nothing is fetched
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(Provisioning, LeftoversOfKilledRunsGoAtTheNextStart) {
    // A run of the program killed while the archive is still arriving.
    server.setRoute("/model.tar.gz",
                    {200, std::string(4000, 'x'), {}, std::chrono::milliseconds(20)});
    const fs::path program = fs::path(ZV_BINARY_DIR) / "src" / "halvex_zovuruv" / "halvex-zovuruv";
    std::vector<std::string> arguments = {program.string(), "--transcribe", "/nonexistent.wav"};
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto archiveLeft = [&] {
        for (const auto& name : leftovers())
            if (name.starts_with(".model-")) return true;
        return false;
    };
    for (int i = 0; i < 1000 && !archiveLeft(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(archiveLeft());

    // A staging folder of another killed run, and the working files of a
    // run that is still going (this test's parent stands in for it).
    const std::string dead = std::to_string(pid);
    const std::string live = std::to_string(::getppid());
    fs::create_directories(base / (".staging-" + dead + "-7") / "corvanetok");
    std::ofstream(base / (".staging-" + dead + "-7") / "corvanetok" / "t") << "x";
    std::ofstream(base / (".model-" + live + "-8.tar.gz")) << "x";
    fs::create_directories(base / (".staging-" + live + "-8"));

    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    installer().ensureInstalled();
    auto expected = wholeModelListing();
    expected.push_back(".model-" + live + "-8.tar.gz");
    expected.push_back(".staging-" + live + "-8");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers(), expected);
}

TEST_F(Provisioning, UnpackedFilesBelongToTheUserNotToTheArchivesOwner) {
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel(), 54321));
    installer().ensureInstalled();
    for (const fs::path& file : {installer().modelFolder() / "TextDecoder.mlmodelc/weights.bin",
                                 installer().tokenizerFolder() / "tokenizer.json"}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_uid, ::getuid()) << file;
        EXPECT_EQ(info.st_gid, ::getgid()) << file;
    }
}

TEST_F(Provisioning, DownloadsRunningAtOnceEachInstallOrKeepAWholeModel) {
    // The command line and the tray application may provision together;
    // neither may unpack the other's half-written archive.
    std::string big(4 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = char('a' + i % 26);
    Files files = wholeModel();
    files.emplace_back(std::string(kModel) + "/AudioEncoder.mlmodelc/extra.bin", big);
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), files));
    std::vector<std::string> failures(4);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < failures.size(); ++i)
        runs.emplace_back([&, i] {
            try {
                installer().ensureInstalled();
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& run : runs)
        run.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(readFile(installer().modelFolder() / "AudioEncoder.mlmodelc/extra.bin"), big);
    auto expected = wholeModelListing();
    expected.push_back(std::string(kModel) + "/AudioEncoder.mlmodelc/extra.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers(), expected);
}
