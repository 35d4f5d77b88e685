#pragma once
// The application's diagnostic log: one line per event, "<ISO-8601 UTC time>
// <message>", appended to /tmp/halvex-zovuruv.log or to the file named by
// $HALVEX_ZOVURUV_LOG. Writing never fails visibly and never blocks: a line
// that cannot be written is lost, and a log name that is not a regular file
// of this user (a FIFO, a link, another user's file planted in /tmp) is
// left alone, which the process says once on standard error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

class Log {
public:
    /// $HALVEX_ZOVURUV_LOG when set, else "/tmp/halvex-zovuruv.log".
    static std::filesystem::path url();

    /// Appends "<time> <message>\n" to the log file.
    static void write(std::string_view message);

    /// Sends what write() appends to another file from now on, or back to
    /// url() when given nothing (tests read the lines of the code they run).
    static void redirect(std::optional<std::filesystem::path> file);

    /// The same, to a file of the caller's choice (used by tests).
    static void writeTo(const std::filesystem::path& file, std::string_view message);

    /// The current time as "YYYY-MM-DDTHH:MM:SSZ".
    static std::string timestamp();
};

} // namespace halvex
