/*
 * Implements the filters that pick or transform array elements (map, select, reject, selectattr,
 * rejectattr) and attr for a single value. select and reject share choose, and selectattr and
 * rejectattr share chooseByAttribute. Both build one test-argument array with testArguments and
 * overwrite its first slot for each element before calling Tests::apply. An input that is not an
 * array gives an empty array rather than an error.
 */
#include "jinja/builtins/Tests.h"
#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/builtins/filters/FilterSupport.h"
#include "jinja/runtime/PropertyMembers.h"

namespace jinja::filters {

namespace {

JINJA_FILTER(map) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {
        {"filterName", Value()}, {"attribute", Value()}, {"default", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const Array& items = args[0].asArray();
    Array out;
    out.reserve(items.size());
    // A filter name takes precedence over an attribute: each element is passed alone to that
    // filter, with no keyword arguments.
    if (bound[0].isString()) {
        static const KeywordArguments noKeywords;
        LoopWork work;
        for (const Value& item : items) {
            work.items();
            Array single{item};
            out.push_back(Filters::apply(bound[0].asString(), single, noKeywords, env));
        }
        return Value(std::move(out));
    }
    // With neither a filter name nor an attribute there is nothing to map by, so the result is
    // empty.
    if (bound[1].isNull()) return Value(Array{});
    LoopWork work;
    for (const Value& item : items) {
        work.items();
        Value v = Filters::resolveAttributeValue(item, bound[1]);
        // Lookups that come back undefined take the default parameter; other results, null
        // included, are kept as they are.
        out.push_back(v.isUndefined() ? bound[2] : std::move(v));
    }
    return Value(std::move(out));
}

// The arguments of a named test: a slot for the tested value, then the
// filter's positional values from `firstExtra` on.
Array testArguments(const Array& args, std::size_t firstExtra) {
    // Slot 0 is a placeholder that the caller overwrites with each element before testing it.
    Array testArgs{Value()};
    if (args.size() > firstExtra)
        testArgs.insert(testArgs.end(), args.begin() + static_cast<std::ptrdiff_t>(firstExtra),
                        args.end());
    return testArgs;
}

// select and reject: keep the elements a named test (or truthiness) accepts, or refuses.
Value choose(const Array& args, const KeywordArguments& kwargs, const EnvPtr& env, bool keep) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {{"testname", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    Array out;
    const bool named = bound[0].isString();
    // The extra test arguments follow the operand and the test name, so they start at index 2.
    Array testArgs = testArguments(args, 2);
    LoopWork work;
    for (const Value& item : args[0].asArray()) {
        work.items();
        bool accepted;
        if (named) {
            testArgs[0] = item;
            accepted = Tests::apply(bound[0].asString(), testArgs, env);
        } else {
            accepted = item.isTruthy();
        }
        // select keeps the elements the test accepts, and reject keeps those it refuses.
        if (accepted == keep) out.push_back(item);
    }
    return Value(std::move(out));
}

JINJA_FILTER(select) {
    return choose(args, kwargs, env, true);
}
JINJA_FILTER(reject) {
    return choose(args, kwargs, env, false);
}

Value chooseByAttribute(const Array& args, const KeywordArguments& kwargs, const EnvPtr& env,
                        bool keep, const char* name) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {{"attribute", std::nullopt}, {"testname", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    // Unlike select's test name, the attribute has no default and must be given as a string.
    if (!bound[0].isString())
        throw JinjaError::runtime(std::string(name) + " filter requires attribute parameter");
    const bool named = bound[1].isString();
    // Here the extras follow both the attribute and the test name, hence index 3.
    Array testArgs = testArguments(args, 3);
    Array out;
    LoopWork work;
    for (const Value& item : args[0].asArray()) {
        work.items();
        Value v = PropertyMembers::evaluate(item, bound[0].asString());
        bool accepted;
        if (named) {
            // The attribute's value is what gets tested, but the whole element is what gets kept.
            testArgs[0] = std::move(v);
            accepted = Tests::apply(bound[1].asString(), testArgs, env);
        } else {
            accepted = v.isTruthy();
        }
        if (accepted == keep) out.push_back(item);
    }
    return Value(std::move(out));
}

JINJA_FILTER(selectattr) {
    return chooseByAttribute(args, kwargs, env, true, "selectattr");
}
JINJA_FILTER(rejectattr) {
    return chooseByAttribute(args, kwargs, env, false, "rejectattr");
}

JINJA_FILTER(attr) {
    if (args.empty()) return Value::undefined();
    static const Parameter params[] = {{"attribute", std::nullopt}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isString()) throw JinjaError::runtime("attr filter requires attribute parameter");
    // Returns whatever the lookup gives, undefined included.
    return PropertyMembers::evaluate(args[0], bound[0].asString());
}

constexpr FilterRow kRows[] = {
    {"map", map},
    {"select", select},
    {"reject", reject},
    {"selectattr", selectattr},
    {"rejectattr", rejectattr},
    {"attr", attr},
};

} // namespace

std::span<const FilterRow> selectionFilterRows() {
    return kRows;
}

} // namespace jinja::filters
