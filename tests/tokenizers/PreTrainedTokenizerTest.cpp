/*
 * Checks PreTrainedTokenizer end to end in two settings. The first is a Whisper-style model
 * folder, written to a temporary directory and loaded once through AutoTokenizer for a whole
 * suite. The second is a small hand-written tokenizer document, kData, which the pipeline helper
 * pairs with a short configuration. The fixture tests pin special-token ids, round trips of
 * Russian and English text, template tokens, letters split across byte ids, skipping of special
 * and out-of-range ids, repair of invalid UTF-8, and concurrent use of one instance. The kData
 * tests pin how added tokens cut the text, decoding and clean-up, each pipeline stage alone,
 * model-class selection and construction errors. The last test checks encode against the
 * token-by-token road.
 */
#include "tokenizers/PreTrainedTokenizer.h"

#include "TestSupport.h"
#include "fixtures/tokenizer/WhisperTokenizerFolder.h"
#include "platform/system/TemporaryDirectory.h"
#include "tokenizers/AutoTokenizer.h"
#include "tokenizers/base/ByteEncoder.h"
#include "tokenizers/base/TokenizerError.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using tokenizers::PreTrainedTokenizer;
using tokenizers::TokenId;
using tokenizers::TokenizerError;
using zv::testing::json;
using zv::testing::Tokens;

namespace {

// A tokenizer over a Whisper-style folder written once for this program.
class WhisperTokenizer : public ::testing::Test {
protected:
    // Runs once before the suite's tests; the folder has to be written before fromModelFolder
    // reads it.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<platform::system::TemporaryDirectory>("zv-whisper-tokenizer-");
        zv::testing::writeWhisperTokenizerFolder(folder_->path());
        tokenizer_ = tokenizers::AutoTokenizer::fromModelFolder(folder_->path());
    }
    static void TearDownTestSuite() {
        // The tokenizer is released before the folder, the reverse of the order in SetUpTestSuite.
        tokenizer_.reset();
        folder_.reset();
    }

    // Static inline members let SetUpTestSuite fill them once so that every test in the suite
    // shares one tokenizer; nothing resets them between tests.
    static inline std::unique_ptr<platform::system::TemporaryDirectory> folder_;
    static inline std::shared_ptr<tokenizers::Tokenizer> tokenizer_;
};

TEST_F(WhisperTokenizer, SpecialTokensSitAtTheirIds) {
    const auto& t = *tokenizer_;
    EXPECT_EQ(t.convertTokenToId("<|endoftext|>"), 50257);
    EXPECT_EQ(t.convertTokenToId("<|startoftranscript|>"), 50258);
    EXPECT_EQ(t.convertTokenToId("<|en|>"), 50259);
    EXPECT_EQ(t.convertTokenToId("<|ru|>"), 50263);
    EXPECT_EQ(t.convertTokenToId("<|translate|>"), 50358);
    EXPECT_EQ(t.convertTokenToId("<|transcribe|>"), 50359);
    EXPECT_EQ(t.convertTokenToId("<|nospeech|>"), 50362);
    EXPECT_EQ(t.convertTokenToId("<|notimestamps|>"), 50363);
    EXPECT_EQ(t.convertTokenToId("<|0.00|>"), 50364);
    // The two timestamp ids shown lie 51864 - 50364 = 1500 apart, and 51865 answers nullopt below.
    EXPECT_EQ(t.convertTokenToId("<|30.00|>"), 51864);
    // The blank itself is no vocabulary entry ("\u0120" is): it answers with the unknown id.
    EXPECT_EQ(t.convertTokenToId(" "), 50257);
    EXPECT_EQ(t.convertIdToToken(50257), "<|endoftext|>");
    EXPECT_EQ(t.convertIdToToken(51865), std::nullopt);
    // Positions are kept: an id with no token yields nullopt in its slot instead of being dropped.
    EXPECT_EQ(t.convertIdsToTokens({50263, 51865, 50364}),
              (std::vector<std::optional<std::string>>{"<|ru|>", std::nullopt, "<|0.00|>"}));
    EXPECT_EQ(t.eosTokenId(), 50257);
    // Beginning, end and unknown are one token here.
    for (const auto& token : {t.bosToken(), t.eosToken(), t.unknownToken()})
        EXPECT_EQ(token, "<|endoftext|>");
    EXPECT_EQ(t.bosTokenId(), 50257);
    EXPECT_EQ(t.unknownTokenId(), 50257);
    // A text the vocabulary lacks answers with the unknown id.
    EXPECT_EQ(t.convertTokenToId("<|xx|>"), 50257);
}

