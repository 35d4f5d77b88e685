/*
 * Checks the post-processors that PostProcessorFactory::fromConfig builds: template, Bert,
 * Roberta, ByteLevel and Sequence. Each is called through postProcess with a first token list, an
 * optional second list passed by pointer, and a flag for adding special tokens. The tests pin how
 * a null second list differs from an empty one and what the flag switches off. They then list the
 * configuration errors with their messages.
 */
#include "tokenizers/pipeline/PostProcessor.h"

#include "TestSupport.h"

using tokenizers::PostProcessorFactory;
using zv::testing::json;
using zv::testing::Tokens;

namespace {

// The pair template has no [CLS] and puts one [SEP] between A and B, so it differs from the single
// form at both ends.
constexpr const char* kTemplate =
    R"({"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"[CLS]"}},{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"[SEP]"}}],
        "pair":[{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"[SEP]"}},{"Sequence":{"id":"B"}}]})";

TEST(PostProcessor, Template) {
    auto p = PostProcessorFactory::fromConfig(json(kTemplate));
    const Tokens a{"a", "b"}, empty;
    EXPECT_EQ(p->postProcess(a, nullptr, true), (Tokens{"[CLS]", "a", "b", "[SEP]"}));
    // With the flag off the template is not applied at all, and the first list comes back
    // unchanged.
    EXPECT_EQ(p->postProcess(a, nullptr, false), (Tokens{"a", "b"}));
    // A non-null but empty second list still selects the pair template: A, then [SEP], then
    // nothing for B.
    EXPECT_EQ(p->postProcess(a, &empty, true), (Tokens{"a", "b", "[SEP]"}));
}

TEST(PostProcessor, BertAndRoberta) {
    auto bert = PostProcessorFactory::fromConfig(
        json(R"({"type":"BertProcessing","sep":["[SEP]",102],"cls":["[CLS]",101]})"));
    const Tokens a{"a"}, b{"b"}, empty;
    EXPECT_EQ(bert->postProcess(a, &b, true), (Tokens{"[CLS]", "a", "[SEP]", "b", "[SEP]"}));
    // Unlike the template processor, Bert treats an empty second list like an absent one and gives
    // the single form.
    EXPECT_EQ(bert->postProcess(a, &empty, true), (Tokens{"[CLS]", "a", "[SEP]"}));
    EXPECT_EQ(bert->postProcess(a, &b, false), (Tokens{"a", "b"}));

    auto roberta = PostProcessorFactory::fromConfig(
        json(R"({"type":"RobertaProcessing","sep":["[SEP]",2],"cls":["[CLS]",0]})"));
    // Roberta adds cls and sep even with the flag off, and it separates a pair with two sep
    // tokens.
    EXPECT_EQ(roberta->postProcess(a, &b, false),
              (Tokens{"[CLS]", "a", "[SEP]", "[SEP]", "b", "[SEP]"}));
    // With add_prefix_space at its default, each blank run at either end of a token shrinks to one
    // space, an all-blank token becomes one space, and the second token passes unchanged.
    EXPECT_EQ(roberta->postProcess({"  x   ", "\xC4\xA0x", "   "}, nullptr, true),
              (Tokens{"[CLS]", " x ", "\xC4\xA0x", " ", "[SEP]"}));
    auto plainTrim = PostProcessorFactory::fromConfig(json(
        R"({"type":"RobertaProcessing","sep":["</s>",2],"cls":["<s>",0],"add_prefix_space":false})"));
    // With add_prefix_space false, the leading blank and tab and the trailing blank are trimmed
    // away entirely.
    EXPECT_EQ(plainTrim->postProcess({" \tx "}, nullptr, true), (Tokens{"<s>", "x", "</s>"}));
}

TEST(PostProcessor, ByteLevelAndSequence) {
    auto byteLevel = PostProcessorFactory::fromConfig(json(R"({"type":"ByteLevel"})"));
    const Tokens a{"a"}, b{"b"};
    // ByteLevel returns the first list alone and drops the second.
    EXPECT_EQ(byteLevel->postProcess(a, &b, true), a);
    auto sequence = PostProcessorFactory::fromConfig(
        json(std::string(R"({"type":"Sequence","processors":[{"type":"ByteLevel"},)") + kTemplate +
             "]}"));
    // Each processor in a Sequence sees the output of the one before it: ByteLevel drops b, so the
    // template then applies its single form.
    EXPECT_EQ(sequence->postProcess(a, &b, true), (Tokens{"[CLS]", "a", "[SEP]"}));
    auto none = PostProcessorFactory::fromConfig(json(R"({"type":"Sequence","processors":[]})"));
    // An empty processors array still drops the second list and returns the first unchanged.
    EXPECT_EQ(none->postProcess(a, &b, true), a);
}

TEST(PostProcessor, ConfigurationErrors) {
    using zv::testing::expectConfigurationError;
    // A sep id of -1 is reported as a missing sep, just as an absent key would be.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"Other"})", "Unsupported PostProcessor type: Other"},
        {R"({"type":"TemplateProcessing"})", "Missing `single` processor configuration"},
        {R"({"type":"TemplateProcessing","single":[]})", "Missing `pair` processor configuration"},
        {R"({"type":"BertProcessing","cls":["[CLS]",1]})", "Missing `sep` processor configuration"},
        {R"({"type":"RobertaProcessing","sep":["[SEP]",1]})",
         "Missing `cls` processor configuration"},
        {R"({"type":"RobertaProcessing","sep":["[SEP]",-1],"cls":["[CLS]",1]})",
         "Missing `sep` processor configuration"},
        {R"({"type":"Sequence"})", "Missing `processors` configuration"},
    };
    // The init-capture copies config because C++17 lambdas cannot capture a structured binding
    // directly.
    for (const auto& [config, message] : cases)
        expectConfigurationError(
            [config = config] { PostProcessorFactory::fromConfig(json(config)); }, message);
}

} // namespace
