#pragma once
// Whole files for tests: what a file holds, and a file written with given
// bytes. Reading never fails: a file that is missing or cannot be read reads
// as empty, so a test compares it with what it expected.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zvtest {

/// The bytes of the file at `path`; empty when it is missing or unreadable.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

/// Replaces the file at `path` with `bytes`, making its folder when missing.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace zvtest
