/*
 * Checks the behaviour of `Value` through table-driven cases: how values print, which are truthy,
 * and how strict equality and hashing work. It also covers the arithmetic operators, ordering and
 * equivalence, containment, object keys, JSON encoding and decoding, conversion of host data and
 * macro records. Most cases compute a value, then compare its printed form or the error message
 * with the expected text. `outcome` turns a `JinjaError` into the message it compares. Some cases
 * go through parsing by rendering a small `Template`.
 */
#include "jinja/values/Value.h"

#include "jinja/Template.h"
#include "jinja/base/CodingError.h"
#include "jinja/base/JinjaError.h"
#include "jinja/values/Macro.h"

#include <any>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace jinja {
namespace {

// Shorthand so cases can be written as JSON literals; malformed text throws `CodingError`, as
// `json("{")` in JsonForm shows.
Value json(std::string_view text) {
    return Value::fromJson(text);
}

// The kind and printed form of a value, or the message of the error raised making it.
template <class Make> std::string outcome(Make make) {
    // The kind name comes first, then a space and the description, so `Value(1).add(Value(2))`
    // yields "int 3" and a decoded `null` yields "null " with a trailing space, since null prints
    // as empty text. Only `JinjaError` is caught, so a `CodingError` escapes and fails the test.
    try {
        Value v = make();
        return std::string(Value::kindName(v.kind())) + " " + v.description();
    } catch (const JinjaError& e) {
        return "error: " + e.message();
    }
}

// Non-finite doubles drive the printing, truthiness, equality and arithmetic cases.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Any value of function kind will do, so the body just returns null. Tests use it to show that
// functions print as "[Function]", are truthy, are unequal even to themselves and cannot be
// JSON-encoded.
Value function() {
    return Value(Function([](const Array&, const KeywordArguments&,
                             const std::shared_ptr<Environment>&) { return Value(); }));
}

// Strings print unquoted at top level and as object values, but quoted inside arrays and as object
// keys, as the `{'k': v}` case shows; apostrophes are not escaped.
TEST(ValueTest, Printing) {
    // An int key prints bare and a string key quoted: "{1: x, 'y': 2.5}".
    Object mixedKeys;
    mixedKeys.emplace(ObjectKey(1), Value("x"));
    mixedKeys.emplace(ObjectKey("y"), Value(2.5));
    // Integral doubles keep a ".0" and print in full up to 9007199254740992.0, but
    // 18014398509481984.0 switches to exponent form; small magnitudes switch at 0.00001, printing
    // "1e-05" while 0.0001 stays plain. The unsigned 2^63 does not fit an int64 and prints as a
    // double. Null and undefined both print as empty text, including inside an array.
    const std::pair<Value, const char*> cases[] = {
        {Value(true), "true"},
        {Value(-7), "-7"},
        {Value(U'\u00E9'), "\xC3\xA9"},
        {Value('x'), "x"},
        {Value(3.0), "3.0"},
        {Value(0.1), "0.1"},
        {Value(0.0001), "0.0001"},
        {Value(0.00001), "1e-05"},
        {Value(2.5e-7), "2.5e-07"},
        {Value(1e20), "1e+20"},
        {Value(1.2345e20), "1.2345e+20"},
        {Value(1e15), "1000000000000000.0"},
        {Value(9007199254740992.0), "9007199254740992.0"},
        {Value(18014398509481984.0), "1.8014398509481984e+16"},
        {Value(1234567.0), "1234567.0"},
        {Value(-0.0), "-0.0"},
        {Value(1.0 / 3.0), "0.3333333333333333"},
        {Value(inf), "inf"},
        {Value(-inf), "-inf"},
        {Value(nan), "nan"},
        {Value(std::uint64_t{1} << 63), "9.223372036854776e+18"},
        {json(R"([1, "a", [2, "b"], {"k": "v"}, null, true])"),
         "[1, 'a', [2, 'b'], {'k': v}, , true]"},
        {Value(mixedKeys), "{1: x, 'y': 2.5}"},
        {Value(Array{Value("it's")}), "['it's']"},
        {Value(Array{}), "[]"},
        {Value(Object{}), "{}"},
        {Value::fromDictionaryLiteral({{"role", "user"}}), "{'role': user}"},
        {function(), "[Function]"},
        {Value(Macro{"greet", {}, {}, {}}), "[Macro greet]"},
        {Value(), ""},
        {Value::undefined(), ""},
    };
    for (const auto& [value, printed] : cases)
        EXPECT_EQ(value.description(), printed);
}

// Zero of either sign, empty text, empty containers, null, undefined and false are falsy; a
// container counts as non-empty even when it holds only a falsy element, such as `[0]` or an
// object with a null value.
TEST(ValueTest, Truthiness) {
    const Value falsy[] = {Value(0),  Value(0.0),         Value(-0.0),
                           Value(""), Value(Array{}),     Value(Object{}),
                           Value(),   Value::undefined(), Value(false)};
    for (const Value& v : falsy)
        EXPECT_FALSE(v.isTruthy()) << v.description();
    // NaN is truthy, and so is a single space.
    const Value truthy[] = {
        Value(" "), json("[0]"),           Value(nan), function(), Value(Macro{"m", {}, {}, {}}),
        Value(-1),  json(R"({"a": null})")};
    for (const Value& v : truthy)
        EXPECT_TRUE(v.isTruthy()) << v.description();
}

// Values of different kinds are never strictly equal, even when they are numerically the same or
// one is `true` and the other 1.
TEST(ValueTest, StrictEqualityAndHashing) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    // NaN is unequal to itself, and a function value is unequal even to the same copy `f`.
    EXPECT_NE(Value(nan), Value(nan));
    Value f = function();
    EXPECT_NE(f, f);
    EXPECT_NE(Value(), Value::undefined());
    EXPECT_EQ(Value(), Value());
    // Objects with the same entries in another insertion order are unequal, so object order is
    // part of strict equality.
    EXPECT_NE(Value::fromDictionaryLiteral({{"a", 1}, {"b", 2}}),
              Value::fromDictionaryLiteral({{"b", 2}, {"a", 1}}));
    // Text is compared after canonical normalisation: the precomposed é and "e" plus a combining
    // acute are equal and hash alike, as an equal pair must for hashed containers.
    EXPECT_EQ(Value("\xC3\xA9"), Value("e\xCC\x81"));
    EXPECT_EQ(Value("\xC3\xA9").hash(), Value("e\xCC\x81").hash());
    // Zero and negative zero are equal and share a hash.
    EXPECT_EQ(Value(0.0), Value(-0.0));
    EXPECT_EQ(Value(0.0).hash(), Value(-0.0).hash());
    // A copy of nested arrays and objects equals the original and hashes the same.
    Value array = json("[1, [2, 3], {\"a\": \"b\"}]");
    Value copy = array;
    EXPECT_EQ(array, copy);
    EXPECT_EQ(array.hash(), copy.hash());
    EXPECT_EQ(Value(Macro{"m", {"a"}, {}, {}}), Value(Macro{"m", {"a"}, {}, {}}));

