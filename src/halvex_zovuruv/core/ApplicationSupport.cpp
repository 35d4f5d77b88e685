#include "halvex_zovuruv/core/ApplicationSupport.h"

#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::system::SystemError;

namespace halvex {

namespace {

/// The home folder of the user this process runs as, from the password
/// database, or nothing.
std::optional<fs::path> passwordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->pw_dir || *found->pw_dir != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

/// The folder an XDG base-directory variable names, when it holds an absolute
/// path (relative ones are to be ignored), else the home folder + `fallback`.
fs::path baseDirectory(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return homeFolder() / fallback;
}

/// Whether the group `gid` is the user's own: the primary group of this
/// process, named as the user is, with no member listed but the user. Where
/// each user has a group of their own (and a umask that lets it write), a
/// folder the group may write is no one else's to write; a group that all
/// users share (such as "users") is not such a group.
bool isPrivateGroup(gid_t gid) {
    if (gid != ::getegid()) return false;
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    int rc;
    while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t{1} << 24))
        buffer.resize(buffer.size() * 2);
    const passwd* user = ::getpwuid(::geteuid());
    if (rc != 0 || !found || !user || std::strcmp(found->gr_name, user->pw_name) != 0) return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) != 0) return false;
    return true;
}

SystemError notPrivate(const fs::path& folder, const std::string& why) {
    return SystemError(kFolderErrorDomain, kFolderNotPrivate,
                       "Папка " + platform::system::inQuotes(folder.string()) + " " + why +
                           ": Halvex Zovuruv не хранит в ней данные и не читает их оттуда");
}

/// Refuses a folder (`link` its lstat) that is not the user's own or that
/// others may write: whoever owns or may write it could read the dictated
/// texts kept there, or plant a model or settings that the application would
/// then use. A link to the folder must be the user's own (or the system's)
/// too, since its owner could point it elsewhere at any time.
void checkPrivate(const fs::path& folder, const struct stat& link) {
    if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() && link.st_uid != 0)
        throw notPrivate(folder, "— ссылка другого пользователя");
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw notPrivate(folder, "— не папка");
    if (info.st_uid != ::geteuid()) throw notPrivate(folder, "принадлежит другому пользователю");
    if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !isPrivateGroup(info.st_gid)))
        throw notPrivate(folder, "открыта для записи другим пользователям");
}

/// `folder`, made with its missing parents and checked; the folder itself is
/// made readable by its owner only, while one that is there keeps its mode.
fs::path privateFolder(fs::path folder) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    const int madeError = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0)
        throw platform::system::posixError(madeError && madeError != EEXIST ? madeError : errno,
                                           "Не удалось создать папку " +
                                               platform::system::inQuotes(folder.string()),
                                           "mkdir " + folder.string());
    checkPrivate(folder, link);
    return folder;
}

} // namespace

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (auto home = passwordDatabaseHome()) return *home;
    throw SystemError(kFolderErrorDomain, kNoHomeFolder,
                      "Не найдена домашняя папка: переменная HOME не задана, а в базе "
                      "пользователей её нет. Задайте HOME (или XDG_DATA_HOME и XDG_CONFIG_HOME) "
                      "и запустите Halvex Zovuruv снова");
}

fs::path applicationSupportFolder(std::string_view name) {
    return privateFolder(baseDirectory("XDG_DATA_HOME", ".local/share") / name);
}

fs::path configurationFolder(std::string_view name) {
    return privateFolder(baseDirectory("XDG_CONFIG_HOME", ".config") / name);
}

} // namespace halvex
