#include "halvex_zovuruv/CommandLine.h"

#include "halvex_zovuruv/core/ErrorText.h"
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "halvex_zovuruv/engine/UnknownRuntimeSettings.h"
#include "platform/system/PosixError.h"
#include "platform/system/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <unistd.h>

namespace halvex {

std::optional<std::string> transcribePathArgument(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--transcribe") {
            if (i + 1 < arguments.size()) return arguments[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

ProgramMode programMode(const std::vector<std::string>& arguments) {
    using Kind = ProgramMode::Kind;
    if (auto path = transcribePathArgument(arguments)) return {Kind::transcribe, *path};
    if (arguments.size() <= 1) return {Kind::desktop, {}};
    for (size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--help" || arguments[i] == "-h") return {Kind::help, {}};
    const std::string& first = arguments[1];
    if (first == "--transcribe") return {Kind::usageError, "--transcribe needs an audio file"};
    if (!first.empty() && first[0] == '-') return {Kind::usageError, "unknown option " + first};
    return {Kind::usageError, "unexpected argument " + first};
}

const char* usageText() {
    return "usage: halvex-zovuruv                 start the dictation application in the tray\n"
           "       halvex-zovuruv --transcribe <audio file>\n"
           "  Transcribes the file with the on-device speech model and prints\n"
           "  \"TRANSCRIPT: <text>\". The model is looked for in\n"
           "  $XDG_DATA_HOME/Corvane Zovuruv (default ~/.local/share/Corvane Zovuruv) and\n"
           "  downloaded from $HALVEX_ZOVURUV_MODEL_URL when missing.\n"
           "       halvex-zovuruv --help             print this text\n";
}

namespace {

/// What goes to standard output, as its errors name it: what could not be
/// done in Russian, and in English.
struct Output {
    const char* failure;
    const char* detail;
};
constexpr Output kTranscript{"Не удалось вывести расшифровку", "Cannot write the transcript"};
constexpr Output kUsage{"Не удалось вывести справку", "Cannot write the usage"};

/// Throws SystemError when standard output was closed at the start: nothing
/// would read `output`.
void requireOutput(bool outputClosed, Output output) {
    if (outputClosed)
        throw platform::system::SystemError(
            platform::system::kPosixErrorDomain, EBADF,
            std::string(output.failure) + ": стандартный вывод закрыт.",
            std::string(output.detail) + ": standard output was closed at the start");
}

/// Writes `text` whole to standard output; throws SystemError with the
/// reason when it cannot (a full device, a pipe nobody reads, an I/O error).
void writeOutput(const std::string& text, Output output) {
    if (const int error = platform::system::writeAll(STDOUT_FILENO, text))
        throw platform::system::posixError(error, output.failure, output.detail);
    // A file on a network file system may report a failed write only when it
    // is closed; closing a duplicate asks without closing standard output.
    const int copy = ::dup(STDOUT_FILENO);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR)
        throw platform::system::posixError(errno, output.failure, output.detail);
}

/// The error being handled as the one "ERROR: " line on standard error, in
/// the default textual form (an engine error as its case and message):
/// status 1. Standard error is the last place left to report to: a failure
/// there is not reported again.
int reportFailure() {
    const auto error = adaptedEngineError(std::current_exception());
    platform::system::writeAll(STDERR_FILENO,
                               "ERROR: " + errorText(error, ErrorTextForm::debug) + "\n");
    return 1;
}

} // namespace

int runCommandLineTranscription(const std::string& path, bool outputClosed) {
    tellUnknownRuntimeSettings();
    // A reader that went away (`... | head -c0`) fails the write with EPIPE,
    // which is reported, instead of ending the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Nothing would read the transcript: no model is fetched for it.
        requireOutput(outputClosed, kTranscript);
        Transcriber transcriber;
        std::string text = transcriber.transcribeFile(path);
        writeOutput("TRANSCRIPT: " + text + "\n", kTranscript);
        return 0;
    } catch (...) {
        return reportFailure();
    }
}

int printUsage(bool outputClosed) {
    // A reader that went away is told, as for the transcript.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        requireOutput(outputClosed, kUsage);
        writeOutput(usageText(), kUsage);
        return 0;
    } catch (...) {
        return reportFailure();
    }
}

} // namespace halvex
