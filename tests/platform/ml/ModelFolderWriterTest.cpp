/*
 * Tests for ModelFolderWriter::write, which lays a manifest and its weight data out as a model
 * folder and fills each weight through a caller-supplied source callback. Each test gets a fresh
 * scratch directory from the fixture and writes to "Model.mlmodelc" inside it. The tests check the
 * weight offsets and file sizes, replacement of an existing folder, the kind and message of each
 * failure, and that a failed write leaves the old folder unchanged. Listing the scratch directory
 * afterwards shows that no extra sibling entries are left behind.
 */
#include "platform/ml/ModelFolderWriter.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/system/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>

namespace fs = std::filesystem;
using platform::ml::ElementType;
using platform::ml::ModelError;
using platform::ml::ModelFolderWriter;
using platform::ml::ModelManifest;
using platform::ml::WeightEntry;

namespace {

ModelManifest manifestWith(std::vector<WeightEntry> weights) {
    ModelManifest manifest;
    manifest.kind = "test";
    manifest.weights = std::move(weights);
    return manifest;
}

// The weight source used by most tests: it ignores the entry and writes 0, 1, 2, … so every weight
// gets predictable contents.
void fillWithIndex(const WeightEntry&, std::span<float> values) {
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
}

// Lists only the direct children of the folder, sorted, so a comparison with an exact vector
// catches any leftover entry.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ModelFolderWriterTest : public ::testing::Test {
protected:
    // A folder written from one float32 weight of `count` values.
    void writeOriginal(int64_t count) {
        ModelFolderWriter::write(target(), manifestWith({{"w", ElementType::float32, {count}}}),
                                 fillWithIndex);
    }
    fs::path target() const { return scratch / "Model.mlmodelc"; }

    // Each test gets its own directory, so results from one test never affect another.
    platform::system::TemporaryDirectory scratch{"zv-ml-writer-"};
};

} // namespace

// Worked sizes: "a" holds 3 float16 values (6 bytes) at offset 0, and "b" (2 float32 values, 8
// bytes) must start at the next alignment boundary, so the weights file ends at kWeightAlignment +
// 8. Writing over the 3-value original must leave only the new two-weight manifest and no second
// folder.
TEST_F(ModelFolderWriterTest, WeightsLandAlignedAndAReplacementTakesTheFolderWhole) {
    writeOriginal(3);
    const ModelManifest written = ModelFolderWriter::write(
        target(),
        manifestWith({{"a", ElementType::float16, {3}}, {"b", ElementType::float32, {2}}}),
        fillWithIndex);
    ASSERT_EQ(written.weights.size(), 2u);
    EXPECT_EQ(written.weights[0].offset, 0u);
    EXPECT_EQ(written.weights[1].offset, ModelManifest::kWeightAlignment);
    EXPECT_EQ(fs::file_size(target() / ModelManifest::kWeightsFileName),
              ModelManifest::kWeightAlignment + 8);
    EXPECT_EQ(ModelManifest::read(target()).weights.size(), 2u);
    EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{"Model.mlmodelc"});
}

// The original folder holds 5 float32 values, and its weights file size is used as the check that
// neither failed write below touched it.
TEST_F(ModelFolderWriterTest, FailuresAreTypedAndLeaveTheOldFolderAsItWas) {
    writeOriginal(5);
    const auto originalSize = fs::file_size(target() / ModelManifest::kWeightsFileName);

    try {
        ModelFolderWriter::write(target(), manifestWith({{"ids", ElementType::int32, {4}}}),
                                 fillWithIndex);
        ADD_FAILURE() << "an int32 weight was written";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::unsupported);
        EXPECT_STREQ(error.what(), "Weight \"ids\" must be stored as float16 or float32");
    }

    // The exception from the callback is expected to come out as std::invalid_argument rather than
    // being wrapped in a ModelError.
    auto failingSource = [](const WeightEntry&, std::span<float>) {
        throw std::invalid_argument("no such tensor");
    };
    EXPECT_THROW(ModelFolderWriter::write(
                     target(), manifestWith({{"w", ElementType::float32, {2}}}), failingSource),
                 std::invalid_argument);

    EXPECT_EQ(fs::file_size(target() / ModelManifest::kWeightsFileName), originalSize);
    EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{"Model.mlmodelc"});
}

// The target's parent is a regular file, so no directory can be created there.
TEST_F(ModelFolderWriterTest, AnUnwritablePlaceIsAWriteFailureNamingThePath) {
    std::ofstream(scratch / "plain-file") << "x";
    const fs::path underAFile = scratch / "plain-file" / "Model.mlmodelc";
    try {
        ModelFolderWriter::write(underAFile, manifestWith({{"w", ElementType::float32, {1}}}),
                                 fillWithIndex);
        ADD_FAILURE() << "wrote under a regular file";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.kind(), ModelError::Kind::writeFailed);
        EXPECT_NE(std::string(error.what()).find((scratch / "plain-file").string()),
                  std::string::npos)
            << error.what();
    }
    // No partial entries may appear next to the plain file.
    EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{"plain-file"});
}

namespace {

// While it lives, no file of this process may grow past `bytes`: a write past
// them fails with EFBIG, as one on a full disk fails with ENOSPC.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered; its default action would end the process,
    // whereas with it ignored an oversized write returns EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores both saved settings so that later code runs without the limit.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous_ {};
    void (*previousHandler_)(int) = SIG_DFL;
};

// 100000 float32 values make 400000 bytes, far past the 4096-byte limit. There is no original
// folder, so the scratch directory must end up empty. The limit's scope closes before the message
// checks.
TEST_F(ModelFolderWriterTest, AWriteTheSystemRefusesFailsWithItsReasonAndLeavesNothing) {
    std::string message;
    {
        FileSizeLimit limit(4096);
        try {
            ModelFolderWriter::write(
                target(), manifestWith({{"w", ElementType::float32, {100000}}}), fillWithIndex);
            ADD_FAILURE() << "wrote past the limit";
        } catch (const ModelError& error) {
            EXPECT_EQ(error.kind(), ModelError::Kind::writeFailed);
            message = error.what();
        }
    }
    EXPECT_TRUE(message.starts_with("Cannot write ")) << message;
    EXPECT_NE(message.find(ModelManifest::kWeightsFileName), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(std::strerror(EFBIG))) << message;
    EXPECT_TRUE(entriesOf(scratch.path()).empty());
}

} // namespace
