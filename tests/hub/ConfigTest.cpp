/*
 * Exercises Config, a dynamically typed configuration value. The tests cover camel-to-snake member
 * lookup and lenient typed readers with defaults, and equality that compares across kinds. They
 * also cover text descriptions, conversion to jinja::Value and JSON encoding and decoding. Tokens
 * are a kind of their own: an array of a string and a non-negative id is read as one, and a token
 * encodes back as that pair.
 */
#include "hub/Config.h"

#include "hub/YYJSONParser.h"

#include <cmath>
#include <gtest/gtest.h>

using hub::Config;

namespace {

TEST(Config, MemberLookupFallsBackToSnakeCase) {
    // A camelCase lookup that misses tries the snake_case form of the name. When both spellings
    // exist, the exact name wins.
    const Config onlySnake = Config::object({{"tokenizer_class", "X"}});
    EXPECT_EQ(onlySnake["tokenizerClass"].string(), "X");
    const Config both = Config::object({{"modelType", "camel"}, {"model_type", "snake"}});
    EXPECT_EQ(both["modelType"].string(), "camel");
    EXPECT_TRUE(onlySnake["missing"].isNull());
}

// optionalMember returns nullptr only when the value is not a dictionary. A dictionary that lacks
// the key returns a non-null pointer to a null Config. operator[] always yields a value, null on a
// miss.
TEST(Config, OptionalMemberIsAbsentOnlyOnNonDictionaries) {
    const Config dict = Config::object({{"a", 1}});
    ASSERT_NE(dict.optionalMember("b"), nullptr);
    EXPECT_TRUE(dict.optionalMember("b")->isNull());
    EXPECT_EQ(Config::array({1, 2}).optionalMember("a"), nullptr);
    EXPECT_EQ(Config("text").optionalMember("a"), nullptr);
    EXPECT_TRUE(Config("text")["a"].isNull());
}

TEST(Config, UncamelCase) {
    // The cases fix the rule: lowercase everything and put "_" before an uppercase letter unless
    // it starts the name or follows another uppercase letter. So "BOS" in "addBOSToken" stays one
    // run, and "a_B" gains a second underscore. Non-ASCII letters follow the same rule.
    const std::pair<const char*, const char*> cases[] = {
        {"modelType", "model_type"},
        {"tokenizerClass", "tokenizer_class"},
        {"unkId", "unk_id"},
        {"addBOSToken", "add_bostoken"},
        {"ABC", "abc"},
        {"a_B", "a__b"},
        {"already_snake", "already_snake"},
        {"bosToken2x", "bos_token2x"},
        {"ÜberΣx", "über_σx"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Config::uncamelCase(in), out) << in;
}

TEST(Config, TypedReadersAreLenient) {
    // integer() refuses a float, while floating() widens an integer.
    EXPECT_EQ(Config(3.0f).integer(), std::nullopt);
    EXPECT_EQ(Config(3).floating(), 3.0f);
    // Strings read as booleans when they are "true", "t" or "1" in any case, and "f" reads as
    // false. Integers are true only when they equal 1, so 2 is false. Floats and null give
    // nullopt.
    const std::pair<Config, std::optional<bool>> booleans[] = {
        {Config("TRUE"), true},
        {Config("T"), true},
        {Config("1"), true},
        {Config("f"), false},
        {Config("yes"), std::nullopt},
        {Config(0), false},
        {Config(2), false},
        {Config(1), true},
        {Config(1.0f), std::nullopt},
        {Config(true), true},
        {Config(), std::nullopt},
    };
    for (const auto& [value, expected] : booleans)
        EXPECT_EQ(value.boolean(), expected) << value.description();
    // Each reader's argument is the fallback used when the value does not read as that type. An
    // integer still reads through floating(0.5f) as 2.0.
    EXPECT_EQ(Config("x").integer(7), 7);
    EXPECT_EQ(Config().string("d"), "d");
    EXPECT_EQ(Config("x").floating(0.5f), 0.5f);
    EXPECT_EQ(Config(2).floating(0.5f), 2.0f);
    // A dictionary's integer members; the others are left out.
    const auto ids = Config::object({{"<s>", 1}, {"</s>", 2}, {"name", "x"}, {"scale", 1.5f}})
                         .integerDictionary();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (hub::BinaryDistinctMap<std::int64_t>{{hub::BinaryDistinctString("<s>"), 1},
                                                          {hub::BinaryDistinctString("</s>"), 2}}));
    EXPECT_EQ(Config::array({1, 2}).integerDictionary(), std::nullopt);
}

TEST(Config, ArraysAndTokens) {
    const Config list = Config::array({"a", 1, "b"});
    // stringArray() skips non-string elements instead of failing.
    EXPECT_EQ(list.stringArray(), (std::vector<std::string>{"a", "b"}));
    // at() with an index below zero or past the end gives null, and so does indexing a non-array.
    EXPECT_TRUE(list.at(-1).isNull());
    EXPECT_TRUE(list.at(3).isNull());
    EXPECT_EQ(list.at(1).integer(), 1);
    EXPECT_EQ(list[0].string(), "a");
    EXPECT_TRUE(Config("x")[0].isNull());
    // token() needs exactly two elements, a string followed by a non-negative integer. A negative
    // id, swapped order or a third element each give nullopt.
    const auto token = Config::array({"[SEP]", 102}).token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->id, 102u);
    EXPECT_EQ(token->text, hub::BinaryDistinctString("[SEP]"));
    EXPECT_EQ(Config::array({"[SEP]", -1}).token(), std::nullopt);
    EXPECT_EQ(Config::array({102, "[SEP]"}).token(), std::nullopt);
    EXPECT_EQ(Config::array({"a", 1, 2}).token(), std::nullopt);
}

