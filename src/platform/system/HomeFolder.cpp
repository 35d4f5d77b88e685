#include "platform/system/HomeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::system {

namespace {

/// Looks up one password entry through `lookUp` (getpwnam_r or getpwuid_r
/// bound to its key), growing the buffer while the entry does not fit, and
/// hands it to `use`; nothing when there is no such entry or it cannot be read.
template <class LookUp, class Use> auto withPasswordEntry(LookUp lookUp, Use use) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = lookUp(&entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    return rc == 0 && found ? use(*found) : decltype(use(*found)){};
}

} // namespace

std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return passwordDatabaseHome();
}

std::optional<std::filesystem::path> passwordDatabaseHome(std::string_view user) {
    const auto home = [](const passwd& entry) -> std::optional<std::filesystem::path> {
        if (!entry.pw_dir || *entry.pw_dir != '/') return std::nullopt;
        return std::filesystem::path(entry.pw_dir);
    };
    if (user.empty())
        return withPasswordEntry(
            [](passwd* entry, char* buffer, size_t size, passwd** found) {
                return ::getpwuid_r(::getuid(), entry, buffer, size, found);
            },
            home);
    const std::string name(user);
    return withPasswordEntry(
        [&name](passwd* entry, char* buffer, size_t size, passwd** found) {
            return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
        },
        home);
}

std::optional<std::string> userName(uid_t uid) {
    return withPasswordEntry(
        [uid](passwd* entry, char* buffer, size_t size, passwd** found) {
            return ::getpwuid_r(uid, entry, buffer, size, found);
        },
        [](const passwd& entry) -> std::optional<std::string> {
            if (!entry.pw_name) return std::nullopt;
            return std::string(entry.pw_name);
        });
}

} // namespace platform::system
