/*
 * Tests that the parser turns JSON text into Config values with the expected kinds, and refuses
 * bad input with a ParseError. Each error carries a kind, a nonzero yyjson code (zero only for
 * empty input) and a byte position, all repeated in its message. Integers past the int64 range
 * become floating values, reals are narrowed to float, and strings end at an escaped NUL. Nesting
 * is capped at maxDepth. Documents parsed in place from a padded buffer, and large containers
 * converted only on first use, must read and compare exactly like an ordinary parse.
 */
#include "hub/YYJSONParser.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using hub::Config;
using hub::YYJSONParser;

namespace {

// Every case goes through parseToConfig; failures arrive as a thrown ParseError, so the tests
// catch it instead of checking a returned value.
Config parse(std::string_view text) {
    return YYJSONParser::parseToConfig(text);
}

// Empty input is the one failure with code 0 and position 0; every malformed text in the next test
// must report a nonzero code.
TEST(YYJSONParser, EmptyInputFailsWithCodeZero) {
    try {
        parse("");
        // Reached only if parse returned, which would mean the empty text was accepted.
        FAIL();
    } catch (const YYJSONParser::ParseError& e) {
        EXPECT_EQ(e.kind(), YYJSONParser::ParseError::Kind::readFailed);
        EXPECT_EQ(e.code(), 0u);
        EXPECT_EQ(e.position(), 0);
        EXPECT_STREQ(e.what(), "yyjson read failed (code 0) at position 0: empty data");
    }
}

TEST(YYJSONParser, MalformedDocumentsReportYyjsonCodeAndPosition) {
    // Each text fails for a different reason: whitespace only, text after a complete value, a
    // trailing comma, an unclosed object, a comment, a byte the reader refuses inside a string,
    // and two top-level values, so only a single root is accepted.
    const char* bad[] = {"   ", "{} x", "[1,]", "{\"a\":1", "// c\n{}", "\"\xFF\"", "[1] [2]"};
    for (const char* text : bad) {
        try {
            parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const YYJSONParser::ParseError& e) {
            EXPECT_NE(e.code(), 0u) << text;
            // rfind with start 0 can only match at offset 0, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("yyjson read failed (code ", 0), 0u) << e.what();
        }
    }
    // The position is the byte offset of the stray "x": "{", "}" and the space take offsets 0 to
    // 2, so it is 3.
    try {
        parse("{} x");
    } catch (const YYJSONParser::ParseError& e) {
        EXPECT_EQ(e.position(), 3);
    }
}

TEST(YYJSONParser, IntegerBoundaries) {
    // Both int64 extremes stay integers; one past INT64_MAX and the full unsigned 64-bit maximum
    // turn into floating values.
    EXPECT_EQ(parse("9223372036854775807").integer(), INT64_MAX);
    EXPECT_EQ(parse("-9223372036854775808").integer(), INT64_MIN);
    const Config big = parse("18446744073709551615");
    EXPECT_EQ(big.kind(), Config::Kind::floating);
    // floating() yields a float, so the unsigned maximum reads as about 1.8446744e19 and is
    // compared with float tolerance.
    EXPECT_FLOAT_EQ(*big.floating(), 1.8446744e19f);
    EXPECT_EQ(parse("9223372036854775808").kind(), Config::Kind::floating);
}

TEST(YYJSONParser, RealsAreNarrowedAndNonFiniteLiteralsAccepted) {
    // The value is narrowed to float, so it equals 0.1f and not the double 0.1.
    EXPECT_EQ(parse("0.1").floating(), 0.1f);
    // An exponent too large overflows to infinity, and the literals NaN and -Infinity are
    // accepted.
    EXPECT_TRUE(std::isinf(*parse("1e999").floating()));
    EXPECT_TRUE(std::isnan(*parse("NaN").floating()));
    EXPECT_TRUE(std::isinf(*parse("-Infinity").floating()));
    // Numbers inside containers are narrowed the same way.
    EXPECT_EQ(parse("[1.5]").at(0).floating(), 1.5f);
}

TEST(YYJSONParser, StringsStopAtEscapedNul) {
    EXPECT_EQ(parse("\"ab\\u0000cd\"").string(), "ab");
    EXPECT_EQ(parse("{\"k\\u0000x\": 1}")["k"].integer(), 1);
    // Escapes beyond ASCII decode to their UTF-8 bytes.
    EXPECT_EQ(parse("\"\\u043f\\u0440\\u0438\"").string(), "при");
}

TEST(YYJSONParser, ContainersAndDuplicateKeys) {
    // With a repeated key the later member wins.
    EXPECT_EQ(parse("{\"a\":1,\"a\":2}")["a"].integer(), 2);
    EXPECT_EQ(parse("{}").dictionary()->size(), 0u);
    EXPECT_EQ(parse("[]").array()->size(), 0u);
    const Config doc = parse(
        R"({"model":{"vocab":{"a":0,"b":1},"merges":["a b",["a","b"]]},"flag":true,"none":null})");
    EXPECT_EQ(doc["model"]["vocab"]["b"].integer(), 1);
    // The second merges entry is an array of strings, read whole by stringArray.
    EXPECT_EQ(doc["model"]["merges"].at(1).stringArray(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(doc["flag"].boolean(), true);
    EXPECT_TRUE(doc["none"].isNull());
    // An explicit null member is found by optionalMember and gives a value whose kind is null.
    EXPECT_EQ(doc.optionalMember("none")->kind(), Config::Kind::null);
}

TEST(YYJSONParser, DeepNestingIsRefusedNotRecursedInto) {
    // A document of exactly maxDepth nested arrays is the deepest one accepted.
    const int depth = YYJSONParser::maxDepth;
    const std::string ok = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_NO_THROW(parse(ok));
    // The limit holds to the level whatever the innermost containers hold:
    // scalars, empty containers, or both, in arrays or objects.
    const std::pair<const char*, int> inners[] = {
        {"[]", 1},          {"{}", 1},       {R"({"a":1,"b":"x"})", 1}, {"[[]]", 2},
        {R"({"a":[]})", 2}, {"[1,{},2]", 2}, {R"([[1,2],[3]])", 2}};
    // Each entry pairs an inner text with the levels it adds, counting its own container; it is
    // wrapped to reach maxDepth and maxDepth plus one levels.
    for (const auto& [inner, levels] : inners) {
        for (const int total : {depth, depth + 1}) {
            // around is the number of outer arrays needed; for "[[]]" (2 levels) and a total of
            // maxDepth + 1, around is maxDepth - 1 and the parse must throw.
            const int around = total - levels;
            const std::string text = std::string(around, '[') + inner + std::string(around, ']');
            if (total <= depth)
                EXPECT_NO_THROW(parse(text)) << inner;
            else
                EXPECT_THROW(parse(text), YYJSONParser::ParseError) << inner;
        }
    }
    // 200000 levels, far past the limit, built from arrays or from objects where each "{\"k\":"
    // opens one level; both must fail as readFailed with a message naming the limit.
    for (const char open : {'[', '{'}) {
        std::string deep;
        for (int i = 0; i < 200000; ++i)
            deep += open == '[' ? "[" : "{\"k\":";
        deep += "1";
        for (int i = 0; i < 200000; ++i)
            deep += open == '[' ? ']' : '}';
        try {
            parse(deep);
            FAIL();
        } catch (const YYJSONParser::ParseError& e) {
            EXPECT_EQ(e.kind(), YYJSONParser::ParseError::Kind::readFailed);
            EXPECT_NE(std::string(e.what()).find("nesting deeper than"), std::string::npos);
            // The position is past the start because the excess is only found after some openers
            // have been read.
            EXPECT_GT(e.position(), 0);
        }
    }
}

// A document parsed where it was read equals the one parsed from a copy,
// escapes and all, and its texts outlive every other handle on the buffer.
TEST(YYJSONParser, ParsedInPlaceEqualsParsedFromACopy) {
    std::string text =
        R"({"a":"tab\tquote\" \u00e9 \ud83d\ude00","n":[1,-2,3.5,true,null],"big":[)";
    for (int i = 0; i < 600; ++i)
        text += (i ? ",\"w" : "\"w") + std::to_string(i) + "\\n\"";
    text += "]}";
    // The copy gets inPlacePadding zero bytes after the text, the room parseInPlace is given, and
    // the buffer is moved into it.
    auto inPlace = [](std::string_view json) {
        hub::YYJSONParser::Buffer bytes(json.begin(), json.end());
        bytes.resize(json.size() + hub::YYJSONParser::inPlacePadding, 0);
        return hub::YYJSONParser::parseInPlace(std::move(bytes));
    };
    // big is filled inside the block and read after doc is gone, so its strings must still be
    // backed by the buffer.
    Config big;
    {
        const Config doc = inPlace(text);
        EXPECT_EQ(doc, parse(text));
        EXPECT_EQ(doc["a"].string(), "tab\tquote\" \u00e9 \U0001F600");
        big = doc["big"];
    }
    std::vector<std::string> texts;
    // Each string element arrives as a span of one view, so front() is its text; the last one is
    // "w599\n" with the escape decoded.
    big.forEachElementTexts(
        [&](std::span<const std::string_view> views, bool) { texts.emplace_back(views.front()); });
    ASSERT_EQ(texts.size(), 600u);
    EXPECT_EQ(texts[599], "w599\n");

    // Documents of a quarter megabyte and more: the parser's pool goes after
    // the text when it fits there (a pretty object), moves out when it
    // outgrows that room (numbers one byte apart), or never fits it (a long
    // document whose text nearly fills its last huge page).
    std::string pretty = "{\n", numbers = "[", full = "[";
    for (int i = 0; i < 9000; ++i)
        pretty += (i ? ",\n  \"key" : "  \"key") + std::to_string(i) +
                  "\": {\"id\": " + std::to_string(i) + ", \"flag\": false}";
    pretty += "\n}";
    for (int i = 0; i < 150000; ++i)
        numbers += i ? ",1" : "1";
    numbers += "]";
    for (int i = 0; i < 160000; ++i)
        full += (i ? ",\"" : "\"") + std::to_string(i % 1000) + "\"";
    full += "]";
    for (const std::string* large : {&pretty, &numbers, &full}) {
        // Each document must exceed 256 KiB (256 << 10 = 262144 bytes), so all the large cases
        // named above are reached.
        ASSERT_GT(large->size(), std::size_t{256} << 10);
        EXPECT_EQ(inPlace(*large), parse(*large)) << large->size();
    }

    // In-place parsing throws the same ParseError for empty, truncated and trailing-comma input,
    // and for 600 nested arrays, which the test requires to exceed the depth limit.
    for (std::string_view broken : {"", "{\"a\":", "[1,]"})
        EXPECT_THROW(inPlace(broken), hub::YYJSONParser::ParseError) << broken;
    EXPECT_THROW(inPlace(std::string(600, '[') + std::string(600, ']')),
                 hub::YYJSONParser::ParseError);
}

// The in-place walks (integer members, element texts) give what walking
// the values gives, for containers kept in the document and converted ones.
TEST(YYJSONParser, InPlaceWalksMatchTheValues) {
    // Of these seven members only "1" and "-7" are integers (the unsigned maximum becomes
    // floating), so count / 7 * 2 members are expected: 2 for 7 and 200 for 700.
    const char* members[] = {"1", "-7", "18446744073709551615", "2.5", "\"t\"", "null", "true"};
    // Strings and arrays yield element texts; per cycle of six that is "a b", the array giving
    // views "x" and "y", and the empty array. For 700 elements that is 116 * 3 + min(4, 2) = 350.
    const char* elements[] = {"\"a b\"", "[\"x\",1,\"y\"]", "5", "null", "[]", "{\"k\":\"v\"}"};
    // The small and the large count run the same walks on both forms of container named above.
    for (const int count : {7, 700}) {
        std::string object = "{", array = "[";
        for (int i = 0; i < count; ++i) {
            object += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + members[i % 7];
            array += (i ? "," : "") + std::string(elements[i % 6]);
        }
        const Config doc = parse(object + "}");
        const Config list = parse(array + "]");
        std::vector<std::pair<std::string, std::int64_t>> fromValues, inPlace;
        doc.forEachMember([&](std::string_view key, const Config& value) {
            if (const auto i = value.integer()) fromValues.emplace_back(key, *i);
        });
        doc.forEachIntegerMember(
            [&](std::string_view key, std::int64_t value) { inPlace.emplace_back(key, value); });
        EXPECT_EQ(inPlace, fromValues) << count;
        EXPECT_EQ(inPlace.size(), static_cast<std::size_t>(count / 7 * 2)) << count;

        std::vector<std::pair<std::vector<std::string>, bool>> texts, expected;
        list.forEachElement([&](const Config& element) {
            // The expected texts keep strings as single-view entries and, for arrays, only their
            // string entries with the array flag set; numbers, null and objects give nothing.
            if (const auto* text = element.binaryDistinctString()) {
                expected.push_back({{text->str()}, false});
            } else if (const auto* entries = element.array()) {
                std::vector<std::string> parts;
                for (const Config& entry : *entries)
                    if (const auto* text = entry.binaryDistinctString())
                        parts.push_back(text->str());
                expected.push_back({parts, true});
            }
        });
        list.forEachElementTexts([&](std::span<const std::string_view> views, bool isArray) {
            texts.push_back({std::vector<std::string>(views.begin(), views.end()), isArray});
        });
        EXPECT_EQ(texts, expected) << count;
        EXPECT_EQ(texts.size(), static_cast<std::size_t>(count / 6 * 3 + std::min(count % 6, 2)))
            << count;
    }

    // Fields of object elements: the exact key before its snake_case form,
    // the last of repeated members, null for what is absent.
    const char* objects[] = {R"({"content":"a","id":1,"added_token":true})",
                             R"({"id":2,"addedToken":false,"added_token":true})",
                             R"({"content":"b","content":"c"})", "7",
                             R"({"added_token":1,"big":[1,2]})"};
    // "addedToken" also matches its snake_case form "added_token"; the first object supplies it
    // that way, while the second has both and the exact key wins.
    const std::string_view keys[] = {"content", "id", "addedToken"};
    // Each cycle of five holds four objects and the scalar 7 is skipped, so 5 gives 4 field rows
    // and 600 gives 480.
    for (const int count : {5, 600}) {
        std::string array = "[";
        for (int i = 0; i < count; ++i)
            array += (i ? "," : "") + std::string(objects[i % 5]);
        const Config list = parse(array + "]");
        std::vector<std::vector<Config>> fields, expected;
        list.forEachElement([&](const Config& element) {
            if (element.kind() != Config::Kind::dictionary) return;
            // The expected values come from operator[], so it must agree with forEachElementFields
            // on the exact key first, the snake_case fallback and repeats.
            expected.push_back({element["content"], element["id"], element["addedToken"]});
        });
        list.forEachElementFields(keys, [&](std::span<const Config> values) {
            fields.emplace_back(values.begin(), values.end());
        });
        EXPECT_EQ(fields, expected) << count;
        ASSERT_EQ(fields.size(), static_cast<std::size_t>(count / 5 * 4)) << count;
        EXPECT_EQ(fields[1][2].boolean(), false);
        EXPECT_EQ(fields[2][0].string(), "c");
        EXPECT_TRUE(fields[2][2].isNull());
    }
}

// Large containers stay in the parsed document until used: the value seen
// through every reader must be the one an eager conversion gives.
TEST(YYJSONParser, LargeContainersReadTheSameWhenConvertedLate) {
    // 3000 entries each make both containers large, the case kept in the parsed document until
    // used.
    std::string vocab = "{", merges = "[";
    for (int i = 0; i < 3000; ++i) {
        vocab +=
            (i ? "," : "") + std::string("\"t") + std::to_string(i) + "\":" + std::to_string(i);
        merges += (i ? "," : "") + std::string("\"a b") + std::to_string(i) + "\"";
    }
    // A repeated key keeps its last value; a deep value inside a large array
    // is still measured against the nesting limit.
    vocab += ",\"t7\":-7}";
    // The extra element adds three more levels inside the large array, still within maxDepth.
    merges += ",[[[1]]]]";
    const Config doc = parse("{\"vocab\":" + vocab + ",\"merges\":" + merges + "}");
    const Config& v = doc["vocab"];
    const Config& m = doc["merges"];
    EXPECT_EQ(v.kind(), Config::Kind::dictionary);
    EXPECT_EQ(m.kind(), Config::Kind::array);

    // Walked without conversion: members in document order, repeats included.
    std::size_t members = 0;
    std::int64_t lastSeven = 0;
    // forEachMember walks the unconverted members in order, so it sees both "t7" members and ends
    // on -7.
    v.forEachMember([&](std::string_view key, const Config& value) {
        ++members;
        if (key == "t7") lastSeven = *value.integer();
    });
    EXPECT_EQ(members, 3001u);
    EXPECT_EQ(lastSeven, -7);
    std::vector<Config> elements;
    m.forEachElement([&](const Config& element) { elements.push_back(element); });
    ASSERT_EQ(elements.size(), 3001u);
    EXPECT_EQ(elements[2999].string(), "a b2999");
    EXPECT_EQ(elements[3000][0][0][0].integer(), 1);

    // Converted on first use, from several threads at once.
    std::vector<std::thread> threads;
    std::vector<const Config::Dictionary*> seen(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { seen[t] = v.dictionary(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* d : seen)
        EXPECT_EQ(d, seen[0]);
    // After conversion the repeated key has collapsed, leaving 3000 members with "t7" at its last
    // value.
    EXPECT_EQ(v.size(), 3000u);
    EXPECT_EQ(v["t7"].integer(), -7);
    EXPECT_EQ(v["t2999"].integer(), 2999);
    EXPECT_EQ(m.at(1).string(), "a b1");
    EXPECT_EQ(m.size(), 3001u);
    // Equal, and hashing alike, to the same document read with no deferral.
    EXPECT_EQ(doc, Config::decodeJson(doc.encodeJson()));
    EXPECT_EQ(doc.hash(), Config::decodeJson(doc.encodeJson()).hash());

    // 1000 leading numbers make the outer array large, and maxDepth more brackets inside it give
    // maxDepth + 1 levels, which must still be refused.
    std::string deep = "[";
    for (int i = 0; i < 1000; ++i)
        deep += "0,";
    deep += std::string(YYJSONParser::maxDepth, '[') + std::string(YYJSONParser::maxDepth, ']');
    deep += "]";
    EXPECT_THROW(parse(deep), YYJSONParser::ParseError);
}

} // namespace
