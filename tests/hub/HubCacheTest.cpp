/*
 * Exercises the hub client's local cache inside a temporary folder: metadata files holding a
 * commit, an etag and a timestamp, content digests, hash-format checks, repository folder layout,
 * file listing and JSON configuration reads. Each test gets a fresh folder and a client rooted at
 * it. The client's endpoint is port 1 on the loopback address, and its last flag is true, the same
 * flag the repository test gives its offline client. writeDownloadMetadata stores the three
 * fields, and readDownloadMetadata reads them back, returning nothing for absent or malformed
 * files and deleting the malformed ones.
 */
#include "hub/HubApi.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using hub::HubApi;
using zvtest::writeFile;

class HubCacheTest : public ::testing::Test {
protected:
    platform::system::TemporaryDirectory dir_{"zv-hub-cache-"};
    HubApi client_{dir_.path(), std::string(), std::string("http://127.0.0.1:1"), false, true};
};

TEST_F(HubCacheTest, MetadataFilesParseOrAreDeleted) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    // Each case pairs a file body with the commit and etag it should yield, or with nullopt when
    // the file must be rejected. The second case shows that spaces and tabs are trimmed, lines
    // after the third are ignored, and the timestamp may be an integer or carry a fraction.
    const std::vector<Case> cases = {
        {"c\ne\n1700000000.25\n", std::pair<std::string, std::string>{"c", "e"}},
        {"  c  \n\te \n 12 \nextra\n", std::pair<std::string, std::string>{"c", "e"}},
        {"c\ne\n", std::nullopt},            // two lines
        {"c\ne\nyesterday\n", std::nullopt}, // not a number
        {"c\r\ne\r\n1.5\r\n", std::nullopt}, // CRLF: the third piece is the etag
        {"c\ne\n\xff\xfe\n", std::nullopt},  // not UTF-8
    };
    for (const Case& c : cases) {
        // Every case overwrites this one path. The filename field is the metadata file's name
        // without its suffix, so model.bin.metadata yields model.bin.
        const fs::path path = dir_ / "meta" / "weights" / "model.bin.metadata";
        writeFile(path, c.text);
        const auto metadata = client_.readDownloadMetadata(path);
        if (c.parsed) {
            ASSERT_TRUE(metadata) << c.text;
            EXPECT_EQ(metadata->commitHash, c.parsed->first);
            EXPECT_EQ(metadata->etag, c.parsed->second);
            EXPECT_EQ(metadata->filename, "model.bin");
            EXPECT_TRUE(fs::exists(path));
        } else {
            EXPECT_FALSE(metadata) << c.text;
            EXPECT_FALSE(fs::exists(path)) << "a bad metadata file is removed";
        }
    }
    // A file that does not exist yields nothing rather than an error.
    EXPECT_FALSE(client_.readDownloadMetadata(dir_ / "missing.metadata"));
}

TEST_F(HubCacheTest, WrittenMetadataReadsBack) {
    const fs::path path = dir_ / "new" / "folder" / "f.metadata";
    const auto before = std::chrono::system_clock::now();
    // The folders new/folder do not exist yet, so the write has to create them.
    client_.writeDownloadMetadata("commit", "etag", path);
    const auto metadata = client_.readDownloadMetadata(path);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->commitHash, "commit");
    EXPECT_EQ(metadata->etag, "etag");
    // The stored timestamp is the time of writing, checked to within five seconds of a clock
    // reading taken before the call.
    EXPECT_LE(std::chrono::abs(metadata->timestamp - before), std::chrono::seconds(5));

    // A folder where the metadata file should go cannot be written.
    fs::create_directories(dir_ / "blocked.metadata");
    // A directory at the target path makes the write fail as EnvironmentError of kind
    // fileWriteError, whose message puts the write step's own text after the kind's prefix.
    try {
        client_.writeDownloadMetadata("c", "e", dir_ / "blocked.metadata");
        ADD_FAILURE();
    } catch (const hub::EnvironmentError& e) {
        EXPECT_EQ(e.kind(), hub::EnvironmentError::Kind::fileWriteError);
        EXPECT_TRUE(std::string(e.what()).starts_with("Failed to write file: Failed to write "
                                                      "metadata to "));
    }
}

