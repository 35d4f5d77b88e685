#include "platform/text/CaseMapping.h"
#include "platform/text/Graphemes.h"
#include "platform/text/Normalization.h"
#include "platform/text/TextWork.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace platform::text;

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        static const char digits[] = "0123456789ABCDEF";
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

std::vector<char32_t> decodeAll(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();)
        out.push_back(decodeNext(text, i));
    return out;
}

constexpr char32_t kLastCodePoint = 0x10FFFF;

// Every code point for which `holds` is true must be in `expected` and the
// other way round; the neighbours of each listed code point are covered too.
template <class Predicate>
void expectExactly(const char* name, Predicate holds, const std::set<char32_t>& expected) {
    for (char32_t cp = 0; cp <= kLastCodePoint; ++cp)
        EXPECT_EQ(holds(cp), expected.count(cp) == 1)
            << name << " U+" << std::hex << static_cast<unsigned>(cp);
}

} // namespace

TEST(TextProperties, WhiteSpaceSeparatorsAndNewlinesAreExactlyTheirSets) {
    std::set<char32_t> whiteSpace = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                     0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp = 0x2000; cp <= 0x200A; ++cp)
        whiteSpace.insert(cp);
    expectExactly("White_Space", isWhiteSpace, whiteSpace);

    // Zs plus the tab: White_Space without the line and paragraph breaks.
    std::set<char32_t> blanks = whiteSpace;
    for (char32_t cp : {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029})
        blanks.erase(cp);
    expectExactly("Zs+tab", isSpaceSeparatorOrTab, blanks);

    expectExactly("newline", isNewline, {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029});
}

TEST(TextProperties, GeneralCategoriesAndTheClassesBuiltOnThem) {
    using G = GeneralCategory;
    struct Case {
        char32_t cp;
        G category;
        bool letter, uppercase, alphanumeric, punctuation, alphabetic, numeric;
    };
    const Case cases[] = {
        {U'A', G::uppercaseLetter, true, true, true, false, true, false},
        {U'z', G::lowercaseLetter, true, false, true, false, true, false},
        {U'\u01C5', G::titlecaseLetter, true, true, true, false, true, false}, // Dž
        {U'\u02B0', G::modifierLetter, true, false, true, false, true, false},
        {U'\u05D0', G::otherLetter, true, false, true, false, true, false},    // alef
        {U'\u0416', G::uppercaseLetter, true, true, true, false, true, false}, // Ж
        {U'\u0301', G::nonspacingMark, false, false, true, false, false, false},
        {U'\u0903', G::spacingMark, false, false, true, false, true, false},
        {U'\u20DD', G::enclosingMark, false, false, true, false, false, false},
        {U'7', G::decimalNumber, false, false, true, false, false, true},
        {U'\u0663', G::decimalNumber, false, false, true, false, false, true}, // Arabic-Indic 3
        {U'\u2160', G::letterNumber, false, false, true, false, true, true},   // Roman numeral one
        {U'\u00BD', G::otherNumber, false, false, true, false, false, true},
        {U'_', G::connectorPunctuation, false, false, false, true, false, false},
        {U'-', G::dashPunctuation, false, false, false, true, false, false},
        {U'(', G::openPunctuation, false, false, false, true, false, false},
        {U')', G::closePunctuation, false, false, false, true, false, false},
        {U'\u00AB', G::initialPunctuation, false, false, false, true, false, false},
        {U'\u00BB', G::finalPunctuation, false, false, false, true, false, false},
        {U'!', G::otherPunctuation, false, false, false, true, false, false},
        {U'\u3002', G::otherPunctuation, false, false, false, true, false, false},
        {U'+', G::mathSymbol, false, false, false, false, false, false},
        {U'$', G::currencySymbol, false, false, false, false, false, false},
        {U'^', G::modifierSymbol, false, false, false, false, false, false},
        {U'\u00A9', G::otherSymbol, false, false, false, false, false, false},
        {U' ', G::spaceSeparator, false, false, false, false, false, false},
        {U'\u2028', G::lineSeparator, false, false, false, false, false, false},
        {U'\u2029', G::paragraphSeparator, false, false, false, false, false, false},
        {U'\u0007', G::control, false, false, false, false, false, false},
        {U'\u200D', G::format, false, false, false, false, false, false},
        {0xD800, G::surrogate, false, false, false, false, false, false},
        {U'\uE000', G::privateUse, false, false, false, false, false, false},
        {0x0378, G::unassigned, false, false, false, false, false, false},
        {0x110000, G::unassigned, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.cp));
        EXPECT_EQ(generalCategory(c.cp), c.category);
        EXPECT_EQ(isLetter(c.cp), c.letter);
        EXPECT_EQ(isUppercaseLetter(c.cp), c.uppercase);
        EXPECT_EQ(isAlphanumeric(c.cp), c.alphanumeric);
        EXPECT_EQ(isPunctuation(c.cp), c.punctuation);
        EXPECT_EQ(isAlphabetic(c.cp), c.alphabetic);
        EXPECT_EQ(isNumeric(c.cp), c.numeric);
    }
}

