#include "tokenizers/models/BPETokenizer.h"

#include "TestSupport.h"
#include "tokenizers/base/ByteEncoder.h"
#include "tokenizers/base/TokenizerError.h"

using tokenizers::BPETokenizer;
using zv::testing::json;
using zv::testing::Tokens;

namespace {

BPETokenizer model(std::string_view modelJson, std::string_view config = "{}",
                   tokenizers::AddedTokenIds added = {}) {
    return BPETokenizer(json(config),
                        json(std::string(R"({"model":)") + std::string(modelJson) + "}"), added);
}

TEST(BPETokenizer, MergesFollowRankOrder) {
    const auto both =
        model(R"({"vocab":{"a":0,"b":1,"c":2,"ab":3,"abc":4,"bc":5},"merges":["a b","ab c"]})");
    EXPECT_EQ(both.bpe("abc"), "abc");
    const auto onlyBc = model(R"({"vocab":{"a":0,"b":1,"c":2,"bc":5},"merges":[["b","c"]]})");
    EXPECT_EQ(onlyBc.bpe("abc"), "a bc");
    EXPECT_EQ(onlyBc.tokenize("abc"), (Tokens{"a", "bc"}));
    EXPECT_EQ(onlyBc.bpe("x"), "x");
    EXPECT_EQ(onlyBc.tokenize(""), Tokens{});
}

TEST(BPETokenizer, EveryOccurrenceOfTheBestPairMergesInOnePass) {
    // With "a a" first, "aaaa" becomes "aa aa" before "aa a" (rank 1) is considered,
    // and "aaa" becomes "aa a" (left to right, no overlap).
    const auto m = model(R"({"vocab":{"a":0,"aa":1,"aaa":2},"merges":["a a","aa a"]})");
    EXPECT_EQ(m.bpe("aaaa"), "aa aa");
    EXPECT_EQ(m.bpe("aaa"), "aaa");
    // Rank order, not position: "c d" (rank 0) before "b c" (rank 1).
    const auto n = model(R"({"vocab":{},"merges":["c d","b c","a b"]})");
    EXPECT_EQ(n.bpe("abcd"), "ab cd");
}

TEST(BPETokenizer, LongPiecesStayFast) {
    // A long run of one digit would be quadratic with the plain merge loop.
    const auto m = model(R"({"vocab":{"1":0,"11":1,"1111":2},"merges":["1 1","11 11"]})");
    const std::string digits(200000, '1');
    const auto tokens = m.tokenize(digits);
    EXPECT_EQ(tokens.size(), 50000u);
    EXPECT_EQ(tokens.front(), "1111");
}

TEST(BPETokenizer, MergeListShapes) {
    const auto merges =
        BPETokenizer::mergesFromConfig(json(R"(["a  b", ["x","y","z"], 5, "p q r", "solo"])"));
    ASSERT_TRUE(merges);
    ASSERT_EQ(merges->size(), 4u); // the number takes no place
    EXPECT_EQ((*merges)[0], (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ((*merges)[1], (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ((*merges)[3], (std::vector<std::string>{"solo"}));
    const auto m = model(R"({"vocab":{},"merges":[5, "p q r", "solo", "q r"]})");
    EXPECT_EQ(m.bpe("pqr"), "pq r"); // "q r" ranks after "p q"
}

TEST(BPETokenizer, LongMergeListsReadInPlaceKeepTheirShapes) {
    // Lists longer than 512 entries are walked in the parsed document
    // instead of as values: each shape must read as in a short list.
    const std::string pattern = R"("a  b", ["x","y","z"], 5, "p q r", "solo", [], ["u", 7, "v"])";
    std::string list = "[" + pattern;
    for (int i = 1; i < 100; ++i)
        list += ", " + pattern;
    list += "]";
    const auto shortMerges = BPETokenizer::mergesFromConfig(json("[" + pattern + "]"));
    const auto longMerges = BPETokenizer::mergesFromConfig(json(list));
    ASSERT_TRUE(shortMerges && longMerges);
    ASSERT_EQ(shortMerges->size(), 6u); // the number takes no place
    EXPECT_EQ((*shortMerges)[4], std::vector<std::string>{});
    EXPECT_EQ((*shortMerges)[5], (std::vector<std::string>{"u", "v"}));
    ASSERT_EQ(longMerges->size(), 600u);
    for (std::size_t i = 0; i < longMerges->size(); ++i)
        ASSERT_EQ((*longMerges)[i], (*shortMerges)[i % 6]) << i;
}

TEST(BPETokenizer, ByteFallbackForUnknownPieces) {
    const auto m = model(R"({"vocab":{"<unk>":0,"a":1,"<0xC3>":2,"<0xA9>":3},"merges":[]})",
                         R"({"unk_token":"<unk>"})");
    EXPECT_EQ(m.tokenize("\xC3\xA9"), (Tokens{"<0xC3>", "<0xA9>"}));
    EXPECT_EQ(m.tokenize("<unk>"), (Tokens{"<0x3C>", "<0x75>", "<0x6E>", "<0x6B>", "<0x3E>"}));
    EXPECT_EQ(m.convertTokenToId("zzz"), 0);
    EXPECT_EQ(m.unknownToken(), "<unk>");
    const auto noUnknown = model(R"({"vocab":{"a":1},"merges":[]})");
    EXPECT_EQ(noUnknown.tokenize("b"), Tokens{"<0x62>"});
    EXPECT_EQ(noUnknown.convertTokenToId("<0x62>"), std::nullopt);
    EXPECT_EQ(noUnknown.convertIdToToken(99), std::nullopt);
}

TEST(BPETokenizer, SpacesInsideSymbolsAreLost) {
    const auto m = model(R"({"vocab":{"a":0,"b":1," ":2},"merges":[]})");
    EXPECT_EQ(m.tokenize("a b"), (Tokens{"a", "b"}));
}

TEST(BPETokenizer, AddedTokensOverrideVocabularyIds) {
    tokenizers::AddedTokenIds added{{"a", 40}};
    const auto m = model(R"({"vocab":{"a":1,"b":2},"merges":[]})", "{}", added);
    EXPECT_EQ(m.convertTokenToId("a"), 40);
    EXPECT_EQ(m.convertIdToToken(40), "a");
    // The list forms answer for each entry in order, nothing where there is none.
    EXPECT_EQ(m.convertIdsToTokens({2, 40, 1, 7}),
              (std::vector<std::optional<std::string>>{"b", "a", std::nullopt, std::nullopt}));
    EXPECT_EQ(m.convertTokensToIds({"b", "a"}),
              (std::vector<std::optional<tokenizers::TokenId>>{2, 40}));
}

TEST(BPETokenizer, IdsMapBackToTheirTokensHoweverTheyAreNumbered) {
    // The inverse table is filled along with the vocabulary and grown for
    // ids beyond the first guess of its size; it is rebuilt from the finished
    // vocabulary when a key changes its id, and a map when ids are sparse.
    struct Case {
        const char* vocab;
        std::vector<std::pair<tokenizers::TokenId, std::optional<std::string>>> expected;
    };
    const Case cases[] = {
        {R"({"a":0,"b":1,"c":2})", {{0, "a"}, {2, "c"}, {3, std::nullopt}, {-1, std::nullopt}}},
        {R"({"a":900,"b":0})", {{900, "a"}, {0, "b"}, {1, std::nullopt}, {901, std::nullopt}}},
        {R"({"a":1500,"b":0})", {{1500, "a"}, {0, "b"}, {1, std::nullopt}}},
        {R"({"a":1000000,"b":0})", {{1000000, "a"}, {0, "b"}, {2999, std::nullopt}}},
        {R"({"a":2,"b":-5})", {{2, "a"}, {-5, "b"}, {0, std::nullopt}}},
        {R"({"a":0,"b":1,"a":2})", {{2, "a"}, {1, "b"}, {0, std::nullopt}}},
    };
    for (const Case& c : cases) {
        const auto m = model(std::string(R"({"vocab":)") + c.vocab + R"(,"merges":[]})");
        for (const auto& [id, token] : c.expected)
            EXPECT_EQ(m.convertIdToToken(id), token) << c.vocab << " " << id;
    }
    // A long vocabulary is read in place, repeated keys included: the last
    // id of a key counts.
    std::string vocab = "{";
    for (int i = 0; i < 600; ++i)
        vocab += "\"t" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    vocab += R"("t5":700})";
    const auto repeated = model(R"({"vocab":)" + vocab + R"(,"merges":[]})");
    EXPECT_EQ(repeated.convertIdToToken(700), "t5");
    EXPECT_EQ(repeated.convertIdToToken(5), std::nullopt);
    EXPECT_EQ(repeated.convertIdToToken(599), "t599");
    EXPECT_EQ(repeated.convertTokenToId("t5"), 700);
    // Two keys with one id: the id gives one of them.
    const auto shared = model(R"({"vocab":{"a":1,"b":1},"merges":[]})");
    const auto token = shared.convertIdToToken(1);
    EXPECT_TRUE(token == "a" || token == "b");
    EXPECT_EQ(shared.convertTokenToId("a"), 1);
    EXPECT_EQ(shared.convertTokenToId("b"), 1);
}

TEST(BPETokenizer, SpecialTokensFromConfiguration) {
    const auto m = model(
        R"({"vocab":{"<s>":1,"</s>":2,"x":3},"merges":[]})",
        R"({"bos_token":{"content":"<s>"},"eos_token":"</s>","unk_token":{"content":"<missing>"},"fuse_unk":"t"})");
    EXPECT_EQ(m.bosToken(), "<s>");
    EXPECT_EQ(m.bosTokenId(), 1);
    EXPECT_EQ(m.eosTokenId(), 2);
    EXPECT_EQ(m.unknownToken(), "<missing>");
    EXPECT_EQ(m.unknownTokenId(), std::nullopt);
    EXPECT_TRUE(m.fuseUnknownTokens());
}

TEST(BPETokenizer, MissingMergesOrVocabularyAreClearErrors) {
    zv::testing::expectConfigurationError([] { model(R"({"vocab":{}})"); },
                                          "BPETokenizer requires merges");
    try {
        model(R"({"merges":[]})");
        FAIL();
    } catch (const tokenizers::TokenizerError& e) {
        EXPECT_EQ(e.kind(), tokenizers::TokenizerError::Kind::missingVocab);
    }
}

TEST(BPETokenizer, MergeKeysCompareByCanonicalEquivalence) {
    // The merge is written with a precomposed letter; the piece holds the
    // decomposed form. Vocabulary lookups stay exact.
    const auto m = model(R"({"vocab":{"xe\u0301":7},"merges":["x \u00e9"]})");
    EXPECT_EQ(m.tokenize("xe\xCC\x81"), Tokens{"xe\xCC\x81"});
    EXPECT_EQ(m.convertTokenToId("x\xC3\xA9"), std::nullopt);
}

TEST(ByteEncoder, Tables) {
    const auto& enc = tokenizers::byteEncoder();
    EXPECT_EQ(enc[32], "\xC4\xA0");
    EXPECT_EQ(enc[10], "\xC4\x8A");
    EXPECT_EQ(enc[65], "A");
    EXPECT_EQ(enc[173], "\xC5\x83");
    const auto& dec = tokenizers::byteDecoder();
    ASSERT_EQ(dec.size(), 256u);
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(dec.at(enc[b]), b);
}

TEST(ByteEncoder, LevelEncodeWritesEachByteInTheAlphabet) {
    using tokenizers::byteLevelEncode;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Hello world", "Hello\xC4\xA0world"},
        {"a\nb\tc", "a\xC4\x8A"
                    "b\xC4\x89"
                    "c"},
        // A two-byte letter becomes two characters, one per byte.
        {"\xC3\xA9", "\xC3\x83\xC2\xA9"},
        {std::string("\0\x7F\xAD\xFF", 4), "\xC4\x80\xC4\xA1\xC5\x83\xC3\xBF"},
    };
    for (const auto& [bytes, encoded] : cases)
        EXPECT_EQ(byteLevelEncode(bytes), encoded) << bytes;
    // Every byte value, and back through the decoder.
    std::string all;
    for (unsigned b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string text = byteLevelEncode(all);
    std::string back;
    for (size_t at = 0; at < text.size();) {
        const size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 2;
        back.push_back(static_cast<char>(tokenizers::byteDecoder().at(text.substr(at, length))));
        at += length;
    }
    EXPECT_EQ(back, all);
}

} // namespace
