/*
 * Tests an installer that downloads a gzipped tar of the three model stages and the tokenizer from
 * a local HTTP server, unpacks it below a temporary data folder, and checks what it unpacked
 * before use. Cached helpers generate a small model and tokenizer once, and makeArchive packs any
 * set of files with the system tar and gzip. The Provisioning fixture points the environment and a
 * fresh installer at the same folder and server route. Each test sets the route first, then calls
 * ensureInstalled, and compares leftovers() with wholeModelListing() or checks the SystemError
 * thrown.
 */
#include "halvex_zovuruv/engine/ModelArchiveInstaller.h"

#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "halvex_zovuruv/core/ErrorText.h"
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "model_gen/ModelGenerator.h"
#include "murmex/Murmex.h"
#include "murmex/MurmexConfig.h"
#include "platform/ml/ModelManifest.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"
#include "support/PeakMemory.h"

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
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using halvex::ModelArchiveInstaller;
using halvex::Transcriber;
using platform::system::SystemError;
using zvtest::readFile;

namespace {

// Relative path of the model folder, used both inside the archive and below the data folder; every
// helper builds its paths by prefixing it.
const char* kModel = ModelArchiveInstaller::kModelRelativePath;

using Files = std::vector<std::pair<std::string, std::string>>;

/// The files of a small generated model (width 16, 300 token ids): the three
/// stages the engine loads, each whole, as relative path -> bytes.
const Files& modelFiles() {
    // The static is initialized once, on the first call, so the model is generated once per test
    // binary. Its bytes are read into memory before the lambda returns, so later callers depend
    // only on the returned vector.
    static const Files files = [] {
        platform::system::TemporaryDirectory folder("zv-model-");
        modelgen::GeneratorOptions options;
        options.dimensions = modelgen::tinyTestDimensions();
        // 300 ids match the 300 token ids in the comment above, and the cache length 32 sits under
        // the 64-token context. A case below sets kv_cache_length to 65, above this 64.
        options.dimensions.nVocab = 300;
        options.dimensions.nTextCtx = 64;
        options.dimensions.kvCacheLength = 32;
        modelgen::generateWhisperModels(folder.path(), options);
        Files read;
        for (const char* stage : {"MelSpectrogram", "AudioEncoder", "TextDecoder"})
            for (const char* file : {"model.json", "weights.bin"}) {
                const std::string relative = std::string(stage) + ".mlmodelc/" + file;
                read.emplace_back(std::string(kModel) + "/" + relative,
                                  readFile(folder / relative));
            }
        return read;
    }();
    return files;
}

/// The bytes of one file of the generated model, `relative` to its folder.
const std::string& modelFile(const std::string& relative) {
    // Linear search over the six entries. An unknown path throws, so a mistyped name fails the
    // test instead of comparing against an empty string.
    for (const auto& [path, bytes] : modelFiles())
        if (path == std::string(kModel) + "/" + relative) return bytes;
    throw std::logic_error("no " + relative);
}

/// The documents of a small tokenizer that builds.
const Files& tokenizerFiles() {
    static const Files files = [] {
        platform::system::TemporaryDirectory folder("zv-tokenizer-");
        zv::testing::writeWhisperTokenizerFolder(folder.path());
        Files read;
        // Keys sit under "corvanetok/", the tokenizer folder of the archive. Tests rely on entry 0
        // being tokenizer.json.
        for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
            read.emplace_back(std::string("corvanetok/") + name, readFile(folder / name));
        return read;
    }();
    return files;
}

/// The files of an archive that installs: the three stages the engine loads,
/// each whole, and the tokenizer.
Files wholeModel() {
    // A copy of the cached model files followed by the tokenizer files, returned by value so cases
    // may drop or add entries.
    Files files = modelFiles();
    files.insert(files.end(), tokenizerFiles().begin(), tokenizerFiles().end());
    return files;
}

/// What wholeModel() installs, as leftovers() lists it.
std::vector<std::string> wholeModelListing() {
    // Directories appear as well as files because leftovers() walks the folder recursively: three
    // folders and two tokenizer files here, plus a folder and two files per stage, 14 entries in
    // all.
    std::vector<std::string> out = {"corvanemodel", kModel, "corvanetok",
                                    "corvanetok/tokenizer.json",
                                    "corvanetok/tokenizer_config.json"};
    for (const char* stage : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        const std::string folder = std::string(kModel) + "/" + stage + ".mlmodelc";
        out.insert(out.end(), {folder, folder + "/model.json", folder + "/weights.bin"});
    }
    // Sorted because leftovers() sorts, so the two lists compare equal with ==.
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
    // Emptied first, so files of an earlier archive built in the same work folder do not end up in
    // this one.
    fs::path root = work / "archive-root";
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [rel, text] : files) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
    // Runs after the files are written, so it can add entries or put symlinks, FIFOs, hard links
    // or large files where files were left out.
    if (prepare) prepare(root);
    fs::path tarFile = work / "out.tar";
    // --sort=name fixes the member order, so the cutBefore offset and the archive bytes repeat
    // from run to run. -C with the top-level names keeps member paths relative.
    std::vector<std::string> args = {"--sort=name", "-cf", tarFile.string(), "-C", root.string()};
    if (owner) {
        args.push_back("--owner=" + std::to_string(*owner));
        args.push_back("--group=" + std::to_string(*owner));
    }
    // Only top-level entries are named; tar descends into folders itself.
    for (const auto& entry : fs::directory_iterator(root))
        args.push_back(entry.path().filename().string());
    EXPECT_TRUE(platform::system::runProcess("/usr/bin/tar", args).success());
    if (!cutBefore.empty()) {
        // "block N: <listing>" per member: N 512-byte blocks come before it.
        const fs::path listing = work / "listing.txt";
        // With -R each listing line starts "block N: ". substr(6) skips "block " and stoull stops
        // at the colon, so "block 42: … name" gives a cut at 42 * 512 = 21504 bytes, where that
        // member's header begins.
        const std::string command =
            "tar -tvR -f '" + tarFile.string() + "' > '" + listing.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(listing);
        std::optional<uintmax_t> cut;
        for (std::string line; std::getline(in, line);)
            if (!cut && line.ends_with(" " + cutBefore)) cut = std::stoull(line.substr(6)) * 512;
        EXPECT_TRUE(cut) << cutBefore;
        // When no line matched, the EXPECT above has already failed, and the file is cut to zero
        // bytes instead of value() throwing.
        fs::resize_file(tarFile, cut.value_or(0));
    }
    // gzip replaces out.tar with out.tar.gz, and -f lets it overwrite the file an earlier call
    // left, which is then read back.
    EXPECT_TRUE(platform::system::runProcess("/usr/bin/gzip", {"-f", tarFile.string()}).success());
    return readFile(work / "out.tar.gz");
}

