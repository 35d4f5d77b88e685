/*
 * Checks tessary's small helpers against fixed inputs: splitting, deduplicating and glob-matching
 * vectors, rounding floats to decimal places, trimming text at its ends, cutting text at a natural
 * boundary, resolving paths, and reading machine and processor texts. Most tests compare one
 * call's result with a literal. The processor test parses /proc/cpuinfo itself so that the machine
 * layer is checked against a separate reading. The concurrency test narrows one thread to a single
 * CPU through a test-support helper, to show that the processor count is read again at each call.
 */
#include "support/ProcessorAffinity.h"
#include "tessary_core/ArrayExtensions.h"
#include "tessary_core/ConcurrencyUtilities.h"
#include "tessary_core/FileManager.h"
#include "tessary_core/FloatExtensions.h"
#include "tessary_core/ProcessInfo.h"
#include "tessary_core/StringExtensions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <thread>

using namespace tessary;

TEST(ArrayExtensions, Batched) {
    std::vector<int> five{1, 2, 3, 4, 5};
    // Consecutive runs of the given size with a shorter last one: five items by 2 give
    // {1,2},{3,4},{5}, and any size at or above the length gives one batch.
    EXPECT_EQ(batched(five, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(batched(five, 5), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    EXPECT_EQ(batched(five, 16), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    EXPECT_TRUE(batched(std::vector<int>{}, 3).empty());
    // A size of 0 or less would never advance: it is refused.
    EXPECT_THROW(batched(five, 0), std::invalid_argument);
    EXPECT_THROW(batched(five, -2), std::invalid_argument);
}

TEST(ArrayExtensions, OrderedSetAndGlobMatching) {
    // Duplicates are dropped and first appearances keep their order: b,a,b,c,a becomes b,a,c.
    EXPECT_EQ(orderedSet(std::vector<std::string>{"b", "a", "b", "c", "a"}),
              (std::vector<std::string>{"b", "a", "c"}));
    std::vector<std::string> names{"openai_whisper-base", "openai_whisper-tiny", "distil-base.en"};
    EXPECT_EQ(matching(names, "*base*"),
              (std::vector<std::string>{"openai_whisper-base", "distil-base.en"}));
    // "*" also matches an empty run, so "*.json" accepts the bare ".json".
    EXPECT_EQ(matching({"a/config.json", ".json"}, "*.json"),
              (std::vector<std::string>{"a/config.json", ".json"}));
}

TEST(FloatExtensions, Rounded) {
    // Halves go away from zero (0.125 at 2 places gives 0.13, -2.5 at 0 gives -3), and negative
    // places round left of the point: 1234.5 at -2 gives 1200.
    EXPECT_FLOAT_EQ(rounded(1.23456f, 2), 1.23f);
    EXPECT_FLOAT_EQ(rounded(0.125f, 2), 0.13f);
    EXPECT_FLOAT_EQ(rounded(-2.5f, 0), -3.0f);
    EXPECT_FLOAT_EQ(rounded(1234.5f, -2), 1200.0f);
}

TEST(StringExtensions, TrimmingFromEnd) {
    struct Case {
        const char* text;
        const char* character;
        int upto;
        const char* expected;
    };
    // At most `upto` copies of the character are removed from the end. "a///" loses two with 2 and
    // stops at "a" with 5, while 0 or a negative count removes nothing. A character of several
    // bytes is removed as a whole unit, once with `upto` 1.
    const Case cases[] = {
        {"a///", "/", 2, "a/"},
        {"a///", "/", 5, "a"},
        {"a/b/", "/", 3, "a/b"},
        {"a//", "/", 0, "a//"},
        {"a//", "/", -1, "a//"},
        {"", "/", 2, ""},
        {"x\xE2\x80\x93\xE2\x80\x93", "\xE2\x80\x93", 1, "x\xE2\x80\x93"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimmingFromEnd(c.text, c.character, c.upto), c.expected) << c.text;
}

TEST(StringExtensions, TrimsUnicodeWhiteSpace) {
    // Multi-byte blanks at either end are removed along with the ASCII ones, while inner blanks
    // stay.
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\n hello world \xC2\xA0\xE2\x80\xA8"),
              "hello world");
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(trimmingWhitespaceAndNewlines("\xFF x \xFF"),
              "\xFF x \xFF"); // malformed bytes are not blanks
    // An overlong form of a space is malformed too, never a blank.
    EXPECT_EQ(trimmingWhitespaceAndNewlines("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");
}

TEST(StringExtensions, LastNaturalBoundary) {
    auto words = [](const std::string& text) { // one token per blank-separated word
        std::vector<int> tokens;
        bool inWord = false;
        for (char c : text) {
            if (c != ' ' && !inWord) tokens.push_back(0);
            inWord = c != ' ';
        }
        return tokens;
    };
    // In these cases the second argument acts as the fewest tokens a cut may keep. "Hello there."
    // keeps 2 tokens with 2 asked. In "a b, c d e f. g" with 7 asked, even everything before the
    // last blank is only 6 tokens, so there is no cut.
    EXPECT_EQ(lastNaturalBoundary("Hello there. And more", 2, words), "Hello there.");
    EXPECT_EQ(lastNaturalBoundary("one, two three. four", 3, words), "one, two three.");
    // Sentence end and clause mark both too short: everything before the last blank.
    EXPECT_EQ(lastNaturalBoundary("a b c, d. e f", 5, words), "a b c, d. e");
    EXPECT_EQ(lastNaturalBoundary("a b, c d e f. g", 7, words), std::nullopt);
    EXPECT_EQ(lastNaturalBoundary("Hi. a b c d, e", 3, words), "Hi. a b c d,");
    EXPECT_EQ(lastNaturalBoundary("x y \xE2\x80\x93 z", 3, words), "x y \xE2\x80\x93");
    EXPECT_EQ(lastNaturalBoundary("alpha beta gamma", 2, words), "alpha beta");
    // Without any blank there is nowhere to cut, even with 0 tokens asked.
    EXPECT_EQ(lastNaturalBoundary("nobreaks", 0, words), std::nullopt);
}

TEST(FileManager, ResolveAbsolutePath) {
    std::string home = FileManager::homeDirectory();
    ASSERT_FALSE(home.empty());
    // "~" is expanded only alone or before "/". "~name" is treated as an ordinary relative name
    // and joined to the working directory. ".." is kept as written, not collapsed.
    EXPECT_EQ(FileManager::resolveAbsolutePath("~/models/x"), home + "/models/x");
    EXPECT_EQ(FileManager::resolveAbsolutePath("~"), home);
    EXPECT_EQ(FileManager::resolveAbsolutePath("/abs/path"), "/abs/path");
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(FileManager::resolveAbsolutePath("name"), cwd + "/name");
    EXPECT_EQ(FileManager::resolveAbsolutePath("../up"), cwd + "/../up");
    EXPECT_EQ(FileManager::resolveAbsolutePath("~no-such-user-zv/x"), cwd + "/~no-such-user-zv/x");
}

TEST(ProcessInfo, MachineTexts) {
    EXPECT_FALSE(ProcessInfo::hwModel().empty());
    // The same address on both calls shows that the text is computed once and kept for later
    // calls.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel()); // read once and kept
    EXPECT_FALSE(ProcessInfo::threads().empty());
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
    // A key this machine does not have gives an empty text rather than an error.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("hw.model"), "");
}

TEST(ProcessInfo, ProcessorTextsAreThoseOfTheFirstProcessor) {
    // The first entry of /proc/cpuinfo, "key : value" per line, read here
    // independently of the machine layer.
    std::map<std::string, std::string> first;
    std::ifstream in("/proc/cpuinfo");
    auto trim = [](std::string text) {
        const size_t begin = text.find_first_not_of(" \t");
        const size_t end = text.find_last_not_of(" \t");
        return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    };
    // The loop stops at the first blank line, which ends the first processor's entry.
    for (std::string line; std::getline(in, line) && !trim(line).empty();) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            first.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    ASSERT_FALSE(first.empty());
    auto field = [&](const std::string& key) {
        const auto it = first.find(key);
        return it == first.end() ? std::string() : it->second;
    };
    // Each pair refers to the string ProcessInfo keeps, so the comparison below reads the cached
    // values.
    const std::pair<const std::string&, const char*> texts[] = {
        {ProcessInfo::processor(), "model name"},
        {ProcessInfo::cores(), "cpu cores"},
        {ProcessInfo::vendor(), "vendor_id"},
        {ProcessInfo::family(), "cpu family"},
    };
    for (const auto& [text, key] : texts)
        EXPECT_EQ(text, field(key)) << key;
    // Logical processors: the entry's count of siblings, else the processors online.
    const int threads = std::stoi(ProcessInfo::threads());
    EXPECT_GE(threads, 1);
    if (!field("siblings").empty()) EXPECT_EQ(threads, std::stoi(field("siblings")));
    // Each core carries at least one logical processor, so threads can never be fewer than cores.
    if (!ProcessInfo::cores().empty()) EXPECT_GE(threads, std::stoi(ProcessInfo::cores()));
}

TEST(ConcurrencyUtilities, ActiveProcessorsAreReadAtEachCall) {
    EXPECT_GE(ConcurrencyUtilities::activeProcessorCount(), 1);
    // A thread narrowed to one CPU after a first call sees one.
    int narrowed = 0;
    std::thread([&] {
        // Asking once before narrowing makes sure a cached value would be caught by the second
        // call.
        ConcurrencyUtilities::activeProcessorCount();
        zvtest::narrowThreadToOneProcessor();
        narrowed = ConcurrencyUtilities::activeProcessorCount();
    }).join();
    EXPECT_EQ(narrowed, 1);
}
