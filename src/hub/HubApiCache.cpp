// The hub cache: repository folders, the metadata file beside every mirrored
// file, and digests. The per-file download step is in HubFileDownloader.cpp.

#include "hub/HubApi.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/LogSink.h"
#include "platform/system/ReadFile.h"
#include "platform/system/Sha256.h"
#include "platform/system/SystemError.h"
#include "platform/text/NumberText.h"
#include "platform/text/Utf8.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <regex>

namespace hub {

namespace fs = std::filesystem;
using platform::system::LogSink;
using platform::system::LogType;

namespace {

// Sends to the shared log sink under the "HubApi" category.
void logError(const std::string& message) {
    LogSink::write(LogType::error, "HubApi", message);
}

// Splits at every line end the metadata format knows: LF, CR, VT, FF and the
// UTF-8 encoded NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    // "a\nb" gives two pieces, but "a\r\nb" gives three (a, an empty piece, then b), because CR
    // and LF each end a line.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        size_t width = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            width = 1;
        } else if (text.substr(i, 2) == "\xC2\x85") {
            width = 2;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            width = 3;
        }
        if (width == 0) {
            current.push_back(c);
            continue;
        }
        pieces.push_back(std::move(current));
        current.clear();
        // Skips the rest of a multi-byte separator so that its later bytes are not copied into the
        // next piece.
        i += width - 1;
    }
    // The final piece is pushed even when empty, so the written form "c\ne\nt\n" splits into four
    // pieces with the last one empty, and "" splits into one.
    pieces.push_back(std::move(current));
    return pieces;
}

std::string trimmed(std::string_view text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The whole text as a C-locale strtod number.
std::optional<double> parseTimestamp(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Created once and reused, so the decimal point is "." whatever the process locale is.
    static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    errno = 0;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    // The whole text must be consumed: "12.5" parses, while "12.5x" and "1,5" give nothing.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

} // namespace

fs::path HubApi::localRepoLocation(const Repo& repo) const {
    // Checked before joining, because an absolute or ".." id would otherwise lead outside
    // downloadBase.
    checkRelativeName(repo.id, "repository id");
    return downloadBase / std::string(rawValue(repo.type)) / repo.id;
}

fs::path HubApi::metadataLocation(const fs::path& repoFolder) {
    return repoFolder / ".cache" / "quillon" / "download";
}

bool HubApi::isValidHash(const std::string& hash, const std::string& pattern) {
    try {
        // The pattern is compiled on each call. An uncompilable pattern gives false, and only
        // anchors in the pattern stop a match inside a longer string.
        return std::regex_search(hash, std::regex(pattern));
    } catch (const std::regex_error&) {
        return false;
    }
}

std::optional<HubApi::LocalDownloadFileMetadata>
HubApi::readDownloadMetadata(const fs::path& metadataPath) const {
    std::error_code ec;
    // An error while checking existence also gives nothing.
    if (!fs::exists(metadataPath, ec)) return std::nullopt;
    try {
        const std::string text = platform::system::readFile(metadataPath);
        if (!platform::text::isValidUtf8(text))
            throw std::runtime_error("The file is not valid UTF-8 text.");
        try {
            const auto pieces = splitLines(text);
            // At least three pieces are required; extra pieces are ignored.
            if (pieces.size() < 3)
                throw EnvironmentError::invalidMetadataError(
                    "Metadata file is missing required fields");
            const std::string timestampText = trimmed(pieces[2]);
            const auto seconds = parseTimestamp(timestampText);
            if (!seconds) throw EnvironmentError::invalidMetadataError("Invalid timestamp format");
            std::string filename = metadataPath.filename().string();
            // Removes every ".metadata" from the name, so "model.bin.metadata" becomes
            // "model.bin".
            for (size_t at = filename.find(".metadata"); at != std::string::npos;
                 at = filename.find(".metadata"))
                filename.erase(at, 9);
            LocalDownloadFileMetadata metadata;
            metadata.commitHash = trimmed(pieces[0]);
            metadata.etag = trimmed(pieces[1]);
            metadata.filename = filename;
            // Seconds since the epoch, read as a double, are converted to the clock's own tick.
            metadata.timestamp = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(*seconds)));
            return metadata;
        } catch (const EnvironmentError& error) {
            logError("Invalid metadata file " + metadataPath.string() + ": " + error.what() +
                     ". Removing it from disk and continuing.");
        }
    } catch (const std::exception& error) {
        logError("Error reading metadata file " + metadataPath.string() + ": " + error.what() +
                 ". Removing it from disk and continuing.");
    }
    // Removing a file that is already gone is no error; only a failed deletion throws.
    fs::remove(metadataPath, ec);
    if (ec)
        throw EnvironmentError::invalidMetadataError("Could not remove corrupted metadata file: " +
                                                     ec.message());
    return std::nullopt;
}

void HubApi::writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                                   const fs::path& metadataPath) const {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The time is written with shortestText, so parseTimestamp can read it back on the third line.
    const std::string text =
        commitHash + "\n" + etag + "\n" + platform::text::shortestText(now) + "\n";
    try {
        // The parent folders are made first, since the atomic write needs its folder to exist.
        fs::create_directories(metadataPath.parent_path());
        platform::system::writeFileAtomically(metadataPath, text);
    } catch (const std::exception& error) {
        throw EnvironmentError::fileWriteError("Failed to write metadata to " +
                                               metadataPath.string() + ": " + error.what());
    }
}

std::string HubApi::computeFileHash(const fs::path& file) const {
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const platform::system::FileDescriptor open(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!open) throw HubClientError::fileNotFound(file.filename().string());
    try {
        // A read error is not the end of the file: hashing what was read so
        // far would report a false mismatch.
        return platform::system::Sha256::hexString(platform::system::Sha256::hashFile(open, file));
    } catch (const platform::system::SystemError&) {
        throw HubClientError::unreadableFile(file);
    }
}

std::vector<fs::path> HubApi::getFileUrls(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list; an error later in the walk throws
    // filesystem_error.
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) return files;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("Cannot list the folder", folder, ec);
        const fs::path& path = it->path();
        // Hidden entries are skipped, and a hidden folder's contents are not visited at all.
        if (path.filename().string().starts_with(".")) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // A status error counts as "not a regular file", so such an entry is left out.
        if (it->is_regular_file(ec)) files.push_back(path);
    }
    return files;
}

} // namespace hub
