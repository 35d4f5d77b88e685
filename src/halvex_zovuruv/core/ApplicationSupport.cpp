#include "halvex_zovuruv/core/ApplicationSupport.h"

#include "platform/system/HomeFolder.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::system::SystemError;

namespace halvex {

namespace {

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
    const std::optional<std::string> user = platform::system::userName(::geteuid());
    if (rc != 0 || !found || !user || *user != found->gr_name) return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (*user != *member) return false;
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

/// Refuses a folder on the way to the application's folder (`info` its
/// lstat) that someone else could change: its owner, or anybody who may write
/// it, can rename or replace what lies in it, and so swap the application's
/// folder for one of their own while it runs and read the next transcript.
/// The system's folders (root's) are fine, and a folder all may write is
/// fine when it is sticky (/tmp), as there only an entry's owner may rename
/// or remove it.
void checkOnTheWay(const fs::path& folder, const struct stat& info, const fs::path& target) {
    const auto refuse = [&](const std::string& why) {
        return SystemError(kFolderErrorDomain, kFolderNotPrivate,
                           "Папка " + platform::system::inQuotes(folder.string()) + " " + why +
                               ": в ней можно подменить папку " +
                               platform::system::inQuotes(target.string()) +
                               ", поэтому Halvex Zovuruv не хранит там данные и не читает их "
                               "оттуда");
    };
    if (S_ISLNK(info.st_mode)) {
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            throw refuse("— ссылка другого пользователя");
        return;
    }
    if (!S_ISDIR(info.st_mode))
        throw platform::system::posixError(
            ENOTDIR, "Не удалось создать папку " + platform::system::inQuotes(target.string()),
            "mkdir " + target.string());
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        throw refuse("принадлежит другому пользователю");
    const bool othersWrite =
        (info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !isPrivateGroup(info.st_gid));
    if (othersWrite && !(info.st_mode & S_ISVTX))
        throw refuse("открыта для записи другим пользователям");
}

/// Walks from the root to `folder` one name at a time, as the system
/// resolves it, links included, and checks every folder and link met on the
/// way (checkOnTheWay); the folder itself is left to checkPrivate(). Returns
/// the folders still to be made, outermost first: the first missing one
/// lies in a folder that passed.
std::vector<fs::path> checkTheWayTo(const fs::path& folder) {
    // The names still to walk, the next one last.
    std::vector<fs::path> names;
    const auto pushFront = [&names](const fs::path& path) {
        std::vector<fs::path> parts;
        for (const fs::path& part : path.relative_path())
            if (!part.empty()) parts.push_back(part);
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    std::error_code noCurrentFolder;
    const fs::path absolute = fs::absolute(folder, noCurrentFolder);
    if (noCurrentFolder)
        throw platform::system::posixError(std::system_error(noCurrentFolder),
                                           "Не удалось открыть папку " +
                                               platform::system::inQuotes(folder.string()));
    pushFront(absolute);
    fs::path at = "/"; // the folder reached, free of links
    struct stat info {};
    if (::lstat("/", &info) == 0) checkOnTheWay(at, info, folder);
    int links = 0;
    while (!names.empty()) {
        const fs::path name = names.back();
        names.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / name;
        if (::lstat(next.c_str(), &info) != 0) {
            const int error = errno;
            if (error != ENOENT)
                throw platform::system::posixError(
                    error, "Нет доступа к папке " + platform::system::inQuotes(at.string()),
                    "lstat " + next.string());
            // The rest is missing: it is made below `at`, which passed.
            std::vector<fs::path> missing{next};
            for (; !names.empty(); names.pop_back())
                missing.push_back(missing.back() / names.back());
            return missing;
        }
        if (S_ISLNK(info.st_mode)) {
            // A link to the folder itself is checked with it (checkPrivate),
            // though one of another user's is not followed to make its target.
            if (!names.empty())
                checkOnTheWay(next, info, folder);
            else if (info.st_uid != ::geteuid() && info.st_uid != 0)
                throw notPrivate(folder, "— ссылка другого пользователя");
            std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
            const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
            if (++links > 40 || length < 0)
                throw platform::system::posixError(length < 0 ? errno : ELOOP,
                                                   "Не удалось открыть папку " +
                                                       platform::system::inQuotes(folder.string()),
                                                   "resolving " + next.string());
            target.resize(static_cast<size_t>(length));
            if (fs::path(target).is_absolute()) at = "/";
            pushFront(target);
            continue;
        }
        // The folder itself is checked by its own rules once it is reached.
        if (!names.empty()) checkOnTheWay(next, info, folder);
        at = next;
    }
    return {};
}

} // namespace

// Every folder on the way is checked before anything is made there.
fs::path privateFolder(const fs::path& folder) {
    const std::vector<fs::path> missing = checkTheWayTo(folder);
    for (size_t i = 0; i < missing.size(); ++i) {
        // The folder itself is its owner's only; those above it (~/.local,
        // say) readable by all but written by the owner alone, whatever the
        // umask: one that others may write would be refused at every later
        // start. The umask may narrow either further.
        const bool own = i + 1 == missing.size();
        if (::mkdir(missing[i].c_str(), own ? 0700 : 0755) != 0 && errno != EEXIST)
            throw platform::system::posixError(errno,
                                               "Не удалось создать папку " +
                                                   platform::system::inQuotes(missing[i].string()),
                                               "mkdir " + missing[i].string());
    }
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0)
        throw platform::system::posixError(
            errno, "Не удалось создать папку " + platform::system::inQuotes(folder.string()),
            "mkdir " + folder.string());
    checkPrivate(folder, link);
    return folder;
}

fs::path homeFolder() {
    if (auto home = platform::system::homeFolder()) return *home;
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
