/*
 * Turns user-given paths into absolute ones. A leading tilde is expanded through the home-folder
 * helpers, and a relative result is prefixed with the current working directory.
 */
#include "tessary_core/FileManager.h"

#include "platform/system/HomeFolder.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace tessary {

std::string FileManager::homeDirectory() {
    return platform::system::homeFolder().value_or(std::filesystem::path()).string();
}

std::string FileManager::resolveAbsolutePath(std::string_view path) {
    std::string expanded(path);
    if (path.starts_with('~')) {
        size_t slash = path.find('/');
        // The user is the text between "~" and the first "/": "~bob/x" gives "bob", while "~" and
        // "~/x" give empty, meaning the current user.
        std::string_view user =
            path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        const std::optional<std::filesystem::path> home =
            user.empty() ? platform::system::homeFolder()
                         : platform::system::passwordDatabaseHome(user);
        // An unknown user or a missing home leaves the path unexpanded, so "~nobody/x" is then
        // taken as relative.
        if (home) {
            // "~" alone, or "~/rest": the home folder takes the tilde's place.
            std::string folder = home->string();
            // Trailing slashes are trimmed so "/home/bob/" joined with "/x" gives "/home/bob/x".
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            expanded = folder + std::string(slash == std::string_view::npos ? std::string_view()
                                                                            : path.substr(slash));
        }
    }
    if (expanded.starts_with('/')) return expanded;
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    // When the working directory cannot be read, the relative path comes back unchanged.
    if (error) return expanded;
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + expanded;
}

} // namespace tessary
