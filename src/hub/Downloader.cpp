/*
 * Implements the downloader. download() stops and joins any earlier transfer thread, then starts
 * run() on a jthread. run() takes the exclusive lock on the incomplete file through openLocked and
 * hashes the bytes already there. It then streams HTTP bodies through a FileSink, which writes at
 * the file's end while a second thread hashes behind it, retrying after transport errors. After
 * the size and digest checks it moves the file to the destination while still holding the lock.
 * Every outcome, including any exception, reaches listeners through broadcaster_; taskMutex_
 * guards task_.
 */
#include "hub/Downloader.h"

#include "hub/EnvironmentError.h"
#include "platform/net/HttpClient.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/FileLock.h"
#include "platform/system/PosixError.h"
#include "platform/system/Sha256.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hub {

namespace fs = std::filesystem;
using platform::system::CancellationError;
using platform::system::FileDescriptor;
using platform::system::FileLock;
using platform::system::Sha256;
using platform::system::SystemError;

namespace {

// The budget is reset each time a full chunk lands. A transfer that keeps making progress can
// survive any number of breaks, while a stalled one gets at most this many retries (or numRetries
// before its first chunk).
constexpr int kRetriesAfterProgress = 5;

// errno is read first because building the message strings may allocate and change it.
[[noreturn]] void throwPosix(const std::string& what, const fs::path& path) {
    const int error = errno;
    throw platform::system::posixError(
        error, "Не удалось обработать файл " + platform::system::inQuotes(path.string()),
        what + " \"" + path.string() + "\"");
}

// Only HTTP client errors other than a bad request count as transport errors worth a retry; disk,
// digest and size errors propagate at once.
bool isTransportError(const SystemError& error) {
    return error.domain() == platform::net::HttpClient::errorDomain &&
           error.code() != platform::net::kBadRequestCode;
}

// Writes the body piece by piece at the file's end as it arrives, while the
// bytes are still in the processor's caches, and, given a hasher, feeds the
// digest on a thread of its own that reads the fresh bytes back a little
// behind the writes. Nothing of the body is gathered in memory.
class FileSink {
public:
    // Both counters start at offset because the bytes before it were already fed to the digest by
    // hashExistingBytes; without a hasher no thread is started.
    FileSink(int fd, const fs::path& path, int64_t offset, Sha256* hasher)
        : fd_(fd), path_(path), written_(offset), hashed_(offset), hasher_(hasher) {
        if (hasher_) hashing_ = std::jthread([this](std::stop_token stop) { hashLoop(stop); });
    }

    // The stop is requested under the mutex so hashLoop cannot miss the wake between testing its
    // predicate and waiting. hashLoop still hashes any written but unhashed bytes before
    // returning, so destruction can wait for that.
    ~FileSink() {
        {
            std::lock_guard lock(mutex_);
            hashing_.request_stop();
        }
        changed_.notify_all();
    }

    // pwrite at an explicit offset loops over short writes and EINTR. written_ is published only
    // once the whole piece is on disk, so the hashing thread never reads bytes still being
    // written.
    void write(std::string_view piece) {
        int64_t offset = written();
        while (!piece.empty()) {
            const ssize_t n = ::pwrite(fd_, piece.data(), piece.size(), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwPosix("Cannot write", path_);
            }
            piece.remove_prefix(static_cast<size_t>(n));
            offset += n;
        }
        {
            std::lock_guard lock(mutex_);
            written_ = offset;
        }
        // Only drain() and hashLoop wait on changed_, and both matter only with a hasher.
        if (hasher_) changed_.notify_all();
    }

    // Locked because the hashing thread reads written_ concurrently.
    int64_t written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

    /// Waits until every written byte is in the digest; rethrows a read error.
    void drain() {
        // Without a hasher there is nothing to wait for and no error can be set.
        if (!hasher_) return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return error_ || hashed_ == written_; });
        if (error_) std::rethrow_exception(error_);
    }

    /// Empties the file and starts again from its first byte.
    void restart() {
        // Drained first so the hashing thread is not reading the bytes that the truncation
        // removes.
        drain();
        if (::ftruncate(fd_, 0) != 0) throwPosix("Cannot truncate", path_);
        std::lock_guard lock(mutex_);
        written_ = hashed_ = 0;
        if (hasher_) hasher_->finish(); // starts the digest afresh
    }