TEST_F(HubCacheTest, MetadataWrittenByManyThreadsAtOnceStaysWhole) {
    // Snapshots of one repository in several threads write the same files.
    const fs::path path = dir_ / "meta" / "f.metadata";
    // 8 threads each write 40 times, 320 writes to one path in all, each thread with its own
    // commit value; any exception counts as a failure.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                try {
                    client_.writeDownloadMetadata("commit" + std::to_string(t), "etag", path);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    // Whichever thread wrote last, the file must still parse whole. The etag is the same from
    // every writer, so it is the field checked.
    const auto metadata = client_.readDownloadMetadata(path);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->etag, "etag");
    // Exactly one entry remains in the folder, so the writes leave no temporary or stray files
    // beside the metadata file.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(HubCacheTest, FileHashes) {
    writeFile(dir_ / "empty", "");
    // The expected values are fixed 64-character lowercase hex digests of an empty file and of the
    // three bytes abc.
    EXPECT_EQ(client_.computeFileHash(dir_ / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    writeFile(dir_ / "abc", "abc");
    EXPECT_EQ(client_.computeFileHash(dir_ / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    try {
        client_.computeFileHash(dir_ / "absent.bin");
        ADD_FAILURE();
    } catch (const hub::HubClientError& e) {
        EXPECT_EQ(e.kind(), hub::HubClientError::Kind::fileNotFound);
        // The message names only the file's last component, not the full path.
        EXPECT_STREQ(e.what(), "File not found: absent.bin");
    }
    // A read error is a file-system error, never a digest of what was read.
    fs::create_directories(dir_ / "folder");
    try {
        // Reading a folder as a file is reported as fileSystemError instead of returning a digest
        // of whatever bytes were read.
        client_.computeFileHash(dir_ / "folder");
        ADD_FAILURE();
    } catch (const hub::HubClientError& e) {
        EXPECT_EQ(e.kind(), hub::HubClientError::Kind::fileSystemError);
    }
}

TEST_F(HubCacheTest, HashPatterns) {
    const std::string digest(64, 'a');
    const std::string commit(40, '0');
    // sha256Pattern takes 64 lowercase hex characters, so uppercase and the 40-character commit
    // form both fail. commitHashPattern takes exactly 40, so 41 fails.
    EXPECT_TRUE(HubApi::isValidHash(digest, client_.sha256Pattern));
    EXPECT_FALSE(HubApi::isValidHash(std::string(64, 'A'), client_.sha256Pattern));
    EXPECT_FALSE(HubApi::isValidHash(commit, client_.sha256Pattern));
    EXPECT_TRUE(HubApi::isValidHash(commit, client_.commitHashPattern));
    EXPECT_FALSE(HubApi::isValidHash(commit + "0", client_.commitHashPattern));
    // A pattern that is not a valid regular expression yields false instead of throwing.
    EXPECT_FALSE(HubApi::isValidHash("x", "(")); // does not compile
}

TEST_F(HubCacheTest, RepositoryFoldersAndListing) {
    // Repository folders sit under the cache root as repo type, then owner, then name.
    EXPECT_EQ(client_.localRepoLocation({"owner/name", hub::RepoType::models}),
              dir_ / "models" / "owner" / "name");
    EXPECT_EQ(client_.localRepoLocation({"o/d", hub::RepoType::datasets}), dir_ / "datasets/o/d");
    const fs::path repo = dir_ / "models" / "o" / "m";
    writeFile(repo / "a.json", "{}");
    writeFile(repo / "AudioEncoder.mlmodelc" / "weights" / "weight.bin", "w");
    writeFile(repo / ".hidden", "h");
    writeFile(HubApi::metadataLocation(repo) / "a.json.metadata", "c\ne\n1\n");
    // Listing walks the tree recursively and keeps nested files such as the one inside the
    // .mlmodelc folder. It leaves out the hidden file and the metadata file; the order is
    // unspecified, hence the sort.
    auto files = HubApi::getFileUrls(repo);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{repo / "AudioEncoder.mlmodelc/weights/weight.bin",
                                            repo / "a.json"}));
    // A repository folder that does not exist lists as empty.
    EXPECT_TRUE(HubApi::getFileUrls(dir_ / "nowhere").empty());

    writeFile(repo / "config.json", R"({"model_type":"whisper"})");
    // configuration resolves the repository id to its models folder and parses the named file
    // there as JSON.
    EXPECT_EQ(client_.configuration("config.json", {"o/m"})["model_type"].string(), "whisper");
    writeFile(repo / "bad.json", "{");
    try {
        client_.configuration("bad.json", {"o/m"});
        ADD_FAILURE();
    } catch (const hub::HubClientError& e) {
        // Malformed JSON is reported as jsonSerialization, not as a file error.
        EXPECT_EQ(e.kind(), hub::HubClientError::Kind::jsonSerialization);
        EXPECT_TRUE(std::string(e.what()).starts_with("JSON parsing failed for "));
    }
}

} // namespace
