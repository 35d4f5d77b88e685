#pragma once
// The program's modes: transcribe one file from the command line, print the
// usage, or run the desktop application. Arguments it does not know are a
// usage error, never a reason to start the desktop application.

#include <optional>
#include <string>
#include <vector>

namespace halvex {

/// The path after the first argument that is exactly "--transcribe", or
/// nothing when there is no such argument or it is the last.
/// `arguments` is the full argument vector, the program's path included.
std::optional<std::string> transcribePathArgument(const std::vector<std::string>& arguments);

/// What the arguments ask for.
struct ProgramMode {
    enum class Kind {
        desktop,    ///< no arguments: the application in the tray
        transcribe, ///< "--transcribe <path>": `argument` is the path
        help,       ///< "--help" or "-h"
        usageError, ///< anything else: `argument` says what is wrong
    };
    Kind kind = Kind::desktop;
    std::string argument;
};

/// Reads the full argument vector. "--transcribe" followed by an element
/// transcribes that element's file whatever else is given; without it, an
/// argument other than "--help" or "-h" (an unknown option, "--transcribe"
/// with no file after it, a stray word) is a usage error.
ProgramMode programMode(const std::vector<std::string>& arguments);

/// The usage text, ending with a line feed.
const char* usageText();

/// Transcribes the file and prints "TRANSCRIPT: <text>" on standard output
/// (status 0), or "ERROR: <error>" on standard error (status 1). A transcript
/// that cannot be written whole (a full device, a closed pipe, an I/O error)
/// is such an error, and so is a standard output that was closed when the
/// program started (`outputClosed`): that fails before anything is done.
int runCommandLineTranscription(const std::string& path, bool outputClosed);

/// Prints the usage on standard output (status 0), or "ERROR: <error>" on
/// standard error (status 1) as runCommandLineTranscription does when the
/// usage cannot be written whole, or standard output was closed when the
/// program started (`outputClosed`; /dev/null would take the text without a
/// word).
int printUsage(bool outputClosed);

} // namespace halvex