private:
    // Reads up to 1 MiB from hashed_ with the lock released during pread and update, so write() is
    // not blocked. With written_ at 3 MiB and hashed_ at 0, three 1 MiB reads follow. A short read
    // advances hashed_ by what it got. A zero read, as when the file became shorter than written_,
    // is reported as EIO.
    void hashLoop(std::stop_token stop) {
        std::vector<char> block(1 << 20);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return hashed_ < written_ || stop.stop_requested(); });
            // Reached on a stop only once every written byte is hashed.
            if (hashed_ >= written_) return;
            const int64_t from = hashed_;
            const auto length = static_cast<size_t>(
                std::min<int64_t>(written_ - hashed_, static_cast<int64_t>(block.size())));
            lock.unlock();
            ssize_t n;
            do {
                n = ::pread(fd_, block.data(), length, from);
            } while (n < 0 && errno == EINTR);
            if (n > 0) hasher_->update(block.data(), static_cast<size_t>(n));
            lock.lock();
            if (n <= 0) {
                error_ = std::make_exception_ptr(platform::system::posixError(
                    n < 0 ? errno : EIO,
                    "Не удалось перечитать файл " + platform::system::inQuotes(path_.string()),
                    "Cannot read back \"" + path_.string() + "\" for its digest"));
                changed_.notify_all();
                return;
            }
            hashed_ = from + n;
            changed_.notify_all();
        }
    }

    int fd_;
    // A reference: the path passed to the constructor must outlive the sink.
    const fs::path& path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t written_;
    int64_t hashed_;
    Sha256* hasher_;
    std::exception_ptr error_;
    // Declared last so it is destroyed first: the thread is joined before the mutex and condition
    // variable it uses go away.
    std::jthread hashing_;
};

