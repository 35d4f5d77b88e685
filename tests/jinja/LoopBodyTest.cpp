// Loop bodies that read their item's entries run from a plan made when the
// template is compiled. A tree decoded from its JSON form outside the parser
// has no plans, so the same template rendered both ways must give the same
// output, or fail with the same message.

#include "RenderSupport.h"
#include "jinja/syntax/Ast.h"

#include <gtest/gtest.h>

namespace jinja::testing {
namespace {

// Whether any loop in the nodes (or the statements nested in them) has a plan.
bool anyPlan(const NodeList& nodes);

bool anyPlan(const Statement& s) {
    if (s.plan()) return true;
    switch (s.kind()) {
    case Statement::Kind::if_:
        return anyPlan(s.as<Statement::If>().body) || anyPlan(s.as<Statement::If>().alternate);
    case Statement::Kind::for_:
        return anyPlan(s.as<Statement::For>().body) || anyPlan(s.as<Statement::For>().alternate);
    case Statement::Kind::macro:
        return anyPlan(s.as<Statement::Macro>().body);
    default:
        return false;
    }
}

bool anyPlan(const NodeList& nodes) {
    for (const Node& n : nodes)
        if (n.kind() == Node::Kind::statement && anyPlan(n.statement())) return true;
    return false;
}

std::string outcomeOf(const NodeList& nodes, const Environment::Variables& vars,
                      const RenderLimits& limits) {
    try {
        return Interpreter::render(nodes, Environment::make(nullptr, vars), limits);
    } catch (const JinjaError& e) {
        return "error: " + e.message();
    } catch (const TemplateException& e) {
        return "refused: " + e.message().value_or("");
    }
}

// Renders the template planned and unplanned; expects both to give `expected`.
void expectBothWays(const char* text, const Environment::Variables& vars, const char* expected,
                    const RenderLimits& limits = {}) {
    Template compiled(text);
    ASSERT_TRUE(anyPlan(compiled.nodes())) << "no planned loop in: " << text;
    NodeList decoded;
    for (const Node& n : compiled.nodes())
        decoded.push_back(Node::fromJson(n.toJson()));
    ASSERT_FALSE(anyPlan(decoded));
    EXPECT_EQ(outcomeOf(compiled.nodes(), vars, limits), expected) << "planned: " << text;
    EXPECT_EQ(outcomeOf(decoded, vars, limits), expected) << "unplanned: " << text;
}

const char* const kMessages = R"({"ms": [
    {"role": "system", "content": "Be brief."},
    {"role": "user", "content": "  Hi there\n"},
    {"role": "assistant", "content": "Hello.", "tool_calls": [{"name": "f"}]},
    {"role": "tool", "content": " 42 "},
    {"role": "\u212A", "content": "\u00A0wide\u3000"}
]})";

TEST(LoopBodyTest, ChatTemplateFormsRenderAsTheTreeDoes) {
    const Environment::Variables vars = variablesFromJson(kMessages);
    expectBothWays(
        "{%- for m in ms -%}"
        "{%- if m.role not in ['system', 'user', 'assistant', 'tool'] -%}?{{ m.role }}"
        "{%- elif m.role == 'tool' -%}{{ '<t>' + m.content | trim + '</t>' }}"
        "{%- elif m.role == 'assistant' and m.tool_calls is defined -%}"
        "{{ '<a>' }}{% for c in m.tool_calls %}{{ c.name }}{% endfor %}{{ m['content'] }}"
        "{%- elif m.role != 'user' or not m.content -%}[{{ m.role }}:{{ m.content }}]"
        "{%- else -%}{{ '<' + m['role'] + '>' + m['content'] | trim + '|' }}"
        "{%- endif -%}"
        "{%- endfor -%}",
        vars, "[system:Be brief.]<user>Hi there|<a>fHello.<t>42</t>?\u212A");
    // U+212A equals K by canonical equivalence; U+00A0 and U+3000 are white space.
    expectBothWays("{% for m in ms %}{% if m.role == 'K' %}{{ m.content | trim }}{% endif %}"
                   "{% if m.role in ['K'] %}!{% endif %}{% endfor %}",
                   vars, "wide!");
    // Trimming white space of both kinds, mixed, and texts of nothing else.
    expectBothWays("{% for m in ms %}[{{ m.c | trim }}]{{ '<' + m.c | trim + '>' }}{% endfor %}",
                   variablesFromJson(R"({"ms": [{"c": "\t\u00A0 mixed \u3000\n"},
                                                {"c": " \u00e9 "}, {"c": ""}, {"c": " \n "}]})"),
                   "[mixed]<mixed>[\u00e9]<\u00e9>[]<>[]<>");
    // Kind tests over present, missing and null entries, and truthiness.
    expectBothWays("{% for m in [{'a': none}, {'a': 0}, {}, {'a': 'x'}] %}"
                   "{{ m.a is defined }}{{ m.a is none }}{{ m.a is not undefined }}"
                   "{% if m.a %}T{% endif %};{% endfor %}",
                   {}, "truetruetrue;truefalsetrue;falsefalsefalse;truefalsetrueT;");
}

