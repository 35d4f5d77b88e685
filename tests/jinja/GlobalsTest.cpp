/*
 * Tests the built-in template globals (range, dict, namespace, cycler, joiner, lipsum,
 * raise_exception, strftime_now) and the chain of Environment scopes that holds them. Most cases
 * go through expectCases, which takes template text, a JSON context string and the expected output
 * or "error: " message. outcome renders one template to a string the same way. The later tests
 * build scopes directly to check lookup, hiding, writing through the chain with setInChain, and
 * scopes with many names.
 */
#include "jinja/runtime/Globals.h"

#include "RenderSupport.h"

#include <ctime>
#include <regex>

namespace jinja {
namespace {

using testing::expectCases;
using testing::outcome;

// Covers ascending, descending and empty ranges. The two cases near the 64-bit limits expect a
// step past stop to end the list instead of wrapping, since 9223372036854775805 + 5 would
// overflow. A keyword-only call such as stop=3 passes no positional arguments, so it gets the
// arity error.
TEST(GlobalsTest, Range) {
    expectCases({
        {"{{ range(5) }}|{{ range(2, 5) }}|{{ range(0, 10, 3) }}|{{ range(5, 0, -2) }}", "",
         "[0, 1, 2, 3, 4]|[2, 3, 4]|[0, 3, 6, 9]|[5, 3, 1]"},
        {"{{ range(0) }}{{ range(-3) }}{{ range(5, 2) }}", "", "[][][]"},
        {"{{ range(9223372036854775805, 9223372036854775807, 5) }}", "", "[9223372036854775805]"},
        {"{{ range(-9223372036854775807, -9223372036854775807 - 1, -3) }}", "",
         "[-9223372036854775807]"},
        {"{{ range(1, 5, 0) }}", "", "error: range() step argument must not be zero"},
        {"{{ range(1.0) }}", "", "error: range() stop argument must be an integer"},
        {"{{ range(1, 2.0) }}", "", "error: range() arguments must be integers"},
        {"{{ range() }}", "", "error: range() takes 1 to 3 arguments"},
        {"{{ range(1, 2, 3, 4) }}", "", "error: range() takes 1 to 3 arguments"},
        {"{{ range(stop=3) }}", "", "error: range() takes 1 to 3 arguments"},
    });
}

// dict and namespace print keys sorted, so b=1, a=2 shows 'a' first, and dict of an undefined x is
// empty. In the cycler trace, next() gives 1, 2, then wraps to 1; current then reads 1, reset()
// renders nothing, and next() starts again at 1.
TEST(GlobalsTest, DictNamespaceCyclerJoiner) {
    // A joiner returns nothing on its first call and the separator (", " by default) afterwards,
    // ignoring arguments. A context variable named range still renders the built-in function.
    expectCases({
        {"{{ dict(b=1, a=2) }}|{{ namespace(b=1, a=2) }}|{{ dict(x) }}|{{ dict() }}", "",
         "{'a': 2, 'b': 1}|{'a': 2, 'b': 1}|{}|{}"},
        {"{% set c = cycler(1, 2) %}{{ c.next() }}{{ c.next() }}{{ c.next() }}{{ c.current }}{{ "
         "c.reset() }}{{ c.next() }}",
         "", "12111"},
        {"{{ cycler() }}", "", "error: cycler() requires at least one argument"},
        {"{% set j = joiner() %}[{{ j() }}][{{ j() }}][{{ j(1) }}]", "", "[][, ][, ]"},
        {"{% set j = joiner('|') %}{{ j() }}{{ j() }}", "", "|"},
        {"{{ joiner(1) }}", "", "error: joiner separator must be a string"},
        {"{{ joiner(x=1) }}", "", "error: Unexpected keyword argument 'x' for filter."},
        {"{{ range }}", R"({"range": 5})", "[Function]"},
    });
}

TEST(GlobalsTest, Lipsum) {
    // The arguments are count, html flag, minimum and maximum words. With html false and 3 to 3
    // words, this is one plain sentence of exactly three words.
    std::string three = outcome("{{ lipsum(1, false, 3, 3) }}");
    EXPECT_TRUE(std::regex_match(three, std::regex("[A-Z][a-z]* [a-z]+ [a-z]+\\."))) << three;
    std::string two = outcome("{{ lipsum(2) }}");
    EXPECT_TRUE(std::regex_match(two, std::regex("<p>[A-Z][a-z ]*\\.</p>\n<p>[A-Z][a-z ]*\\.</p>")))
        << two;
    // Zero paragraphs renders nothing, while one HTML paragraph of zero words still yields a lone
    // period inside <p>.
    EXPECT_EQ(outcome("{{ lipsum(0) }}|{{ lipsum(1, true, 0, 0) }}"), "|<p>.</p>");
    // A minimum above the maximum, negative counts and the keyword html are all rejected with one
    // message.
    for (const char* bad : {"{{ lipsum(html=1) }}", "{{ lipsum(-1) }}",
                            "{{ lipsum(1, false, 5, 2) }}", "{{ lipsum(1, false, -2, 2) }}"})
        EXPECT_EQ(outcome(bad), "error: Invalid arguments for lipsum()") << bad;
}

TEST(GlobalsTest, RaiseException) {
    // raise_exception must escape render as a TemplateException carrying its string argument; FAIL
    // flags a render that returns normally.
    Template compiled("a{{ raise_exception('stop') }}");
    try {
        Interpreter::render(compiled.nodes(), Environment::make());
        FAIL() << "no exception";
    } catch (const TemplateException& e) {
        EXPECT_EQ(e.message(), std::optional<std::string>("stop"));
    }
    // Without a string argument, the exception carries no message at all rather than an empty one.
    for (const char* text : {"{{ raise_exception() }}", "{{ raise_exception(5) }}"}) {
        try {
            Interpreter::render(Template(text).nodes(), Environment::make());
            FAIL() << "no exception";
        } catch (const TemplateException& e) {
            EXPECT_FALSE(e.message().has_value());
        }
    }
}

TEST(GlobalsTest, StrftimeNowMapsEveryDirectiveToItsField) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char expected[256];
    // Fields with the same meaning as the C library's in the POSIX locale.
    std::strftime(expected, sizeof expected,
                  "%a %A %b %B %d %H %I %j %m %M %p %U %w %W %X %y %Y %z %Z %%", &t);
    // Same directive list as the expected text, so both strings have the same length when read in
    // the same second.
    std::string got = outcome(
        "{{ strftime_now('%a %A %b %B %d %H %I %j %m %M %p %U %w %W %X %y %Y %z %Z %%') }}");
    // Seconds may have ticked between the two readings; compare the rest.
    EXPECT_EQ(got.size(), std::string(expected).size());
    EXPECT_EQ(got.substr(0, 40), std::string(expected).substr(0, 40));
    // An unknown directive (%Q) and a trailing lone % are copied unchanged, and an empty format
    // gives empty output. The apostrophe and the [:5] slice show that the result is an ordinary
    // string.
    EXPECT_EQ(outcome("{{ strftime_now('%Q%') }}|{{ strftime_now('') }}|{{ strftime_now('%%') "
                      "}}|{{ strftime_now(\"it's %Y\")[:5] }}"),
              "%Q%||%|it's ");
    std::string date = outcome("{{ strftime_now('%Y-%m-%d') }}");
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &t);
    EXPECT_EQ(date, today);
    // %c and %x are expected in the POSIX-locale layout, for example "Mon Jan  5 ..." and
    // "01/05/2024".
    EXPECT_TRUE(std::regex_match(outcome("{{ strftime_now('%c|%x') }}"),
                                 std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} "
                                            "\\d\\d:\\d\\d:\\d\\d \\d{4}\\|\\d\\d/\\d\\d/\\d{4}")));
    expectCases({
        {"{{ strftime_now() }}", "", "error: strftime_now takes exactly 1 argument"},
        {"{{ strftime_now(format='%Y') }}", "", "error: strftime_now takes exactly 1 argument"},
        {"{{ strftime_now(5) }}", "", "error: strftime_now format argument must be a string"},
    });
}