// Reads the start of "bytes START-END/TOTAL".
std::optional<int64_t> contentRangeStart(const std::optional<std::string>& header) {
    // For "bytes 100-199/500", stoll reads 100 from "100-199/500" with used 3, and the character
    // after it is '-', giving 100. A header ending right after the digits makes at() throw, which
    // yields nothing.
    if (!header || !header->starts_with("bytes ")) return std::nullopt;
    try {
        size_t used = 0;
        long long start = std::stoll(header->substr(6), &used);
        if (used == 0 || header->at(6 + used) != '-') return std::nullopt;
        return start;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole header must be the number. "123abc" fails the end check, and "-5" parses but fails the
// sign check.
std::optional<int64_t> contentLength(const std::optional<std::string>& header) {
    if (!header || header->empty()) return std::nullopt;
    int64_t length = 0;
    const auto [end, error] =
        std::from_chars(header->data(), header->data() + header->size(), length);
    if (error != std::errc() || end != header->data() + header->size() || length < 0)
        return std::nullopt;
    return length;
}

// Feeds the first `length` bytes of a resumed file to the digest so it covers the whole file. If
// the file ends early, it stops without error.
void hashExistingBytes(int fd, const fs::path& path, int64_t length, Sha256& hasher) {
    std::vector<char> block(1 << 20);
    int64_t offset = 0;
    while (offset < length) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(length - offset, 1 << 20));
        ssize_t n = ::pread(fd, block.data(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwPosix("Cannot read", path);
        if (n == 0) break;
        hasher.update(block.data(), static_cast<size_t>(n));
        offset += n;
    }
}

// The predicate is always false, so only the one-second timeout or a stop request ends the wait. A
// stop becomes a CancellationError.
void pauseBeforeRetry(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    if (stop.stop_requested()) throw CancellationError();
}

// Whether `path` still names the open file `fd`.
bool namesOpenFile(const fs::path& path, int fd) {
    // Equal device and inode mean the same file. After another holder renamed it away, the path is
    // missing or names a new file.
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

// The thread's own copy of download()'s arguments, so the caller's references need not outlive the
// call.
struct Downloader::Transfer {
    std::string url;
    std::optional<std::string> token;
    Headers headers;
    std::optional<int64_t> expectedSize;
    double timeout = 10;
    int numRetries = 0;
    std::optional<std::string> expectedSha256;
};

// The bool is ignored, and a chunk size of zero or less falls back to defaultChunkSize.
Downloader::Downloader(fs::path destination, fs::path incompleteDestination, bool,
                       int64_t chunkSize)
    : destination_(std::move(destination)),
      incompleteDestination_(std::move(incompleteDestination)),
      chunkSize_(chunkSize > 0 ? chunkSize : defaultChunkSize),
      broadcaster_([] { return std::optional<DownloadState>(DownloadState::notStarted()); }) {}

// The thread is moved out under the lock and joined outside it, so cancel() callers are not
// blocked on taskMutex_ for the whole join.
Downloader::~Downloader() {
    std::jthread task;
    {
        std::lock_guard lock(taskMutex_);
        task = std::move(task_);
    }
    // jthread's destructor requests the stop and joins.
}

int64_t Downloader::incompleteFileSize(const fs::path& path) {
    struct stat info {};
    // Missing paths, unreadable paths and anything not a regular file, such as a directory, count
    // as 0.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<int64_t>(info.st_size);
}

void Downloader::moveDownloadedFile(const fs::path& from, const fs::path& to) {
    // rename cannot replace a directory with a file, so a directory there (the link itself, not
    // its target) is removed first.
    if (fs::is_directory(fs::symlink_status(to))) fs::remove_all(to);
    if (to.has_parent_path()) fs::create_directories(to.parent_path());
    fs::rename(from, to); // replaces an existing file in one step
}

Downloader::StateStream
Downloader::download(const std::string& url, const std::optional<std::string>& token,
                     const std::optional<Headers>& headers, std::optional<int64_t> expectedSize,
                     double timeout, int numRetries, std::optional<std::string> expectedSha256) {
    Transfer transfer{url,     token,      headers.value_or(Headers{}), expectedSize,
                      timeout, numRetries, std::move(expectedSha256)};
    // Subscribed before the new thread starts, so none of its states come before the stream
    // exists.
    StateStream stream = broadcaster_.subscribe();
    std::jthread previous;
    {
        std::lock_guard lock(taskMutex_);
        previous = std::move(task_);
    }
    // The previous transfer writes the same incomplete file: let it stop first.
    previous = std::jthread();
    std::lock_guard lock(taskMutex_);
    task_ = std::jthread(
        [this, transfer = std::move(transfer)](std::stop_token stop) { run(stop, transfer); });
    return stream;
}

// The failed state is broadcast at once without waiting for the thread. The thread may still
// broadcast its own final state afterwards.
void Downloader::cancel() {
    {
        std::lock_guard lock(taskMutex_);
        task_.request_stop();
    }
    broadcaster_.broadcast(DownloadState::failed(std::make_exception_ptr(CancellationError())));
}

// The first attempt opens without O_CREAT, expecting the caller's file. On ENOENT, or after the
// lock when the path no longer names the opened file, the destination is checked. Only when that
// check fails does the loop retry with O_CREAT. Without expectedSha256 the check is always false,
// so a new file is always made.
std::optional<FileLock> Downloader::openLocked(std::stop_token stop, const Transfer& t) {
    // Whether another downloader already put the whole file in place.
    auto destinationIsWhole = [&] {
        // Hashes the whole destination on each check.
        return t.expectedSha256 && fs::is_regular_file(destination_) &&
               Sha256::hexString(Sha256::hashFile(destination_)) == *t.expectedSha256;
    };
    bool create = false;
    for (;;) {
        FileDescriptor file(::open(incompleteDestination_.c_str(),
                                   O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
        if (!file && errno == ENOENT && !create) {
            // The incomplete file the caller prepared is gone before this
            // downloader opened it: another one moved it to the destination
            // or threw its bytes away meanwhile, as after a wait for the lock.
            if (destinationIsWhole()) return std::nullopt;
            create = true;
            continue;
        }
        if (!file) throwPosix("Cannot open", incompleteDestination_);
        // Threads and processes fetching the same file share the incomplete
        // file: one at a time fills it, the others wait for the lock.
        FileLock lock = FileLock::exclusive(std::move(file), incompleteDestination_, stop);
        if (namesOpenFile(incompleteDestination_, lock.file().get())) return lock;
        // The holder finished while this one waited (its file is now the
        // destination) or threw its bytes away: never write into that file.
        lock.file().reset();
        if (destinationIsWhole()) return std::nullopt;
        create = true;
    }
}

void Downloader::run(std::stop_token stop, const Transfer& t) {
    // Map headers come in key order, with Authorization added after them.
    std::vector<std::pair<std::string, std::string>> headers(t.headers.begin(), t.headers.end());
    if (t.token) headers.emplace_back("Authorization", "Bearer " + *t.token);
    const std::optional<int64_t> expected = t.expectedSize;

    std::optional<FileLock> lock;
    try {
        lock = openLocked(stop, t);
        // The file is already in place: listeners see one downloading state and then completed,
        // and no request is made.
        if (!lock) {
            broadcaster_.broadcast(DownloadState::downloading(0.0, std::nullopt));
            broadcaster_.broadcast(DownloadState::completed(destination_));
            return;
        }
        const int fd = lock->file().get();
        struct stat info {};
        if (::fstat(fd, &info) != 0) throwPosix("Cannot read the size of", incompleteDestination_);
        const int64_t resumeSize = static_cast<int64_t>(info.st_size);
        // With 30 bytes on disk of an expected 120, the fraction starts at 0.25; an unknown or
        // zero expected size gives 0.
        broadcaster_.broadcast(DownloadState::downloading(
            resumeSize > 0 && expected && *expected >= 1
                ? static_cast<double>(resumeSize) / static_cast<double>(*expected)
                : 0.0,
            std::nullopt));

        int64_t downloaded = resumeSize;
        if (expected && downloaded > *expected) {
            // Longer than the file can be: its bytes cannot be trusted.
            if (::ftruncate(fd, 0) != 0) throwPosix("Cannot truncate", incompleteDestination_);
            downloaded = 0;
        }
        std::optional<Sha256> hasher;
        if (t.expectedSha256) {
            hasher.emplace();
            // Reads only the bytes that survived the truncation above.
            hashExistingBytes(fd, incompleteDestination_, downloaded, *hasher);
        }
        // Declared after hasher, so it is destroyed first and its hashing thread stops before the
        // hasher goes away.
        FileSink writer(fd, incompleteDestination_, downloaded, hasher ? &*hasher : nullptr);

        auto discardIncomplete = [&] {
            std::error_code ignored;
            // Removes the path while the lock still holds the open file; errors are ignored.
            fs::remove(incompleteDestination_, ignored);
        };
        // A body longer than the file: its bytes cannot be trusted.
        auto tooLong = [&] {
            // Returns the error rather than throwing it; callers throw the result.
            discardIncomplete();
            return DownloadError::unexpectedError("The server sent more than the " +
                                                  std::to_string(*expected) + " bytes of " + t.url);
        };

        // A whole file left by a run that stopped before the move needs no
        // request (asking for the bytes after its end would be refused).
        const bool alreadyWhole = expected && downloaded > 0 && downloaded == *expected;
        int retriesLeft = t.numRetries;
        while (!alreadyWhole) {
            platform::net::HttpRequest request;
            request.url = t.url;
            request.headers = headers;
            // Rounded up to whole seconds and at least 1: 2.5 becomes 3, and 0 becomes 1.
            request.timeout =
                std::chrono::seconds(std::max<long>(1, static_cast<long>(std::ceil(t.timeout))));
            request.stopToken = stop;
            // An open-ended range asks for everything after the bytes on disk.
            const bool ranged = downloaded > 0;
            if (ranged)
                request.headers.emplace_back("Range", "bytes=" + std::to_string(downloaded) + "-");

            // Errors before any response head, such as a failed connection, are not retried (see
            // the catch below).
            bool headSeen = false;
            auto sampleTime = std::chrono::steady_clock::now();
            int64_t sampleBytes = downloaded;
            int64_t sinceChunk = 0;
            try {
                platform::net::HttpClient::stream(
                    request,
                    [&](const platform::net::HttpResponse& head) {
                        headSeen = true;
                        // 416 means the range cannot be satisfied. The file is removed before the
                        // throw so the next run starts from byte 0.
                        if (head.statusCode == 416) discardIncomplete();
                        if (head.statusCode < 200 || head.statusCode > 299) {
                            throw DownloadError::unexpectedError("The server answered " +
                                                                 std::to_string(head.statusCode) +
                                                                 " for " + t.url);
                        }
                        if (ranged && head.statusCode != 206) {
                            // The range was ignored: the body starts at byte 0.
                            writer.restart();
                            downloaded = sampleBytes = 0;
                        } else if (ranged) {
                            auto start = contentRangeStart(head.header("content-range"));
                            // A missing or unparsable Content-Range is accepted as it is.
                            if (start && *start != downloaded) {
                                throw DownloadError::unexpectedError(
                                    "The server sent a range from byte " + std::to_string(*start) +
                                    " instead of " + std::to_string(downloaded));
                            }
                        }
                        // A ranged length counts only the rest. Expected 1000, downloaded 400 and
                        // length 700 give 1100, so the request stops before any body byte.
                        if (const auto length = contentLength(head.header("content-length"));
                            expected && length && downloaded + *length > *expected) {
                            throw tooLong();
                        }
                        return true;
                    },
                    [&](std::string_view piece) {
                        // Nothing past the expected size reaches the disk.
                        if (expected &&
                            writer.written() + static_cast<int64_t>(piece.size()) > *expected)
                            throw tooLong();
                        writer.write(piece);
                        sinceChunk += static_cast<int64_t>(piece.size());
                        // Progress and the retry budget move once per full chunk.
                        while (sinceChunk >= chunkSize_) {
                            sinceChunk -= chunkSize_;
                            retriesLeft = kRetriesAfterProgress;
                            if (!expected) continue;
                            const int64_t runningTotal = writer.written() - sinceChunk;
                            const auto now = std::chrono::steady_clock::now();
                            const double seconds =
                                std::chrono::duration<double>(now - sampleTime).count();
                            std::optional<double> speed;
                            if (seconds > 0)
                                speed = static_cast<double>(runningTotal - sampleBytes) / seconds;
                            // An expected size of 0 would divide by zero, so it reports 0.
                            const double fraction = *expected == 0
                                                        ? 0.0
                                                        : static_cast<double>(runningTotal) /
                                                              static_cast<double>(*expected);
                            broadcaster_.broadcast(DownloadState::downloading(fraction, speed));
                            sampleTime = now;
                            sampleBytes = runningTotal;
                        }
                        return true;
                    });
                // Drained so the digest covers every byte before the checks below.
                writer.drain();
                downloaded = writer.written();
                break;
            } catch (const SystemError& error) {
                // Non-transport errors, and failures before any head, propagate at once.
                if (!isTransportError(error) || !headSeen) throw;
                // The bytes that did arrive are on disk, a valid prefix: keep them.
                writer.drain();
                downloaded = writer.written();
                // With the budget spent, the bytes kept stay on disk for a later run to resume.
                if (retriesLeft <= 0) throw;
                --retriesLeft;
                pauseBeforeRetry(stop);
            }
        }
        writer.drain();

        // A body shorter than expected still fails, and its bytes are discarded.
        if (expected && downloaded != *expected) {
            discardIncomplete();
            throw DownloadError::unexpectedError("Received " + std::to_string(downloaded) +
                                                 " bytes of " + t.url + ", expected " +
                                                 std::to_string(*expected));
        }
        if (hasher && Sha256::hexString(hasher->finish()) != *t.expectedSha256) {
            discardIncomplete();
            throw EnvironmentError::fileIntegrityError("Hash mismatch for " +
                                                       destination_.filename().string());
        }
        // Checked before the move so a cancelled transfer never reaches the destination.
        if (stop.stop_requested()) throw CancellationError();
        // Moved while the lock is held, so that no waiting thread or process
        // writes into the file once it is the destination (they find the
        // incomplete file gone when they get the lock).
        moveDownloadedFile(incompleteDestination_, destination_);
        // Closing after the move also releases the lock; failure is reported against the
        // destination.
        if (!lock->file().close()) throwPosix("Cannot close", destination_);
        broadcaster_.broadcast(DownloadState::completed(destination_));
    } catch (...) {
        // Every failure, including cancellation, reaches listeners as a failed state.
        broadcaster_.broadcast(DownloadState::failed(std::current_exception()));
    }
}

} // namespace hub
