/*
 * Checks the normalizers that NormalizerFactory::fromConfig builds from JSON configurations. A
 * table of config, input and expected output runs through one helper. Then come the configurations
 * for which the factory returns no normalizer, and the configuration errors it throws, with their
 * exact messages. The helper turns a failed build into a recorded test failure and an empty
 * result, so one bad row does not stop the rest of the table.
 */
#include "tokenizers/pipeline/Normalizer.h"

#include "TestSupport.h"

using tokenizers::NormalizerFactory;
using zv::testing::json;

namespace {

std::string normalize(std::string_view config, std::string_view text) {
    auto normalizer = NormalizerFactory::fromConfig(json(config));
    EXPECT_TRUE(normalizer) << config;
    // The empty string is returned only after EXPECT_TRUE has already recorded the failure, so a
    // null normalizer is never dereferenced.
    return normalizer ? normalizer->normalize(text) : std::string();
}

// Some rows pin less obvious rules. A String Replace of two blanks on three blanks works left to
// right without overlap, so the first two become one and the third stays, giving two blanks. A
// Replace whose pattern object is empty leaves the text unchanged. A Sequence member without a
// type is dropped rather than rejected, so "AB" becomes ">ab" from Lowercase and Prepend alone.
TEST(Normalizer, EachTypeOnItsEdgeCases) {
    struct Case {
        const char* config;
        const char* input;
        const char* expected;
    } cases[] = {
        {R"({"type":"Bert"})", "H\xC3\xA9llo\tWorld", "hello world"},
        {R"({"type":"BertNormalizer"})", "\xE4\xBD\xA0\xE5\xA5\xBD",
         " \xE4\xBD\xA0  \xE5\xA5\xBD "},
        {R"({"type":"Bert","lowercase":false})", "H\xC3\xA9llo", "H\xC3\xA9llo"},
        {R"({"type":"Bert","lowercase":false,"strip_accents":true})", "H\xC3\xA9llo", "Hello"},
        {R"({"type":"Bert"})", "a\r\nb", "a b"}, // CR LF is one character, one space
        {R"({"type":"StripAccents"})",
         "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
         "e",
         "Creme brulee"},
        {R"({"type":"StripAccents"})", "\xEA\xB0\x80",
         "\xE1\x84\x80\xE1\x85\xA1"}, // Hangul stays decomposed
        {R"({"type":"Strip"})", "\n  hello \t", "hello"},
        {R"({"type":"Strip","strip_right":false})", "\n  hello \t", "hello \t"},
        {R"({"type":"Precompiled"})",
         "a\x07"
         "b",
         "ab"},
        {R"({"type":"Precompiled"})",
         "a\xE2\x96\x81"
         "b",
         "a b"},
        {R"({"type":"Precompiled"})", "\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83", "abc"},
        {R"({"type":"Precompiled"})", "\xEF\xBC\xA1\xEF\xBD\x9E\xEF\xBC\xA2",
         "A\xEF\xBD\x9E"
         "B"},
        {R"({"type":"Precompiled"})", "\xEF\xBD\x9Ex\xEF\xBD\x9E\xEF\xBD\x9E",
         "\xEF\xBD\x9Ex\xEF\xBD\x9E\xEF\xBD\x9E"},
        {R"({"type":"Prepend","prepend":"\u2581"})", "hello", "\xE2\x96\x81hello"},
        {R"({"type":"Prepend","prepend":"\u2581"})", "", "\xE2\x96\x81"},
        {R"({"type":"Replace","pattern":{"String":"  "},"content":" "})", "   ", "  "},
        {R"({"type":"Replace","pattern":{"Regex":" {2,}"},"content":" "})", "a   b    c", "a b c"},
        {R"({"type":"Replace","pattern":{},"content":" "})", "a  b", "a  b"},
        {R"({"type":"Lowercase"})", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xC3\x84",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC3\xA4"},
        {R"({"type":"NFD"})", "\xC3\xA9", "e\xCC\x81"},
        {R"({"type":"NFC"})", "e\xCC\x81", "\xC3\xA9"},
        {R"({"type":"NFKC"})", "\xEF\xAC\x81", "fi"},
        {R"({"type":"NFKD"})", "\xC2\xBD",
         "1\xE2\x81\x84"
         "2"},
        {R"({"type":"Sequence","normalizers":[{"type":"Lowercase"},{"type":"Prepend","prepend":">"},{"no":"type"}]})",
         "AB", ">ab"},
        {R"({"type":"Sequence","normalizers":[]})", "AB", "AB"},
    };
    // The config and the input go into the failure message so that a failing row can be told apart
    // from the others.
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.config, c.input), c.expected) << c.config << " on " << c.input;
}

// An empty configuration and one with no type key both yield a null normalizer rather than an
// error.
TEST(Normalizer, AbsentOrUntypedGivesNone) {
    EXPECT_FALSE(NormalizerFactory::fromConfig(hub::Config()));
    EXPECT_FALSE(NormalizerFactory::fromConfig(json(R"({"lowercase":true})")));
}

TEST(Normalizer, ConfigurationErrors) {
    using zv::testing::expectConfigurationError;
    expectConfigurationError([] { NormalizerFactory::fromConfig(json(R"({"type":"Fancy"})")); },
                             "Unsupported Normalizer type: Fancy");
    // An empty type string still throws; only an absent type key gives no normalizer.
    expectConfigurationError([] { NormalizerFactory::fromConfig(json(R"({"type":""})")); },
                             "Unsupported Normalizer type: ");
    // A Sequence without its normalizers key is an error, while an empty normalizers array (the
    // last table row) is accepted and returns the text unchanged.
    expectConfigurationError([] { NormalizerFactory::fromConfig(json(R"({"type":"Sequence"})")); },
                             "No normalizers in Sequence");
    // An unbalanced group in a Replace regex surfaces when the normalizer is built, not when text
    // is normalized.
    expectConfigurationError(
        [] {
            NormalizerFactory::fromConfig(
                json(R"({"type":"Replace","pattern":{"Regex":"(a"},"content":""})"));
        },
        "Cannot build regexp from (a");
}

} // namespace