TEST(TextNormalization, TheFourForms) {
    struct Case {
        const char* text;
        const char *nfc, *nfd, *nfkc, *nfkd;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII", "plain ASCII", "plain ASCII", "plain ASCII"},
        {"\u00E9", "\u00E9", "e\u0301", "\u00E9", "e\u0301"},
        {"e\u0301", "\u00E9", "e\u0301", "\u00E9", "e\u0301"},
        {"\u212B", "\u00C5", "A\u030A", "\u00C5", "A\u030A"}, // angstrom sign
        {"\uFB01", "\uFB01", "\uFB01", "fi", "fi"},           // ligature
        {"\u00BD", "\u00BD", "\u00BD", "1\u20442", "1\u20442"},
        {"\uAC01", "\uAC01", "\u1100\u1161\u11A8", "\uAC01", "\u1100\u1161\u11A8"}, // Hangul
        {"\u1100\u1161\u11A8", "\uAC01", "\u1100\u1161\u11A8", "\uAC01", "\u1100\u1161\u11A8"},
        // Marks of different classes are put in canonical order.
        {"a\u0302\u0323", "\u1EAD", "a\u0323\u0302", "\u1EAD", "a\u0323\u0302"},
        {"\uFF21\u2460", "\uFF21\u2460", "\uFF21\u2460", "A1", "A1"},
        // Ill-formed bytes are copied through.
        {"e\u0301\xFF", "\u00E9\xFF", "e\u0301\xFF", "\u00E9\xFF", "e\u0301\xFF"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(hex(normalize(c.text, NormalizationForm::nfc)), hex(c.nfc));
        EXPECT_EQ(hex(normalize(c.text, NormalizationForm::nfd)), hex(c.nfd));
        EXPECT_EQ(hex(normalize(c.text, NormalizationForm::nfkc)), hex(c.nfkc));
        EXPECT_EQ(hex(normalize(c.text, NormalizationForm::nfkd)), hex(c.nfkd));
    }
}

// Texts drawn at random from characters that meet every rule of
// normalization (starters that compose and that do not, marks of many
// combining classes, starters that join the one before them, Hangul jamo and
// syllables, characters that decompose into marks or are kept from
// composing, compatibility characters, ill-formed bytes), mostly marks, so
// that segments run long. Taking segments of a few bytes for long ones, as a
// hostile text's are, and cutting into pieces of a few bytes, each form
// gives what ICU gives for the whole text in one call.
TEST(TextNormalization, LongSegmentsNormalizeAsTheWholeText) {
    const char* const starters[] = {
        "a",          "e",      "o",        "A",      "I",      "x",      " ",      "\u03B1",
        "\u0391",     "\u03C9", "\u0CC6",   "\u0B47", "\u0DD9", "\u1100", "\u1161", "\u11A8",
        "\uAC00",     "\uAC01", "\u00E9",   "\u01D5", "\u1E09", "\u1FB3", "\u0958", "\u2126",
        "\u212B",     "\uFB2C", "\uFB01",   "\u2460", "\u1E9B", "\u00A8", "\u3300", "\u0149",
        "\U0001D15E", "\xFF",   "\xE2\x82", "\x80"};
    const char* const marks[] = {
        "\u0301", "\u0300", "\u0308", "\u0316", "\u0323", "\u0345",       "\u0328",      "\u031B",
        "\u0327", "\u0334", "\u05B0", "\u0F71", "\u0F72", "\u0F74",       "\u0F80",      "\u0CD5",
        "\u0CC2", "\u0B3E", "\u0DCA", "\u0DCF", "\u0DDF", "\u3099",       "\u302A",      "\u0344",
        "\u0F73", "\u0F75", "\u0F81", "\u0340", "\u0343", "\u0301\u0316", "\u0316\u0301"};
    std::mt19937 random(20240917);
    const std::size_t whole = std::string::npos;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t length = 1 + random() % 40;
        for (std::size_t i = 0; i < length; ++i)
            text += random() % 4 ? marks[random() % std::size(marks)]
                                 : starters[random() % std::size(starters)];
        for (auto form : {NormalizationForm::nfc, NormalizationForm::nfd, NormalizationForm::nfkc,
                          NormalizationForm::nfkd}) {
            const std::string expected = detail::normalizeInPieces(text, form, whole, whole);
            for (std::size_t longSegment : {1, 2, 5, 16})
                for (std::size_t piece : {std::size_t{1}, std::size_t{7}, whole}) {
                    SCOPED_TRACE(hex(text) + " form " + std::to_string(static_cast<int>(form)) +
                                 ", long segments of " + std::to_string(longSegment) +
                                 " bytes, pieces of " + std::to_string(piece));
                    ASSERT_EQ(hex(detail::normalizeInPieces(text, form, piece, longSegment)),
                              hex(expected));
                }
        }
    }
}

