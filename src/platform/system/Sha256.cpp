/*
 * Computes SHA-256 through an OpenSSL EVP digest context held as an opaque pointer in context_.
 * The constructor makes a context ready for SHA-256, and a move hands the pointer over and leaves
 * a null one behind. update() and finish() replace a null context with a fresh one, so a
 * moved-from hasher works like a new one. finish() sets the context up again after taking the
 * digest, so one hasher can hash several inputs in turn. hashFile() feeds the file to a hasher in
 * blocks until read() reports the end.
 */
#include "platform/system/Sha256.h"

#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::system {

namespace {

// If setting up SHA-256 fails, the new context is freed before the throw, so nothing leaks.
EVP_MD_CTX* freshContext() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("SHA-256 is not available");
    }
    return context;
}

EVP_MD_CTX* asContext(void* context) {
    return static_cast<EVP_MD_CTX*>(context);
}

} // namespace

Sha256::Sha256() : context_(freshContext()) {}

Sha256::~Sha256() {
    EVP_MD_CTX_free(asContext(context_));
}

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    // Without this check, moving into itself would free the context and then take the freed
    // pointer back.
    if (this != &other) {
        EVP_MD_CTX_free(asContext(context_));
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

void Sha256::update(const void* data, size_t size) {
    if (!context_) context_ = freshContext(); // a moved-from hasher starts over
    // An empty piece leaves the digest unchanged, so OpenSSL is not called for it.
    if (size == 0) return;
    if (EVP_DigestUpdate(asContext(context_), data, size) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

Sha256::Digest Sha256::finish() {
    if (!context_) context_ = freshContext();
    Digest digest{};
    unsigned int length = 0;
    // Also requires all 32 bytes to be written, so a short digest never escapes zero-padded.
    if (EVP_DigestFinal_ex(asContext(context_), digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 finish failed");
    }
    // A finalized context takes no more input until it is set up again; this is what makes the
    // hasher start afresh.
    if (EVP_DigestInit_ex(asContext(context_), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return digest;
}

Sha256::Digest Sha256::hash(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256::Digest Sha256::hashFile(const std::filesystem::path& path) {
    return hashFile(FileDescriptor::open(path, O_RDONLY), path);
}

Sha256::Digest Sha256::hashFile(const FileDescriptor& file, const std::filesystem::path& path) {
    Sha256 hasher;
    // A 1 MiB buffer: a 2.5 MiB file takes three reads with data, then one that returns 0.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before the strings of the error are built, since building them may
            // change it.
            const int error = errno;
            throw posixError(error, "Не удалось прочитать файл " + inQuotes(path.string()),
                             "Cannot read " + path.string());
        }
        if (n == 0) break;
        hasher.update(buffer.data(), static_cast<size_t>(n));
    }
    return hasher.finish();
}

std::string Sha256::hexString(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    // Two digits per byte, high half first: 0xA5 gives "a5".
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

} // namespace platform::system