/// An installer into the application's data folder below `work`, from the
/// test server. The environment points the application there too, for the
/// cases that run it.
class Provisioning : public ::testing::Test {
protected:
    // The data folder is created up front so leftovers() can walk it even when nothing installs.
    // The variables are read by Transcriber's static functions in the first test and by the
    // program spawned in the kill test.
    void SetUp() override {
        fs::create_directories(base);
        ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
        ::setenv("HALVEX_ZOVURUV_MODEL_URL", server.url("/model.tar.gz").c_str(), 1);
    }
    // Unset so later tests in the same process start without them.
    void TearDown() override {
        ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
        ::unsetenv("XDG_DATA_HOME");
    }
    // A new installer on every call. All state is on disk below base, so separate installers and
    // threads see each other's work.
    ModelArchiveInstaller
    installer(uint64_t maxUnpackedBytes = ModelArchiveInstaller::kMaxUnpackedBytes) {
        return ModelArchiveInstaller(base, server.url("/model.tar.gz"), maxUnpackedBytes);
    }
    /// Everything left in the data folder, as relative paths.
    /// What the folder holds but the installs' lock file, which stays.
    std::vector<std::string> leftovers() {
        // Hidden working files such as .model-* and .staging-* count as leftovers; only the lock
        // file is left out.
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(base))
            if (e.path().filename() != ModelArchiveInstaller::kLockFileName)
                out.push_back(fs::relative(e.path(), base).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Declaration order matters: base is initialized from work, so work must be declared before
    // it.
    zvtest::LocalHttpServer server;
    platform::system::TemporaryDirectory work{"zv-provision-"};
    const fs::path base = work / "data" / "Corvane Zovuruv";
};

} // namespace