TEST(TextGraphemes, BoundariesCountsAndSteps) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> bounds;
    };
    const Case cases[] = {
        {"empty", "", {0}},
        {"ASCII", "abc", {0, 1, 2, 3}},
        {"CR LF is one", "a\r\nb\n\r", {0, 1, 3, 4, 5, 6}},
        {"Latin-1 and Latin Extended", "\u00E9\u0141x", {0, 2, 4, 5}},
        {"combining marks join", "e\u0301\u0323x", {0, 5, 6}},
        {"mark after a Latin-1 letter", "\u00E9\u0301", {0, 4}},
        {"Hangul jamo form one syllable", "\u1100\u1161\u11A8\u1100", {0, 9, 12}},
        {"Hangul syllable with a trailing jamo", "\uAC00\u11A8", {0, 6}},
        {"flags pair regional indicators", "\U0001F1FA\U0001F1F8\U0001F1EC\U0001F1E7", {0, 8, 16}},
        {"an odd regional indicator stands alone", "\U0001F1FA\U0001F1F8\U0001F1EC", {0, 8, 12}},
        {"ZWJ family is one", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", {0, 18, 19}},
        {"skin tone modifier joins", "\U0001F44D\U0001F3FDx", {0, 8, 9}},
        {"ill-formed subparts stand alone",
         "a\xE2\x82"
         "b\xFF",
         {0, 1, 3, 4, 5}},
        {"truncated two-byte sequence",
         "\xC3"
         "a",
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeBoundaries(c.text), c.bounds);
        EXPECT_EQ(graphemeCount(c.text), c.bounds.size() - 1);
        for (std::size_t k = 0; k + 1 < c.bounds.size(); ++k)
            EXPECT_EQ(nextGraphemeBoundary(c.text, c.bounds[k]), c.bounds[k + 1]) << k;
        EXPECT_EQ(nextGraphemeBoundary(c.text, c.text.size()), c.text.size());
    }
    // A cursor finds the same boundaries one at a time, in both directions,
    // while another walks inside it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphemeCursor cursor(c.text);
        std::vector<std::size_t> forward = {0}, backward = {c.text.size()};
        for (std::size_t at = 0; at < c.text.size();) {
            at = cursor.following(at);
            forward.push_back(at);
            EXPECT_EQ(graphemeCount(c.text), c.bounds.size() - 1);
        }
        for (std::size_t at = c.text.size(); at > 0;)
            backward.insert(backward.begin(), at = cursor.preceding(at));
        EXPECT_EQ(forward, c.bounds);
        EXPECT_EQ(backward, c.bounds);
        for (std::size_t at = 0; at <= c.text.size(); ++at)
            EXPECT_EQ(cursor.isBoundary(at),
                      std::binary_search(c.bounds.begin(), c.bounds.end(), at))
                << at;
    }
    // The step is judged in the context of the whole text: the second flag of
    // "US GB" read from the middle of the first would pair the wrong halves.
    const std::string flags = "\U0001F1FA\U0001F1F8\U0001F1EC\U0001F1E7";
    EXPECT_EQ(nextGraphemeBoundary(flags, 4), 8u);
}

