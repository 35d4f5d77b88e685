#include "halvex_zovuruv/core/ApplicationSupport.h"

#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace halvex {

namespace {

/// The folder an XDG base-directory variable names, when it holds an absolute
/// path (relative ones are to be ignored), else $HOME + `fallback`.
fs::path baseDirectory(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / fallback;
    return fs::temp_directory_path();
}

/// `folder`, made with its missing parents; the folder itself is made
/// readable by its owner only, while one that is there keeps its mode.
fs::path privateFolder(fs::path folder) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

} // namespace

fs::path applicationSupportFolder(std::string_view name) {
    return privateFolder(baseDirectory("XDG_DATA_HOME", ".local/share") / name);
}

fs::path configurationFolder(std::string_view name) {
    return privateFolder(baseDirectory("XDG_CONFIG_HOME", ".config") / name);
}

} // namespace halvex