    // Strict equality keeps 1, 1.0 and "1" apart as three entries, while the two forms of é
    // collapse into one. That gives a size of 4, and lookup by the decomposed form finds the
    // stored one.
    std::unordered_set<Value, ValueHash> seen{Value(1), Value(1.0), Value("1"), Value("\xC3\xA9")};
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.count(Value("e\xCC\x81")), 1u);
}

// Each case names an operator, applies the matching `Value` method to the two operands and
// compares the outcome text.
TEST(ValueTest, Arithmetic) {
    struct Case {
        const char* op;
        Value left;
        Value right;
        const char* result;
    };
    // The int64 limits push each integer operation one step past range to reach its overflow
    // error.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // `+` keeps int for two ints and gives a double when either operand is a double; a string on
    // either side concatenates the other's printed form (null adds nothing). `*` repeats text only
    // with an int count in either order, and a count of zero or below gives empty text. `/` always
    // yields a double, even 4/2 gives 2.0, and a zero divisor of either sign errors. `//` yields
    // an int even for double operands and errors when the quotient is no representable integer
    // (1e300 / 1e-10, NaN). `%` gives the remainder the sign of the dividend (-7 % 3 is -1); int64
    // min % -1 is 0 rather than an overflow. `**` stays int for a non-negative int exponent, with
    // 0 ** 0 = 1. `~` needs a string on one side.
    const Case cases[] = {
        {"+", Value(1), Value(2), "int 3"},
        {"+", Value(1), Value(2.0), "double 3.0"},
        {"+", Value("a"), Value(1), "string a1"},
        {"+", Value(1), Value("a"), "string 1a"},
        {"+", Value("x"), Value(), "string x"},
        {"+", json("[1]"), json("[2, 3]"), "array [1, 2, 3]"},
        {"+", json("[1]"), Value("x"), "string [1]x"},
        {"+", Value(true), Value(1), "error: Cannot add values of different types (true and 1)"},
        {"+", Value(Object{}), Value(Object{}),
         "error: Cannot add values of different types ({} and {})"},
        {"+", Value(max), Value(1),
         "error: Integer overflow in addition (9223372036854775807 and 1)"},
        {"-", Value(5), Value(7), "int -2"},
        {"-", Value(5.5), Value(1), "double 4.5"},
        {"-", Value("a"), Value(1), "error: Cannot subtract non-numeric values (a and 1)"},
        {"-", Value(min), Value(1),
         "error: Integer overflow in subtraction (-9223372036854775808 and 1)"},
        {"*", Value("ab"), Value(3), "string ababab"},
        {"*", Value(3), Value("ab"), "string ababab"},
        {"*", Value("ab"), Value(0), "string "},
        {"*", Value("ab"), Value(-2), "string "},
        {"*", Value("ab"), Value(2.0), "error: Cannot multiply values of these types (ab and 2.0)"},
        {"*", json("[1]"), Value(2), "error: Cannot multiply values of these types ([1] and 2)"},
        {"*", Value(6), Value(7), "int 42"},
        {"*", Value(max), Value(2),
         "error: Integer overflow in multiplication (9223372036854775807 and 2)"},
        {"*", Value("ab"), Value(max),
         "error: String repetition result is too large (ab and 9223372036854775807)"},
        {"/", Value(7), Value(2), "double 3.5"},
        {"/", Value(4), Value(2), "double 2.0"},
        {"/", Value(1), Value(0), "error: Division by zero"},
        {"/", Value(1.0), Value(-0.0), "error: Division by zero"},
        {"/", Value("a"), Value(0), "error: Cannot divide non-numeric values (a and 0)"},
        {"/", Value(1), Value(nan), "double nan"},
        {"//", Value(7), Value(2), "int 3"},
        {"//", Value(-7), Value(2), "int -3"},
        {"//", Value(7), Value(-2), "int -3"},
        {"//", Value(-7.0), Value(2), "int -4"},
        {"//", Value(7), Value(2.0), "int 3"},
        {"//", Value(7.5), Value(2), "int 3"},
        {"//", Value(7), Value(0), "error: Division by zero"},
        {"//", Value(min), Value(-1),
         "error: Integer overflow in floor division (-9223372036854775808 and -1)"},
        {"//", Value(1e300), Value(1e-10),
         "error: Floor division result is not a representable integer (1e+300 and 1e-10)"},
        {"//", Value(nan), Value(1),
         "error: Floor division result is not a representable integer (nan and 1)"},
        {"//", Value(true), Value(1), "error: Cannot floor divide non-numeric values (true and 1)"},
        {"**", Value(2), Value(3), "int 8"},
        {"**", Value(2), Value(10), "int 1024"},
        {"**", Value(0), Value(0), "int 1"},
        {"**", Value(2), Value(-2), "double 0.25"},
        {"**", Value(2.0), Value(3), "double 8.0"},
        {"**", Value(-8.0), Value(0.5), "double nan"},
        {"**", Value(0.0), Value(-1), "double inf"},
        {"**", Value(2), Value(63), "error: Integer overflow in power (2 and 63)"},
        {"**", Value(10), Value(1000), "error: Integer overflow in power (10 and 1000)"},
        {"**", Value("a"), Value(2), "error: Cannot raise non-numeric values to a power (a and 2)"},
        {"%", Value(7), Value(3), "int 1"},
        {"%", Value(-7), Value(3), "int -1"},
        {"%", Value(7), Value(-3), "int 1"},
        {"%", Value(min), Value(-1), "int 0"},
        {"%", Value(7), Value(0), "error: Modulo by zero"},
        {"%", Value(7.0), Value(2), "error: Modulo operation requires integers (7.0 and 2)"},
        {"~", Value("a"), Value(1), "string a1"},
        {"~", Value(1), Value("a"), "string 1a"},
        {"~", Value(1), Value(""), "string 1"},
        {"~", Value(), Value("x"), "string x"},
        {"~", Value(1), Value(2), "error: Cannot concatenate values of different types (1 and 2)"},
    };
    // The final branch serves "~", the only operator left in the table.
    for (const auto& c : cases) {
        std::string op = c.op;
        auto apply = [&]() {
            if (op == "+") return c.left.add(c.right);
            if (op == "-") return c.left.subtract(c.right);
            if (op == "*") return c.left.multiply(c.right);
            if (op == "/") return c.left.divide(c.right);
            if (op == "//") return c.left.floorDivide(c.right);
            if (op == "**") return c.left.power(c.right);
            if (op == "%") return c.left.modulo(c.right);
            return c.left.concatenate(c.right);
        };
        // On failure the streamed text shows the case as "left op right".
        EXPECT_EQ(outcome(apply), c.result)
            << c.left.description() << " " << op << " " << c.right.description();
    }
}

