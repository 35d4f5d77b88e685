#pragma once
// The text form of the settings file, as earlier builds of the application
// wrote it through Qt's INI settings: lines "key=value", the application's
// keys under "[General]", a value quoted where blanks begin or end it or ';',
// ',' or '=' are in it, with C-style escapes for '"', '\' and control
// characters, "@@" for a leading '@', and UTF-8 as it is. Files of earlier
// builds read back, and what is written here reads back in them.

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

/// The value stored under `key` in the general section of the settings text
/// `text` (the lines before any section header, or under "[General]"), or
/// nothing when none is. The last of several lines with that key counts.
std::optional<std::string> iniValue(std::string_view text, std::string_view key);

/// `text` with `value` stored under `key` in its general section: the key's
/// line replaced, or added at the section's end (the section made when there
/// is none). Every other line stays as it is.
std::string withIniValue(std::string_view text, std::string_view key, std::string_view value);

} // namespace halvex
