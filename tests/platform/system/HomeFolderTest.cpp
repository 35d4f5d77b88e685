/*
 * Checks home folder and user name lookups against the password database entry that getpwuid gives
 * for this user. passwordDatabaseHome with no argument follows the current user, and an unknown
 * name gives no value. A user id the database lacks, with HOME unset, has neither a home nor a
 * name.
 */
#include "platform/system/HomeFolder.h"

#include "support/PeakMemory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::system::homeFolder;
using platform::system::passwordDatabaseHome;
using platform::system::userName;

// HOME first, else the database: ApplicationSupport's tests go through it.
TEST(HomeFolder, ThePasswordDatabaseGivesHomesAndNamesByUser) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const fs::path entry = user->pw_dir;
    const std::string name = user->pw_name;
    EXPECT_EQ(passwordDatabaseHome(), entry);
    EXPECT_EQ(passwordDatabaseHome(name), entry);
    EXPECT_EQ(passwordDatabaseHome("no-such-user-zv"), std::nullopt);
    EXPECT_EQ(userName(::getuid()), name);
}

TEST(HomeFolder, AUserTheDatabaseDoesNotKnowHasNoneWithoutHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can become a user the database lacks";
    constexpr uid_t kUnknown = 3999999;
    ASSERT_EQ(::getpwuid(kUnknown), nullptr);
    // The lambda runs in a child, so the changed user ids do not carry over into the test process.
    const auto run = zvtest::runMeasured([] {
        if (::setresgid(kUnknown, kUnknown, 0) != 0 || ::setresuid(kUnknown, kUnknown, 0) != 0)
            return std::string("cannot change the user");
        ::unsetenv("HOME");
        return std::string(homeFolder() ? "a home" : "no home") +
               (userName(kUnknown) ? ", a name" : ", no name");
    });
    ASSERT_TRUE(run.completed) << run.outcome;
    EXPECT_EQ(run.outcome, "no home, no name");
}

} // namespace