// A long repetition is the text appended to itself `count` times, whatever
// the length of the text: past the 64 KiB pieces it is copied in, every copy
// must still start where a period of the text starts.
TEST(ValueTest, LongRepetitionsEqualTheTextAppendedToItself) {
    // The texts cover every length from one to eight bytes, characters of two, three and four
    // UTF-8 bytes, a mixed text and a text longer than 100 KiB, so even one copy spans several 64
    // KiB pieces.
    const std::string texts[] = {"a",
                                 "ab",
                                 "abc",
                                 "abcd",
                                 "abcde",
                                 "abcdef",
                                 "abcdefg",
                                 "abcdefgh",
                                 "\u20AC",
                                 "\u00E9",
                                 "\U0001F600",
                                 "a\u00E9\u20AC\U0001F600 ",
                                 std::string((std::size_t{100} << 10) + 1, 'x') + "\u20AC"};
    for (const std::string& text : texts) {
        // The count is 1 MiB divided by the text length, plus 7, so each result passes 1 MiB. For
        // "abc" that is 1048576 / 3 + 7 = 349532; for the long text of 104404 bytes it is 10 + 7 =
        // 17.
        const std::int64_t count =
            static_cast<std::int64_t>((std::size_t{1} << 20) / text.size() + 7);
        // The expected text is built by plain appending, independent of the repetition under test.
        std::string appended;
        for (std::int64_t i = 0; i < count; ++i)
            appended += text;
        SCOPED_TRACE(text.substr(0, 16) + " x " + std::to_string(count));
        // Both operand orders are checked, since repetition accepts the count on either side.
        const Value repeated = Value(text).multiply(Value(count));
        ASSERT_TRUE(repeated.isString());
        // Comparing with `==` inside `EXPECT_TRUE` keeps a failure from printing megabyte-long
        // strings.
        EXPECT_TRUE(repeated.asString() == appended);
        EXPECT_TRUE(Value(count).multiply(Value(text)).asString() == appended);
    }
    // Through templates: a slice far into the text, its end, the count of its
    // characters and the equality with the appended text.
    std::string big;
    // `big` is 'abc' repeated 60000 times, 180000 bytes, handed to the last-but-one template as a
    // variable to compare against.
    for (int i = 0; i < 60000; ++i)
        big += "abc";
    // 163839 is a multiple of 3, so that slice starts at an 'a' and reads "abcabc". The € case
    // yields 60000 because `length` counts characters, not its 180000 bytes. 'abcde' * 70000 has
    // 350000 characters, so [349995:] is the last copy.
    const std::pair<const char*, const char*> cases[] = {
        {"{{ ('abc' * 60000)[163839:163845] }}", "abcabc"},
        {"{{ ('abc' * 54614)[-4:] }}", "cabc"},
        {"{{ ('\u20AC' * 60000) | length }}", "60000"},
        {"{{ ('\u20AC' * 60000)[-1] == '\u20AC' }}", "true"},
        {"{{ 'abc' * 60000 == big }}", "true"},
        {"{{ (7 * 'abcdefg')[-7:] }} {{ ('abcde' * 70000)[349995:] }}", "abcdefg abcde"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Template(text).render({{"big", Value(big)}}), expected) << text;
}

// `compare` yields -1, 0 or 1, or throws for kinds without an order.
TEST(ValueTest, ComparisonAndEquivalence) {
    struct Case {
        Value left;
        Value right;
        const char* order; // "-1", "0", "1" or the error message
    };
    // Ints and doubles compare numerically (3 vs 3.0 is 0). Text is ordered so that "B" comes
    // before "a" and a prefix comes first, and canonically equivalent text compares as 0. NaN
    // against 1 yields 0. Booleans, nulls and arrays cannot be ordered, not even against
    // themselves.
    const Case cases[] = {
        {Value(1), Value(2.5), "-1"},
        {Value(3), Value(3.0), "0"},
        {Value("a"), Value("b"), "-1"},
        {Value("B"), Value("a"), "-1"},
        {Value("a"), Value("ab"), "-1"},
        {Value("\xC3\xA9"), Value("e\xCC\x81"), "0"},
        {Value(nan), Value(1), "0"},
        {Value(1), Value("a"), "Cannot compare values of different types (1 and a)"},
        {Value(true), Value(false), "Cannot compare values of different types (true and false)"},
        {Value(), Value(), "Cannot compare values of different types ( and )"},
        {json("[1]"), json("[1]"), "Cannot compare values of different types ([1] and [1])"},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = std::to_string(c.left.compare(c.right));
        } catch (const JinjaError& e) {
            result = e.message();
        }
        EXPECT_EQ(result, c.order) << c.left.description() << " <=> " << c.right.description();
    }

    // Equivalence is looser than strict equality: ints match doubles of the same value, also
    // inside arrays and objects. Booleans still never match ints, null matches null but not
    // undefined, and object order still counts.
    EXPECT_TRUE(Value(1).isEquivalent(Value(1.0)));
    EXPECT_TRUE(json("[1, 2]").isEquivalent(json("[1.0, 2.0]")));
    EXPECT_TRUE(json(R"({"a": 1})").isEquivalent(json(R"({"a": 1.0})")));
    EXPECT_FALSE(Value(true).isEquivalent(Value(1)));
    EXPECT_TRUE(Value().isEquivalent(Value()));
    EXPECT_FALSE(Value().isEquivalent(Value::undefined()));
    EXPECT_FALSE(Value::fromDictionaryLiteral({{"a", 1}, {"b", 2}})
                     .isEquivalent(Value::fromDictionaryLiteral({{"b", 2}, {"a", 1}})));
    // The int 2^53 + 1 counts as equivalent to the double 2^53, the nearest double to it.
    EXPECT_TRUE(Value((std::int64_t{1} << 53) + 1).isEquivalent(Value(9007199254740992.0)));
    // NaN and function values are never equivalent, even to themselves.
    EXPECT_FALSE(Value(nan).isEquivalent(Value(nan)));
    EXPECT_FALSE(function().isEquivalent(function()));
}