// The application installs through the installer into its data folder from
// the address the environment gives.
TEST_F(Provisioning, FirstRunDownloadsAndUnpacksSecondRunStaysOffline) {
    // One whole archive is served for the whole test.
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    // The base folder follows XDG_DATA_HOME as set in SetUp.
    EXPECT_EQ(Transcriber::baseDir(), work / "data" / "Corvane Zovuruv");
    Transcriber::ensureModelDownloaded();
    // The first run fetches exactly once.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(readFile(Transcriber::modelFolder() / "TextDecoder.mlmodelc" / "model.json"),
              modelFile("TextDecoder.mlmodelc/model.json"));
    EXPECT_EQ(readFile(Transcriber::tokenizerFolder() / "tokenizer.json"),
              tokenizerFiles()[0].second);
    EXPECT_EQ(leftovers(), wholeModelListing());

    // With the model in place, the second run makes no request: the count stays at 1.
    Transcriber::ensureModelDownloaded();
    EXPECT_EQ(server.requestCount(), 1);
}

// Parallel compressors write gzip files as several members one after another,
// which together stand for the members' data in turn.
TEST_F(Provisioning, AnArchiveOfSeveralGzipMembersInstalls) {
    // The returned bytes are dropped; only out.tar.gz left in the work folder is used,
    // decompressed back into a plain tar.
    makeArchive(work.path(), wholeModel());
    ASSERT_TRUE(
        platform::system::runProcess("/usr/bin/gzip", {"-d", (work / "out.tar.gz").string()})
            .success());
    const std::string tar = readFile(work / "out.tar");
    // More than 8192 bytes keeps the cuts 0, 100, 1536 and size/2 in ascending order.
    ASSERT_GT(tar.size(), size_t(8192));
    // Members cut inside a header, on a block boundary, in the middle of a
    // file's data, and an empty one.
    const std::vector<size_t> cuts = {0, 100, 3 * 512, tar.size() / 2, tar.size() / 2, tar.size()};
    std::string archive;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const fs::path piece = work / ("member-" + std::to_string(i));
        zvtest::writeFile(piece, tar.substr(cuts[i], cuts[i + 1] - cuts[i]));
        ASSERT_TRUE(
            platform::system::runProcess("/usr/bin/gzip", {"-n", "-f", piece.string()}).success());
        archive += readFile(piece.string() + ".gz");
    }
    server.setRoute("/model.tar.gz", 200, archive);
    installer().ensureInstalled();
    EXPECT_EQ(leftovers(), wholeModelListing());
    for (const auto& [relative, bytes] : wholeModel())
        EXPECT_EQ(readFile(work / "data" / "Corvane Zovuruv" / relative), bytes) << relative;
}

// An HTTP failure keeps the server's status as the error code. Nothing of the download remains
// afterwards.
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
    // Both failures happen locally, so the code is -1 rather than an HTTP status, and each message
    // names its own cause.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"no model folder", makeArchive(work.path(), {{"corvanetok/tokenizer.json", "tok"}}),
         "Модель распознавания не распаковалась: в архиве нет папки модели " + std::string(kModel)},
        {"not an archive", "this is not gzip data",
         "Модель распознавания не распаковалась: архив повреждён"},
    };
    for (const auto& [name, body, description] : cases) {
        server.setRoute("/model.tar.gz", 200, body);
        try {
            installer().ensureInstalled();
            FAIL() << name;
        } catch (const SystemError& e) {
            EXPECT_EQ(e.code(), -1) << name;
            EXPECT_EQ(e.localizedDescription(), description) << name;
        }
        EXPECT_TRUE(leftovers().empty()) << name;
    }
}

