/*
 * Implements the built-in tests behind `is`. Each test binds its arguments by name through
 * CallArguments, then checks the kind of the value or compares the operands, and returns a bool.
 * One table, built lazily, lists every test under each of its names, aliases included, in a fixed
 * order. An unordered map over that table serves lookups, and apply passes the resolved function,
 * with the name and its hash, to evaluation::applyTest.
 */
#include "jinja/builtins/Tests.h"

#include "jinja/base/JinjaError.h"
#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/filters/Filters.h"
#include "jinja/runtime/CallArguments.h"
#include "jinja/runtime/Evaluation.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace jinja {

namespace {

using EnvPtr = std::shared_ptr<Environment>;
using Parameter = CallArguments::Parameter;

// Binds the single parameter `value`, given by position or by keyword, and returns the bound
// argument.
const Value& one(const Array& args, const KeywordArguments& kwargs) {
    static const Parameter params[] = {{"value", std::nullopt}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    return bound[0];
}

// The two bound operands of a two-parameter test, in parameter order.
struct Pair {
    const Value& a;
    const Value& b;
};

// Parameter lists of the two-operand tests.
const Parameter kAB[] = {{"a", std::nullopt}, {"b", std::nullopt}};
// These names are the keywords a caller may use, as in divisibleby(divisor=3).
const Parameter kDivisor[] = {{"value", std::nullopt}, {"divisor", std::nullopt}};
const Parameter kContainer[] = {{"value", std::nullopt}, {"container", std::nullopt}};

Pair two(const Array& args, const KeywordArguments& kwargs, std::span<const Parameter> params) {
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    return {bound[0], bound[1]};
}

// Each test gets the signature of Tests::TestFunction so that the table can hold it. None of the
// tests in this file reads the environment.
#define JINJA_TEST(name) bool name(const Array& args, const KeywordArguments& kwargs, const EnvPtr&)

JINJA_TEST(defined) {
    return !one(args, kwargs).isUndefined();
}
JINJA_TEST(undefined) {
    return one(args, kwargs).isUndefined();
}
JINJA_TEST(none) {
    return one(args, kwargs).isNull();
}
JINJA_TEST(string) {
    return one(args, kwargs).isString();
}
JINJA_TEST(number) {
    return one(args, kwargs).isNumeric();
}
JINJA_TEST(boolean) {
    return one(args, kwargs).isBoolean();
}
JINJA_TEST(iterable) {
    return one(args, kwargs).isIterable();
}
JINJA_TEST(mapping) {
    return one(args, kwargs).isObject();
}
JINJA_TEST(callable) {
    const Value& v = one(args, kwargs);
    return v.isFunction() || v.isMacro();
}
JINJA_TEST(integer) {
    return one(args, kwargs).isInt();
}
JINJA_TEST(isTrue) {
    const Value& v = one(args, kwargs);
    return v.isBoolean() && v.asBool();
}
JINJA_TEST(isFalse) {
    const Value& v = one(args, kwargs);
    return v.isBoolean() && !v.asBool();
}
JINJA_TEST(isFloat) {
    return one(args, kwargs).isDouble();
}
JINJA_TEST(sequence) {
    const Value& v = one(args, kwargs);
    return v.isString() || v.isArray();
}
// Binds the argument only so that a malformed call still fails; the answer is always false.
JINJA_TEST(escaped) {
    one(args, kwargs);
    return false;
}

JINJA_TEST(even) {
    const Value& v = one(args, kwargs);
    // The bit test also holds for negative integers: -4 & 1 is 0. A double counts only when it is
    // finite, because fmod of an infinity is NaN. So 4.0 is even, and 3.5 is not, since its
    // remainder is 1.5.
    if (v.isInt()) return (v.asInt() & 1) == 0;
    if (v.isDouble()) return std::isfinite(v.asDouble()) && std::fmod(v.asDouble(), 2.0) == 0.0;
    return false;
}
JINJA_TEST(odd) {
    const Value& v = one(args, kwargs);
    if (v.isInt()) return (v.asInt() & 1) == 1;
    // A double must be whole before it can be odd. 2.5 leaves 0.5 by 2, but also leaves 0.5 by 1,
    // so it is rejected. -3.0 leaves -1 by 2, so it is odd.
    if (v.isDouble()) {
        double d = v.asDouble();
        return std::isfinite(d) && std::fmod(d, 1.0) == 0.0 && std::fmod(d, 2.0) != 0.0;
    }
    return false;
}
JINJA_TEST(divisibleby) {
    Pair p = two(args, kwargs, kDivisor);
    if (p.a.isInt() && p.b.isInt()) {
        std::int64_t d = p.b.asInt();
        if (d == 0) return false;
        if (d == -1) return true; // also for the smallest integer, whose quotient overflows
        return p.a.asInt() % d == 0;
    }
    // Mixed integer and double operands take this path. For 9 and 1.5, fmod is 0, so the answer is
    // true. A zero divisor answers false.
    if (p.a.isNumeric() && p.b.isNumeric()) {
        double d = p.b.toDouble();
        if (d == 0.0) return false;
        return std::fmod(p.a.toDouble(), d) == 0.0;
    }
    return false;
}
JINJA_TEST(lower) {
    const Value& v = one(args, kwargs);
    // Holds when lower-casing changes nothing, up to canonical equivalence. A text with no cased
    // letters, such as "123", therefore also counts as lower.
    return v.isString() && text::canonicallyEqual(v.asString(), text::toLower(v.asString()));
}
JINJA_TEST(upper) {
    const Value& v = one(args, kwargs);
    return v.isString() && text::canonicallyEqual(v.asString(), text::toUpper(v.asString()));
}
JINJA_TEST(filter) {
    const Value& v = one(args, kwargs);
    return v.isString() && Filters::find(v.asString()) != nullptr;
}
JINJA_TEST(test) {
    const Value& v = one(args, kwargs);
    return v.isString() && Tests::find(v.asString()) != nullptr;
}
JINJA_TEST(sameas) {
    Pair p = two(args, kwargs, kAB);
    // Compares the two values with compare(), not by their identity.
    return p.a.compare(p.b) == 0;
}
JINJA_TEST(in) {
    Pair p = two(args, kwargs, kContainer);
    const Value& value = p.a;
    const Value& container = p.b;
    // Substring membership. An empty value is always in. The bytes are searched first. Only when
    // that misses and either side is non-ASCII are both texts composed to NFC and searched again,
    // so a decomposed accent can match a composed one.
    if (container.isString()) {
        if (!value.isString()) return false;
        if (value.asString().empty()) return true;
        if (text::find(container.asString(), value.asString()) != std::string::npos) return true;
        if (unicode::isAsciiText(container.asString()) && unicode::isAsciiText(value.asString()))
            return false;
        return text::find(text::toNFC(container.asString()), text::toNFC(value.asString())) !=
               std::string::npos;
    }
    if (container.isObject()) {
        // Values that cannot serve as object keys give no key, and the test answers false.
        std::optional<ObjectKey> key = value.toObjectKey();
        return key && container.asObject().count(*key) > 0;
    }
    if (container.isArray()) {
        // Each element compared is charged as one item, so a long scan counts against the render's
        // limits.
        LoopWork work;
        for (const Value& e : container.asArray()) {
            work.items();
            if (e.compare(value) == 0) return true;
        }
        return false;
    }
    return false;
}
JINJA_TEST(eq) {
    Pair p = two(args, kwargs, kAB);
    return p.a.isEquivalent(p.b);
}
JINJA_TEST(ne) {
    Pair p = two(args, kwargs, kAB);
    return !p.a.isEquivalent(p.b);
}

// The ordering tests answer false where the two values cannot be ordered
// (where compare() would fail): two numbers and two texts can. Deciding that
// first builds no error message, which prints both values, and lets every
// error of the comparison itself through (a render limit's above all).
template <class Accept>
bool ordered(const Array& args, const KeywordArguments& kwargs, Accept accept) {
    Pair p = two(args, kwargs, kAB);
    const bool comparable =
        (p.a.isNumeric() && p.b.isNumeric()) || (p.a.isString() && p.b.isString());
    return comparable && accept(p.a.compare(p.b));
}
JINJA_TEST(gt) {
    return ordered(args, kwargs, [](int c) { return c > 0; });
}
JINJA_TEST(ge) {
    return ordered(args, kwargs, [](int c) { return c >= 0; });
}
JINJA_TEST(lt) {
    return ordered(args, kwargs, [](int c) { return c < 0; });
}
JINJA_TEST(le) {
    return ordered(args, kwargs, [](int c) { return c <= 0; });
}

#undef JINJA_TEST

// rows keeps the declared order for builtIn(). byName indexes the same function pointers by name.
// Aliases such as "==" and "equalto" share one function.
struct Table {
    std::vector<std::pair<std::string_view, Tests::TestFunction>> rows;
    std::unordered_map<std::string_view, Tests::TestFunction> byName;
};

const Table& table() {
    // Built on first use. C++ guarantees that the initialization of a function-local static runs
    // once, even under concurrent first calls.
    static const Table t = [] {
        Table table;
        table.rows = {
            {"defined", defined},
            {"undefined", undefined},
            {"none", none},
            {"string", string},
            {"number", number},
            {"boolean", boolean},
            {"iterable", iterable},
            {"even", even},
            {"odd", odd},
            {"divisibleby", divisibleby},
            {"mapping", mapping},
            {"callable", callable},
            {"integer", integer},
            {"true", isTrue},
            {"false", isFalse},
            {"lower", lower},
            {"upper", upper},
            {"float", isFloat},
            {"sequence", sequence},
            {"escaped", escaped},
            {"filter", filter},
            {"test", test},
            {"sameas", sameas},
            {"in", in},
            {"eq", eq},
            {"==", eq},
            {"equalto", eq},
            {"ne", ne},
            {"!=", ne},
            {"gt", gt},
            {">", gt},
            {"greaterthan", gt},
            {"ge", ge},
            {">=", ge},
            {"lt", lt},
            {"<", lt},
            {"lessthan", lt},
            {"le", le},
            {"<=", le},
        };
        // The keys view string literals, which live for the whole program. Every name in rows is
        // distinct, so each one is inserted.
        for (const auto& [name, fn] : table.rows)
            table.byName.emplace(name, fn);
        return table;
    }();
    return t;
}

} // namespace

// An unknown name gives nullptr, which is what the `test` test checks for.
Tests::TestFunction Tests::find(std::string_view name) {
    const auto& byName = table().byName;
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

const std::vector<std::pair<std::string_view, Tests::TestFunction>>& Tests::builtIn() {
    return table().rows;
}

bool Tests::apply(std::string_view name, const Array& args,
                  const std::shared_ptr<Environment>& env) {
    // The hash of the name is computed here and passed with the found function to applyTest. That
    // function may be null when the name is unknown.
    return evaluation::applyTest(name, ScopeVariables::hashName(name), find(name), args, env);
}

} // namespace jinja
