#pragma once
// Puts the Whisper model and its tokenizer on disk from the model archive, a
// gzip-compressed tar that holds the model folder and the tokenizer folder:
// the archive is downloaded into the data folder, unpacked into a staging
// folder beside it and checked, and the two folders are moved into place,
// the model folder last, so a broken, partial or hostile archive never counts
// as installed. One install at a time runs per data folder, across threads
// and processes, on a lock file that no other user can open (so none can
// keep the model from being installed); a wait for it is bounded and ends
// when the running task is stopped. The working files of runs killed on the
// way are removed at the next start. An archive that only lacked the room to be unpacked is
// kept for the next try, which unpacks it without fetching it again.

#include "platform/system/SystemError.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvex {

/// The model archive could not be downloaded: the platform error of the
/// transfer (or the server's status) unchanged, with the address it was
/// downloaded from.
class ModelDownloadError : public platform::system::SystemError {
public:
    ModelDownloadError(const platform::system::SystemError& cause, std::string url)
        : platform::system::SystemError(cause), url_(std::move(url)) {}
    const std::string& url() const { return url_; }

private:
    std::string url_;
};

class ModelArchiveInstaller {
public:
    /// The model folder in the data folder, where the archive holds it too.
    static constexpr const char* kModelRelativePath =
        "corvanemodel/openai_whisper-large-v3-v20240930_turbo_632MB";
    /// The tokenizer folder in the data folder and in the archive.
    static constexpr const char* kTokenizerFolderName = "corvanetok";
    /// The lock file of the installs, in the data folder.
    static constexpr const char* kLockFileName = ".install.lock";

    /// More than a real model ever unpacks to: the large-v3-turbo model the
    /// folder is named after holds 809 million weights, 3.3 GB even as
    /// 32-bit floats.
    static constexpr uint64_t kMaxUnpackedBytes = uint64_t{6} << 30;

    /// Installs into `dataFolder` (which exists) the archive at `url`,
    /// refusing one that unpacks to more than `maxUnpackedBytes`.
    ModelArchiveInstaller(std::filesystem::path dataFolder, std::string url,
                          uint64_t maxUnpackedBytes = kMaxUnpackedBytes);

    std::filesystem::path modelFolder() const;     ///< data folder + kModelRelativePath
    std::filesystem::path tokenizerFolder() const; ///< data folder + kTokenizerFolderName

    /// Returns at once when the model folder holds a model that can be
    /// loaded and the tokenizer folder a tokenizer that builds; otherwise
    /// downloads the archive and installs both from it. An archive is refused
    /// when it unpacks to more than the bound, holds anything but folders and
    /// plain files, or lacks a whole model or the tokenizer. Working files
    /// that killed runs left behind are removed first. Throws
    /// platform::system::SystemError: a ModelDownloadError when the archive
    /// could not be downloaded; one in the POSIX domain with the errno when
    /// the system stopped the unpacking (no space, no permission) or another
    /// process held the lock of the installs for 30 s, and a "не
    /// распаковалась" one for an archive that is damaged or refused (saying
    /// what it lacks). Throws platform::system::CancellationError when the
    /// running task is stopped while it waits for that lock or downloads.
    void ensureInstalled() const;

private:
    /// Downloads the archive into `archive`: a ModelDownloadError when it
    /// cannot.
    void download(const std::filesystem::path& archive) const;
    /// Unpacks `archive` into a staging folder named with `suffix`, checks
    /// what it holds and moves it into place.
    void unpackAndInstall(const std::filesystem::path& archive, const std::string& suffix) const;

    std::filesystem::path dataFolder_;
    std::string url_;
    uint64_t maxUnpackedBytes_;
};

} // namespace halvex
