// Hashing and the JSON form of syntax trees: equal trees hash alike however
// they were written, and the coded form written by hand per the coding rule
// decodes to the tree the parser makes.

#include "RenderSupport.h"
#include "jinja/base/CodingError.h"
#include "jinja/syntax/Lexer.h"
#include "jinja/syntax/Parser.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace jinja {
namespace {

// Parses a text and returns its single top-level node. A count other than one is reported as a
// failure but the function goes on, and an empty list then makes at(0) throw std::out_of_range,
// which ends the test.
Node one(std::string_view text) {
    NodeList nodes = Parser::parse(Lexer::tokenize(text));
    EXPECT_EQ(nodes.size(), 1u) << text;
    return nodes.at(0);
}

// The hash of the statement or expression a node holds.
std::size_t treeHash(const Node& node) {
    // Hashes the inner statement or expression rather than the wrapping node, so these types' own
    // hash() is checked apart from Node::hash, which the row loop checks as well. Text and comment
    // nodes fall through to the node hash.
    switch (node.kind()) {
    case Node::Kind::statement:
        return node.statement().hash();
    case Node::Kind::expression:
        return node.expression().hash();
    default:
        return node.hash();
    }
}

// The first text of each row is the reference for its row. Every text in the row, the first one
// included, must parse to an equal tree with equal hashes. Then every pair of reference trees must
// differ, and no two may share an inner hash, which is stricter than hashing itself requires.
TEST(SyntaxTreeTest, EqualTreesHashAlikeAndDistinctOnesDiffer) {
    // Each row: texts that parse to equal trees. Trees of different rows
    // differ, most of them in one field only.
    const std::vector<std::vector<std::string>> rows = {
        // Statements.
        {"{% set x = 1 %}", "{%set x=1%}"},
        {"{% set x = 2 %}"},
        {"{% set y = 1 %}"},
        {"{% set x %}1{% endset %}", "{%set x%}1{%endset%}"},
        {"{% set x %}2{% endset %}"},
        {"{% set x, y = 1, 2 %}"},
        {"{% if a %}x{% endif %}", "{%if a%}x{%endif%}"},
        {"{% if b %}x{% endif %}"},
        {"{% if a %}y{% endif %}"},
        {"{% if a %}x{% else %}y{% endif %}"},
        {"{% if a %}x{% elif b %}y{% endif %}"},
        {"{% for x in xs %}{{ x }}{% endfor %}", "{%for x in xs%}{{x}}{%endfor%}"},
        {"{% for y in xs %}{{ x }}{% endfor %}"},
        {"{% for x in ys %}{{ x }}{% endfor %}"},
        {"{% for x in xs %}{{ y }}{% endfor %}"},
        {"{% for k, v in xs %}{{ x }}{% endfor %}", "{% for k,v in xs %}{{ x }}{% endfor %}"},
        {"{% for v, k in xs %}{{ x }}{% endfor %}"},
        {"{% for x in xs if x %}{{ x }}{% endfor %}"},
        {"{% for x in xs %}{{ x }}{% else %}e{% endfor %}"},
        {"{% for x in xs %}{% break %}{% endfor %}"},
        {"{% for x in xs %}{% continue %}{% endfor %}"},
        {"{% macro m(a, b=1) %}{{ a }}{% endmacro %}", "{%macro m(a,b=1)%}{{a}}{%endmacro%}"},
        {"{% macro n(a, b=1) %}{{ a }}{% endmacro %}"},
        {"{% macro m(a, c=1) %}{{ a }}{% endmacro %}"},
        {"{% macro m(a, b=2) %}{{ a }}{% endmacro %}"},
        {"{% macro m(a, b) %}{{ a }}{% endmacro %}"},
        {"{% macro m(a, b=1) %}{{ b }}{% endmacro %}"},
        {"{% macro m(a=1, b=2) %}{% endmacro %}"},
        {"{% macro m(b=2, a=1) %}{% endmacro %}"},
        {"{% call m(1) %}b{% endcall %}", "{%call m(1)%}b{%endcall%}"},
        {"{% call() m(1) %}b{% endcall %}"},
        {"{% call(x) m(1) %}b{% endcall %}"},
        {"{% call m(2) %}b{% endcall %}"},
        {"{% call m(1) %}c{% endcall %}"},
        {"{% call m(a=1, b=2) %}{% endcall %}", "{% call m(b=2, a=1) %}{% endcall %}"},
        {"{% filter upper %}t{% endfilter %}", "{%filter upper%}t{%endfilter%}"},
        {"{% filter lower %}t{% endfilter %}"},
        {"{% filter upper %}u{% endfilter %}"},
        {"{% generation %}g{% endgeneration %}", "{%generation%}g{%endgeneration%}"},
        {"{% generation %}h{% endgeneration %}"},
        // Expressions, every case.
        {"{{ '\xC3\xA9' }}", "{{ 'e\xCC\x81' }}", "{{ \"\xC3\xA9\" }}"},
        {"{{ 'e' }}"},
        {"{{ 1.5 }}", "{{ 1.50 }}"},
        {"{{ 2.5 }}"},
        {"{{ 1 }}"},
        {"{{ 1.0 }}"},
        {"{{ true }}", "{{ True }}"},
        {"{{ false }}"},
        {"{{ none }}", "{{ None }}"},
        {"{{ [a, b] }}", "{{ [ a,b ] }}"},
        {"{{ [b, a] }}"},
        {"{{ [a] }}"},
        {"{{ (a, b) }}"},
        {"{{ {'a': 1, 'b': 2} }}", "{{ {\"a\":1,\"b\":2} }}", "{{ {a: 1, b: 2} }}"},
        {"{{ {'b': 2, 'a': 1} }}"},
        {"{{ {'a': 1, 'b': 3} }}"},
        {"{{ {1: 'a'} }}"},
        {"{{ {'1': 'a'} }}"},
        {"{{ x }}", "{{x}}"},
        {"{{ y }}"},
        {"{{ not x }}"},
        {"{{ -x }}"},
        {"{{ +x }}"},
        {"{{ a + b }}", "{{a+b}}"},
        {"{{ a - b }}"},
        {"{{ b + a }}"},
        {"{{ a in b }}"},
        {"{{ a not in b }}"},
        {"{{ a if b else c }}"},
        {"{{ a if b }}"},
        {"{{ a if c else c }}"},
        {"{{ c if b else c }}"},
        {"{{ a if b else b }}"},
        {"{{ f(1, k=2) }}", "{{ f(1,k=2) }}"},
        {"{{ f(1) }}"},
        {"{{ g(1, k=2) }}"},
        {"{{ f(1, k=3) }}"},
        {"{{ f(1, j=2) }}"},
        {"{{ f(x=1, y=2) }}", "{{ f(y=2, x=1) }}"},
        {"{{ a.b }}", "{{ a . b }}"},
        {"{{ a['b'] }}"},
        {"{{ a[b] }}"},
        {"{{ c.b }}"},
        {"{{ a.c }}"},
        {"{{ a[1:2] }}", "{{ a[ 1 : 2 ] }}"},
        {"{{ a[1:] }}"},
        {"{{ a[:1] }}"},
        {"{{ a[::1] }}"},
        {"{{ a[1:2:3] }}"},
        {"{{ b[1:2] }}"},
        {"{{ x | f(1, k=2) }}", "{{ x|f(1,k=2) }}"},
        {"{{ x | f(k=2, j=1) }}", "{{ x | f(j=1, k=2) }}"},
        {"{{ x | f }}"},
        {"{{ x | g(1, k=2) }}"},
        {"{{ y | f(1, k=2) }}"},
        {"{{ x | f(2, k=2) }}"},
        {"{{ x is even }}", "{{ x is  even }}"},
        {"{{ x is not even }}"},
        {"{{ x is odd }}"},
        {"{{ y is even }}"},
        {"{{ x is divisibleby 3 }}", "{{ x is divisibleby(3) }}"},
        {"{{ x is divisibleby 4 }}"},
    };
    // Parallel vectors: index i holds the reference tree of row i and the text it came from, for
    // failure messages.
    std::vector<Node> firsts;
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        // The inner loop parses the first text again, so it also checks that parsing the same text
        // twice gives equal trees.
        const Node first = one(row.front());
        for (const auto& text : row) {
            const Node other = one(text);
            EXPECT_EQ(other, first) << text << " / " << row.front();
            EXPECT_EQ(treeHash(other), treeHash(first)) << text << " / " << row.front();
            // Node::hash must agree too, not only the hash of the statement or expression inside
            // it.
            EXPECT_EQ(other.hash(), first.hash()) << text;
        }
        firsts.push_back(first);
        texts.push_back(row.front());
    }
    // Collects inner hashes of the reference trees. A repeat fails at the later row, and that
    // row's text is printed.
    std::set<std::size_t> hashes;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        // Checks every pair once, with j above i, so n rows make n(n-1)/2 comparisons.
        for (std::size_t j = i + 1; j < firsts.size(); ++j)
            EXPECT_FALSE(firsts[i] == firsts[j]) << texts[i] << " / " << texts[j];
        // set::insert returns false in .second when the hash is already present, which flags a
        // collision with an earlier row.
        EXPECT_TRUE(hashes.insert(treeHash(firsts[i])).second) << texts[i];
    }

    // Trees the parser does not make: break and continue, whole programs,
    // and the two zeros, which are equal numbers.
    const Statement breaks(Statement::Break{});
    // Break carries no fields, so two separately built values must hash alike.
    EXPECT_EQ(breaks.hash(), Statement(Statement::Break{}).hash());
    EXPECT_NE(breaks, Statement(Statement::Continue{}));
    // One body is shared by Program and Generation below, so any difference between them comes
    // from the statement case alone.
    const NodeList body = {Node::text("p"), Node::comment(" c ")};
    const Statement program(Statement::Program{body});
    EXPECT_EQ(program, Statement(Statement::Program{{Node::text("p"), Node::comment(" c ")}}));
    EXPECT_EQ(program.hash(),
              Statement(Statement::Program{{Node::text("p"), Node::comment(" c ")}}).hash());
    EXPECT_NE(program, Statement(Statement::Generation{body}));
    // The same first node with a shorter body must still make the programs unequal.
    EXPECT_NE(program, Statement(Statement::Program{{Node::text("p")}}));
    EXPECT_NE(program.hash(), Statement(Statement::Generation{body}).hash());
    // In IEEE arithmetic 0.0 == -0.0, so the tree compares them as equal, and its hash must agree
    // even though their bit patterns differ.
    const Expression zero(Expression::Number{0.0});
    const Expression negativeZero(Expression::Number{-0.0});
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hash(), negativeZero.hash());
}

