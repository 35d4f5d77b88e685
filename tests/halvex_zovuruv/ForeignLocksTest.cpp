// Another local user against the locks that guard the user's files: a
// process running as nobody that holds the flock lock of every folder and
// file of the user's it may open, taken before anything of the application
// starts. Whatever the folders' modes (0755 as `mkdir -p` makes them, or
// 0750 with a group that user is in), the record store writes its records,
// the settings are saved and the command line repairs a broken model from
// its archive and transcribes: none of them waits for that user.

#include "ProgramRun.h"
#include "halvex_zovuruv/core/Stats.h"
#include "halvex_zovuruv/core/UserDefaults.h"
#include "halvex_zovuruv/engine/ModelArchiveInstaller.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/ForeignLockHolder.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"
#include "support/SpeechModel.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using halvex::ModelArchiveInstaller;

/// Gives `path` and everything in it to root and `group`, folders with
/// `folderMode` and files readable by the group and, with 0755, by all.
void setModes(const fs::path& path, gid_t group, mode_t folderMode) {
    const mode_t fileMode = (folderMode & 0444) | 0200;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? folderMode : fileMode), 0);
    ASSERT_EQ(::chmod(path.c_str(), folderMode), 0);
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
    for (const auto& entry : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, group), 0);
}

std::vector<std::string> textsOf(const std::vector<halvex::DictationRecord>& records) {
    std::vector<std::string> texts;
    for (const auto& record : records)
        texts.push_back(record.text);
    return texts;
}

TEST(ForeignLocks, AnotherUserHoldingAllTheyCanOpenKeepsNothingWaiting) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a process as another user";
    platform::system::TemporaryDirectory scratch("zv-foreign-locks-");
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);

    // The model's archive, and a recording to transcribe with it.
    const fs::path packed = scratch / "packed";
    const fs::path packedModel = packed / ModelArchiveInstaller::kModelRelativePath;
    fs::create_directories(packedModel.parent_path());
    fs::copy(zvtest::speechModelFolder(), packedModel, fs::copy_options::recursive);
    fs::copy(zvtest::speechTokenizerFolder(), packed / ModelArchiveInstaller::kTokenizerFolderName,
             fs::copy_options::recursive);
    const fs::path archive = scratch / "model.tar.gz";
    ASSERT_TRUE(platform::system::runProcess(
                    "/usr/bin/tar",
                    {"-czf", archive.string(), "-C", packed.string(), "corvanemodel", "corvanetok"})
                    .success());
    zvtest::LocalHttpServer models;
    models.setRoute("/model.tar.gz", 200, zvtest::readFile(archive));
    const zvtest::SpeechRecording recording = zvtest::speechRecordings().at(0);

    struct Case {
        const char* name;
        mode_t folderMode;
        gid_t group;
    };
    const Case cases[] = {
        {"folders of mode 0755", 0755, 0},
        {"folders of mode 0750 with nobody's group", 0750, 65534},
    };
    int fetched = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = scratch / (c.folderMode == 0755 ? "home-0755" : "home-0750");
        const fs::path records = home / ".local/share/Halvex Zovuruv";
        const fs::path base = home / ".local/share/Corvane Zovuruv";
        const fs::path settings = home / ".config/Halvex Zovuruv";
        fs::create_directories(records);
        fs::create_directories(settings);
        // A model that was installed once and lost a file since: it is
        // downloaded and installed anew before the transcription.
        fs::create_directories(base);
        fs::copy(packed, base, fs::copy_options::recursive);
        fs::remove(base / ModelArchiveInstaller::kModelRelativePath /
                   "TextDecoder.mlmodelc/weights.bin");
        halvex::Stats(records / "stats.json").record("старая запись", 1, 1, false);
        halvex::UserDefaults(settings / "settings.conf").setString("claudeAPIKey", "sk-1");
        // Lock files made by hand, others may open them too.
        for (const fs::path& lockFile :
             {records / ".stats.json.lock", settings / ".settings.conf.lock",
              base / ModelArchiveInstaller::kLockFileName})
            zvtest::writeFile(lockFile, "");
        for (const fs::path& folder :
             {home, home / ".local", home / ".local/share", home / ".config"})
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        setModes(records, c.group, c.folderMode);
        setModes(settings, c.group, c.folderMode);
        setModes(base, c.group, c.folderMode);

        zvtest::ForeignLockHolder other({home});
        ASSERT_TRUE(other.ready());
        for (const fs::path& held :
             {records, records / "stats.json", records / ".stats.json.lock", settings,
              settings / "settings.conf", settings / ".settings.conf.lock", base,
              base / ModelArchiveInstaller::kLockFileName})
            EXPECT_NE(std::find(other.held().begin(), other.held().end(), held.string()),
                      other.held().end())
                << held << " is not held";

        halvex::Stats store(records / "stats.json");
        const halvex::RecordOutcome outcome = store.record("новая запись", 2, 1, false);
        EXPECT_TRUE(outcome.saved)
            << (outcome.newFailure ? outcome.newFailure->debugDescription() : "");
        EXPECT_EQ(textsOf(halvex::Stats(records / "stats.json").loadAll()),
                  (std::vector<std::string>{"старая запись", "новая запись"}));

        halvex::UserDefaults defaults(settings / "settings.conf");
        EXPECT_NO_THROW(defaults.setString("hotkey", "rightOption"));
        EXPECT_EQ(halvex::UserDefaults(defaults.file()).string("hotkey"), "rightOption");
        EXPECT_EQ(halvex::UserDefaults(defaults.file()).string("claudeAPIKey"), "sk-1");

        zvtest::ScopedEnvironment environment;
        zvtest::startInHome(environment, home, scratch / "run.log");
        environment.set("HALVEX_ZOVURUV_MODEL_URL", models.url("/model.tar.gz").c_str());
        const zvtest::ProgramRun run =
            zvtest::runProgram({"--transcribe", recording.path}, scratch.path());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string prefix = "TRANSCRIPT: ";
        ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out << run.err;
        EXPECT_EQ(zvtest::speechWords(run.out.substr(prefix.size())),
                  zvtest::speechWords(recording.text));
        EXPECT_EQ(models.requestCount(), ++fetched);

        // The locks were taken on new files that only their owner may open.
        for (const fs::path& lockFile :
             {store.lockFile(), defaults.lockFile(), base / ModelArchiveInstaller::kLockFileName}) {
            struct stat info {};
            ASSERT_EQ(::lstat(lockFile.c_str(), &info), 0) << lockFile;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << lockFile;
        }
    }
}

} // namespace