TEST(TextCaseMapping, FullMappingsIndependentOfLocale) {
    struct Case {
        const char* text;
        const char *lower, *upper, *title, *folded;
    };
    const Case cases[] = {
        {"Hello wORLD", "hello world", "HELLO WORLD", "Hello World", "hello world"},
        {"Stra\u00DFe", "stra\u00DFe", "STRASSE", "Stra\u00DFe", "strasse"},
        {"\u0130", "i\u0307", "\u0130", "\u0130", "i\u0307"}, // dotted capital I
        {"I\u0131", "i\u0131", "II", "I\u0131", "i\u0131"},   // no Turkish rules
        // Final sigma lower-cases by its place in the word.
        {"\u039F\u0394\u039F\u03A3 \u03A3", "\u03BF\u03B4\u03BF\u03C2 \u03C3",
         "\u039F\u0394\u039F\u03A3 \u03A3", "\u039F\u03B4\u03BF\u03C2 \u03A3",
         "\u03BF\u03B4\u03BF\u03C3 \u03C3"},
        {"\u01C6a", "\u01C6a", "\u01C4A", "\u01C5a", "\u01C6a"}, // dž has a title case
        {"\uFB01x", "\uFB01x", "FIX", "Fix", "fix"},
        {"\u041F\u0440\u0438\u0432\u0435\u0442", "\u043F\u0440\u0438\u0432\u0435\u0442",
         "\u041F\u0420\u0418\u0412\u0415\u0422", "\u041F\u0440\u0438\u0432\u0435\u0442",
         "\u043F\u0440\u0438\u0432\u0435\u0442"},
        {"\xC3\x84\xFF", "\xC3\xA4\xFF", "\xC3\x84\xFF", "\xC3\x84\xFF", "\xC3\xA4\xFF"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(hex(toLower(c.text)), hex(c.lower));
        EXPECT_EQ(hex(toUpper(c.text)), hex(c.upper));
        EXPECT_EQ(hex(toTitle(c.text)), hex(c.title));
        EXPECT_EQ(hex(foldCase(c.text)), hex(c.folded));
    }
}

// Long texts are mapped and normalized in pieces: split anywhere the rules
// allow, each must give what the whole text gives. Pieces of a few bytes
// split these short texts at every place a long text could be split.
TEST(TextCaseMapping, PiecesMapAsTheWholeText) {
    const std::string texts[] = {
        "Hello wORLD and more words\tand\r\nlines\n",
        // Capital sigmas whose context reaches across case-ignorable
        // characters and white space.
        "\u039F\u0394\u039F\u03A3 \u03A3 \u0391\u03A3.\u0392 \u0391\u03A3^\u0392 "
        "\u0391\u03A3'' \u03A3\u0301\u0301\u0391 x\u03A3",
        "e\u0301e\u0301 e\u0301\u0323 \u0130\u0131 Stra\u00DFe \uFB01x \u01C6a",
        "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440 \u00E9 \u00C0 ",
        "a \u200D b\u00AD c \u0301 d  e\u3000f",
        // Runs of white space, split inside: a cased mark the run takes in
        // (ypogegrammeni) is title-cased by neither side.
        "\u03B1   \u0345\u0345b \t \r\n\r\n \u0301 c\u3000 \u3000 d",
        "\xC3\x84\xFF \xE2\x82 a\x80"
        "b",
    };
    for (const std::string& text : texts)
        for (std::size_t piece : {1, 2, 3, 5, 8, 13}) {
            SCOPED_TRACE(hex(text) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(hex(detail::toLowerInPieces(text, piece)), hex(toLower(text)));
            EXPECT_EQ(hex(detail::toUpperInPieces(text, piece)), hex(toUpper(text)));
            EXPECT_EQ(hex(detail::toTitleInPieces(text, piece)), hex(toTitle(text)));
            EXPECT_EQ(hex(detail::foldCaseInPieces(text, piece)), hex(foldCase(text)));
            for (auto form : {NormalizationForm::nfc, NormalizationForm::nfd,
                              NormalizationForm::nfkc, NormalizationForm::nfkd})
                EXPECT_EQ(hex(detail::normalizeInPieces(text, form, piece)),
                          hex(normalize(text, form)));
        }
}

// Texts drawn at random from characters that meet every rule of the word
// breaks and of the final sigma (letters, digits, the characters that join
// them, marks, format characters, flags, pictographs, the scripts whose words
// are found by dictionary, white space, line ends, ill-formed bytes), cut
// into pieces of a few bytes so that cuts fall everywhere a long text could
// be cut: each mapping in pieces gives what it gives for the whole text.
TEST(TextCaseMapping, RandomTextsInPiecesMapAsTheWholeText) {
    const char* const characters[] = {"a",          "x",
                                      "B",          "Z",
                                      "1",          "9",
                                      "_",          "'",
                                      ".",          ":",
                                      ",",          ";",
                                      "\"",         "-",
                                      "!",          "<",
                                      ">",          "&",
                                      "$",          "^",
                                      "`",          "/",
                                      "@",          " ",
                                      "  ",         "\t",
                                      "\n",         "\r",
                                      "\r\n",       "\u03A3",
                                      "\u03A3",     "\u03A3",
                                      "\u03C3",     "\u0391",
                                      "\u03B2", // Greek and its sigmas
                                      "\u0301",     "\u0301\u0301",
                                      "\u0345",     "\u0307",
                                      "\u200D",     "\u200C",
                                      "\u00AD",     "\u2060",
                                      "\U0001F600", "\U0001F3FB",
                                      "\u00A9",     "\U0001F1E6",
                                      "\U0001F1E7", "\U0001F1E8",
                                      "\u0E01",     "\u0E32",
                                      "\u0E34",     "\u0E46",
                                      "\u0E51", // Thai
                                      "\u4E2D",     "\u6587",
                                      "\u3042",     "\u309D",
                                      "\u30AB",     "\u30FC",
                                      "\uD55C", // Han, kana, Hangul
                                      "\u05D0",     "\u05F4",
                                      "\u02B9",     "\u02B0",
                                      "\u02C2",     "\u01C5",
                                      "\u01C6",     "\u00DF",
                                      "\uFB01",     "\u0130",
                                      "\u0410",     "\u0430",
                                      "\u00C9",     "\u2160",
                                      "\u24B6",     "\uE000",
                                      "\u00A0",     "\u2007",
                                      "\u3000",     "\u2028",
                                      "\u0085",     "\u202F",
                                      "\u202F",     "\u00B7",
                                      "\u2019",     "\u0660",
                                      "\U00016FF0", "\xFF",
                                      "\xE2\x82",   "\x80"};
    constexpr std::size_t kCount = sizeof characters / sizeof characters[0];
    std::mt19937 random(20240601);
    const std::size_t whole = std::string::npos;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const std::size_t length = 1 + random() % 24;
        for (std::size_t i = 0; i < length; ++i)
            text += characters[random() % kCount];
        const std::string title = detail::toTitleInPieces(text, whole);
        const std::string lower = detail::toLowerInPieces(text, whole);
        const std::string upper = detail::toUpperInPieces(text, whole);
        const std::string folded = detail::foldCaseInPieces(text, whole);
        for (std::size_t piece : {1, 2, 3, 4, 6, 9}) {
            SCOPED_TRACE(hex(text) + " in pieces of " + std::to_string(piece));
            ASSERT_EQ(hex(detail::toTitleInPieces(text, piece)), hex(title));
            ASSERT_EQ(hex(detail::toLowerInPieces(text, piece)), hex(lower));
            ASSERT_EQ(hex(detail::toUpperInPieces(text, piece)), hex(upper));
            ASSERT_EQ(hex(detail::foldCaseInPieces(text, piece)), hex(folded));
        }
    }
}

// The final sigma looks across the case-ignorable characters (cased ones
// too) to the nearest other character: for every character that is cased or
// case-ignorable, between a capital sigma and what decides its form, a cut
// on either side of it must not change the form.
TEST(TextCaseMapping, FinalSigmaLooksAcrossCutsAsAcrossTheWholeText) {
    for (char32_t c = 0; c <= kLastCodePoint; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        // The categories of the case-ignorable characters, the cased letters
        // and whatever else changes case.
        using G = GeneralCategory;
        const G g = generalCategory(c);
        std::string mid;
        appendUtf8(mid, c);
        if (g != G::lowercaseLetter && g != G::uppercaseLetter && g != G::titlecaseLetter &&
            g != G::modifierLetter && g != G::nonspacingMark && g != G::enclosingMark &&
            g != G::format && g != G::modifierSymbol && g != G::otherPunctuation &&
            toLower(mid) == mid && toUpper(mid) == mid)
            continue;
        for (const std::string& text : {"a\u03A3" + mid + "b", "a\u03A3" + mid + "!",
                                        "!" + mid + "\u03A3", "a" + mid + "\u03A3"}) {
            const std::string whole = detail::toLowerInPieces(text, std::string::npos);
            for (std::size_t piece : {1, 2, 3})
                ASSERT_EQ(hex(detail::toLowerInPieces(text, piece)), hex(whole)) << hex(text);
            ASSERT_EQ(hex(detail::toTitleInPieces(text, 1)),
                      hex(detail::toTitleInPieces(text, std::string::npos)))
                << hex(text);
        }
    }
}

// Every White_Space character separates words for title-casing, the narrow
// no-break space too, which the word breaks keep inside a word like an
// underscore: what follows it begins a word, as it does in pieces.
TEST(TextCaseMapping, TitleCaseBeginsAWordAfterEveryWhiteSpaceCharacter) {
    std::size_t seen = 0;
    for (char32_t c = 0; c <= kLastCodePoint; ++c) {
        if (!isWhiteSpace(c)) continue;
        ++seen;
        std::string space;
        appendUtf8(space, c);
        SCOPED_TRACE(hex(space));
        EXPECT_EQ(toTitle("ab" + space + "cd"), "Ab" + space + "Cd");
        EXPECT_EQ(toTitle("\u03B1\u03A3" + space + "\u03A3x"), "\u0391\u03C2" + space + "\u03A3x");
        EXPECT_EQ(detail::toTitleInPieces("xy" + space + "zw" + space + "\u0301q", 1),
                  "Xy" + space + "Zw" + space + "\u0301Q");
    }
    EXPECT_EQ(seen, 25u);
}

// Long texts without blanks are title-cased in pieces too: each cut keeps
// what the word breaks and the final sigma need from the text before it.
TEST(TextCaseMapping, LongTextsWithoutBlanksMapInPiecesAsTheWholeText) {
    const char* const units[] = {
        "<b>x</b>", "<a",           "&",          "x",      "\u03A3", "a\u0301", "_",
        "'a",       "\u0E01\u0E32", "\U0001F1E6", "\u4E2D", "\u0301", "\u03A3'"};
    for (const char* unit : units) {
        std::string text;
        while (text.size() < 3000)
            text += unit;
        for (const std::string& t : {text, "Q" + text + "q", "\u03A3" + text + "\u03A3"}) {
            SCOPED_TRACE(hex(unit));
            const std::size_t whole = std::string::npos;
            for (std::size_t piece : {7, 100, 1000}) {
                ASSERT_EQ(detail::toTitleInPieces(t, piece), detail::toTitleInPieces(t, whole));
                ASSERT_EQ(detail::toLowerInPieces(t, piece), detail::toLowerInPieces(t, whole));
            }
        }
    }
}

// A long operation reports its work a piece at a time to the thread's hook,
// which may end it by throwing; the next operation runs as usual.
TEST(TextWork, LongOperationsReportPiecesAndMayBeEnded) {
    static std::size_t reported = 0, calls = 0;
    std::string marks;
    while (marks.size() < 5 * kWorkPiece)
        marks += "e\u0301 \u00E9 ";
    setWorkHook([](std::size_t bytes) {
        reported += bytes;
        ++calls;
    });
    for (auto run :
         {+[](const std::string& t) { return toUpper(t).size(); },
          +[](const std::string& t) { return toLower(t).size(); },
          +[](const std::string& t) { return toTitle(t).size(); },
          +[](const std::string& t) { return normalize(t, NormalizationForm::nfc).size(); },
          +[](const std::string& t) { return graphemeCount(t); }}) {
        reported = calls = 0;
        run(marks);
        EXPECT_EQ(reported, marks.size());
        EXPECT_GE(calls, 5u);
    }
    // Texts without blanks, of one unit repeated: every case mapping reports
    // them a piece at a time, never all at once.
    static std::size_t largest = 0;
    setWorkHook([](std::size_t bytes) {
        reported += bytes;
        largest = std::max(largest, bytes);
    });
    for (const char* unit : {"<b>x</b>", "<a", "&", "x", "\u03A3", "e\u0301", "_", "'a", "\u0301",
                             "\u0E01\u0E32", "\u30AB\u30FC", "\U0001F1E6", "\u4E2D\u3042"}) {
        std::string text;
        while (text.size() < 5 * kWorkPiece)
            text += unit;
        for (auto run : {+[](const std::string& t) { return toUpper(t).size(); },
                         +[](const std::string& t) { return toLower(t).size(); },
                         +[](const std::string& t) { return toTitle(t).size(); },
                         +[](const std::string& t) { return foldCase(t).size(); }}) {
            SCOPED_TRACE(unit);
            reported = largest = 0;
            run(text);
            EXPECT_GE(reported, text.size());
            EXPECT_LE(largest, 2 * kWorkPiece);
        }
    }
    setWorkHook([](std::size_t) { throw std::runtime_error("enough"); });
    EXPECT_THROW(graphemeCount(marks), std::runtime_error);
    EXPECT_THROW(toLower(marks), std::runtime_error);
    setWorkHook(nullptr);
    EXPECT_EQ(graphemeCount("e\u0301x"), 2u);
    EXPECT_EQ(toLower("\u00C9"), "\u00E9");
}

// A long text that outgrows its buffer moves to a larger one a piece at a
// time, each piece reported: by a long append, a short one, an append of a
// part of itself, or a case mapping that lengthens it. std::string would
// copy all of it at once, long work the hook never sees. A mapping that
// keeps the length never moves: its first buffer holds it.
TEST(TextWork, GrowingTextsMoveInReportedPieces) {
    static std::size_t reported = 0, largest = 0;
    setWorkHook([](std::size_t bytes) {
        reported += bytes;
        largest = std::max(largest, bytes);
    });
    auto full = [](std::size_t size) {
        std::string text(size, 'a');
        text.append(text.capacity() - text.size(), 'a');
        return text;
    };
    for (std::size_t added : {std::size_t{1}, std::size_t{10}, 3 * kWorkPiece}) {
        std::string out = full(5 * kWorkPiece);
        const std::string before = out;
        reported = largest = 0;
        appendInPieces(out, std::string(added, 'b'));
        EXPECT_TRUE(out == before + std::string(added, 'b'));
        EXPECT_GE(reported, before.size() + added);
        EXPECT_LE(largest, kWorkPiece);

        out = full(5 * kWorkPiece);
        reported = largest = 0;
        makeRoom(out, added);
        EXPECT_GE(out.capacity() - out.size(), added);
        EXPECT_GE(reported, before.size());
        EXPECT_LE(largest, kWorkPiece);
        EXPECT_TRUE(out == before);
    }
    std::string twice = full(5 * kWorkPiece);
    const std::string once = twice;
    appendInPieces(twice, std::string_view(twice).substr(7, 2 * kWorkPiece));
    EXPECT_TRUE(twice == once + once.substr(7, 2 * kWorkPiece));

    // U+0390 upper-cases to three code points (two bytes to six), U+0149 to
    // two (two to three), U+0130 lower-cases to two (two to three).
    const std::pair<const char*, std::string (*)(std::string_view)> longer[] = {
        {"\u0390", toUpper}, {"\u0149", toUpper}, {"\u0130", toLower}, {"\u0390 ", toTitle}};
    for (const auto& [unit, map] : longer) {
        SCOPED_TRACE(hex(unit));
        std::string text;
        while (text.size() < 5 * kWorkPiece)
            text += unit;
        reported = largest = 0;
        const std::string mapped = map(text);
        EXPECT_GT(mapped.size(), text.size());
        EXPECT_GT(reported, text.size());
        EXPECT_LE(largest, 2 * kWorkPiece);
    }
    for (auto map : {toUpper, toLower, toTitle, foldCase}) {
        std::string text;
        while (text.size() < 5 * kWorkPiece)
            text += "e\u0301 ";
        const std::string mapped = map(text);
        EXPECT_LT(mapped.capacity(), text.size() + kWorkPiece);
    }
    setWorkHook(nullptr);
}

// A text of one segment, a letter and 40000 pairs of marks of two classes
// out of canonical order, is normalized in reported pieces in time linear
// in its length (sorted a mark at a time, as ICU sorts a segment, it took
// seconds): the marks of the lower class move before the others, and the
// first mark of the higher class joins the letter.
TEST(TextWork, LongSegmentsNormalizeInReportedPieces) {
    static std::size_t reported = 0, largest = 0;
    constexpr std::size_t kPairs = 40000;
    std::string text = "e", below, above;
    for (std::size_t i = 0; i < kPairs; ++i) {
        text += "\u0301\u0316";
        below += "\u0316";
        above += "\u0301";
    }
    const std::string nfc = "\u00E9" + below + above.substr(2);
    const std::string nfd = "e" + below + above;
    setWorkHook([](std::size_t bytes) {
        reported += bytes;
        largest = std::max(largest, bytes);
    });
    for (auto [form, expected] :
         {std::pair{NormalizationForm::nfc, &nfc}, std::pair{NormalizationForm::nfd, &nfd},
          std::pair{NormalizationForm::nfkc, &nfc}, std::pair{NormalizationForm::nfkd, &nfd}}) {
        reported = largest = 0;
        EXPECT_TRUE(normalize(text, form) == *expected);
        EXPECT_GE(reported, text.size());
        EXPECT_LE(largest, 2 * kWorkPiece);
    }
    setWorkHook([](std::size_t) { throw std::runtime_error("enough"); });
    EXPECT_THROW(normalize(text, NormalizationForm::nfc), std::runtime_error);
    setWorkHook(nullptr);
}

TEST(TextUtf8, RepairAndDecodingAgreeOnIllFormedInput) {
    const std::string r(kReplacementCharacterUtf8);
    struct Case {
        const char* name;
        std::string text;
        std::string repaired;
        std::vector<char32_t> decoded;
    };
    const Case cases[] = {
        {"ASCII", "ab", "ab", {'a', 'b'}},
        {"every length",
         "\u00E9\u20AC\U0001F600",
         "\u00E9\u20AC\U0001F600",
         {0xE9, 0x20AC, 0x1F600}},
        {"boundary values",
         "\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
         "\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
         {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
        {"truncated at the end", "a\xE2\x82", "a" + r, {'a', 0xFFFD}},
        {"truncated before ASCII",
         "\xF0\x9F\x98"
         "a",
         r + "a",
         {0xFFFD, 'a'}},
        {"lone continuation bytes", "\x80\xBF", r + r, {0xFFFD, 0xFFFD}},
        {"overlong two bytes", "\xC0\xAF", r + r, {0xFFFD, 0xFFFD}},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"overlong four bytes",
         "\xF0\x8F\xBF\xBF",
         r + r + r + r,
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", r + r + r, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"never a lead byte", "\xF5\xFE\xFF", r + r + r, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"bad second byte", "\xE2\x28\xA1", r + "(" + r, {0xFFFD, '(', 0xFFFD}},
        {"replacement character itself", r, r, {0xFFFD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.text), c.repaired == c.text);
        EXPECT_EQ(hex(repairUtf8(c.text)), hex(c.repaired));
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.text)));
        EXPECT_EQ(decodeAll(c.text), c.decoded);
        EXPECT_EQ(decodeAll(c.repaired), c.decoded);
        EXPECT_EQ(codePointCount(c.text), c.decoded.size());
        EXPECT_EQ(isAscii(c.text), c.name == std::string("ASCII"));

        // Walking back reads the same code points where the text is well-formed.
        std::vector<char32_t> backwards;
        for (std::size_t pos = c.repaired.size(); pos > 0;)
            backwards.push_back(decodePrevious(c.repaired, pos));
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, c.decoded);
    }
}