// One row of the decoding tables, paired with a text that parses to the same tree.
struct CodedCase {
    const char* json; // the statement or expression, coded
    const char* text; // a template whose one node is that tree
};

// As the rows show, each coded value is an object with exactly one key naming its case. Unlabelled
// fields appear as "_0", "_1" and so on, and labelled ones by name. A keyed map such as macro
// defaults or object entries is a flat array of alternating keys and values. Keyword arguments are
// a JSON object whose key order does not matter.
TEST(SyntaxTreeTest, HandWrittenCodedTreesDecodeToTheParsedTrees) {
    // An optional field may be null ("value", "callerArgs") or left out entirely (the second
    // loop's "test"). A body that is required stays present even when empty.
    const CodedCase statements[] = {
        {R"({"set":{"target":{"identifier":{"_0":"x"}},"value":{"integer":{"_0":1}},"body":[]}})",
         "{% set x = 1 %}"},
        // A null optional reads as absent.
        {R"({"set":{"target":{"identifier":{"_0":"x"}},"value":null,"body":[{"text":{"_0":"a"}}]}})",
         "{% set x %}a{% endset %}"},
        {R"({"set":{"target":{"tuple":{"_0":[{"identifier":{"_0":"a"}},{"identifier":{"_0":"b"}}]}},)"
         R"("value":{"tuple":{"_0":[{"integer":{"_0":1}},{"integer":{"_0":2}}]}},"body":[]}})",
         "{% set a, b = 1, 2 %}"},
        {R"({"if":{"_0":{"identifier":{"_0":"a"}},"_1":[{"text":{"_0":"x"}}],"_2":[{"statement":)"
         R"({"_0":{"if":{"_0":{"identifier":{"_0":"b"}},"_1":[{"text":{"_0":"y"}}],"_2":[]}}}}]}})",
         "{% if a %}x{% elif b %}y{% endif %}"},
        {R"({"for":{"_0":{"tuple":{"_0":["k","v"]}},"_1":{"identifier":{"_0":"d"}},)"
         R"("_2":[{"expression":{"_0":{"identifier":{"_0":"k"}}}}],"_3":[{"text":{"_0":"none"}}],)"
         R"("test":{"identifier":{"_0":"v"}}}})",
         "{% for k, v in d if v %}{{ k }}{% else %}none{% endfor %}"},
        {R"({"for":{"_0":{"single":{"_0":"x"}},"_1":{"identifier":{"_0":"d"}},)"
         R"("_2":[{"statement":{"_0":{"break":{}}}},{"statement":{"_0":{"continue":{}}}}],"_3":[]}})",
         "{% for x in d %}{% break %}{% continue %}{% endfor %}"},
        {R"({"macro":{"_0":"m","_1":["a","b"],"_2":["b",{"integer":{"_0":1}}],)"
         R"("_3":[{"expression":{"_0":{"identifier":{"_0":"a"}}}}]}})",
         "{% macro m(a, b=1) %}{{ a }}{% endmacro %}"},
        {R"({"call":{"callable":{"call":{"_0":{"identifier":{"_0":"m"}},"_1":[{"integer":{"_0":1}}],)"
         R"("_2":{}}},"callerArgs":[{"identifier":{"_0":"x"}}],"body":[{"text":{"_0":"b"}}]}})",
         "{% call(x) m(1) %}b{% endcall %}"},
        {R"({"call":{"callable":{"call":{"_0":{"identifier":{"_0":"m"}},"_1":[],)"
         R"("_2":{"k":{"string":{"_0":"v"}}}}},"callerArgs":null,"body":[]}})",
         "{% call m(k='v') %}{% endcall %}"},
        {R"({"filter":{"filterExpr":{"identifier":{"_0":"upper"}},"body":[{"text":{"_0":"t"}}]}})",
         "{% filter upper %}t{% endfilter %}"},
        {R"({"generation":{"_0":[{"text":{"_0":"g"}},{"comment":{"_0":" c "}}]}})",
         "{% generation %}g{# c #}{% endgeneration %}"},
    };
    // Each coded statement is decoded twice: bare, and wrapped as the statement case of a node.
    // Both must equal the parsed node.
    for (const auto& c : statements) {
        const Node parsed = one(c.text);
        EXPECT_EQ(Statement::fromJson(c.json), parsed.statement()) << c.text;
        // Builds {"statement":{"_0": json}}. The closing "}}" ends both the "statement" object and
        // the outer one.
        EXPECT_EQ(Node::fromJson(std::string(R"({"statement":{"_0":)") + c.json + "}}"), parsed)
            << c.text;
    }

    // The slice row gives only "stop", so an omitted start and step read as absent. The call row
    // lists y before x and still matches f(x=1, y=2).
    const CodedCase expressions[] = {
        {R"({"tuple":{"_0":[{"number":{"_0":2.5}},{"null":{}},{"boolean":{"_0":true}},)"
         R"({"string":{"_0":"s"}}]}})",
         "{{ (2.5, none, true, 's') }}"},
        {R"({"object":{"_0":["a",{"integer":{"_0":1}},2,{"array":{"_0":[]}}]}})",
         "{{ {'a': 1, 2: []} }}"},
        {R"({"unary":{"_0":"not","_1":{"identifier":{"_0":"x"}}}})", "{{ not x }}"},
        {R"({"binary":{"_0":"not in","_1":{"identifier":{"_0":"a"}},"_2":{"identifier":{"_0":"b"}}}})",
         "{{ a not in b }}"},
        {R"({"ternary":{"_0":{"integer":{"_0":1}},"test":{"identifier":{"_0":"c"}},"alternate":null}})",
         "{{ 1 if c }}"},
        {R"({"ternary":{"_0":{"integer":{"_0":1}},"test":{"identifier":{"_0":"c"}},)"
         R"("alternate":{"integer":{"_0":2}}}})",
         "{{ 1 if c else 2 }}"},
        {R"({"call":{"_0":{"identifier":{"_0":"f"}},"_1":[],)"
         R"("_2":{"y":{"integer":{"_0":2}},"x":{"integer":{"_0":1}}}}})",
         "{{ f(x=1, y=2) }}"},
        {R"({"member":{"_0":{"identifier":{"_0":"a"}},"_1":{"identifier":{"_0":"b"}},"computed":false}})",
         "{{ a.b }}"},
        {R"({"member":{"_0":{"identifier":{"_0":"a"}},"_1":{"string":{"_0":"b"}},"computed":true}})",
         "{{ a['b'] }}"},
        {R"({"slice":{"_0":{"identifier":{"_0":"a"}},"stop":{"integer":{"_0":2}}}})",
         "{{ a[:2] }}"},
        {R"({"filter":{"_0":{"identifier":{"_0":"x"}},"_1":"f","_2":[{"integer":{"_0":1}}],)"
         R"("_3":{"k":{"string":{"_0":"v"}}}}})",
         "{{ x | f(1, k='v') }}"},
        {R"({"test":{"_0":{"identifier":{"_0":"x"}},"_1":"divisibleby","_2":[{"integer":{"_0":3}}],)"
         R"("negated":true}})",
         "{{ x is not divisibleby 3 }}"},
    };
    // Same double check as for statements, using the expression case of a node.
    for (const auto& c : expressions) {
        const Node parsed = one(c.text);
        EXPECT_EQ(Expression::fromJson(c.json), parsed.expression()) << c.text;
        EXPECT_EQ(Node::fromJson(std::string(R"({"expression":{"_0":)") + c.json + "}}"), parsed)
            << c.text;
    }

    // A decoded tree is ready to run.
    auto render = [](const Node& node, std::string_view context) {
        return Interpreter::render({node},
                                   Environment::make(nullptr, testing::variablesFromJson(context)));
    };
    // Index 4 is the for loop with targets k, v, filter "if v" and an else branch. Reordering the
    // statements table changes what this reads.
    const std::string loopJson = statements[4].json;
    // The loop comes from two decoding paths: the node coder, and the statement coder wrapped in a
    // Node. Both must run alike.
    for (const Node& loop : {Node::fromJson(R"({"statement":{"_0":)" + loopJson + "}}"),
                             Node(Statement::fromJson(loopJson))}) {
        // Pairs unpack into k and v. "q" has v = 0, which is false, so the filter drops it and
        // only "p" is printed. An empty d takes the else branch and prints "none".
        EXPECT_EQ(render(loop, R"({"d": [["p", 1], ["q", 0]]})"), "p");
        EXPECT_EQ(render(loop, R"({"d": []})"), "none");
    }
    // Index 8 is the computed member a['b'], so it also depends on the table's order.
    EXPECT_EQ(render(Node(Expression::fromJson(expressions[8].json)), R"({"a": {"b": "B"}})"), "B");
}

