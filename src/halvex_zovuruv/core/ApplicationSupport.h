#pragma once
// The folders where the application keeps its files: the data folders under
// $XDG_DATA_HOME (default ~/.local/share) and the configuration folder under
// $XDG_CONFIG_HOME (default ~/.config). They hold every dictated text, the
// model that decides what is transcribed and pasted, and the API key, so
// only folders of the user's own that nobody else may write are used, and
// only where nobody else could swap them for others while the application
// runs.

#include <filesystem>
#include <string_view>

namespace halvex {

/// The domain and codes of the errors below.
inline constexpr const char* kFolderErrorDomain = "HalvexZovuruv";
inline constexpr long kNoHomeFolder = 2;
inline constexpr long kFolderNotPrivate = 3;

/// $HOME, or where it is unset or empty the home folder the password
/// database gives the user. Throws platform::system::SystemError
/// (kNoHomeFolder) when neither names one: there is no place of the user's
/// own, and a shared one would let others read and plant the files.
std::filesystem::path homeFolder();

/// `folder`, created with any missing parents when it is missing, when it is
/// a folder of the user's own that nobody else may use. A folder it creates
/// is its owner's only (0700), a parent it creates writable by its owner
/// alone (0755), whatever the umask; one that is there keeps its mode. Throws
/// platform::system::SystemError: kFolderNotPrivate when the folder (or a
/// link to it) belongs to another user or others may write it, or when a
/// folder or link on the way to it belongs to another user (root aside) or
/// others may write it (a sticky one such as /tmp aside), since they could
/// swap the folder for their own; a POSIX error when it cannot be reached or
/// made.
std::filesystem::path privateFolder(const std::filesystem::path& folder);

/// $XDG_DATA_HOME (default ~/.local/share) + `name`: a data folder of the
/// application, made and checked by privateFolder(), since the dictated
/// texts are kept in it. Throws platform::system::SystemError: kNoHomeFolder,
/// or as privateFolder() does.
std::filesystem::path applicationSupportFolder(std::string_view name);

/// $XDG_CONFIG_HOME (default ~/.config) + `name`, made and checked the same
/// way, as it holds the API key.
std::filesystem::path configurationFolder(std::string_view name);

} // namespace halvex
