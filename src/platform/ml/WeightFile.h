#pragma once
// weights.bin of a model folder, mapped read-only into memory. Tensors are
// looked up by the names of the manifest's weight table and checked against
// the shapes the network expects; a tensor stored in the precision asked for
// is used in place, so a loaded model holds its weights once, in the page
// cache, however many stages and processes share the file.

#include "platform/ml/ModelManifest.h"
#include "platform/ml/WeightBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {

class WeightFile {
public:
    /// How the network reads the weights: once per prediction at most, or
    /// streamed from end to end for every step (the text decoder's), where
    /// the pages they are mapped in set the read rate.
    enum class Reading { perPrediction, streamed };

    /// Maps the file and checks its layout (checkWeightLayout). Throws
    /// ModelError naming the file when it is missing, too short, or holds
    /// bytes no tensor covers.
    /// Streamed weights are read in at once and, where the page cache holds
    /// the file in small pieces, read again so that they map in large pages
    /// (see the .cpp).
    WeightFile(const std::filesystem::path& file, const ModelManifest& manifest,
               Reading reading = Reading::perPrediction);
    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    /// The entry of that name with exactly this shape; throws ModelError
    /// naming the file when it is missing or shaped differently.
    const WeightEntry& entry(const std::string& name, const std::vector<int64_t>& shape) const {
        return entry(path_, *manifest_, name, shape);
    }
    /// The same for the weight file `file` that `manifest` describes: the
    /// check that loading makes of each tensor, without the file.
    static const WeightEntry& entry(const std::filesystem::path& file,
                                    const ModelManifest& manifest, const std::string& name,
                                    const std::vector<int64_t>& shape);

    /// The tensor's elements as float32: in place when stored so, else widened.
    WeightBuffer<float> floats(const std::string& name, const std::vector<int64_t>& shape) const;

    /// The tensor's elements as half-precision bit patterns: in place when
    /// stored so, else rounded.
    WeightBuffer<uint16_t> halves(const std::string& name, const std::vector<int64_t>& shape) const;

    /// Raw bytes of a tensor inside the mapping.
    const void* bytes(const WeightEntry& entry) const;

    /// Checks that a weight file of `size` bytes holds the manifest's tensors
    /// and nothing else: every tensor inside the file, and no byte beyond
    /// the padding that aligns each tensor's end. Throws ModelError naming the
    /// file otherwise.
    static void checkWeightLayout(const std::filesystem::path& file, const ModelManifest& manifest,
                                  uint64_t size);

private:
    struct Mapping;
    std::filesystem::path path_;
    const ModelManifest* manifest_;
    std::shared_ptr<const Mapping> mapping_;
};

} // namespace platform::ml