// `isContained` tests whether the item is in the container.
TEST(ValueTest, Containment) {
    struct Case {
        Value item;
        Value container;
        const char* result;
    };
    // On text the item must be text and a substring of it, with case respected; the empty string
    // is in any text, and a non-string item gives false rather than an error. On an object only
    // keys are searched. On an array the match is strict, so 1 is not in [1.0]. Null and undefined
    // contain nothing, while numbers and booleans raise an error.
    const Case cases[] = {
        {Value("b"), Value("abc"), "true"},
        {Value(""), Value("abc"), "true"},
        {Value(""), Value(""), "true"},
        {Value("B"), Value("abc"), "false"},
        {Value(1), Value("123"), "false"},
        {Value("x"), json(R"({"x": 1})"), "true"},
        {Value(1), json(R"({"x": 1})"), "false"},
        {Value(1), json("[1, 2]"), "true"},
        {Value(1), json("[1.0]"), "false"},
        {Value(1), Value(), "false"},
        {Value(1), Value::undefined(), "false"},
        {Value(1), Value(5), "'in' operator requires iterable on right side (5)"},
        {Value(1), Value(true), "'in' operator requires iterable on right side (true)"},
        // Canonically equivalent text matches; a part of a character does not.
        {Value("\xC3\xA9"), Value("cafe\xCC\x81!"), "true"},
        {Value("e"), Value("caf\xC3\xA9"), "false"},
        {Value("e"), Value("cafe\xCC\x81"), "false"},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = c.item.isContained(c.container) ? "true" : "false";
        } catch (const JinjaError& e) {
            result = e.message();
        }
        EXPECT_EQ(result, c.result) << c.item.description() << " in " << c.container.description();
    }
    // An int key is found by the int 1 but not by the text "1".
    Object keys;
    keys.emplace(ObjectKey(1), Value("x"));
    EXPECT_TRUE(Value(1).isContained(Value(keys)));
    EXPECT_FALSE(Value("1").isContained(Value(keys)));
}