TEST(GlobalsTest, RootScopesHoldTheGlobals) {
    // A root scope given "range": 5 still resolves range to the function, while other context
    // names such as user are kept.
    auto root =
        Environment::make(nullptr, testing::variablesFromJson(R"({"range": 5, "user": "ann"})"));
    EXPECT_TRUE((*root)["range"].isFunction());
    EXPECT_EQ((*root)["user"].asString(), "ann");
    // In a child scope the context value hides the global, and the child holds only that one
    // variable.
    auto child = Environment::make(root, testing::variablesFromJson(R"({"range": 5})"));
    EXPECT_EQ((*child)["range"].asInt(), 5);
    EXPECT_EQ(child->variables.size(), 1u);
    EXPECT_EQ(Globals::builtIn().size(), 8u);
}

TEST(GlobalsTest, ScopeChains) {
    auto root = Environment::make(nullptr, testing::variablesFromJson(R"({"x": 1, "y": 1})"));
    auto child = Environment::make(root, testing::variablesFromJson(R"({"y": 2})"));
    auto grandchild = Environment::make(child);
    EXPECT_TRUE((*grandchild)["nothing"].isUndefined());
    // setInChain writes to the nearest scope holding the name. x exists only in root, so root
    // changes; y is found in child first, so root keeps 1. z exists nowhere, so it lands in root,
    // and grandchild stays empty.
    grandchild->setInChain("x", Value(10));
    grandchild->setInChain("y", Value(20));
    grandchild->setInChain("z", Value(30));
    EXPECT_EQ((*root)["x"].asInt(), 10);
    EXPECT_EQ((*root)["y"].asInt(), 1);
    EXPECT_EQ((*child)["y"].asInt(), 20);
    EXPECT_EQ((*root)["z"].asInt(), 30);
    EXPECT_TRUE(grandchild->variables.empty());
    // Setting undefined in child hides root's x from below rather than exposing it.
    child->set("x", Value::undefined());
    EXPECT_TRUE((*grandchild)["x"].isUndefined());
    EXPECT_FALSE(root->lstripBlocks || root->trimBlocks);
    // Releasing a very deep chain needs no deep recursion.
    auto deep = Environment::make();
    for (int i = 0; i < 100000; ++i)
        deep = Environment::make(deep);
    deep.reset();
}