TEST_F(Provisioning, HostileOrIncompleteArchivesInstallNothingAndLeaveTheOutsideAlone) {
    // A folder outside the data folder that looks like a model, and a file
    // that names the tokenizer folder, as an attacker would aim at them.
    const fs::path outside = work / "outside";
    // The outside folder mirrors the content of "corvanemodel", with its 13-character
    // "corvanemodel/" prefix stripped, so a symlink from that name to outside would reach files
    // shaped like the model.
    for (const auto& [rel, text] : wholeModel())
        if (rel.starts_with("corvanemodel/")) {
            fs::create_directories((outside / rel.substr(13)).parent_path());
            std::ofstream(outside / rel.substr(13)) << text;
        }
    // Path plus size, or "dir", so any file written, resized, removed or created below outside
    // changes the snapshot.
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
    // Takes the files by value and drops every entry whose path starts with prefix, so whole
    // folders or single files can be removed.
    auto without = [](Files files, const std::string& prefix) {
        std::erase_if(files, [&](const auto& f) { return f.first.starts_with(prefix); });
        return files;
    };
    struct Case {
        const char* name;
        std::string archive;
        // Each reason is compared with starts_with after the common message start, so an empty
        // reason accepts any message with that start.
        std::string reason; // what the message adds after "…не распаковалась"
    };
    const std::vector<Case> cases = {
        {"model folder links outside",
         makeArchive(work.path(), without(wholeModel(), "corvanemodel"), std::nullopt,
                     [&](const fs::path& root) {
                         // The folder becomes a symlink out of the archive root, and its files
                         // were left out above.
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
                         // An ASSERT inside this lambda returns only from the lambda, and
                         // makeArchive still packs whatever is there.
                         ASSERT_EQ(::mkfifo((root / decoderWeights).c_str(), 0644), 0);
                     }),
         ": в архиве ссылка или особый файл «" + decoderWeights + "»"},
        {"a hard link",
         makeArchive(work.path(), without(wholeModel(), decoderWeights), std::nullopt,
                     [&](const fs::path& root) {
                         // Two names share one inode, so tar stores the second name it meets as a
                         // link entry. The reason stops at the opening quote, so the test does not
                         // depend on which of the two names the message gives.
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
             const std::string& whole = modelFile("TextDecoder.mlmodelc/weights.bin");
             // One byte shorter than the generated weights, so the file is smaller than the
             // description says.
             files.emplace_back(decoderWeights, whole.substr(0, whole.size() - 1));
             return makeArchive(work.path(), files);
         }(),
         ": модель повреждена"},
        // The engine's own checks judge a model: one it would refuse to load
        // is refused here.
        {"a decoder description that lies about its vocabulary",
         [&] {
             const std::string description =
                 std::string(kModel) + "/TextDecoder.mlmodelc/model.json";
             Files files = without(wholeModel(), description);
             platform::system::TemporaryDirectory scratch("zv-description-");
             zvtest::writeFile(scratch / "model.json",
                               modelFile("TextDecoder.mlmodelc/model.json"));
             auto manifest = platform::ml::ModelManifest::read(scratch.path());
             // 299 disagrees with the 300 token ids the weights were generated for, while every
             // file is present and whole.
             manifest.hyperParameters["n_vocab"] = {299};
             files.emplace_back(description, manifest.toJson());
             return makeArchive(work.path(), files);
         }(),
         ": модель повреждена"},
    };
    // Every case must throw, leave the data folder empty apart from the lock file, and leave
    // outside exactly as the snapshot recorded it.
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
                        // resize_file fills the new file with 64 << 20 = 67108864 zero bytes,
                        // which gzip compresses to almost nothing.
                        std::ofstream(root / kModel / "notes.bin");
                        fs::resize_file(root / kModel / "notes.bin", 64 << 20);
                    }));
    for (const uint64_t bound : {uint64_t(16) << 20, uint64_t(1) << 30}) {
        SCOPED_TRACE(bound);
        // 16 MiB is below the 64 MiB file, so the bound stops the unpack, and the message gives
        // the bound in megabytes.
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
            // At 1 GiB the same archive fits, and the large file arrives at its full size.
            installer(bound).ensureInstalled(); // within a larger bound it installs
            EXPECT_EQ(fs::file_size(installer().modelFolder() / "notes.bin"), uintmax_t(64) << 20);
        }
    }
    // The download stays under 1 MiB, so the rejection above came from counting unpacked bytes,
    // not downloaded bytes.
    EXPECT_LT(readFile(work / "out.tar.gz").size(), size_t(1) << 20);
}