TEST_F(WhisperTokenizer, RussianAndEnglishRoundTrip) {
    const std::string texts[] = {
        "hello world, this is a test.",
        "Привет, мир! Это тест распознавания речи.",
        "Съешь же ещё этих мягких французских булок — да выпей чаю",
        "mixed: тест 123 and 😀 emoji\ttabs\nnew lines",
        "",
    };
    // Encoding without special tokens lets decode reproduce the input exactly, including the empty
    // text, tabs, newlines and emoji.
    for (const auto& text : texts) {
        const auto ids = tokenizer_->encode(text, false);
        EXPECT_EQ(tokenizer_->decode(ids), text) << text;
    }
}

TEST_F(WhisperTokenizer, EncodeAddsTheTemplateTokens) {
    const auto ids = tokenizer_->encode("hello");
    ASSERT_GE(ids.size(), 4u);
    // With special tokens, the start-of-transcript and no-timestamps ids come first and
    // end-of-text comes last, which is why at least four ids are asserted.
    EXPECT_EQ(ids.front(), 50258);
    EXPECT_EQ(ids[1], 50363);
    EXPECT_EQ(ids.back(), 50257);
    // Each leading blank travels with the word after it, so two blank-led words give exactly two
    // ids.
    EXPECT_EQ(tokenizer_->encode(" hello world", false).size(), 2u); // merged word tokens
    // Calling the tokenizer as a function gives the same ids as encode with its default flag.
    EXPECT_EQ(tokenizer_->encode("hello"), (*tokenizer_)("hello"));
}

TEST_F(WhisperTokenizer, CyrillicLettersSplitAcrossIdsJoin) {
    // Each byte of "п" as its own id: the decoder joins them into the letter.
    const auto first = tokenizer_->convertTokenToId("\xC3\x90");  // byte 0xD0
    const auto second = tokenizer_->convertTokenToId("\xC2\xBF"); // byte 0xBF
    ASSERT_TRUE(first && second);
    EXPECT_EQ(tokenizer_->decode({*first, *second}), "п");
    // A cut character decodes as one U+FFFD.
    EXPECT_EQ(tokenizer_->decode({*first}), "\xEF\xBF\xBD");
    // The blank plus the whole Cyrillic word is a single vocabulary entry, so it encodes to one
    // id.
    const auto ids = tokenizer_->encode(" привет", false);
    EXPECT_EQ(ids.size(), 1u);
}

TEST_F(WhisperTokenizer, AddedTokensStayVerbatimAndUnknownIdsAreSkipped) {
    // The three markers and the timestamp are added tokens and each gives one id, and the
    // blank-led word between them gives one more: five in all.
    const auto ids =
        tokenizer_->encode("<|startoftranscript|><|ru|><|transcribe|> привет<|0.00|>", false);
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[1], 50263);
    EXPECT_EQ(tokenizer_->decode(ids), "<|startoftranscript|><|ru|><|transcribe|> привет<|0.00|>");
    // Skipping special ids drops all four added tokens and leaves only the word with its leading
    // blank.
    EXPECT_EQ(tokenizer_->decode(ids, true), " привет");
    // A negative id and an id far past the vocabulary are skipped silently; decode does not throw
    // for them.
    EXPECT_EQ(tokenizer_->decode({ids[3], -5, 999999999, ids[4]}), " привет<|0.00|>");
    EXPECT_EQ(tokenizer_->decode({}), "");
}

TEST_F(WhisperTokenizer, ByteLevelPiecesWithoutNormalizing) {
    // The stage methods are called on PreTrainedTokenizer itself, so the shared tokenizer is cast
    // to it; a reference dynamic_cast throws std::bad_cast if the type does not match.
    const auto& t = dynamic_cast<const PreTrainedTokenizer&>(*tokenizer_);
    // Case and blanks survive, so normalize has no effect on this text.
    EXPECT_EQ(t.normalize(" Привет X"), " Привет X");
    // The blank before the Cyrillic word stays attached to it and the whole piece is byte-level
    // encoded, while the comma, the blank-led world and the exclamation mark split off.
    EXPECT_EQ(t.preTokenize(" Привет, world!", {}),
              (Tokens{tokenizers::byteLevelEncode(" Привет"), ",", "\xC4\xA0world", "!"}));
}

TEST_F(WhisperTokenizer, InvalidUtf8IsRepairedAtTheEntry) {
    // Each of the two invalid bytes is replaced before encoding, including the lone lead byte at
    // the end, so decode shows one U+FFFD in each place.
    const auto ids = tokenizer_->encode("a\xFF"
                                        "b\xD0",
                                        false);
    EXPECT_EQ(tokenizer_->decode(ids), "a\xEF\xBF\xBD"
                                       "b\xEF\xBF\xBD");
}

