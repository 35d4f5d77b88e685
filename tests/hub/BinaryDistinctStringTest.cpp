/*
 * Checks that BinaryDistinctString treats text as its exact UTF-16 code units. Canonically
 * equivalent spellings stay separate keys, and ordering follows code-unit values rather than code
 * points. Malformed UTF-8 becomes one replacement unit per bad byte. Counting, slicing and
 * indexing work on grapheme clusters. The last test covers the merging helper's argument order on
 * a BinaryDistinctMap.
 */
#include "hub/BinaryDistinctString.h"

#include <gtest/gtest.h>
#include <unordered_set>

using hub::BinaryDistinctString;

namespace {

const std::string kPrecomposed = "\xC3\xA9"; // U+00E9
const std::string kDecomposed = "e\xCC\x81"; // e + U+0301

// The two spellings render alike but differ in their units, so they are unequal and occupy two map
// slots. Each still counts as one character, because the combining mark joins its base into one
// cluster.
TEST(BinaryDistinctString, CanonicallyEquivalentTextsAreDistinctKeys) {
    const BinaryDistinctString a(kPrecomposed), b(kDecomposed);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
    hub::BinaryDistinctMap<int> map{{a, 1}, {b, 2}};
    EXPECT_EQ(map.size(), 2u);
    // value() exposes the stored units: one unit for the precomposed form and two for "e" plus the
    // combining acute.
    EXPECT_EQ(a.value(), (std::vector<std::uint16_t>{0xE9}));
    EXPECT_EQ(b.value(), (std::vector<std::uint16_t>{0x65, 0x301}));
}

TEST(BinaryDistinctString, OrdersByUtf16CodeUnits) {
    EXPECT_LT(BinaryDistinctString(""), BinaryDistinctString("a"));
    EXPECT_LT(BinaryDistinctString("ab"), BinaryDistinctString("abc"));
    // Uppercase "B" (0x42) sorts before lowercase "a" (0x61), so no case folding takes part in the
    // order.
    EXPECT_LT(BinaryDistinctString("B"), BinaryDistinctString("a"));
    // U+1F600 is D83D DE00 in UTF-16, so it orders before U+FF21 (0xFF21),
    // unlike in code-point or UTF-8 order.
    EXPECT_LT(BinaryDistinctString("\xF0\x9F\x98\x80"), BinaryDistinctString("\xEF\xBC\xA1"));
    // The lead surrogate 0xD83D is above 0xD7FF, so the emoji sorts after U+D7FF even though it is
    // before U+FF21.
    EXPECT_GT(BinaryDistinctString("\xF0\x9F\x98\x80"),
              BinaryDistinctString("\xED\x9F\xBF")); // U+D7FF
}

TEST(BinaryDistinctString, PrefixSuffixAndConcatenation) {
    const BinaryDistinctString s("hello");
    EXPECT_TRUE(s.hasPrefix(""));
    EXPECT_TRUE(s.hasSuffix(""));
    EXPECT_TRUE(s.hasPrefix("he"));
    EXPECT_FALSE(s.hasPrefix("hello!"));
    EXPECT_TRUE(s.hasSuffix("llo"));
    EXPECT_EQ(s + BinaryDistinctString("!"), BinaryDistinctString("hello!"));
}

TEST(BinaryDistinctString, CodeUnitRoundTripKeepsLoneSurrogates) {
    // Units go in and come out unchanged, including a lone 0xD800 and a valid pair, so no
    // normalisation or validation happens on this path.
    const std::vector<std::uint16_t> units{0x61, 0xD800, 0x62, 0xD83D, 0xDE00};
    EXPECT_EQ(BinaryDistinctString(units).value(), units);
}

TEST(BinaryDistinctString, MalformedBytesReadAsReplacementCharacters) {
    // An overlong "/" is no slash, and a truncated sequence keeps the next
    // character apart.
    EXPECT_EQ(BinaryDistinctString("\xC0\xAF").value(),
              (std::vector<std::uint16_t>{0xFFFD, 0xFFFD}));
    // Here 0xC3 lacks its continuation byte, so it becomes one U+FFFD and the following "a"
    // survives as 0x61. That gives two units and two characters.
    const BinaryDistinctString truncated("\xC3"
                                         "a");
    EXPECT_EQ(truncated.value(), (std::vector<std::uint16_t>{0xFFFD, 0x61}));
    EXPECT_EQ(truncated.count(), 2u);
}

TEST(BinaryDistinctString, CharactersAreGraphemeClusters) {
    const BinaryDistinctString emoji("\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.count(), 1u);
    // characters() splits by grapheme cluster, so a surrogate pair yields one character whose
    // bytes() are both units.
    const auto chars = emoji.characters();
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].bytes(), (std::vector<std::uint16_t>{0xD83D, 0xDE00}));
    // description() shows the character in quotes followed by its units as quoted hex strings.
    EXPECT_EQ(hub::BinaryDistinctCharacter("A").description(),
              "BinaryDistinctCharacter('A', bytes: [\"0x41\"])");
    // Characters made from their code units join back into the same string,
    // a decomposed one and a lone surrogate kept as they are.
    const BinaryDistinctString mixed(kDecomposed + "\xF0\x9F\x98\x80x");
    std::vector<hub::BinaryDistinctCharacter> rebuilt;
    for (const auto& c : mixed.characters())
        rebuilt.emplace_back(c.bytes());
    // A lone surrogate forms a character of its own. Joining the four characters gives back every
    // unit in order, with nothing replaced.
    rebuilt.emplace_back(std::vector<std::uint16_t>{0xD800});
    ASSERT_EQ(rebuilt.size(), 4u);
    EXPECT_EQ(rebuilt[0].str(), kDecomposed);
    EXPECT_EQ(BinaryDistinctString(rebuilt).value(),
              (std::vector<std::uint16_t>{0x65, 0x301, 0xD83D, 0xDE00, 0x78, 0xD800}));
}