// `==` in a template treats 1 and 1.0 as equal while `in` does not. `**` groups from the left, so
// 2 ** 3 ** 2 gives 64. An index out of range prints as empty. Text indexes by character, so index
// 1 of "héllo" is the two-byte é. A negative step reverses, and a slice start before the beginning
// is clamped ('abc'[-10:2] is "ab").
TEST(ValueTest, OperatorsInTemplates) {
    // The operators as templates reach them, with indexing and slicing.
    const std::pair<const char*, const char*> cases[] = {
        {"{{ 1 + 2 }} {{ 7 // 2 }} {{ -7 % 3 }} {{ 2 ** 3 ** 2 }}", "3 3 -1 64"},
        {"{{ 1 == 1.0 }} {{ 1 in [1.0] }} {{ 'b' < 'a' }}", "true false false"},
        {"{{ [1, 2, 3][-1] }}|{{ [1, 2, 3][3] }}|{{ 'h\xC3\xA9llo'[1] }}|{{ 'abc'[::-1] }}|{{ [1, "
         "2, 3, 4][1:3] }}",
         "3||\xC3\xA9|cba|[2, 3]"},
        {"{{ {1: 'x'}[1] }}|{{ {1: 'x'}['1'] }}|{{ 'hello'[-3:] }}|{{ 'abc'[-10:2] }}",
         "x||llo|ab"},
        {"{{ 9223372036854775807 + 1 }}",
         "error: Integer overflow in addition (9223372036854775807 and 1)"},
    };
    // Render errors are caught and prefixed like `outcome` does, so a failing template compares as
    // its message.
    for (const auto& [text, expected] : cases) {
        std::string result;
        try {
            result = Template(text).render({});
        } catch (const JinjaError& e) {
            result = "error: " + e.message();
        }
        EXPECT_EQ(result, expected) << text;
    }
}