// Four threads each run 50 encode/decode round trips on the one shared instance; failures is
// atomic because every thread may increment it.
TEST_F(WhisperTokenizer, ConcurrentUseOfOneTokenizer) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (tokenizer_->decode(tokenizer_->encode("Привет, world!", false)) !=
                    "Привет, world!")
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
}

// A hand-made document for the pipeline rules.
const char* kData = R"({
  "added_tokens": [
    {"id": 10, "content": "<sp>", "special": true, "rstrip": true},
    {"id": 11, "content": "<sp>x", "special": false},
    {"id": 12, "content": "ABC", "special": false},
    {"content": "noid"},
    {"id": 13, "content": "", "special": true}
  ],
  "normalizer": {"type": "Lowercase"},
  "pre_tokenizer": {"type": "Metaspace", "replacement": "_", "prepend_scheme": "first"},
  "decoder": {"type": "Metaspace", "replacement": "_", "add_prefix_space": true},
  "model": {"vocab": {"<unk>": 0, "_": 1, "a": 2, "b": 3, "_a": 4, "_b": 5, "n": 6, "o": 7, "i": 8, "d": 9,
                      ".": 14, "_.": 15, ",": 16, "'": 17, "_'": 18, "m": 19, "t": 20, "_d": 21, "_m": 22},
            "merges": ["_ a", "_ b", "_ .", "_ '", "_ d", "_ m"]}
})";

// The default config sets <unk> as the unknown token, which the kData tests rely on for letters
// outside the vocabulary.
PreTrainedTokenizer
pipeline(std::string_view config = R"({"tokenizer_class":"GPT2Tokenizer","unk_token":"<unk>"})") {
    return PreTrainedTokenizer(json(config), json(kData));
}

TEST(PreTrainedTokenizer, AddedTokensCutTheTextLongestFirst) {
    const auto t = pipeline();
    // At the same position, the longer added token <sp>x wins over <sp>.
    EXPECT_EQ(t.tokenize("<sp>x"), Tokens{"<sp>x"});
    // rstrip swallows the blanks after the token; the added token is not lower-cased.
    EXPECT_EQ(t.tokenize("<sp>  a"), (Tokens{"<sp>", "a"}));
    // ABC stays upper-case although kData's normalizer lowercases, and the blank before a becomes
    // the replacement on _a.
    EXPECT_EQ(t.tokenize("ABC a"), (Tokens{"ABC", "_a"}));
    // Only the first section is prefixed; an element without an id still cuts.
    EXPECT_EQ(t.tokenize("a ABC b"), (Tokens{"_a", "_", "ABC", "_b"}));
    // The element without an id still cuts, and the cut piece is then spelled by the model letter
    // by letter; b is not prefixed because it is not the first section.
    EXPECT_EQ(t.tokenize("anoidb"), (Tokens{"_a", "n", "o", "i", "d", "b"}));
    // The empty added token matches nothing.
    EXPECT_EQ(t.tokenize("ab"), (Tokens{"_a", "b"}));
}

TEST(PreTrainedTokenizer, AddedTokensOfEqualLengthKeepTheirDocumentOrder) {
    // Length counts characters: "e" + combining acute is one, as long as "e",
    // so whichever comes first in the document cuts "e\u0301" first. Of two
    // equal contents the first decides whether the blanks after it go along.
    struct Case {
        const char* added;
        const char* text;
        Tokens sections;
    } cases[] = {
        {R"([{"id":1,"content":"e"},{"id":2,"content":"e\u0301"}])", "e\u0301", {"e", "\u0301"}},
        {R"([{"id":2,"content":"e\u0301"},{"id":1,"content":"e"}])", "e\u0301", {"e\u0301"}},
        {R"([{"id":1,"content":"<t>"},{"id":2,"content":"<t>","rstrip":true}])",
         "<t>  a",
         {"<t>", "  a"}},
        {R"([{"id":2,"content":"<t>","rstrip":true},{"id":1,"content":"<t>"}])",
         "<t>  a",
         {"<t>", "a"}},
        {R"([{"id":1,"content":"ab"},{"id":2,"content":"éé"},{"id":3,"content":"x"},{"id":4,"content":"abc"}])",
         "xabcééab",
         {"x", "abc", "éé", "ab"}},
    };
    // Sectioning's using-declaration re-exposes sections publicly so the test can call it
    // directly.
    struct Sectioning : PreTrainedTokenizer {
        using PreTrainedTokenizer::PreTrainedTokenizer;
        using PreTrainedTokenizer::sections;
    };
    // In the last case, abc (three characters) wins over ab where both start, and x, éé and ab are
    // cut where they occur.
    for (const Case& c : cases) {
        // Each case gets an empty vocabulary, since only the sectioning is under test.
        const Sectioning t(json(R"({"tokenizer_class":"GPT2Tokenizer"})"),
                           json(std::string(R"({"added_tokens":)") + c.added +
                                R"(,"model":{"vocab":{},"merges":[]}})"));
        EXPECT_EQ(t.sections(c.text), c.sections) << c.added;
    }
}