TEST(LoopBodyTest, ItemsThatAreNoObjectsReadAsTheTreeDoes) {
    // Strings (whose names may be methods), numbers, none and lists as items.
    expectBothWays("{% for m in ['ab', 3, none, [1]] %}"
                   "{{ m.role }}{% if m.role is defined %}d{% endif %}"
                   "{% if m.upper %}u{% endif %}{{ m['x'] }}{% if m.role in ['a'] %}i{% endif %};"
                   "{% endfor %}",
                   {}, "u;;;;");
    expectBothWays("{% for m in [{'n': 1}, {'n': ['a']}, {'n': 'a'}] %}"
                   "{% if m.n in ['a', 'b'] %}y{% else %}n{% endif %}{% endfor %}",
                   {}, "nny");
    expectBothWays("{% for m in [{'n': {'a': 1}}] %}{{ '<' + m.n + '>' }}{% endfor %}", {},
                   "<{'a': 1}>");
    expectBothWays(
        "{% for m in [{'c': ' x '}, {'c': 5}] %}{{ '[' + m.c | trim + ']' }}{% endfor %}", {},
        "[x][]");
}

TEST(LoopBodyTest, AnythingButAReadMakesTheBodyReadAgain) {
    // An assignment to the item, or to its entry, between two reads.
    expectBothWays("{% for m in ms %}{{ m.role }}{% set m = {'role': 'z'} %}{{ m.role }}|"
                   "{% endfor %}",
                   variablesFromJson(R"({"ms": [{"role": "a"}, {"role": "b"}]})"), "az|bz|");
    expectBothWays("{% for m in ms %}{{ m.role }}{% set m.role = 'z' %}{{ m.role }}|{% endfor %}"
                   "{{ ms[0].role }}",
                   variablesFromJson(R"({"ms": [{"role": "a"}, {"role": "b"}]})"), "az|bz|a");
    // The loop object read between path reads, a loop filter, and a nested
    // loop over the same name.
    expectBothWays(
        "{% for m in ms if m.role != 'b' %}{{ m.role }}{{ loop.index }}"
        "{% for m in [{'role': 'in'}] %}{{ m.role }}{% endfor %}{{ m.role }};{% endfor %}",
        variablesFromJson(R"({"ms": [{"role": "a"}, {"role": "b"}, {"role": "c"}]})"),
        "a1ina;c3inc;");
    // Break and continue in planned branches.
    expectBothWays("{% for m in ms %}{% if m.role == 'b' %}{% continue %}{% elif m.role == 'c' %}"
                   "{% break %}{% endif %}{{ m.role }}{% endfor %}",
                   variablesFromJson(R"({"ms": [{"role": "a"}, {"role": "b"}, {"role": "c"},
                                                {"role": "d"}]})"),
                   "a");
    // Pairs unpacked from object entries.
    expectBothWays("{% for k, v in d.items() %}{{ k }}{{ v.a }}{% if v.a == 'y' %}!{% endif %}"
                   "{% endfor %}",
                   variablesFromJson(R"({"d": {"p": {"a": "x"}, "q": {"a": "y"}}})"), "pxqy!");
}

