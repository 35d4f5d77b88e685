// Feeds arbitrary bytes to the checks a downloaded model folder passes
// before its weights are read: the description "model.json" with its table
// of the weight file's tensors, and the weight file's size against that
// table. The input is the description, optionally followed by a NUL byte and
// the weight file's size in decimal (without it the folder has no weight
// file). Every input must either pass or fail with a ModelError, never crash
// or hang; a description that reads must write back to one that reads the
// same.
//
// The folder lies under the temporary folder and is removed when the process
// ends, however it ends (a crash, a timeout, an interrupt): a child process
// that holds the other end of a pipe removes it once the pipe closes.
//
// Seeds: the descriptions of the four stages zv-model-gen --prefill writes
// for its test dimensions, compacted, each with its weight file's size.

#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ModelManifest.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelManifest;

namespace {

// The scratch folder: the model folder whose files each input writes.
fs::path folder;

// Makes the scratch folder and the child process that removes it.
void makeScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zv-fuzz-model-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        // Out of the fuzzer's session, so that an interrupt at the terminal
        // ends the fuzzer and not this.
        ::setsid();
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) != 0) {
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        ::_exit(0);
    }
    ::close(ends[0]); // the write end stays open until this process ends
}

// Writes a new file at `path`. The old one is removed, not truncated: file
// systems flush a truncated file's data when it is closed, which would make
// each input wait for the disk.
bool writeFile(const fs::path& path, std::string_view bytes) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = n > 0;
        done += written ? size_t(n) : 0;
    }
    return ::close(fd) == 0 && written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view description = input.substr(0, split);
    const fs::path manifestFile = folder / ModelManifest::kManifestFileName;
    const fs::path weightsFile = folder / ModelManifest::kWeightsFileName;
    if (!writeFile(manifestFile, description)) std::abort();
    ::unlink(weightsFile.c_str());
    if (split != std::string_view::npos) {
        // The weight file's size, up to 64 GiB: a sparse file, never written.
        const std::string digits(input.substr(split + 1, 12));
        const uint64_t weightBytes =
            std::strtoull(digits.c_str(), nullptr, 10) & ((1ull << 36) - 1);
        const int fd = ::open(weightsFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(weightBytes)) != 0) std::abort();
        ::close(fd);
    }

    try {
        (void)Model::check(folder);
    } catch (const ModelError&) {
    }

    // What reads writes back to a description that reads the same.
    std::string written;
    try {
        written = ModelManifest::read(folder).toJson();
    } catch (const ModelError&) {
        return 0;
    }
    if (!writeFile(manifestFile, written)) std::abort();
    try {
        if (ModelManifest::read(folder).toJson() != written) std::abort();
    } catch (const ModelError&) {
        std::abort();
    }
    return 0;
}