TEST_F(Provisioning, AnInstalledModelThatCannotBeUsedIsReplaced) {
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    // The folder's path is known before anything is installed; the damages below write into it.
    const fs::path model = installer().modelFolder();
    using platform::ml::ModelManifest;
    // Writes the generated description of `stage`, changed, over the installed one.
    auto describe = [&](const char* stage, const std::function<void(ModelManifest&)>& change) {
        // The description is read from a scratch copy of the generated one, changed, and written
        // over the installed file, so the other stages stay as generated.
        platform::system::TemporaryDirectory scratch("zv-description-");
        zvtest::writeFile(scratch / "model.json",
                          modelFile(std::string(stage) + ".mlmodelc/model.json"));
        ModelManifest manifest = ModelManifest::read(scratch.path());
        change(manifest);
        zvtest::writeFile(model / (std::string(stage) + ".mlmodelc/model.json"), manifest.toJson());
    };
    auto hyperParameter = [&](const char* stage, const char* name, std::vector<int64_t> value) {
        // The outer closure copies stage, name and value so it can run later in the loop. The
        // inner lambda captures by reference, which holds because describe calls it at once.
        return [=] { describe(stage, [&](ModelManifest& m) { m.hyperParameters[name] = value; }); };
    };
    auto decoderWeight = [](ModelManifest& m,
                            const std::string& name) -> platform::ml::WeightEntry& {
        // Throws on an unknown name, so a renamed tensor fails the test instead of editing
        // nothing.
        for (auto& entry : m.weights)
            if (entry.name == name) return entry;
        throw std::logic_error("no weight " + name);
    };
    struct Damage {
        const char* name;
        std::function<void()> damage;
        // Fresh damages remove the whole data folder first. The others damage the model that the
        // previous iteration reinstalled, so the list's order matters.
        bool fresh; ///< on an empty data folder rather than on the installed model
    };
    const std::vector<Damage> damages = {
        {"empty folder", [&] { fs::create_directories(model); }, true},
        {"a FIFO for the weights",
         [&] {
             // Only the decoder folder and a FIFO exist; reading the FIFO would block, so the
             // check must not open it like a regular file.
             fs::create_directories(model / "TextDecoder.mlmodelc");
             ::mkfifo((model / "TextDecoder.mlmodelc/weights.bin").c_str(), 0644);
         },
         true},
        {"weights cut short",
         [&] { fs::resize_file(model / "TextDecoder.mlmodelc/weights.bin", 10); }, false},
        // What the engine refuses to load, although every file is there.
        {"a tensor's shape",
         [&] {
             describe("TextDecoder", [&](ModelManifest& m) {
                 // The embedding's first dimension is changed to 299, one fewer than the 300 token
                 // ids generated.
                 decoderWeight(m, "token_embedding").shape[0] = 299;
             });
         },
         false},
        {"a tensor's element type",
         [&] {
             describe("TextDecoder", [&](ModelManifest& m) {
                 decoderWeight(m, "positional_embedding").dataType =
                     platform::ml::ElementType::int32;
             });
         },
         false},
        {"a tensor left out of the list",
         [&] {
             describe("TextDecoder", [](ModelManifest& m) {
                 // The weights file still holds the tensor's bytes, but the description no longer
                 // lists it.
                 std::erase_if(m.weights, [](const auto& w) { return w.name == "ln.weight"; });
             });
         },
         false},
        {"n_vocab", hyperParameter("TextDecoder", "n_vocab", {0}), false},
        {"n_text_layer", hyperParameter("TextDecoder", "n_text_layer", {-2}), false},
        {"n_text_head", hyperParameter("TextDecoder", "n_text_head", {3}), false},
        {"kv_cache_length", hyperParameter("TextDecoder", "kv_cache_length", {65}), false},
        {"n_text_ctx", hyperParameter("TextDecoder", "n_text_ctx", {int64_t(1) << 40}), false},
        {"alignment_heads", hyperParameter("TextDecoder", "alignment_heads", {7, 0}), false},
        {"n_mels", hyperParameter("MelSpectrogram", "n_mels", {0}), false},
        {"no hyper-parameters",
         [&] { describe("AudioEncoder", [](ModelManifest& m) { m.hyperParameters.clear(); }); },
         false},
        {"an input shape that lies",
         [&] {
             // Only the description changes; the weights still fit the generated shapes.
             describe("TextDecoder",
                      [](ModelManifest& m) { m.inputs[0].multiArrayConstraint->shape = {2}; });
         },
         false},
        {"an output shape that lies",
         [&] {
             describe("AudioEncoder", [](ModelManifest& m) {
                 m.outputs[0].multiArrayConstraint->shape.back() += 1;
             });
         },
         false},
        {"the mel spectrogram's description over the decoder's",
         [&] {
             // The decoder's folder gets a description belonging to another stage, next to decoder
             // weights.
             zvtest::writeFile(model / "TextDecoder.mlmodelc/model.json",
                               modelFile("MelSpectrogram.mlmodelc/model.json"));
         },
         false},
        {"the mel spectrogram over the decoder",
         [&] {
             // Both files are another stage's, so the description and weights agree with each
             // other but not with the stage's name.
             for (const char* file : {"model.json", "weights.bin"})
                 zvtest::writeFile(model / "TextDecoder.mlmodelc" / file,
                                   modelFile(std::string("MelSpectrogram.mlmodelc/") + file));
         },
         false},
        {"4 GiB the decoder's tensors do not cover",
         [&] {
             const fs::path weights = model / "TextDecoder.mlmodelc/weights.bin";
             // Adds 4 GiB past the end of the weights file. The tensors listed do not reach that
             // tail, and reading it would need gigabytes.
             fs::resize_file(weights, fs::file_size(weights) + (uintmax_t(4) << 30));
         },
         false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Removing base also takes the tokenizer away, so the install starts from an empty data
        // folder.
        if (d.fresh) fs::remove_all(base);
        d.damage();
        const int before = server.requestCount();
        // In a child, to see how far the check takes the memory: the weights
        // are not read (a sparse tail of gigabytes would be, by a load).
        const zvtest::MeasuredRun run = zvtest::runMeasured([&]() -> std::string {
            installer().ensureInstalled();
            return "installed";
        });
        EXPECT_EQ(run.outcome, "installed");
        EXPECT_LT(run.peakRiseKb, 64 * 1024);
        // Every damage is repaired by exactly one new download.
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(leftovers(), wholeModelListing());
        for (const auto& [path, bytes] : modelFiles()) {
            // The size first: a damaged file left in place may be gigabytes.
            EXPECT_EQ(fs::file_size(base / path), bytes.size()) << path;
            // The content is compared only when the size matches, so a damaged file of gigabytes
            // is never read into memory.
            if (fs::file_size(base / path) == bytes.size()) {
                EXPECT_TRUE(readFile(base / path) == bytes) << path;
            }
        }
    }
    // A whole model is used as it is.
    const int before = server.requestCount();
    // After the last repair the model is whole, so no new request is made.
    installer().ensureInstalled();
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(Provisioning, TheEngineCallsAStageHoldingAnotherStagesModelADamagedModel) {
    // Where the decoder should be, the mel spectrogram's description alone,
    // or its description and weights: a damaged model, not a missing
    // tokenizer.
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    // Two rounds: first only the decoder's description is swapped, then both its description and
    // its weights.
    const fs::path decoder = installer().modelFolder() / "TextDecoder.mlmodelc";
    for (const std::vector<const char*>& swapped :
         {std::vector<const char*>{"model.json"}, {"model.json", "weights.bin"}}) {
        SCOPED_TRACE(swapped.size());
        // Reinstalls over the damage the previous round left, so each round starts from a whole
        // model.
        installer().ensureInstalled();
        for (const char* file : swapped)
            zvtest::writeFile(decoder / file,
                              modelFile(std::string("MelSpectrogram.mlmodelc/") + file));
        std::exception_ptr failure;
        try {
            // The engine is built directly over the damaged files so that its own error, not the
            // installer's, is checked.
            murmex::MurmexConfig config = Transcriber::engineConfig();
            config.modelFolder = installer().modelFolder().string();
            config.tokenizerFolder = installer().tokenizerFolder().string();
            config.verbose = false;
            murmex::Murmex::create(config);
            ADD_FAILURE() << "loaded";
        } catch (...) {
            // The engine's exception is converted to the application's error form, which decides
            // the text below.
            failure = halvex::adaptedEngineError(std::current_exception());
        }
        EXPECT_EQ(halvex::errorText(failure, halvex::ErrorTextForm::localized),
                  "Модель распознавания не читается: её файлы повреждены или записаны в другом "
                  "формате. Установи модель заново.");
        const std::string debug = halvex::errorText(failure, halvex::ErrorTextForm::debug);
        // The debug text must not mention the tokenizer, so the failure is put on the model and
        // not on a missing tokenizer.
        EXPECT_EQ(debug.find("Tokenizer"), std::string::npos) << debug;
        // Only with both files swapped does the engine see a complete model of the wrong stage and
        // say so.
        if (swapped.size() == 2) {
            EXPECT_NE(debug.find("it describes a MelSpectrogram model, not a TextDecoder model"),
                      std::string::npos)
                << debug;
        }
    }
}

TEST_F(Provisioning, ADamagedTokenizerFolderIsFetchedAgainWithTheModelAndBothAreReplaced) {
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    // These folders are fixed paths below base; the damages act on them between installs.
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
    // One install before the loop, so each damage hits a whole install.
    installer().ensureInstalled();
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // A file of the old model folder shows that it was replaced whole.
        std::ofstream(installer().modelFolder() / "old.txt") << "old";
        damage();
        const int before = server.requestCount();
        installer().ensureInstalled();
        // One new request per damaged tokenizer: the tokenizer comes only with the model.
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(leftovers(), wholeModelListing());
        // The tokenizer is back with the generated content.
        EXPECT_EQ(readFile(tokenizer / "tokenizer.json"), tokenizerFiles()[0].second);
    }
    const int before = server.requestCount();
    // A whole install again makes no request.
    installer().ensureInstalled(); // whole again: nothing is fetched
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(Provisioning, LeftoversOfKilledRunsGoAtTheNextStart) {
    // A run of the program killed while the archive is still arriving.
    server.setRoute("/model.tar.gz",
                    {200, std::string(4000, 'x'), {}, std::chrono::milliseconds(20)});
    // The built program, run with an audio path that does not exist; it provisions before reaching
    // the file.
    const fs::path program = fs::path(ZV_BINARY_DIR) / "src" / "halvex_zovuruv" / "halvex-zovuruv";
    std::vector<std::string> arguments = {program.string(), "--transcribe", "/nonexistent.wav"};
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    // argv ends with a null pointer as posix_spawn requires, and each entry points into arguments,
    // which outlives the spawn.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null so the child does not write into the test output.
    for (int fd : {1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // environ passes the fixture's variables, so the child downloads from the slow route into the
    // same data folder.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A ".model-" file at the top of the data folder shows the child has started writing the
    // archive.
    auto archiveLeft = [&] {
        for (const auto& name : leftovers())
            if (name.starts_with(".model-")) return true;
        return false;
    };
    // Polls for at most 1000 × 10 ms = 10 s.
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

    // The next install, with the whole archive served, removes the dead run's archive and staging
    // folder.
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel()));
    installer().ensureInstalled();
    auto expected = wholeModelListing();
    // The live run's files remain beside the installed model, unaltered.
    expected.push_back(".model-" + live + "-8.tar.gz");
    expected.push_back(".staging-" + live + "-8");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers(), expected);
}

TEST_F(Provisioning, UnpackedFilesBelongToTheUserNotToTheArchivesOwner) {
    // 54321 is recorded as owner and group of every member.
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), wholeModel(), 54321));
    installer().ensureInstalled();
    for (const fs::path& file : {installer().modelFolder() / "TextDecoder.mlmodelc/weights.bin",
                                 installer().tokenizerFolder() / "tokenizer.json"}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        // The unpacked files belong to the user and group running the test, not to the ids in the
        // archive.
        EXPECT_EQ(info.st_uid, ::getuid()) << file;
        EXPECT_EQ(info.st_gid, ::getgid()) << file;
    }
}

