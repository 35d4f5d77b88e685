/*
 * Returns the local path of one repository file, fetching it only when the mirrored copy cannot be
 * vouched for. The remote metadata is fetched first and compared with the metadata stored beside
 * the file: a matching commit hash and size, a matching etag and size, or a file whose SHA-256
 * equals a digest etag each end the call without a transfer. Otherwise the file is streamed by a
 * Downloader into an etag-named incomplete file under the metadata folder, with progress reported
 * as it goes. The metadata is rewritten only once the file is known good, so a failed transfer
 * leaves the old record in place.
 */
#include "hub/HubFileDownloader.h"

#include "hub/Downloader.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/PosixError.h"

#include <cerrno>
#include <fcntl.h>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>

namespace hub {

namespace fs = std::filesystem;

// Works on a copy of the hub client, so the endpoint override never changes the shared client;
// when no endpoint is set the default one is used.
std::string HubFileDownloader::source() const {
    HubApi client = hub;
    client.endpoint = endpoint.value_or(std::string(HubApi::defaultEndpoint));
    return client.resolveURL(repo, revision, relativeFilename);
}

// The parent folders must exist before the incomplete file can be created in them.
void HubFileDownloader::prepareCacheDestination(const fs::path& incompleteFile) {
    fs::create_directories(incompleteFile.parent_path());
    // Created only when missing, never replaced: another thread or process
    // may be filling the file already.
    const platform::system::FileDescriptor created(
        ::open(incompleteFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // EEXIST is not a failure: the file is left as it is, with whatever partial content it holds.
    if (!created && errno != EEXIST) {
        const int error = errno;
        throw platform::system::posixError(
            error, "Не удалось создать файл " + platform::system::inQuotes(incompleteFile.string()),
            "Cannot create \"" + incompleteFile.string() + "\"");
    }
}

fs::path HubFileDownloader::download(
    const std::function<void(double, std::optional<double>)>& progressHandler) const {
    HubApi::checkRelativeName(relativeFilename, "file name");
    const fs::path destination = repoDestination / relativeFilename;
    const fs::path metadataPath = repoMetadataDestination / (relativeFilename + ".metadata");

    const auto local = hub.readDownloadMetadata(metadataPath);
    // Asked of the server on every call, before any local check.
    const FileMetadata remote = hub.getFileMetadata(source());
    std::error_code ec;
    const bool destinationExists = fs::exists(destination, ec);
    // A mirrored file of another size than the remote one was damaged or cut
    // short since it was verified: the metadata beside it no longer vouches
    // for it, and it is checked or fetched again.
    const bool sizeMatches = [&] {
        // Without a remote size there is nothing to disprove, so the check passes.
        if (!remote.size) return true;
        struct stat info {};
        return ::stat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               static_cast<int64_t>(info.st_size) == *remote.size;
    }();

    // Fast path: the stored commit hash matches a well-formed remote one, and the file exists with
    // the right size.
    if (remote.commitHash && HubApi::isValidHash(*remote.commitHash, hub.commitHashPattern) &&
        destinationExists && sizeMatches && local && local->commitHash == *remote.commitHash)
        return destination;

    // Every later step needs all four of these values, so incomplete metadata stops the call here.
    if (!remote.commitHash || !remote.etag || !remote.size || remote.location.empty())
        throw EnvironmentError::invalidMetadataError(
            "File metadata must have been retrieved from server");
    const std::string& etag = *remote.etag;
    HubApi::checkRelativeName(etag, "etag");
    // The etag becomes part of a file name below; a slash would turn it into a path.
    if (etag.find('/') != std::string::npos)
        throw HubClientError::parseError("Refusing etag \"" + etag + "\": it holds a slash");
    // Only a SHA-256 etag lets the file be checked by hashing, both here and by the downloader.
    const bool etagIsDigest = HubApi::isValidHash(etag, hub.sha256Pattern);

    if (destinationExists) {
        // The file is current but recorded under an older commit: only the metadata is refreshed
        // to the remote commit hash.
        if (local && local->etag == etag && sizeMatches) {
            hub.writeDownloadMetadata(*remote.commitHash, etag, metadataPath);
            return destination;
        }
        if (etagIsDigest && hub.computeFileHash(destination) == etag) {
            hub.writeDownloadMetadata(*remote.commitHash, etag, metadataPath);
            return destination;
        }
    }

    // The etag in the name keeps the partial data of one version apart from another's; for
    // "config.json" with etag "abc" it is "config.json.abc.incomplete".
    const fs::path incomplete =
        repoMetadataDestination / (relativeFilename + "." + etag + ".incomplete");
    prepareCacheDestination(incomplete);

    Downloader downloader(destination, incomplete, backgroundSession, Downloader::defaultChunkSize);
    auto states =
        downloader.download(source(), qnToken, std::nullopt, *remote.size, 10.0, 5,
                            etagIsDigest ? std::optional<std::string>(etag) : std::nullopt);
    // Cancelling the task that runs this step stops the transfer.
    std::stop_callback onCancel(platform::system::currentStopToken(),
                                [&downloader] { downloader.cancel(); });
    // Runs until the downloader reports completion; a failure rethrows its error, so the metadata
    // is not written.
    for (;;) {
        const Downloader::DownloadState state = states.next();
        using Kind = Downloader::DownloadState::Kind;
        if (state.kind == Kind::downloading) {
            if (progressHandler) progressHandler(state.fraction, state.speed);
        } else if (state.kind == Kind::completed) {
            break;
        } else if (state.kind == Kind::failed) {
            std::rethrow_exception(state.error);
        }
    }
    hub.writeDownloadMetadata(*remote.commitHash, etag, metadataPath);
    return destination;
}

} // namespace hub