TEST(LoopBodyTest, CountersAndAssignedChainsRunAsTheTreeDoes) {
    const Environment::Variables vars =
        variablesFromJson(R"({"pre": "^", "ms": [{"c": "a"}, {"c": "b"}, {"c": "c"}]})");
    // Counters tested and compared with integers, and `loop` assigned for
    // the rest of one iteration.
    expectBothWays("{% for m in ms %}{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %}"
                   "{% if loop.index0 == 1 %}1{% endif %}{% if loop.revindex != 1 %}r{% endif %}"
                   "{% if not loop.first and loop.length == 3 %}n{% endif %}{{ m.c }}"
                   "{% if loop.index == 2 %}{% set loop = {'index': 9} %}{% endif %}"
                   "{% if loop.index == 9 %}!{% endif %};{% endfor %}",
                   vars, "Fra;1rnb!;Lnc;");
    // A name from outside the loop, read at every iteration, then set in the
    // loop's scope.
    expectBothWays("{% for m in ms %}{{ pre }}{{ '<' + pre + m.c }}{% if loop.index == 2 %}"
                   "{% set pre = '-' %}{% endif %}{{ '' + pre }}{% endfor %}",
                   vars, "^<^a^^<^b--<-c-");
    // A chain assigned to a name: first made, then replaced where it is; a
    // chain that reads the name it sets; a name read before it is set, so
    // that it shows the last iteration's value.
    expectBothWays("{% for m in ms %}[{{ t }}]{% set t = '<' + m.c + '>' %}"
                   "{% if loop.index0 == 0 %}{% set t = pre + t %}{% endif %}{{ t }}"
                   "{% set t = '(' + t + pre + ')' %}{{ t }}{% endfor %}{{ t }}",
                   vars, "[]^<a>(^<a>^)[(^<a>^)]<b>(<b>^)[(<b>^)]<c>(<c>^)");
    // Chains that begin with a name: a head that is no string (a number,
    // nothing) leaves the assignment to the general way; a string head
    // takes every other operand printed.
    const Environment::Variables heads =
        variablesFromJson(R"({"n": 5, "pre": "^", "ms": [{"c": "a"}, {"c": "b"}]})");
    expectBothWays("{% for m in ms %}{% set t = n + loop.index %}{% set u = n ~ m.c %}"
                   "{% set w = pre ~ m.c ~ n %}{% set x = nothing ~ m.c %}{% set y = pre + n %}"
                   "{{ t }} {{ u }} {{ w }} {{ x }} {{ y }};{% endfor %}",
                   heads, "6 5a ^a5 a ^5;7 5b ^b5 b ^5;");
    expectBothWays("{% for m in ms %}{% set t = n + m.c %}{{ t }}{% endfor %}", heads, "5a5b");
    // A value that shares the string keeps it when the name is set again.
    expectBothWays("{% for m in ms %}{{ keep }}{% set t = '<' + m.c %}{% set keep = t %}"
                   "{% set t = '>' + m.c %}{{ t }}{{ keep }}|{% endfor %}",
                   vars, ">a<a|<a>b<b|<b>c<c|");
}

TEST(LoopBodyTest, ConditionsComparedWithEachOtherRunAsTheTreeDoes) {
    const Environment::Variables vars = variablesFromJson(
        R"({"ms": [{"r": "user"}, {"r": "assistant"}, {"r": "user"}, {"r": "user"}]})");
    // The alternation check of chat templates refuses the first message out
    // of turn.
    expectBothWays("{% for m in ms %}{% if (m.r == 'user') != (loop.index0 % 2 == 0) %}"
                   "{{ raise_exception('out of turn: ' ~ loop.index) }}{% endif %}{{ m.r[0] }}"
                   "{% endfor %}",
                   vars, "refused: out of turn: 4");
    // Both comparisons, remainders of other counters and divisors, `not`.
    expectBothWays("{% for m in ms %}"
                   "{% if (m.r == 'user') == (loop.index % 2 == 1) %}a{% else %}b{% endif %}"
                   "{% if (loop.revindex0 % 3 != 0) != (not m.x) %}c{% endif %}"
                   "{% if (m.r in ['user']) == (loop.length % 4 == 0) %}d{% endif %};"
                   "{% endfor %}",
                   vars, "acd;a;ad;bcd;");
    // Divisors left to the general way, a negative one and none; a side
    // that gives no truth value.
    expectBothWays("{% for m in ms %}{% if m.r and loop.index0 % -2 == 1 %}n{% endif %}"
                   "{% if (m.r == 'user') == loop.index %}e{% endif %}{% endfor %}",
                   vars, "nn");
    expectBothWays("{% for m in ms %}{% if m.r and loop.index0 % 0 == 0 %}z{% endif %}{% endfor %}",
                   vars, "error: Modulo by zero");
    // The check as published templates write it, against a name set before
    // the loop in either branch of an `if` on a leading system message.
    const char* const published =
        "{% if ms[0].r == 'system' %}{% set offset = 1 %}{% else %}{% set offset = 0 %}"
        "{% endif %}{% for m in ms %}{% if (m.r == 'user') != (loop.index0 % 2 == offset) %}"
        "{{ raise_exception('out of turn: ' ~ loop.index) }}{% endif %}{{ m.r[0] }}{% endfor %}";
    expectBothWays(published, vars, "refused: out of turn: 4");
    expectBothWays(published,
                   variablesFromJson(R"({"ms": [{"r": "system"}, {"r": "user"},)"
                                     R"( {"r": "assistant"}, {"r": "user"}]})"),
                   "suau");
    // Names whose values are no integers compare as the tree compares them
    // (1.0 equals 1, true does not); `!=` against a name.
    Environment::Variables others =
        variablesFromJson(R"({"ms": [{}, {}, {}, {}], "t": true, "f": 1.0, "s": "1", "one": 1})");
    expectBothWays(
        "{% for m in ms %}{% if loop.index0 % 2 == t %}T{% endif %}"
        "{% if loop.index0 % 2 == f %}F{% endif %}{% if loop.index0 % 2 == s %}S{% endif %}"
        "{% if loop.index0 % 2 == nothing %}N{% endif %}"
        "{% if loop.index0 % 2 != one %}x{% endif %};{% endfor %}",
        others, "x;F;x;F;");
    // A name the body assigns, or the loop binds, is read as the tree reads it.
    expectBothWays("{% set offset = 0 %}{% for m in ms %}"
                   "{% if (m.r == 'user') != (loop.index0 % 2 == offset) %}!{% endif %}{{ m.r[0] }}"
                   "{% set offset = 1 - offset %}{% endfor %}",
                   vars, "u!auu");
    expectBothWays(
        "{% for offset in [0, 1, 1, 0] %}"
        "{% if (ms[loop.index0].r == 'user') != (loop.index0 % 2 == offset) %}!{% endif %}"
        "{{ offset }}{% endfor %}",
        vars, "0!1!1!0");
    // `loop` assigned: its counters are the new value's.
    expectBothWays("{% for m in ms %}{% set loop = {'index0': 3} %}"
                   "{% if (m.r == 'user') != (loop.index0 % 2 == 0) %}{{ m.r[0] }}{% endif %}"
                   "{% endfor %}",
                   vars, "uuu");
}