TEST(BinaryDistinctString, SlicesCountCharacters) {
    const BinaryDistinctString precomposedA(kPrecomposed + "a");
    // Slice bounds count characters, not units: index 1 skips the two-byte "é" and leaves "a".
    EXPECT_EQ(precomposedA.slice(1), BinaryDistinctString("a"));
    EXPECT_EQ(precomposedA.slice(0, 1), BinaryDistinctString(kPrecomposed));
    EXPECT_EQ(BinaryDistinctString(kDecomposed + "x").slice(1), BinaryDistinctString("x"));
    // An empty range (start equal to end) gives the empty string rather than an error.
    EXPECT_EQ(precomposedA.slice(1, 1), BinaryDistinctString(""));
    // The string holds two characters, so an end of 3 is out of range for both slice() and
    // index(). An end of exactly 2 is allowed and returned as is.
    EXPECT_THROW(precomposedA.slice(0, 3), std::out_of_range);
    EXPECT_THROW(precomposedA.index(0, 3), std::out_of_range);
    EXPECT_EQ(precomposedA.index(0, 2), 2);
}

TEST(BinaryDistinctString, IndexLimitedBy) {
    // With a limit of 2, moving 3 from 0 gives nullopt and landing on 2 returns 2. An offset of -1
    // comes back unchanged as -1.
    EXPECT_EQ(BinaryDistinctString::index(0, 3, 2), std::nullopt);
    EXPECT_EQ(BinaryDistinctString::index(0, 2, 2), 2);
    EXPECT_EQ(BinaryDistinctString::index(0, -1, 2), -1);
}

TEST(BinaryDistinctString, TextViewOperations) {
    // lowercased() maps Cyrillic as well as Latin capitals.
    EXPECT_EQ(BinaryDistinctString("ПРИВЕТ World").lowercased(),
              BinaryDistinctString("привет world"));
    EXPECT_EQ(BinaryDistinctString("a--b--c").replacingOccurrences("--", "+"),
              BinaryDistinctString("a+b+c"));
}

TEST(BinaryDistinctString, MergeStrategiesSeeExistingThenNew) {
    hub::BinaryDistinctMap<int> target{{"a", 1}, {"b", 2}};
    const std::unordered_map<std::string, int> other{{"b", 10}, {"c", 3}};
    // The closure's first argument is the target's value and the second is the incoming one: 2 *
    // 100 + 10 gives 210 for "b". Keys only in `other` are copied over.
    const auto merged = hub::merging(
        target, other, [](int existing, int incoming) { return existing * 100 + incoming; });
    EXPECT_EQ(merged.at("b"), 210);
    EXPECT_EQ(merged.at("c"), 3);
    // merging returns a new map and leaves `target` untouched.
    EXPECT_EQ(target.at("b"), 2);
}

} // namespace