// Each row is a coded statement that must fail with a CodingError of the given kind. Any other
// exception leaves the loop and fails the test.
TEST(SyntaxTreeTest, MalformedCodedTreesFailWithTheirCodingError) {
    using Kind = CodingError::Kind;
    struct Case {
        const char* json; // a coded statement
        Kind kind;
        const char* description; // null: the coder's own text
    };
    // A key count other than one gives this text at any depth: at the top, in a loop target, in a
    // condition or in a body node. An empty object and a single unknown case name such as "loop"
    // give it too.
    const char* invalidKeys = "Invalid number of keys found, expected one.";
    // keyNotFound rows show that "target" of set and the else body "_3" of for are required.
    // dataCorrupted rows cover an odd-length key-value array, a repeated key and an unknown
    // operator string.
    const Case cases[] = {
        {R"({"break":{},"continue":{}})", Kind::typeMismatch, invalidKeys},
        {R"({})", Kind::typeMismatch, invalidKeys},
        {R"({"loop":{}})", Kind::typeMismatch, invalidKeys},
        {R"({"for":{"_0":{"single":{"_0":"x"},"tuple":{"_0":["x"]}},"_1":{"null":{}},"_2":[],"_3":[]}})",
         Kind::typeMismatch, invalidKeys},
        {R"({"if":{"_0":{"null":{},"integer":{"_0":1}},"_1":[],"_2":[]}})", Kind::typeMismatch,
         invalidKeys},
        {R"({"generation":{"_0":[{"text":{"_0":"a"},"comment":{"_0":"b"}}]}})", Kind::typeMismatch,
         invalidKeys},
        {R"({"set":{"value":{"integer":{"_0":1}},"body":[]}})", Kind::keyNotFound,
         "No value associated with key \"target\"."},
        {R"({"for":{"_0":{"single":{"_0":"x"}},"_1":{"null":{}},"_2":[]}})", Kind::keyNotFound,
         "No value associated with key \"_3\"."},
        {R"({"macro":{"_0":"m","_1":["a"],"_2":["a"],"_3":[]}})", Kind::dataCorrupted,
         "Unkeyed container reached end before value in key-value pair."},
        {R"({"macro":{"_0":"m","_1":["a"],"_2":["a",{"null":{}},"a",{"null":{}}],"_3":[]}})",
         Kind::dataCorrupted, "Encountered duplicate key a."},
        {R"({"if":{"_0":{"null":{}},"_1":{},"_2":[]}})", Kind::typeMismatch, nullptr},
        {R"({"macro":{"_0":"m","_1":[1],"_2":[],"_3":[]}})", Kind::typeMismatch, nullptr},
        {R"({"call":{"callable":{"null":{}},"callerArgs":{},"body":[]}})", Kind::typeMismatch,
         nullptr},
        {R"({"break":1})", Kind::typeMismatch, nullptr},
        {R"({"set":{"target":{"binary":{"_0":"<>","_1":{"null":{}},"_2":{"null":{}}}},"body":[]}})",
         Kind::dataCorrupted, "Cannot initialize BinaryOp from invalid String value <>"},
    };
    // If decoding returns instead of throwing, the row is reported as a failure through
    // ADD_FAILURE and the loop goes on.
    for (const auto& c : cases) {
        try {
            Statement::fromJson(c.json);
            ADD_FAILURE() << c.json;
        } catch (const CodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
            // Rows with a null description check only the kind, so any text the coder produces for
            // them is accepted.
            if (c.description) {
                EXPECT_EQ(e.description(), c.description) << c.json;
            }
        }
    }
}

} // namespace
} // namespace jinja
