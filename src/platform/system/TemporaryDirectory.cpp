/*
 * Makes a uniquely named directory with mkdtemp under the system's temporary folder, and removes
 * it recursively in the destructor, ignoring any errors.
 */
#include "platform/system/TemporaryDirectory.h"

#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace platform::system {

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // If the system's temporary folder cannot be found, /tmp is used instead.
    if (error) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern names the created directory
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        int code = errno;
        throw posixError(code, "Не удалось создать временную папку " + inQuotes(pattern),
                         "Cannot create a temporary folder " + pattern);
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored; // best effort: a destructor cannot report
    std::filesystem::remove_all(path_, ignored);
}

} // namespace platform::system