// Sorting puts int keys before string keys and orders strings so that "A" precedes "b".
TEST(ValueTest, ObjectKeys) {
    std::vector<ObjectKey> keys{ObjectKey("b"), ObjectKey(2), ObjectKey("A"), ObjectKey(1)};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys[0].description(), "1");
    EXPECT_EQ(keys[1].description(), "2");
    EXPECT_EQ(keys[2].description(), "'A'");
    EXPECT_EQ(keys[3].description(), "'b'");
    // The text "1" and the int 1 are distinct keys, while canonically equivalent text keys are
    // equal.
    EXPECT_NE(ObjectKey("1"), ObjectKey(1));
    EXPECT_EQ(ObjectKey("\xC3\xA9"), ObjectKey("e\xCC\x81"));
    EXPECT_EQ(ObjectKey(-1).stringValue(), "-1");
    EXPECT_EQ(ObjectKey("x").intValue(), std::nullopt);
    EXPECT_EQ(ObjectKey(3).intValue(), 3);
    EXPECT_EQ(ObjectKey(1).compare(ObjectKey("a")), -1);
    // With the `caseInsensitive` option, "a" and "A" compare as equal.
    EXPECT_EQ(ObjectKey("a").compare(ObjectKey("A"), ObjectKey::CompareOptions::caseInsensitive),
              0);
    EXPECT_EQ(Value(1).toObjectKey(), ObjectKey(1));
    // Only int values convert to keys; a double, even an integral one, yields none.
    EXPECT_EQ(Value(1.0).toObjectKey(), std::nullopt);

    Object object;
    object.emplace(ObjectKey(1), Value("int"));
    // Lookup by the text "1" does not find the int key 1.
    EXPECT_EQ(objectGet(object, "1"), nullptr);
    objectSet(object, "a", Value(1));
    objectSet(object, "b", Value(2));
    // Setting an existing key replaces its value in place: "a" keeps its position before "b" and
    // holds 3.
    objectSet(object, "a", Value(3));
    EXPECT_EQ(Value(object).description(), "{1: int, 'a': 3, 'b': 2}");
    objectRemove(object, "a");
    EXPECT_EQ(Value(object).description(), "{1: int, 'b': 2}");
    // A repeated key in a dictionary literal keeps the first position and the last value.
    EXPECT_EQ(Value::fromDictionaryLiteral({{"a", 1}, {"b", 2}, {"a", 3}}).description(),
              "{'a': 3, 'b': 2}");

    // Lookups by text find a key written in another canonically equivalent form.
    const ObjectKeyEqual equal;
    // Key equality works between a key and plain text in both argument orders, and the hash of
    // text matches the hash of the equal key, so lookups by text need no key built first.
    EXPECT_TRUE(equal(ObjectKey("e\xCC\x81"), std::string_view("\xC3\xA9")));
    EXPECT_TRUE(equal(std::string_view("\xC3\xA9"), ObjectKey("\xC3\xA9")));
    EXPECT_FALSE(equal(ObjectKey("e"), std::string_view("\xC3\xA9")));
    EXPECT_FALSE(equal(ObjectKey(1), std::string_view("1")));
    EXPECT_EQ(ObjectKeyHash{}(std::string_view("e\xCC\x81")), ObjectKey("\xC3\xA9").hash());
}

// Values behave as independent copies: growing the copy's array through `mutableArray` leaves the
// original at [1, 2].
TEST(ValueTest, CopiesAreIndependent) {
    Value original = json("[1, 2]");
    Value copy = original;
    copy.mutableArray().push_back(Value(3));
    EXPECT_EQ(original.description(), "[1, 2]");
    EXPECT_EQ(copy.description(), "[1, 2, 3]");
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.isNull()); // NOLINT(bugprone-use-after-move): a moved-from value is null
    EXPECT_EQ(moved.description(), "[1, 2, 3]");
}

// Printing, comparing and encoding a value nested 200000 arrays deep each throw `JinjaError`
// instead of recursing without bound.
TEST(ValueTest, DeeplyNestedValuesFailCleanlyAndTearDown) {
    Value deep;
    for (int i = 0; i < 200000; ++i)
        deep = Value(Array{std::move(deep)});
    EXPECT_THROW(deep.description(), JinjaError);
    EXPECT_THROW((void)(deep == deep), JinjaError);
    EXPECT_THROW(deep.toJson(), JinjaError);
    deep = Value(); // releasing 200000 levels must not exhaust the stack

    Value shallow;
    for (int i = 0; i < 50; ++i)
        shallow = Value::fromDictionaryLiteral({{"k", std::move(shallow)}});
    EXPECT_NO_THROW(shallow.description());
    // Decoding 5000 nested brackets fails with `JinjaError`, while the malformed "{" fails with
    // `CodingError`.
    EXPECT_THROW(Value::fromJson(std::string(5000, '[') + std::string(5000, ']')), JinjaError);
}

