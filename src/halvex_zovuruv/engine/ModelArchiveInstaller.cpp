#include "halvex_zovuruv/engine/ModelArchiveInstaller.h"

#include "halvex_zovuruv/core/Log.h"
#include "hub/LanguageModelConfigurationFromHub.h"
#include "murmex/Murmex.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/net/HttpClient.h"
#include "platform/system/Cancellation.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/FileLock.h"
#include "platform/system/PosixError.h"
#include "platform/system/Sha256.h"
#include "platform/system/SystemError.h"
#include "tokenizers/AutoTokenizer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using platform::system::SystemError;

namespace halvex {

namespace {

constexpr const char* kErrorDomain = "CorvaneZovuruv";

SystemError notUnpacked() {
    return SystemError(kErrorDomain, -1, "Модель распознавания не распаковалась");
}

/// The same error, saying why the archive was refused.
SystemError notUnpacked(const std::string& why) {
    return SystemError(kErrorDomain, -1, "Модель распознавания не распаковалась: " + why);
}

/// The same error when the system stopped the unpacking into `base`: the
/// reason it gave (no space, no permission, ...), in the POSIX domain with
/// its errno, and the extractor's own words as the detail.
SystemError notUnpacked(int error, const fs::path& base, const std::string& detail) {
    return SystemError(platform::system::kPosixErrorDomain, error,
                       "Модель распознавания не распаковалась в " +
                           platform::system::inQuotes(base.string()) + ": " +
                           platform::system::posixReason(error) + ".",
                       detail);
}

/// The same error for an archive that does not decode.
SystemError damagedArchive(const std::string& detail) {
    return SystemError(kErrorDomain, -1, "Модель распознавания не распаковалась: архив повреждён",
                       detail);
}

/// Whether `error` says that the disk has no room left for the unpacking.
bool noRoom(const SystemError& error) {
    return error.domain() == platform::system::kPosixErrorDomain &&
           (error.code() == ENOSPC || error.code() == EDQUOT);
}

/// The system's reason in what tar wrote to its standard error, run in the
/// C locale ("tar: x: Cannot write: No space left on device"): the errno
/// whose description ends the first line that gives one, with that line;
/// 0 when none does (tar found the archive itself wrong). A write the file
/// system cut short ("tar: x: Wrote only 4608 of 10240 bytes") comes with no
/// errno: the disk under `staging` was full, or, with room left on it, the
/// user's quota.
std::pair<int, std::string> reasonOfExtractor(const std::string& errors, const fs::path& staging) {
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        const std::string_view line(errors.data() + start, end - start);
        if (line.find(": Wrote only ") != std::string_view::npos) {
            struct statvfs disk {};
            const bool room = ::statvfs(staging.c_str(), &disk) == 0 &&
                              uint64_t(disk.f_bavail) * disk.f_frsize >= (uint64_t{1} << 20);
            return {room ? EDQUOT : ENOSPC, std::string(line)};
        }
        for (int error = 1; error < 256; ++error) {
            const char* description = ::strerrordesc_np(error);
            if (!description) continue;
            const std::string ending = std::string(": ") + description;
            if (line.ends_with(ending)) return {error, std::string(line)};
        }
        start = end + 1;
    }
    return {0, {}};
}

/// The first line of `text` that holds anything: where tar says what it
/// found wrong first.
std::string firstLine(const std::string& text) {
    const size_t start = text.find_first_not_of("\n ");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('\n', start) - start);
}

SystemError tooLarge(uint64_t maxBytes) {
    return notUnpacked("архив распаковывается больше чем в " + std::to_string(maxBytes >> 20) +
                       " МБ");
}

/// Removes a path on scope exit, ignoring failures.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

