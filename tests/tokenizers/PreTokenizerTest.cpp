/*
 * Checks the pre-tokenizers that PreTokenizerFactory::fromConfig builds, and the TextSplitting
 * helpers used for splitting. Each table row runs one configuration over one input and compares
 * the resulting pieces. A separate test covers the firstSection option that Metaspace's "first"
 * prepend scheme depends on. The last tests call splitKeepingCaptures and splitAt directly. The
 * error test shows that separators able to match empty text are rejected when the pre-tokenizer is
 * built, not when it runs.
 */
#include "tokenizers/pipeline/PreTokenizer.h"

#include "TestSupport.h"
#include "tokenizers/regex/TextSplitting.h"

using tokenizers::PreTokenizerFactory;
using tokenizers::PreTokenizerOption;
using tokenizers::PreTokenizerOptions;
using zv::testing::json;
using zv::testing::Tokens;

namespace {

// The options default to empty, so firstSection is off unless a caller passes it; a failed build
// is recorded and yields no pieces.
Tokens run(std::string_view config, std::string_view text, PreTokenizerOptions options = {}) {
    auto p = PreTokenizerFactory::fromConfig(json(config));
    EXPECT_TRUE(p) << config;
    return p ? p->preTokenize(text, options) : Tokens{};
}

// Rows to note follow. ByteLevel splits contractions off after the word and, without
// add_prefix_space, leaves the first word bare. Empty input gives no pieces, and with use_regex
// false the whole text stays one piece. BertPreTokenizer makes each punctuation character its own
// piece, while Punctuation keeps "!!" together and leaves the blank on the next word. Metaspace on
// empty input still yields one replacement piece, and two leading blanks give a lone replacement
// followed by the prefixed word. Split without a pattern returns the text whole.
TEST(PreTokenizer, EachTypeOnItsEdgeCases) {
    struct Case {
        const char* config;
        const char* input;
        Tokens expected;
    } cases[] = {
        {R"({"type":"ByteLevel"})", "Hello world!", {"Hello", "\xC4\xA0world", "!"}},
        {R"({"type":"ByteLevel"})", "I'm", {"I", "'m"}},
        {R"({"type":"ByteLevel"})", " 's", {"\xC4\xA0'", "s"}},
        {R"({"type":"ByteLevel","add_prefix_space":true})",
         "Hello, world",
         {"\xC4\xA0Hello", "\xC4\xA0,", "\xC4\xA0world"}},
        {R"({"type":"ByteLevel"})", "\xC3\xA9", {"\xC3\x83\xC2\xA9"}},
        {R"({"type":"ByteLevel"})", "", {}},
        {R"({"type":"ByteLevel","use_regex":false})",
         "a b",
         {"a\xC4\xA0"
          "b"}},
        {R"({"type":"BertPreTokenizer"})", "Hello, world!!", {"Hello", ",", "world", "!", "!"}},
        {R"({"type":"Punctuation"})", "Hello, world!!", {"Hello", ",", " world", "!!"}},
        {R"({"type":"Digits"})", "abc123", {"abc", "123"}},
        {R"({"type":"Digits","individual_digits":true})", "abc123", {"abc", "1", "2", "3"}},
        {R"({"type":"Whitespace"})", "  a  b ", {"a", "b"}},
        {R"({"type":"WhitespaceSplit"})", "   ", {}},
        {R"({"type":"Metaspace","replacement":"\u2581"})",
         "Hey friend",
         {"\xE2\x96\x81Hey", "\xE2\x96\x81"
                             "friend"}},
        {R"({"type":"Metaspace","replacement":"\u2581"})",
         "  x",
         {"\xE2\x96\x81", "\xE2\x96\x81x"}},
        {R"({"type":"Metaspace","replacement":"\u2581"})", "", {"\xE2\x96\x81"}},
        {R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":false})",
         "a b",
         {"a", "\xE2\x96\x81"
               "b"}},
        {R"({"type":"Split","pattern":{"String":"-"},"invert":false})",
         "a-b--c",
         {"a", "-", "b", "-", "-", "c"}},
        {R"({"type":"Split","pattern":{"String":"-"},"invert":true})", "a-b--c", {"a", "b", "c"}},
        {R"({"type":"Split","pattern":{"Regex":"-+"},"invert":true})",
         "a-b--c",
         {"a", "-", "b", "--", "c"}},
        {R"({"type":"Split"})", "a-b", {"a-b"}},
        {R"({"type":"Sequence","pretokenizers":[{"type":"WhitespaceSplit"},{"type":"Digits","individual_digits":true}]})",
         "ab12 c",
         {"ab", "1", "2", "c"}},
    };
    // The config and input are streamed into the message so a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(run(c.config, c.input), c.expected) << c.config << " on " << c.input;
}

TEST(PreTokenizer, MetaspaceFirstSchemePrefixesOnlyTheFirstSection) {
    const char* config = R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"first"})";
    // Under the "first" scheme, the replacement is prepended only when the caller marks the text
    // as the first section.
    EXPECT_EQ(run(config, "a", {PreTokenizerOption::firstSection}), Tokens{"\xE2\x96\x81"
                                                                           "a"});
    // Without the option, the same single letter comes back with no prefix.
    EXPECT_EQ(run(config, "a"), Tokens{"a"});
    // The "never" scheme ignores the option and adds no prefix.
    EXPECT_EQ(run(R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"never"})", "a",
                  {PreTokenizerOption::firstSection}),
              Tokens{"a"});
}

