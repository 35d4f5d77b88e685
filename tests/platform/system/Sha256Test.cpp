/*
 * Checks SHA-256 digests against known values, then checks that streaming input through update and
 * finish gives the same digest as one-shot hash. The test also shows that finish starts the hasher
 * over and that moves carry an unfinished text with them. Finally, hashFile must match hash on the
 * same bytes, and on a missing file it must throw SystemError holding ENOENT.
 */
#include "platform/system/Sha256.h"

#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using platform::system::Sha256;

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256::hexString(Sha256::hash("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hexString(Sha256::hash("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamingEqualsOneShotAndRestartsAfterFinish) {
    std::string text(100000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    Sha256 hasher;
    // Chunks of 777 bytes leave a short last one: 128 full chunks cover 99456 bytes, and substr
    // clamps the final 544.
    for (size_t i = 0; i < text.size(); i += 777)
        hasher.update(std::string_view(text).substr(i, 777));
    EXPECT_EQ(hasher.finish(), Sha256::hash(text));
    // After finish, this update begins a new text, so the digest covers only "abc".
    hasher.update("abc");
    EXPECT_EQ(hasher.finish(), Sha256::hash("abc"));

    // A hasher moved in the middle of a text goes on where it was; one
    // assigned over gives up its own text.
    Sha256 first;
    first.update("ab");
    Sha256 moved(std::move(first));
    moved.update("c");
    Sha256 other;
    other.update("zzz");
    other = std::move(moved);
    EXPECT_EQ(other.finish(), Sha256::hash("abc"));
}

TEST(Sha256, FilesAndUnreadableFiles) {
    platform::system::TemporaryDirectory scratch;
    auto path = scratch / "content";
    std::string content(3 << 20, '\0'); // spans several read pieces
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // hashFile reads it.
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(Sha256::hashFile(path), Sha256::hash(content));
    std::filesystem::remove(path);
    try {
        Sha256::hashFile(path);
        FAIL() << "expected an error";
    } catch (const platform::system::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}