TEST(Config, EqualityCrossesKinds) {
    // Equality uses the same lenient boolean reading, so 2 equals false and "t" equals true. An
    // integer is compared with a float after conversion, which rounds 16777217 to 16777216. A
    // numeric string is not equal to the number.
    EXPECT_EQ(Config(2), Config(false));
    EXPECT_EQ(Config(1), Config(true));
    EXPECT_NE(Config(1.0f), Config(true));
    EXPECT_EQ(Config("t"), Config(true));
    EXPECT_EQ(Config((1 << 24) + 1), Config(16777216.0f));
    EXPECT_NE(Config("1"), Config(1));
    EXPECT_EQ(Config::object({{"a", Config::array({1, "x"})}}),
              Config::object({{"a", Config::array({1, "x"})}}));
    EXPECT_NE(Config::object({{"a", 1}}), Config::object({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(Config(), Config());
    // -0.0 and 0.0 hash alike, as they must because they compare equal.
    EXPECT_EQ(Config(-0.0f).hash(), Config(0.0f).hash());
}

TEST(Config, DescriptionForms) {
    // Strings are quoted without escaping the inner quote. Arrays print in double brackets and an
    // empty dictionary as "{[:]}". Whole floats keep a ".0".
    EXPECT_EQ(Config("a\"b").description(), "\"a\"b\"");
    EXPECT_EQ(Config(42).description(), "42");
    EXPECT_EQ(Config(0.1f).description(), "0.1");
    EXPECT_EQ(Config(1.0f).description(), "1.0");
    EXPECT_EQ(Config::array({1, "x"}).description(), "[[1, \"x\"]]");
    EXPECT_EQ(Config(Config::Dictionary{}).description(), "{[:]}");
    EXPECT_EQ(Config(Config::Token{7, "x"}).description(), "(7, x)");
    EXPECT_EQ(Config().description(), "null");
}

TEST(Config, DictionaryLiteralKeepsLastValue) {
    // With a repeated key in the literal, the later value replaces the earlier one and only one
    // entry remains.
    const Config c = Config::object({{"k", 1}, {"k", 2}});
    EXPECT_EQ(c["k"].integer(), 2);
    EXPECT_EQ(c.dictionary()->size(), 1u);
}

} // namespace

#include "jinja/values/Value.h"

namespace {

TEST(Config, ConvertsToTemplateValues) {
    // Widening 0.1f to double would not give exactly 0.1, so the conversion is not a plain cast of
    // the float.
    EXPECT_EQ(Config(0.1f).jinjaValue().asDouble(), 0.1);
    EXPECT_EQ(Config(7).jinjaValue().kind(), jinja::Value::Kind::int_);
    EXPECT_EQ(Config("x").jinjaValue().asString(), "x");
    EXPECT_EQ(Config().jinjaValue().kind(), jinja::Value::Kind::null);
    const jinja::Value list = Config::array({true, "a"}).jinjaValue();
    ASSERT_EQ(list.kind(), jinja::Value::Kind::array);
    EXPECT_EQ(list.toJson(), R"([true,"a"])");
    EXPECT_EQ(Config::object({{"k", Config::array({1})}}).jinjaValue().toJson(), R"({"k":[1]})");
    // A token becomes an object that maps its id, as a string key, to its text.
    EXPECT_EQ(Config(Config::Token{5, "x"}).jinjaValue().toJson(), R"({"5":"x"})");
}

} // namespace

namespace {

TEST(Config, JsonCodingForm) {
    const Config value = Config::object({{"b", Config::array({1, 0.1f, "x", Config(), true})},
                                         {"a", Config(Config::Token{5, "t"})}});
    // Keys come out in sorted order ("a" before "b"), a token encodes as [id, text] and null as
    // null.
    EXPECT_EQ(value.encodeJson(), R"({"a":[5,"t"],"b":[1,0.1,"x",null,true]})");
    // Decoding reads [5, "x"] as a token but ["x", 5] as an array.
    const Config decoded = Config::decodeJson(R"({"t":[5,"x"],"a":["x",5],"n":[-1,"x"]})");
    EXPECT_EQ(decoded["t"].kind(), Config::Kind::token);
    EXPECT_EQ(decoded["a"].kind(), Config::Kind::array);
    EXPECT_EQ(decoded["n"].kind(), Config::Kind::array);
    // Decoding the encoding reproduces an equal Config.
    EXPECT_EQ(Config::decodeJson(value.encodeJson()), value);
    // NaN has no JSON form, so encoding it throws domain_error, and the text "NaN" is a parse
    // error.
    EXPECT_THROW(Config(std::nanf("")).encodeJson(), std::domain_error);
    EXPECT_THROW(Config::decodeJson("NaN"), hub::YYJSONParser::ParseError);
}

} // namespace