TEST(TextUtf8, ClassifiesAndLocatesCodePoints) {
    struct Case {
        const char* text;
        bool belowCombiningMarks;
    };
    const Case cases[] = {
        {"", true},      {"abc\r\n", true},   {"\u00E9\u02FF", true}, {"e\u0301", false},
        {"\xC3", false}, {"\xC1\x81", false}, {"a\xFF", false},       {"\u20AC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBelowCombiningMarks(c.text), c.belowCombiningMarks) << hex(c.text);

    const std::string text = "a\u00E9\u20AC\U0001F600";
    const std::size_t starts[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6};
    for (std::size_t pos = 0; pos < text.size(); ++pos)
        EXPECT_EQ(codePointStart(text, pos), starts[pos]) << pos;
    EXPECT_EQ(firstCodePoint(text), U'a');
    EXPECT_EQ(firstCodePoint("\U0001F600!"), U'\U0001F600');
    EXPECT_EQ(firstCodePoint(""), 0u);
}

TEST(TextUtf8, EncodingEveryCodePointReadsBack) {
    for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
        std::string encoded;
        appendUtf8AllowingSurrogates(encoded, cp);
        std::size_t pos = 0;
        ASSERT_EQ(decodeNextAllowingSurrogates(encoded, pos), cp);
        ASSERT_EQ(pos, encoded.size());
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        std::string scalar;
        appendUtf8(scalar, cp);
        ASSERT_EQ(scalar, surrogate ? std::string(kReplacementCharacterUtf8) : encoded);
        ASSERT_EQ(isValidUtf8(encoded), !surrogate);
    }
    for (char32_t tooLarge : {char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        std::string out;
        appendUtf8(out, tooLarge);
        appendUtf8AllowingSurrogates(out, tooLarge);
        EXPECT_EQ(out,
                  std::string(kReplacementCharacterUtf8) + std::string(kReplacementCharacterUtf8));
    }
}

TEST(TextUtf8, TrimsCodePointsFromEitherEnd) {
    const std::string text = "\u3000\t a b\u00A0\u2029\n";
    EXPECT_EQ(trimCodePoints(text, isWhiteSpace), "a b");
    EXPECT_EQ(trimCodePoints(text, isWhiteSpace, true, false), "a b\u00A0\u2029\n");
    EXPECT_EQ(trimCodePoints(text, isWhiteSpace, false, true), "\u3000\t a b");
    EXPECT_EQ(trimCodePoints(" \u2003 ", isWhiteSpace), "");
    // An ill-formed byte is U+FFFD, never white space.
    EXPECT_EQ(trimCodePoints(" \xFF x \xE2\x80", isWhiteSpace), "\xFF x \xE2\x80");
}
