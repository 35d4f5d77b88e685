/*
 * Builds, on first use, one table of the built-in filters from the rows that each filter group
 * contributes, and answers lookups by name and the fixed-order list from that table. apply passes
 * a call on to evaluation::applyFilter with the name, its scope hash and the built-in function
 * found for it, which is null when there is none. That callee then chooses between a function in
 * scope and the built-in. resolveAttributeValue is the attribute lookup that filters working on
 * items share.
 */
#include "jinja/builtins/filters/Filters.h"

#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/runtime/Evaluation.h"
#include "jinja/runtime/PropertyMembers.h"

#include <unordered_map>

namespace jinja {

namespace {

// rows keeps the fixed order that builtIn() returns, and byName serves find(). Both hold the same
// functions.
struct Table {
    std::vector<std::pair<std::string_view, Filters::FilterFunction>> rows;
    std::unordered_map<std::string_view, Filters::FilterFunction> byName;
};

const Table& table() {
    // A function-local static, so the table is built once, on the first call of find, builtIn or
    // apply, and C++ makes that first construction thread-safe.
    static const Table t = [] {
        using namespace filters;
        constexpr std::string_view order[] = {"upper",       "lower",      "length",
                                              "count",       "join",       "default",
                                              "d",           "first",      "last",
                                              "random",      "reverse",    "sort",
                                              "groupby",     "slice",      "map",
                                              "select",      "reject",     "selectattr",
                                              "rejectattr",  "attr",       "dictsort",
                                              "forceescape", "safe",       "striptags",
                                              "format",      "wordwrap",   "filesizeformat",
                                              "xmlattr",     "string",     "trim",
                                              "escape",      "e",          "tojson",
                                              "abs",         "capitalize", "center",
                                              "float",       "int",        "list",
                                              "max",         "min",        "round",
                                              "title",       "wordcount",  "replace",
                                              "urlencode",   "batch",      "sum",
                                              "truncate",    "unique",     "indent",
                                              "items",       "pprint",     "urlize"};
        Table table;
        for (auto rows : {stringFilterRows(), sequenceFilterRows(), sortingFilterRows(),
                          numericFilterRows(), formattingFilterRows(), selectionFilterRows()})
            for (const FilterRow& row : rows)
                table.byName.emplace(row.name, row.function);
        for (std::string_view name : order)
            table.rows.emplace_back(name, table.byName.at(name));
        return table;
    }();
    return t;
}

} // namespace

Filters::FilterFunction Filters::find(std::string_view name) {
    const auto& byName = table().byName;
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

const std::vector<std::pair<std::string_view, Filters::FilterFunction>>& Filters::builtIn() {
    return table().rows;
}

Value Filters::apply(std::string_view name, const Array& args, const KeywordArguments& kwargs,
                     const std::shared_ptr<Environment>& env) {
    // find(name) may be null here; it is passed on as it is.
    return evaluation::applyFilter(name, ScopeVariables::hashName(name), find(name), args, kwargs,
                                   env);
}

Value Filters::resolveAttributeValue(const Value& item, const Value& attribute) {
    // For example, attribute 2 on {2: "a"} gives "a", on an object with only the string key "2" it
    // gives that entry, on [x, y, z] it gives z, and on a number it gives undefined.
    if (attribute.isInt()) {
        std::int64_t n = attribute.asInt();
        if (item.isObject()) {
            const Object& object = item.asObject();
            auto it = object.find(ObjectKey(n));
            if (it != object.end()) return it->second;
            const Value* v = objectGet(object, std::to_string(n));
            return v ? *v : Value::undefined();
        }
        if (item.isArray()) {
            const Array& a = item.asArray();
            // Negative and past-the-end indexes give undefined rather than failing. The cast comes
            // after the n >= 0 check, so it never wraps.
            return n >= 0 && static_cast<std::uint64_t>(n) < a.size()
                       ? a[static_cast<std::size_t>(n)]
                       : Value::undefined();
        }
        return Value::undefined();
    }
    // Only int and string attributes look anything up; a float, null or other attribute gives
    // undefined.
    if (attribute.isString()) return PropertyMembers::evaluate(item, attribute.asString());
    return Value::undefined();
}

} // namespace jinja