TEST(LoopBodyTest, FunctionsNamedLikeFiltersAndTestsAreCalled) {
    Environment::Variables vars = variablesFromJson(R"({"ms": [{"c": " a "}, {}]})");
    vars.insert_or_assign("trim", hostFunction([](const Array& args) {
                              return Value("T(" + args[0].description() + ")");
                          }));
    vars.insert_or_assign("defined", hostFunction([](const Array&) { return Value(false); }));
    expectBothWays("{% for m in ms %}{{ '<' + m.c | trim + '>' }}"
                   "{% if m.c is defined %}d{% else %}u{% endif %}{% endfor %}",
                   vars, "<T( a )>u<T()>u");
    // A function of that name bound while the loop runs is called from then on.
    Environment::Variables later = variablesFromJson(R"({"ms": [{"c": " a "}, {"c": " b "}]})");
    later.insert_or_assign("f", vars.find("trim")->second);
    expectBothWays("{% for m in ms %}{{ '<' + m.c | trim + '>' }}"
                   "{% if loop.first %}{% set trim = f %}{% endif %}{% endfor %}",
                   later, "<a><T( b )>");
    // A part of each item bound under the filter's name, a function only later.
    Environment::Variables pairs = variablesFromJson(R"({"c": {"c": " b "}})");
    pairs.insert_or_assign(
        "ps", Value(Array{Value(Array{Value("s"), pairs.find("c")->second}),
                          Value(Array{vars.find("trim")->second, pairs.find("c")->second})}));
    expectBothWays("{% for trim, m in ps %}{{ '<' + m.c | trim + '>' }}{% endfor %}", pairs,
                   "<b><T( b )>");
    // The loop's own variable named like the filter.
    expectBothWays("{% for trim in ms %}{{ '<' + trim.c | trim + '>' }}{% endfor %}",
                   variablesFromJson(R"({"ms": [{"c": " a "}]})"), "<a>");
}

TEST(LoopBodyTest, LimitsHoldInPlannedBodies) {
    RenderLimits limits;
    limits.maxBytes = 35;
    const Environment::Variables vars =
        variablesFromJson(R"({"ms": [{"c": "0123456789"}, {"c": "0123456789"},
                                     {"c": "0123456789"}, {"c": "0123456789"}]})");
    expectBothWays("{% for m in ms %}{{ '<' + m.c + '>' }}{% endfor %}", vars,
                   "error: Rendering exceeds the size limit of 35 bytes", limits);
    expectBothWays("{% for m in ms %}{{ m.c }}{% endfor %}", vars,
                   "error: Rendering exceeds the size limit of 35 bytes", limits);
}

} // namespace
} // namespace jinja::testing