TEST_F(Provisioning, DownloadsRunningAtOnceEachInstallOrKeepAWholeModel) {
    // The command line and the tray application may provision together;
    // neither may unpack the other's half-written archive.
    std::string big(4 << 20, 'x');
    // Every 7th byte becomes a letter (i = 0 gives 'a', 7 gives 'h', 14 gives 'o'), so the 4 MiB
    // file still makes a large archive and the downloads take long enough to overlap.
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = char('a' + i % 26);
    Files files = wholeModel();
    files.emplace_back(std::string(kModel) + "/AudioEncoder.mlmodelc/extra.bin", big);
    server.setRoute("/model.tar.gz", 200, makeArchive(work.path(), files));
    // One slot per thread; an empty string means that thread's install did not throw.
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
    // No thread may fail, whether it installed the model or found another thread's install.
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
    // The large file is whole, so no thread left a half-written copy in place.
    EXPECT_EQ(readFile(installer().modelFolder() / "AudioEncoder.mlmodelc/extra.bin"), big);
    auto expected = wholeModelListing();
    expected.push_back(std::string(kModel) + "/AudioEncoder.mlmodelc/extra.bin");
    std::sort(expected.begin(), expected.end());
    // Beyond the lock file, no working files of any thread remain.
    EXPECT_EQ(leftovers(), expected);
}