/// A name part no other process or call uses at the same time: the process
/// id and a random number from a generator seeded anew for each call. The
/// process id tells a later run whether the owner still lives.
std::string uniqueSuffix() {
    std::random_device device;
    std::seed_seq seed{device(), device(), uint32_t(::getpid()),
                       uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937_64 generator(seed);
    return std::to_string(::getpid()) + "-" + std::to_string(generator());
}

/// The prefixes of the working files and folders a provisioning run makes in
/// the base folder, each followed by uniqueSuffix().
constexpr std::string_view kLeftoverPrefixes[] = {".model-", ".staging-", ".unusable-"};

/// The prefix of an archive kept after an unpacking that found no room.
constexpr std::string_view kKeptArchivePrefix = ".kept-model-";

/// Where the archive downloaded from `url` is kept in `base` when the disk
/// had no room to unpack it, so that the next try unpacks it without
/// fetching it again: its name tells the address, and an archive kept for
/// another address is never taken for this one's.
fs::path keptArchive(const fs::path& base, const std::string& url) {
    using platform::system::Sha256;
    return base / (std::string(kKeptArchivePrefix) +
                   Sha256::hexString(Sha256::hash(url)).substr(0, 16) + ".tar.gz");
}

/// Removes what runs killed during the download or the unpacking left behind
/// in `base`: the working files of processes that no longer run, and an
/// archive kept for another address than the one whose archive is `kept`.
void removeStaleLeftovers(const fs::path& base, const fs::path& kept) {
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kKeptArchivePrefix) && it->path() != kept) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
            Log::write("model: removed the archive kept for another address");
            continue;
        }
        for (const std::string_view prefix : kLeftoverPrefixes) {
            if (!name.starts_with(prefix)) continue;
            long pid = 0;
            const char* first = name.data() + prefix.size();
            const auto [next, status] = std::from_chars(first, name.data() + name.size(), pid);
            if (status != std::errc() || next == first || *next != '-') break;
            if (pid == ::getpid() || platform::system::processIsRunning(pid)) break;
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
            Log::write("model: removed the leftover " + name);
            break;
        }
    }
}

/// Why a model folder cannot be used: a text for the user and the engine's
/// own words.
struct ModelProblem {
    std::string text;
    std::string detail;
};

/// Why the model folder cannot be used, or nothing when it can: the checks
/// the engine makes when it loads a model folder (Murmex::checkModelFolder),
/// so that a model the engine would refuse never counts as installed. Each
/// stage's files must be plain files first: the check reads them, and a FIFO
/// would block the reader. Links are followed: only what they lead to counts.
std::optional<ModelProblem> modelProblem(const fs::path& modelFolder) {
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        const fs::path stage = modelFolder / (std::string(name) + ".mlmodelc");
        std::error_code ec;
        if (!fs::is_directory(stage, ec))
            return ModelProblem{"нет " + stage.filename().string(), {}};
        for (const char* file : {platform::ml::ModelManifest::kManifestFileName,
                                 platform::ml::ModelManifest::kWeightsFileName})
            if (!fs::is_regular_file(stage / file, ec))
                return ModelProblem{"нет файла " + stage.filename().string() + "/" + file, {}};
    }
    try {
        murmex::Murmex::checkModelFolder(modelFolder);
    } catch (const platform::ml::ModelError& error) {
        return ModelProblem{error.kind() == platform::ml::ModelError::Kind::notFound
                                ? "модель неполная"
                                : "модель повреждена",
                            error.what()};
    } catch (const std::exception& error) {
        return ModelProblem{"модель неполная", error.what()};
    }
    return std::nullopt;
}

/// Why the tokenizer folder cannot be used, or nothing when it can: the
/// tokenizer must build from its documents as the engine builds it. The
/// engine is never left to find out, since it would then look for the
/// tokenizer on the model hub.
std::optional<std::string> tokenizerProblem(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / "tokenizer.json", ec))
        return "нет файла corvanetok/tokenizer.json";
    // Checked before anything is opened: a FIFO would block the reader.
    for (const std::string& name : hub::LanguageModelConfigurationFromHub::fileNames()) {
        const auto status = fs::status(folder / name, ec);
        if (fs::exists(status) && !fs::is_regular_file(status))
            return "corvanetok/" + name + " не файл";
    }
    try {
        tokenizers::AutoTokenizer::fromModelFolder(folder, true);
    } catch (const std::exception&) {
        return "не читается corvanetok";
    }
    return std::nullopt;
}