TEST(ValueTest, JsonForm) {
    // Decoding puts object keys in sorted order, so "a" is written before "b".
    EXPECT_EQ(json(R"({"b": 1, "a": [true, null]})").toJson(), R"({"a":[true,null],"b":1})");
    Object mixed;
    mixed.emplace(ObjectKey("10"), Value(1));
    mixed.emplace(ObjectKey(2), Value(2));
    // Without `sortKeys`, the int key 2 comes before the string key "10", the order ObjectKeys
    // sorts in. With it, keys follow their serialised text, so "10" precedes "2".
    EXPECT_EQ(Value(mixed).toJson(), R"({"2":2,"10":1})");
    Value::JsonOptions sorted;
    sorted.sortKeys = true;
    EXPECT_EQ(Value(mixed).toJson(sorted), R"({"10":1,"2":2})");

    // The int 1 and the text "1" are distinct keys but would both be written as "1", so encoding
    // refuses them.
    Object colliding;
    colliding.emplace(ObjectKey(1), Value(1));
    colliding.emplace(ObjectKey("1"), Value(2));
    try {
        Value(colliding).toJson();
        FAIL();
    } catch (const CodingError& e) {
        EXPECT_EQ(e.kind(), CodingError::Kind::invalidValue);
        EXPECT_EQ(e.description(),
                  "Cannot encode object with colliding keys that both serialize to \"1\"");
    }
    // More entries than fit the writer's inline lists, inserted out of order.
    Object large;
    std::map<std::string, int> expectedOrder;
    // Twenty-one keys are inserted from "k20" down to "k0". `std::map` orders the expectation by
    // text, giving k0, k1, k10, …, k19, k2, k20, k3 and so on.
    for (int i = 20; i >= 0; --i) {
        large.emplace(ObjectKey("k" + std::to_string(i)), Value(i));
        expectedOrder.emplace("k" + std::to_string(i), i);
    }
    std::string expected = "{";
    for (const auto& [key, number] : expectedOrder)
        expected += (expected.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(number);
    EXPECT_EQ(Value(large).toJson(), expected + "}");
    // The same collision is found in the large object, with the colliding pair added last.
    large.emplace(ObjectKey(7), Value(0));
    large.emplace(ObjectKey("7"), Value(0));
    EXPECT_THROW(Value(large).toJson(), CodingError);
    try {
        Value(Array{Value(1), function()}).toJson();
        FAIL();
    } catch (const CodingError& e) {
        EXPECT_EQ(e.description(), "Cannot encode function values");
    }
    // NaN has no JSON form, so encoding it fails.
    EXPECT_THROW(Value(nan).toJson(), CodingError);

    // Pretty output indents by two spaces, writes " : " after each key and keeps empty containers
    // as {} and []; `escapeSlashes` writes / as \/.
    Value::JsonOptions pretty;
    pretty.pretty = true;
    pretty.escapeSlashes = true;
    EXPECT_EQ(json(R"({"a": [1, {"b": "x/y"}], "c": {}, "d": []})").toJson(pretty),
              "{\n  \"a\" : [\n    1,\n    {\n      \"b\" : \"x\\/y\"\n    }\n  ],\n  \"c\" : "
              "{},\n  \"d\" : []\n}");
    EXPECT_EQ(Value("q\"\\\n\x01\xC3\xA9").toJson(), "\"q\\\"\\\\\\n\\u0001\xC3\xA9\"");
    // Escapes found at any position of longer texts; bytes of other
    // characters pass unchanged.
    EXPECT_EQ(Value("abcdefgh\"ijk\x1fmnop/qrstuvw\xC3\xA9xyz\\").toJson(pretty),
              "\"abcdefgh\\\"ijk\\u001fmnop\\/qrstuvw\xC3\xA9xyz\\\\\"");
    // Without `escapeSlashes`, a slash after a 16-byte run stays as it is.
    EXPECT_EQ(Value("0123456789abcdef/").toJson(), "\"0123456789abcdef/\"");
    EXPECT_EQ(Value(0.5).toJson(), "0.5");
    // Undefined is written as null.
    EXPECT_EQ(Value::undefined().toJson(), "null");

    // Whole numbers decode as int and others as double. 2^64 − 1 does not fit an int64 and becomes
    // a double.
    const std::pair<const char*, const char*> reads[] = {
        {"5", "int 5"},
        {"5.5", "double 5.5"},
        {"\"5\"", "string 5"},
        {"true", "boolean true"},
        {"null", "null "},
        {"18446744073709551615", "double 1.8446744073709552e+19"},
        {R"({"b": 1, "a": 2})", "object {'a': 2, 'b': 1}"},
    };
    for (const auto& [text, expected] : reads)
        EXPECT_EQ(outcome([&, &text = text] { return json(text); }), expected) << text;
    EXPECT_THROW(json("{"), CodingError);
}

// A type with no conversion, used to check the error that names the unconvertible type.
struct Unsupported {};

TEST(ValueTest, ConvertsHostData) {
    // An empty `std::any` or an empty optional becomes null, and a present optional is unwrapped.
    EXPECT_TRUE(Value::fromAny(std::any()).isNull());
    EXPECT_TRUE(Value::fromAny(std::optional<std::any>()).isNull());
    EXPECT_EQ(Value::fromAny(std::optional<std::any>(3)), Value(3));
    EXPECT_EQ(Value::fromAny(std::string("x")), Value("x"));
    EXPECT_EQ(Value::fromAny(Value(2.5)), Value(2.5));
    // An unsigned value that fits an int64 becomes an int; 2^63 does not fit and becomes a double.
    EXPECT_EQ(Value::fromAny(std::uint64_t{5}), Value(5));
    EXPECT_EQ(Value::fromAny(std::uint64_t{1} << 63), Value(9223372036854775808.0));
    EXPECT_EQ(Value::fromAny(0.5f), Value(0.5));
    // A float widens exactly, so 0.1f becomes 0.10000000149011612 rather than 0.1.
    EXPECT_EQ(Value::fromAny(0.1f), Value(0.10000000149011612));
    EXPECT_EQ(Value::fromAny(true), Value(true));

    // Every integer width a host may hand over reads as the same Jinja integer.
    const std::vector<std::pair<std::any, std::int64_t>> integers{
        {-7, -7},
        {-7LL, -7},
        {short{-7}, -7},
        {static_cast<signed char>(-7), -7},
        {static_cast<unsigned char>(250), 250},
        {static_cast<unsigned short>(65535), 65535},
        {4000000000U, 4000000000},
        {4000000000UL, 4000000000},
        {4000000000ULL, 4000000000},
    };
    for (const auto& [datum, expected] : integers)
        EXPECT_EQ(Value::fromAny(datum), Value(expected)) << datum.type().name();

    std::map<std::string, std::any> message{
        {"role", std::string("user")}, {"content", std::string("hi")}, {"Name", 1}};
    // Map entries come out sorted by key, so "Name" with its capital N precedes the lower-case
    // keys.
    EXPECT_EQ(Value::fromAny(message).description(), "{'Name': 1, 'content': hi, 'role': user}");
    // Maps of every supported kind come out sorted by key, absent optionals as none.
    std::unordered_map<std::string, std::any> unorderedMessage{{"b", 1}, {"a", std::string("x")}};
    EXPECT_EQ(Value::fromAny(unorderedMessage).description(), "{'a': x, 'b': 1}");
    std::map<std::string, std::optional<std::any>> optionals{{"b", std::nullopt},
                                                             {"a", std::any(2)}};
    EXPECT_EQ(Value::fromAny(optionals), Value::fromJson(R"({"a": 2, "b": null})"));
    std::unordered_map<std::string, std::optional<std::any>> unorderedOptionals{
        {"b", std::any(true)}, {"a", std::nullopt}};
    EXPECT_EQ(Value::fromAny(unorderedOptionals), Value::fromJson(R"({"a": null, "b": true})"));
    std::vector<std::optional<std::any>> list{std::any(std::string("x")), std::nullopt,
                                              std::any(true)};
    EXPECT_EQ(Value::fromAny(list).description(), "['x', , true]");

    try {
        // One unconvertible element fails the whole conversion with a runtime error naming its
        // type.
        Value::fromAny(std::vector<std::any>{1, Unsupported{}});
        FAIL();
    } catch (const JinjaError& e) {
        EXPECT_EQ(e.kind(), JinjaError::Kind::runtime);
        EXPECT_EQ(e.message(), "Cannot convert value of type Unsupported to Jinja Value");
    }
    // A duration is also rejected.
    EXPECT_THROW(Value::fromAny(std::chrono::seconds(1)), JinjaError);

    std::unordered_map<std::string, Value> unordered{{"b", Value(1)}, {"a", Value(2)}};
    // From an unordered map the keys come out sorted; from `tsl::ordered_map` the insertion order
    // b, a is kept.
    EXPECT_EQ(Value::object(unordered).description(), "{'a': 2, 'b': 1}");
    tsl::ordered_map<std::string, Value> ordered;
    ordered["b"] = Value(1);
    ordered["a"] = Value(2);
    EXPECT_EQ(Value::object(ordered).description(), "{'b': 1, 'a': 2}");
}

} // namespace
} // namespace jinja