TEST(PreTrainedTokenizer, DecodeSkipsOnlySpecialIdsAndCleansUp) {
    const auto t = pipeline();
    // Ids 10 and 11 decode to their added-token text, and id 4, _a, decodes with its replacement
    // turned into a blank.
    EXPECT_EQ(t.decode({10, 11, 4}), "<sp><sp>x a");
    // Only id 10 is dropped: id 11 is an added token but is marked non-special.
    EXPECT_EQ(t.decode({10, 11, 4}, true), "<sp>x a");
    // _. decodes to " .", and clean-up then removes the blank before the dot.
    EXPECT_EQ(t.decode({4, 15}), "a.");
    // _' and _m decode to "a ' m", and clean-up removes both blanks around the lone apostrophe,
    // giving "a'm".
    EXPECT_EQ(t.decode({4, 18, 22}), "a'm");
    const auto noCleanUp =
        pipeline(R"({"tokenizer_class":"GPT2Tokenizer","clean_up_tokenization_spaces":false})");
    // With clean-up turned off in the config, the blank from _. stays.
    EXPECT_EQ(noCleanUp.decode({4, 15}), "a .");
}

TEST(PreTrainedTokenizer, CleanUpRules) {
    const auto t = pipeline();
    // Blanks before . ? ! , and before n't 'm 's 've 're are removed, and a lone apostrophe loses
    // the blanks on both sides; 'd is not among the rules, so it keeps its blank.
    EXPECT_EQ(t.cleanUp("a . b ? c ! d , e ' f n't g 'm h 's i 've j 're k 'd"),
              "a. b? c! d, e'fn't g'm h's i've j're k 'd");
}

TEST(PreTrainedTokenizer, FuseUnknownKeepsTheFirstOfEachRun) {
    const auto t = pipeline(R"({"tokenizer_class":"GPT2Tokenizer","unk_token":"<unk>"})");
    // u1 and u2 form one run outside the vocabulary and fuse into u1, while u3, after a, starts a
    // new run of its own.
    EXPECT_EQ(t.fuseUnknown({"u1", "u2", "a", "u3"}), (Tokens{"u1", "a", "u3"}));
}

TEST(PreTrainedTokenizer, NormalizeAndPreTokenizeRunOneStageEach) {
    using tokenizers::PreTokenizerOption;
    const auto t = pipeline();
    // The Lowercase normalizer lowers the non-ASCII capital as well as the ASCII ones.
    EXPECT_EQ(t.normalize("AB Été"), "ab été");
    // Only the first section gets the leading replacement; nothing is
    // lower-cased here, that is the normalizer's work.
    EXPECT_EQ(t.preTokenize("Ab cd", {PreTokenizerOption::firstSection}), (Tokens{"_Ab", "_cd"}));
    EXPECT_EQ(t.preTokenize("Ab cd", {}), (Tokens{"Ab", "_cd"}));

    // Without the stages: the text unchanged, as one piece.
    const PreTrainedTokenizer bare(json(R"({"tokenizer_class":"GPT2Tokenizer"})"),
                                   json(R"({"model":{"vocab":{"a":0},"merges":[]}})"));
    EXPECT_EQ(bare.normalize("A  b"), "A  b");
    EXPECT_EQ(bare.preTokenize("A  b", {PreTokenizerOption::firstSection}), Tokens{"A  b"});
}

TEST(PreTrainedTokenizer, EncodeRefusesTokensWithoutIds) {
    // No unknown token and no byte tokens: "z" becomes "<0x7A>", which has no id.
    const auto t = pipeline(R"({"tokenizer_class":"GPT2Tokenizer"})");
    EXPECT_THROW(t.encode("z", false), TokenizerError);
}