/// Unpacks the gzip-compressed tar `archive` into `staging` (in `base`) with
/// the tar tool. The archive is decompressed here and streamed to tar, so
/// that the unpacked bytes are counted and the unpacking stops once they pass
/// `maxBytes`. A failure says why: the system's reason (a full disk, no
/// permission) or a damaged archive.
void unpack(const fs::path& archive, const fs::path& staging, const fs::path& base,
            uint64_t maxBytes) {
    const platform::system::FileDescriptor file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw notUnpacked(errno, base, "open " + archive.string());
    const int fd = file.get();
    auto feed = [&](const platform::system::InputWriter& write) {
        z_stream stream{};
        if (inflateInit2(&stream, 15 + 32) != Z_OK) throw notUnpacked(); // gzip header
        struct End {
            z_stream* stream;
            ~End() { inflateEnd(stream); }
        } end{&stream};
        std::vector<unsigned char> in(1 << 20), out(1 << 20);
        uint64_t total = 0;
        bool finished = false; // the last gzip member ended
        for (;;) {
            if (stream.avail_in == 0) {
                ssize_t n;
                do {
                    n = ::read(fd, in.data(), in.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0) throw notUnpacked(errno, base, "read " + archive.string());
                if (n == 0) break;
                stream.next_in = in.data();
                stream.avail_in = static_cast<uInt>(n);
            }
            if (finished) {
                // Bytes after a member: gzip allows another member to follow.
                if (inflateReset(&stream) != Z_OK) throw notUnpacked();
                finished = false;
            }
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&stream, Z_NO_FLUSH);
            if (rc == Z_MEM_ERROR) throw notUnpacked(ENOMEM, base, "inflate");
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw damagedArchive(std::string("gzip: ") +
                                     (stream.msg ? stream.msg : "the data does not decode"));
            const size_t produced = out.size() - stream.avail_out;
            total += produced;
            if (total > maxBytes) throw tooLarge(maxBytes);
            if (produced && !write({reinterpret_cast<const char*>(out.data()), produced}))
                return; // tar stopped reading: its exit status tells
            if (rc == Z_STREAM_END) finished = true;
        }
        if (!finished) throw damagedArchive("gzip: the compressed data ends early");
    };
    // In the C locale, tar's messages end with the system's own description
    // of the failure, which names its errno.
    const auto exit = platform::system::runProcessWithInput(
        "/usr/bin/tar",
        {"--no-same-owner", "--no-same-permissions", "-xf", "-", "-C", staging.string()}, feed,
        true, {"LC_ALL=C"});
    if (exit.success()) return;
    if (const auto [error, line] = reasonOfExtractor(exit.errorOutput, staging); error)
        throw notUnpacked(error, base, line);
    const std::string said = firstLine(exit.errorOutput);
    throw damagedArchive(said.empty() ? "tar ended with status " + std::to_string(exit.status)
                                      : said);
}

/// Refuses a staged archive that holds anything but folders and plain files
/// (links, hard links, devices, FIFOs, sockets), or plain files whose sizes
/// add up to more than `maxBytes` (holes count).
void checkStagedEntries(const fs::path& staging, uint64_t maxBytes) {
    uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(staging, ec); // does not follow links
    if (ec) throw notUnpacked();
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw notUnpacked();
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) throw notUnpacked();
        const std::string relative = it->path().lexically_relative(staging).string();
        if (S_ISDIR(info.st_mode)) continue;
        if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
            throw notUnpacked("в архиве ссылка или особый файл «" + relative + "»");
        total += static_cast<uint64_t>(info.st_size);
        if (total > maxBytes) throw tooLarge(maxBytes);
    }
}