namespace jinja {
namespace {

TEST(ValueTest, MacroRecords) {
    // Builds defaults in the given name order, each set to the integer 1, so two macros can differ
    // only in that order.
    auto defaults = [](std::initializer_list<const char*> names) {
        ExpressionMap map;
        for (const char* name : names)
            map.emplace_back(name, Expression(Expression::Integer{1}));
        return map;
    };
    Macro yx{"m", {"x", "y"}, defaults({"y", "x"}), {Node::text("body")}};
    Macro xy{"m", {"x", "y"}, defaults({"x", "y"}), {Node::text("body")}};
    EXPECT_EQ(yx, (Macro{"m", {"x", "y"}, defaults({"y", "x"}), {Node::text("body")}}));
    EXPECT_EQ(yx.hash(),
              (Macro{"m", {"x", "y"}, defaults({"y", "x"}), {Node::text("body")}}).hash());
    // Equality and hashing see the order of defaults, so `yx` and `xy` differ.
    EXPECT_NE(yx, xy);
    // Decoding sorts the defaults by name.
    Macro decoded = Macro::fromJson(yx.toJson());
    // Encoding and decoding puts the defaults in name order, so the decoded `yx` equals `xy` and
    // no longer equals `yx`.
    EXPECT_EQ(decoded, xy);
    EXPECT_NE(decoded, yx);
    // The record's JSON writes its four fields in alphabetical order.
    EXPECT_EQ((Macro{"empty", {}, {}, {}}).toJson(),
              R"({"body":[],"defaults":{},"name":"empty","parameters":[]})");
    // A parameter that is not text fails decoding.
    EXPECT_THROW(Macro::fromJson(R"({"name":"m","parameters":[1],"defaults":{},"body":[]})"),
                 CodingError);
    // A macro value shares the record it was made from.
    const auto shared = std::make_shared<const Macro>(Macro{"shared", {"x"}, {}, {}});
    const Value macroValue(shared);
    EXPECT_TRUE(macroValue.isMacro());
    EXPECT_EQ(macroValue.macroPointer(), shared);
    // A value from a copied record equals the one sharing the original pointer, so macro equality
    // goes by content; a non-macro value yields a null pointer.
    EXPECT_EQ(Value(Macro(*shared)), macroValue);
    EXPECT_EQ(Value(1).macroPointer(), nullptr);
    // A macro value codes as its record.
    EXPECT_EQ(Value(Array{Value(Macro{"empty", {}, {}, {}})}).toJson(),
              R"([{"body":[],"defaults":{},"name":"empty","parameters":[]}])");
}

} // namespace
} // namespace jinja
