/*
 * Tests how the folder functions of ApplicationSupport pick and check their folders. homeFolder
 * comes from HOME, or from the password database when HOME is unset or empty. The data and
 * configuration folders come from XDG_DATA_HOME, XDG_CONFIG_HOME or HOME. A data folder the call
 * makes gets mode 0700, while one that already exists keeps its mode. A folder that is not the
 * user's own private folder makes the call throw SystemError and is left exactly as it was. Cases
 * that give a folder to another owner run only as root.
 */
#include "halvex_zovuruv/core/ApplicationSupport.h"

#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/ScopedEnvironment.h"

#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace halvex;

namespace {

/// Every name below `folder` with its size and modification time: what a
/// refused folder must still hold afterwards.
std::string listing(const fs::path& folder) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // lstat rather than stat, so a planted link is listed as the link itself and not as its
        // target.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        out += entry.path().lexically_relative(folder).string() + " " +
               std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_nsec) + "\n";
    }
    return out;
}

TEST(ApplicationSupport, TheDataFolderIsMadeForItsOwnerOnlyAndAnExistingOneKeepsItsMode) {
    platform::system::TemporaryDirectory home("zv-data-");
    zvtest::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", (home / "share").c_str());
    const fs::path made = applicationSupportFolder("Halvex Zovuruv");
    // The chmod after mkdir sets 0755 exactly, whatever the umask took away, so the check below
    // shows the existing mode was kept and not reset to 0700.
    ASSERT_EQ(::mkdir((home / "share" / "Kept").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home / "share" / "Kept").c_str(), 0755), 0);
    const fs::path kept = applicationSupportFolder("Kept");

    EXPECT_EQ(made, home / "share" / "Halvex Zovuruv");
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(ApplicationSupport, WithoutHomeTheHomeFolderComesFromThePasswordDatabase) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    platform::system::TemporaryDirectory scratch("zv-home-");
    zvtest::ScopedEnvironment environment;
    environment.set("HOME", scratch.path().c_str());
    EXPECT_EQ(homeFolder(), scratch.path());
    // Both an unset HOME (nullptr) and an empty one must fall back to the password database's home
    // folder.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        environment.set("HOME", home);
        EXPECT_EQ(homeFolder(), fs::path(user->pw_dir)) << (home ? "empty" : "unset");
    }
    // The data and configuration folders follow it, unless named.
    environment.set("XDG_DATA_HOME", "relative/is/ignored");
    environment.set("XDG_CONFIG_HOME", nullptr);
    environment.set("HOME", scratch.path().c_str());
    EXPECT_EQ(applicationSupportFolder("Halvex Zovuruv"), scratch / ".local/share/Halvex Zovuruv");
    EXPECT_EQ(configurationFolder("Halvex Zovuruv"), scratch / ".config/Halvex Zovuruv");
}

TEST(ApplicationSupport, AFolderThatIsNotTheUsersOwnIsRefusedAndLeftAlone) {
    // Without root, the cases that chown or lchown to another owner are skipped below.
    const bool root = ::geteuid() == 0; // only root can give a folder away
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant; ///< makes the folder at the path
        bool needsRoot;
    };
    auto folderWithModel = [](const fs::path& folder, mode_t mode) {
        fs::create_directories(folder / "corvanemodel");
        zvtest::writeFile(folder / "corvanemodel" / "model.json", "planted");
        ::chmod(folder.c_str(), mode);
    };
    const std::vector<Case> cases = {
        {"writable by all", [&](const fs::path& f) { folderWithModel(f, 0777); }, false},
        {"writable by a shared group",
         [&](const fs::path& f) {
             folderWithModel(f, 0770);
             // A group other than the user's own: root's is gid 0, named "root".
             ::chown(f.c_str(), ::geteuid(), ::getegid() == 100 ? 0 : 100);
         },
         true},
        {"another user's",
         [&](const fs::path& f) {
             folderWithModel(f, 0700);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         true},
        {"another user's link to an own folder",
         [&](const fs::path& f) {
             folderWithModel(f.parent_path() / "own", 0700);
             fs::create_directory_symlink(f.parent_path() / "own", f);
             ASSERT_EQ(::lchown(f.c_str(), 65534, 65534), 0);
         },
         true},
        {"another user's link to a folder that is not there yet",
         [&](const fs::path& f) {
             // The link points at a path that does not exist, so a caller that followed it could
             // create a folder there.
             fs::create_directory_symlink(f.parent_path() / "theirs", f);
             ASSERT_EQ(::lchown(f.c_str(), 65534, 65534), 0);
         },
         true},
        {"a file", [](const fs::path& f) { zvtest::writeFile(f, "planted"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        platform::system::TemporaryDirectory scratch("zv-foreign-");
        zvtest::ScopedEnvironment environment;
        environment.set("XDG_DATA_HOME", (scratch / "data").c_str());
        environment.set("XDG_CONFIG_HOME", (scratch / "config").c_str());
        // Each case plants the same thing at both the data folder and the configuration folder, so
        // both functions meet it.
        for (const fs::path& folder :
             {scratch / "data" / "Corvane Zovuruv", scratch / "config" / "Halvex Zovuruv"}) {
            fs::create_directories(folder.parent_path());
            c.plant(folder);
        }
        // Taken before either call, so the comparison at the end shows that nothing was made,
        // removed or changed under the scratch folder.
        const std::string before = listing(scratch.path());
        for (const auto& use :
             {std::function<fs::path()>([] { return applicationSupportFolder("Corvane Zovuruv"); }),
              std::function<fs::path()>([] { return configurationFolder("Halvex Zovuruv"); })}) {
            try {
                use();
                // Reached only if the call returned a folder instead of refusing it.
                ADD_FAILURE() << "used";
            } catch (const platform::system::SystemError& error) {
                EXPECT_EQ(error.domain(), kFolderErrorDomain);
                EXPECT_EQ(error.code(), kFolderNotPrivate);
                EXPECT_NE(error.localizedDescription().find("не хранит в ней данные"),
                          std::string::npos)
                    << error.localizedDescription();
            }
        }
        EXPECT_EQ(listing(scratch.path()), before);
    }
}

} // namespace