TEST(PreTokenizer, ConfigurationErrors) {
    using zv::testing::expectConfigurationError;
    expectConfigurationError([] { PreTokenizerFactory::fromConfig(json(R"({"type":"Nope"})")); },
                             "Unsupported PreTokenizer type: Nope");
    expectConfigurationError(
        [] {
            PreTokenizerFactory::fromConfig(
                json(R"({"type":"Sequence","pretokenizers":[{"type":"Nope"}]})"));
        },
        "Unsupported PreTokenizer type: Nope");
    // A Sequence without a pretokenizers key throws, as the Normalizer's Sequence does.
    expectConfigurationError(
        [] { PreTokenizerFactory::fromConfig(json(R"({"type":"Sequence"})")); },
        "No pretokenizers in Sequence");
    // Separators that match the empty text are refused instead of cutting
    // between every character or looping.
    for (const char* config : {R"({"type":"Split","pattern":{"Regex":"x*"}})",
                               R"({"type":"Split","pattern":{"String":""}})",
                               R"({"type":"Metaspace","replacement":"a?"})",
                               R"({"type":"Split","pattern":{"Regex":"(x"}})"})
        EXPECT_THROW(PreTokenizerFactory::fromConfig(json(config)), tokenizers::ConfigurationError)
            << config;
    // An empty configuration gives a null pre-tokenizer, not an error.
    EXPECT_FALSE(PreTokenizerFactory::fromConfig(hub::Config()));
}

// With "(a)|b", both the captured a and the uncaptured b are kept as pieces among the surrounding
// text.
TEST(TextSplitting, SplitKeepsTheHighestParticipatingGroup) {
    const tokenizers::Regex re("(a)|b");
    EXPECT_EQ(tokenizers::splitKeepingCaptures("xaybz", re.allMatches("xaybz")),
              (Tokens{"x", "a", "y", "b", "z"}));
    // A text with no match comes back as a single whole piece.
    EXPECT_EQ(tokenizers::splitKeepingCaptures("xyz", re.allMatches("xyz")), (Tokens{"xyz"}));
}

TEST(TextSplitting, DelimiterBehaviours) {
    using tokenizers::SplitDelimiterBehavior;
    const std::string text = "a-b-";
    // In "a-b-" the ranges cover the two hyphens at offsets 1 and 3, and the four behaviours
    // differ only in where each hyphen ends up.
    const auto ranges = tokenizers::rangesOfLiteral(text, "-");
    // removed drops the hyphens, and no empty piece follows the trailing one.
    EXPECT_EQ(tokenizers::splitAt(text, ranges, SplitDelimiterBehavior::removed),
              (Tokens{"a", "b"}));
    EXPECT_EQ(tokenizers::splitAt(text, ranges, SplitDelimiterBehavior::isolated),
              (Tokens{"a", "-", "b", "-"}));
    EXPECT_EQ(tokenizers::splitAt(text, ranges, SplitDelimiterBehavior::mergedWithPrevious),
              (Tokens{"a-", "b-"}));
    // mergedWithNext joins the first hyphen to b, but the trailing hyphen has nothing after it and
    // stays a piece of its own.
    EXPECT_EQ(tokenizers::splitAt(text, ranges, SplitDelimiterBehavior::mergedWithNext),
              (Tokens{"a", "-b", "-"}));
    // Empty text with no ranges yields no pieces, not one empty piece.
    EXPECT_EQ(tokenizers::splitAt("", {}, SplitDelimiterBehavior::mergedWithNext), Tokens{});
}

} // namespace
