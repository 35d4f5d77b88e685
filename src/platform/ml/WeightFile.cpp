#include "platform/ml/WeightFile.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/ShapeText.h"
#include "platform/ml/kernels/Convert.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/LargeAllocator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ml {

// The mapping, unmapped when the file and the last weight using it are gone.
struct WeightFile::Mapping {
    void* address = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (address) ::munmap(address, size);
    }
};

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// Maps the whole file read-only, asking for large pages.
void* mapFile(int fd, size_t size) {
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return nullptr;
    // Decoding streams the larger tensors from end to end for every
    // token. Asked for large pages, the kernel reads the file into the
    // page cache in 2 MiB folios and maps those whole: one page walk per
    // 2 MiB instead of one per 4 KiB, and the hardware prefetcher no
    // longer starts over at every 4 KiB boundary (a fifth to a third of
    // the read rate of one thread). Parts of the file cached in small
    // folios before stay small; without large pages nothing changes.
    ::madvise(address, size, MADV_HUGEPAGE);
    return address;
}

// Reads the mapping in (from the page cache, or the file where it is not
// cached yet) and tells whether nearly all of its whole 2 MiB pages are
// mapped as such. True also where the system cannot read a mapping in at
// once or grants no large pages: then there is nothing to mend.
bool readInLargePages(void* address, size_t size) {
    const size_t whole = size / kLargePage * kLargePage;
    if (whole == 0 || ::madvise(address, size, MADV_POPULATE_READ) != 0) return true;
    return platform::system::largePageShare(address, size) * static_cast<double>(size) >=
           0.9 * static_cast<double>(whole);
}

} // namespace

void WeightFile::checkWeightLayout(const std::filesystem::path& file, const ModelManifest& manifest,
                                   uint64_t size) {
    auto damaged = [&](const std::string& what, const std::string& detail) {
        throw ModelError(ModelError::Kind::invalidFormat,
                         "Model weights are " + what + ": " + file.string() + " holds " +
                             std::to_string(size) + " bytes " + detail);
    };
    constexpr uint64_t align = ModelManifest::kWeightAlignment;
    auto alignedUp = [](uint64_t n) { return n + (align - n % align) % align; };
    std::vector<const WeightEntry*> byOffset;
    byOffset.reserve(manifest.weights.size());
    for (const WeightEntry& weight : manifest.weights) {
        uint64_t end = weight.offset + weight.byteCount();
        if (end < weight.offset || end > size)
            damaged("truncated",
                    "but weight \"" + weight.name + "\" ends at byte " + std::to_string(end));
        byOffset.push_back(&weight);
    }
    // Every byte belongs to a tensor or to the padding that aligns the next
    // one: bytes no tensor lists would only cost memory and time to read.
    std::sort(byOffset.begin(), byOffset.end(),
              [](const WeightEntry* a, const WeightEntry* b) { return a->offset < b->offset; });
    uint64_t covered = 0; // the end of the tensors seen so far, aligned
    for (const WeightEntry* weight : byOffset) {
        if (weight->offset > covered)
            damaged("not all tensors", "of which " + std::to_string(weight->offset - covered) +
                                           " before weight \"" + weight->name +
                                           "\" belong to no tensor");
        covered = std::max(covered, alignedUp(weight->offset + weight->byteCount()));
    }
    if (size > covered)
        damaged("longer than their tensors",
                "but its tensors end at byte " + std::to_string(covered));
}

WeightFile::WeightFile(const std::filesystem::path& file, const ModelManifest& manifest,
                       Reading reading)
    : path_(file), manifest_(&manifest) {
    // The descriptor is needed only until the file is mapped: the mapping
    // keeps the file's pages, so it is closed on leaving, thrown or not.
    const system::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = descriptor.get();
    if (!descriptor) {
        throw ModelError(ModelError::Kind::notFound, "Model weights not found: " + file.string() +
                                                         " (" + std::strerror(errno) + ")");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ModelError(ModelError::Kind::invalidFormat,
                         "Model weights are not a regular file: " + file.string());
    }
    const size_t size = static_cast<size_t>(info.st_size);
    checkWeightLayout(file, manifest, size);
    auto mapping = std::make_shared<Mapping>();
    if (size > 0) {
        void* address = mapFile(fd, size);
        if (address && reading == Reading::streamed && !readInLargePages(address, size)) {
            // The page cache holds the file in small folios, as writing it
            // leaves it (a download, a copy): every token would read the
            // weights through small pages. Its clean pages that no other
            // process maps are dropped, and reading them in again fills
            // large folios. Once done, the page cache keeps them so for
            // every later load.
            ::munmap(address, size);
            ::fdatasync(fd); // dirty pages are not dropped
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            address = mapFile(fd, size);
            if (address) readInLargePages(address, size);
        }
        if (!address) {
            int code = errno;
            throw ModelError(ModelError::Kind::invalidFormat, "Cannot map model weights " +
                                                                  file.string() + ": " +
                                                                  std::strerror(code));
        }
        mapping->address = address;
        mapping->size = size;
    }
    mapping_ = std::move(mapping);
}

WeightFile::~WeightFile() = default;

const WeightEntry& WeightFile::entry(const std::filesystem::path& file,
                                     const ModelManifest& manifest, const std::string& name,
                                     const std::vector<int64_t>& shape) {
    const WeightEntry* found = manifest.weight(name);
    if (!found) {
        throw ModelError(ModelError::Kind::invalidFormat,
                         "Model weight \"" + name + "\" is missing from " + file.string());
    }
    if (found->shape != shape) {
        throw ModelError(ModelError::Kind::invalidFormat, "Model weight \"" + name + "\" in " +
                                                              file.string() + " has shape " +
                                                              shapeText(found->shape) + " where " +
                                                              shapeText(shape) + " is expected");
    }
    if (found->dataType != ElementType::float16 && found->dataType != ElementType::float32) {
        throw ModelError(ModelError::Kind::invalidFormat, "Model weight \"" + name + "\" in " +
                                                              file.string() +
                                                              " must be float16 or float32");
    }
    return *found;
}

const void* WeightFile::bytes(const WeightEntry& entry) const {
    return static_cast<const char*>(mapping_->address) + entry.offset;
}

WeightBuffer<float> WeightFile::floats(const std::string& name,
                                       const std::vector<int64_t>& shape) const {
    const WeightEntry& found = entry(name, shape);
    const size_t count = static_cast<size_t>(found.count());
    // Offsets are multiples of the manifest's alignment, so the elements are aligned.
    if (found.dataType == ElementType::float32)
        return {mapping_, static_cast<const float*>(bytes(found)), count};
    std::shared_ptr<float[]> widened(new float[count]); // every element written below
    kernels::halfToFloat(static_cast<const uint16_t*>(bytes(found)), widened.get(), count);
    return {widened, widened.get(), count};
}

WeightBuffer<uint16_t> WeightFile::halves(const std::string& name,
                                          const std::vector<int64_t>& shape) const {
    const WeightEntry& found = entry(name, shape);
    const size_t count = static_cast<size_t>(found.count());
    if (found.dataType == ElementType::float16)
        return {mapping_, static_cast<const uint16_t*>(bytes(found)), count};
    std::shared_ptr<uint16_t[]> rounded(new uint16_t[count]); // every element written below
    kernels::floatToHalf(static_cast<const float*>(bytes(found)), rounded.get(), count);
    return {rounded, rounded.get(), count};
}

} // namespace platform::ml