/// Moves `from` to `to`, replacing whatever is at `to`.
void replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (ec) throw notUnpacked();
}

/// How long an install waits for another's to end. Installing is a few
/// renames and the checks of what was unpacked, seconds at most; a holder
/// that takes longer was stopped (SIGSTOP, a debugger) and may hold the lock
/// for ever.
constexpr std::chrono::seconds kInstallLockWait{30};

/// The exclusive lock of the installs into `base`, on its private lock file
/// (FileLock::lockPrivateFileWithin): no other user can open it, so none can
/// hold the lock, whatever the folder's mode. Says in the log when another
/// process holds it, and waits for it at most kInstallLockWait, and no longer
/// than until the running task is stopped (CancellationError: a quit). Throws
/// SystemError saying why when the lock cannot be had.
platform::system::FileLock lockInstalls(const fs::path& base) {
    using platform::system::FileLock;
    const fs::path lockFile = base / ModelArchiveInstaller::kLockFileName;
    if (auto lock = FileLock::lockPrivateFileWithin(lockFile, std::chrono::milliseconds(0)))
        return std::move(*lock);
    Log::write("model: another process is installing into " + base.string() + "; waiting up to " +
               std::to_string(kInstallLockWait.count()) + " s");
    auto lock = FileLock::lockPrivateFileWithin(lockFile, kInstallLockWait,
                                                platform::system::currentStopToken());
    if (!lock)
        throw FileLock::heldTooLong("Модель распознавания не установлена", lockFile,
                                    kInstallLockWait);
    return std::move(*lock);
}

/// Moves the staged tokenizer folder and then the staged model folder into
/// `base`; nothing else of the archive is installed. The model folder goes
/// last, since its presence is what makes the model count as installed, and
/// replaces one that cannot be used in one rename.
void installFromStaging(const fs::path& staging, const fs::path& base) {
    const fs::path modelRelative = ModelArchiveInstaller::kModelRelativePath;
    const fs::path tokenizerRelative = ModelArchiveInstaller::kTokenizerFolderName;
    // One install at a time per base folder, across threads and processes:
    // two runs replacing the tokenizer folder together would make one of the
    // renames fail.
    const platform::system::FileLock lock = lockInstalls(base);
    // Another process (the command line beside the tray application) may
    // have finished the same download meanwhile: its model stays.
    if (!modelProblem(base / modelRelative) && !tokenizerProblem(base / tokenizerRelative)) return;
    replace(staging / tokenizerRelative, base / tokenizerRelative);
    std::error_code ec;
    fs::create_directories(base / modelRelative.parent_path(), ec);
    const fs::path installed = base / modelRelative;
    if (fs::exists(fs::symlink_status(installed, ec))) {
        // The unusable folder is moved aside first, so the rename below puts
        // the new one in place whole; it is removed afterwards.
        const fs::path aside = base / (".unusable-" + uniqueSuffix());
        fs::rename(installed, aside, ec);
        RemoveOnExit removeAside{ec ? fs::path() : aside};
        if (ec) fs::remove_all(installed, ec);
        fs::rename(staging / modelRelative, installed, ec);
    } else {
        fs::rename(staging / modelRelative, installed, ec);
    }
    if (ec && modelProblem(installed))
        throw SystemError(kErrorDomain, ec.value(), "Модель распознавания не распаковалась");
}

} // namespace

ModelArchiveInstaller::ModelArchiveInstaller(fs::path dataFolder, std::string url,
                                             uint64_t maxUnpackedBytes)
    : dataFolder_(std::move(dataFolder)), url_(std::move(url)),
      maxUnpackedBytes_(maxUnpackedBytes) {}

fs::path ModelArchiveInstaller::modelFolder() const {
    return dataFolder_ / kModelRelativePath;
}

fs::path ModelArchiveInstaller::tokenizerFolder() const {
    return dataFolder_ / kTokenizerFolderName;
}

