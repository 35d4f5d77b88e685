#pragma once
// The user's home folder and the password database's entries, looked up one
// way for every module: which folder counts as a home decides where settings,
// tokens, models and dictated texts are read from, so the rules (HOME first
// when set and not empty, else the password database; only an absolute path
// counts from the database) must not differ between callers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::system {

/// $HOME when it is set and not empty, else the home folder the password
/// database gives the process's real user; nothing when neither names one.
/// What to do without a home is the caller's: there is no shared folder that
/// could stand in for it safely.
std::optional<std::filesystem::path> homeFolder();

/// The home folder the password database gives the user named `user` (the
/// process's real user when `user` is empty), when it is an absolute path.
std::optional<std::filesystem::path> passwordDatabaseHome(std::string_view user = {});

/// The name the password database gives the user `uid`, or nothing.
std::optional<std::string> userName(uid_t uid);

} // namespace platform::system