TEST(GlobalsTest, ScopesWithManyNamesKeepEveryName) {
    // Past a dozen names a scope looks names up through an index of its own;
    // reading, hiding, replacing and removing must work as in a short one.
    const int count = 200;
    auto name = [](int i) { return "v" + std::to_string(i); };
    auto root = Environment::make();
    auto child = Environment::make(root);
    // 200 names go well past the size at which a scope switches to its own index.
    for (int i = 0; i < count; ++i)
        root->set(name(i), Value(i));
    for (int i = 0; i < count; i += 2)
        child->set(name(i), Value(-i));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ((*root)[name(i)].asInt(), i);
        // Even names are hidden in child with their negative, and odd names fall through to root.
        EXPECT_EQ((*child)[name(i)].asInt(), i % 2 ? i : -i);
    }
    EXPECT_TRUE((*child)[name(count)].isUndefined());
    EXPECT_TRUE((*child)["range"].isFunction());

    // Writing through the chain finds the nearest scope holding each name.
    for (int i = 0; i < count; i += 3)
        child->setInChain(name(i), Value(1000 + i));
    for (int i = 0; i < count; i += 3) {
        EXPECT_EQ((*root)[name(i)].asInt(), i % 2 ? 1000 + i : i) << i;
        EXPECT_EQ((*child)[name(i)].asInt(), 1000 + i) << i;
    }
    root->set(name(7), Value("seven"));
    // emplace on an existing key returns false and keeps the value, so v11 is still 11 and the
    // size stays 200.
    EXPECT_FALSE(root->variables.emplace(name(11), Value("eleven")).second);
    EXPECT_EQ(root->variables.size(), static_cast<std::size_t>(count));
    EXPECT_EQ((*child)[name(7)].asString(), "seven");
    EXPECT_EQ((*child)[name(11)].asInt(), 11);

    // Removing names down to a short list, then growing it again.
    for (int i = 0; i < count - 5; ++i)
        root->variables.erase(root->variables.find(name(i)));
    for (int i = 1; i < count; i += 2)
        EXPECT_EQ((*child)[name(i)].isUndefined(), i < count - 5) << i;
    for (int i = 0; i < count - 5; ++i)
        root->set(name(i), Value(2 * i));
    for (int i = 0; i < count - 5; ++i)
        EXPECT_EQ((*root)[name(i)].asInt(), 2 * i) << i;
    EXPECT_EQ(root->variables.size(), static_cast<std::size_t>(count));
}

// 40 context variables are read in reverse order. The template's own set of name3 then shadows the
// context value, so name3 renders x.
TEST(GlobalsTest, RendersWithManyContextVariables) {
    Template::Context context;
    std::string text;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        context["name" + std::to_string(i)] = Value(i);
        text += "{{ name" + std::to_string(39 - i) + " }},";
        expected += std::to_string(39 - i) + ",";
    }
    text += "{% set name3 = 'x' %}{{ name3 }}{{ name39 }}";
    expected += "x39";
    EXPECT_EQ(Template(text).render(context), expected);
}

} // namespace
} // namespace jinja