void ModelArchiveInstaller::ensureInstalled() const {
    const fs::path& base = dataFolder_;
    const fs::path kept = keptArchive(base, url_);
    removeStaleLeftovers(base, kept);
    const fs::path model = base / kModelRelativePath;
    std::error_code ec;
    if (fs::exists(model, ec)) {
        // A model or a tokenizer folder that cannot be loaded counts as
        // missing: the archive is downloaded again and replaces both once
        // the new ones are whole.
        std::optional<std::string> problem;
        if (auto modelFault = modelProblem(model))
            problem =
                modelFault->text + (modelFault->detail.empty() ? "" : ": ") + modelFault->detail;
        else
            problem = tokenizerProblem(base / kTokenizerFolderName);
        if (!problem) {
            fs::remove(kept, ec); // installed meanwhile: nothing left to unpack
            return;
        }
        Log::write("model: the installed model cannot be used (" + *problem + ")");
    }

    const std::string suffix = uniqueSuffix();
    fs::path archive = base / (".model-" + suffix + ".tar.gz");
    if (fs::is_regular_file(fs::symlink_status(kept, ec))) {
        Log::write("model: unpacking the archive kept from the last download");
        archive = kept;
    } else {
        Log::write("model: downloading from server…");
    }
    // The archive never stays behind, unless only room to unpack it lacked.
    RemoveOnExit archiveGuard{archive};
    if (archive != kept) download(archive);
    try {
        unpackAndInstall(archive, suffix);
    } catch (const SystemError& e) {
        Log::write("model: unpacking FAILED: " + e.debugDescription());
        if (!noRoom(e)) throw;
        // Fetching it again would not help: it waits for the room.
        std::error_code moved;
        if (archive != kept) fs::rename(archive, kept, moved);
        if (moved) throw;
        archiveGuard.path.clear();
        throw SystemError(e.domain(), e.code(),
                          e.localizedDescription() +
                              " Скачанный архив модели сохранён: когда место освободится, он "
                              "распакуется без новой загрузки.",
                          e.detail());
    }
    Log::write("model: downloaded and extracted");
}

void ModelArchiveInstaller::download(const fs::path& archive) const {
    const std::string& url = url_;
    platform::net::HttpResponse response;
    try {
        response = platform::net::HttpClient::download(url, archive);
    } catch (const SystemError& e) {
        throw ModelDownloadError(e, url);
    }
    if (response.statusCode != 200) {
        throw ModelDownloadError(
            SystemError(kErrorDomain, response.statusCode,
                        "Сервер модели вернул HTTP " + std::to_string(response.statusCode)),
            url);
    }
}

void ModelArchiveInstaller::unpackAndInstall(const fs::path& archive,
                                             const std::string& suffix) const {
    const fs::path& base = dataFolder_;
    std::error_code ec;
    const fs::path staging = base / (".staging-" + suffix);
    try {
        fs::create_directories(staging);
    } catch (const fs::filesystem_error& e) {
        throw platform::system::posixError(e, "Не удалось создать папку " +
                                                  platform::system::inQuotes(staging.string()));
    }
    RemoveOnExit stagingGuard{staging};
    unpack(archive, staging, base, maxUnpackedBytes_);
    checkStagedEntries(staging, maxUnpackedBytes_);
    const fs::path stagedModel = staging / kModelRelativePath;
    if (!fs::is_directory(fs::symlink_status(stagedModel, ec)))
        throw notUnpacked(std::string("в архиве нет папки модели ") + kModelRelativePath);
    if (auto problem = modelProblem(stagedModel))
        throw SystemError(
            kErrorDomain, -1,
            "Модель распознавания не распаковалась: " +
                (problem->detail.empty() ? "модель неполная: " + problem->text : problem->text),
            problem->detail);
    if (auto problem = tokenizerProblem(staging / kTokenizerFolderName))
        throw notUnpacked(*problem);
    installFromStaging(staging, base);
}

} // namespace halvex