TEST(PreTrainedTokenizer, ModelClassSelection) {
    // strict decides whether an unregistered class throws or is accepted with a warning.
    auto build = [](const char* config, bool strict) {
        return PreTrainedTokenizer(json(config), json(kData), strict);
    };
    // Fast variants of the registered class names are accepted.
    EXPECT_NO_THROW(build(R"({"tokenizer_class":"GPT2TokenizerFast"})", true));
    EXPECT_NO_THROW(build(R"({"tokenizer_class":"WhisperTokenizerFast"})", true));
    // Class matching is case-sensitive, and "FooFastTokenizer" is reported as "FooTokenizer", so
    // "Fast" is removed before the lookup even when it sits mid-name.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"tokenizer_class":"gpt2tokenizer"})",
         "The tokenizer type 'gpt2tokenizer' is not supported."},
        {R"({"tokenizer_class":"FooFastTokenizer"})",
         "The tokenizer type 'FooTokenizer' is not supported."},
        {R"({})", "The tokenizer class is not specified in the configuration."},
    };
    for (const auto& [config, message] : failures) {
        try {
            build(config, true);
            // Reached only when build did not throw, which counts as a failure here.
            ADD_FAILURE() << config;
        } catch (const TokenizerError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // The warning goes to standard error: standard output belongs to the
    // command-line transcript.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(build(R"({"tokenizer_class":"FooTokenizer"})", false));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Tokenizer model class FooTokenizer is not registered, falling back to a "
              "standard BPE "
              "implementation.\n");
}

TEST(PreTrainedTokenizer, StageErrorsStopConstruction) {
    // An unknown decoder type stops construction with a ConfigurationError.
    EXPECT_THROW(PreTrainedTokenizer(
                     json(R"({"tokenizer_class":"GPT2Tokenizer"})"),
                     json(R"({"decoder":{"type":"Nope"},"model":{"vocab":{},"merges":[]}})")),
                 tokenizers::ConfigurationError);
    // A model with a vocab but no merges key fails the same way.
    EXPECT_THROW(PreTrainedTokenizer(json(R"({"tokenizer_class":"GPT2Tokenizer"})"),
                                     json(R"({"model":{"vocab":{}}})")),
                 tokenizers::ConfigurationError);
}

TEST(PreTrainedTokenizer, ChatTemplatePresence) {
    // Only the presence of chat_template is checked; its text is not.
    EXPECT_FALSE(pipeline().hasChatTemplate());
    EXPECT_TRUE(pipeline(R"({"tokenizer_class":"GPT2Tokenizer","chat_template":"{{x}}"})")
                    .hasChatTemplate());
}

} // namespace

namespace {

// encode() takes a direct road (ids straight from the model); it must give
// what the text road gives: tokenize, post-process, look every token up.
std::vector<TokenId> byTheTextRoad(const PreTrainedTokenizer& t, std::string_view text,
                                   bool addSpecialTokens) {
    std::vector<TokenId> ids;
    for (const auto& id : t.convertTokensToIds(t.postProcess(t.tokenize(text), addSpecialTokens)))
        ids.push_back(id.value());
    return ids;
}

TEST(PreTrainedTokenizer, DirectEncodingEqualsTheTextRoad) {
    std::shared_ptr<PreTrainedTokenizer> whisper;
    {
        // The folder object ends with this block, so all the comparisons below run after it is
        // gone.
        const platform::system::TemporaryDirectory folder("zv-whisper-road-");
        zv::testing::writeWhisperTokenizerFolder(folder.path());
        whisper = std::dynamic_pointer_cast<PreTrainedTokenizer>(
            tokenizers::AutoTokenizer::fromModelFolder(folder.path()));
    }
    ASSERT_TRUE(whisper);
    // fuse_unk with <unk> puts the fusing of unknown runs on both roads.
    const auto fusing = PreTrainedTokenizer(
        json(R"({"tokenizer_class":"GPT2Tokenizer","unk_token":"<unk>","fuse_unk":true})"),
        json(kData));
    // The texts mix added tokens, invalid bytes, the rstrip token <sp>, letters outside the
    // vocabulary, control characters, emoji and leading and trailing blanks, so both roads meet
    // each case.
    const std::string texts[] = {"hello world",    " привет, мир!<|endoftext|>x",
                                 "<|en|><|0.00|>", "",
                                 "a\xFF",          "ab zz a<sp>  b",
                                 "\r\n\t 123 😀",   "  leading and trailing  "};
    for (const auto& text : texts) {
        // Both values of the special-token flag are compared, since the road with the flag on goes
        // through postProcess.
        for (bool special : {true, false}) {
            EXPECT_EQ(whisper->encode(text, special), byTheTextRoad(*whisper, text, special))
                << text;
            EXPECT_EQ(fusing.encode(text, special), byTheTextRoad(fusing, text, special)) << text;
        }
    }
}

} // namespace
