/*
 * Implements sort, groupby, dictsort and unique. The first three compute a permutation of
 * positions with stableOrder, a bottom-up merge sort that keeps equal elements in input order, and
 * then rebuild their output from that permutation. sort and groupby pass their keys through
 * foldedKeys so that case can be ignored. unique instead keeps the first element for each key,
 * tracked in a hash set. Every loop charges its work to the render through LoopWork.
 */
#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/builtins/filters/FilterSupport.h"
#include "jinja/runtime/PropertyMembers.h"

#include <unordered_set>

namespace jinja::filters {

namespace {

// Stable merge sort of positions 0 ... n - 1, short runs sorted by insertion.
// `before(a, b)` may throw, and it need not be a consistent order: the sort
// still ends and returns every position once. Each comparison is charged to
// the render.
template <class Compare> std::vector<std::size_t> stableOrder(std::size_t n, Compare compare) {
    LoopWork work;
    auto before = [&](std::size_t a, std::size_t b) {
        work.items();
        return compare(a, b);
    };
    // n is charged up front for building the position vectors, on top of one unit for each
    // comparison.
    work.items(n);
    std::vector<std::size_t> order(n), buffer(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    constexpr std::size_t run = 16;
    for (std::size_t lo = 0; lo < n; lo += run) {
        std::size_t hi = std::min(n, lo + run);
        for (std::size_t i = lo + 1; i < hi; ++i) {
            std::size_t x = order[i], j = i;
            // Insertion sort within each block of 16 moves an item only while before() is true, so
            // equal items keep their order.
            while (j > lo && before(x, order[j - 1])) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = x;
        }
    }
    // Each pass merges neighbouring sorted runs of the current width into buffer and then swaps it
    // in: widths 16, 32, 64 and so on, until one run covers n. Every position is written once per
    // pass, even when a lone tail run is copied through unchanged.
    for (std::size_t width = run; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            std::size_t a = lo, b = mid, k = lo;
            // Taking from the right run only when it is strictly before the left keeps ties
            // stable; each position is taken exactly once, so even an inconsistent compare still
            // yields a permutation.
            while (a < mid && b < hi)
                buffer[k++] = before(order[b], order[a]) ? order[b++] : order[a++];
            while (a < mid)
                buffer[k++] = order[a++];
            while (b < hi)
                buffer[k++] = order[b++];
        }
        order.swap(buffer);
    }
    return order;
}

// Lower-cased copies of the string values, for comparisons that ignore case.
std::vector<Value> foldedKeys(const std::vector<Value>& keys, bool caseSensitive) {
    work::chargeItems(keys.size());
    // Working on copies keeps the caller's keys, such as groupby's displayed ones, in their
    // original case.
    std::vector<Value> folded = keys;
    if (!caseSensitive)
        for (Value& k : folded)
            if (k.isString()) k = Value(text::toLower(k.asString()));
    return folded;
}

JINJA_FILTER(sort) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {
        {"reverse", Value(false)}, {"case_sensitive", Value(false)}, {"attribute", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const bool reverse = bound[0].isTruthy(), caseSensitive = bound[1].isTruthy();
    std::vector<std::string> names;
    if (bound[2].isString()) {
        std::string_view attributeList = bound[2].asString();
        std::size_t start = 0;
        LoopWork work;
        // Splits the attribute text on commas; blank pieces, as in 'a,,b' or after a trailing
        // comma, are dropped.
        while (start <= attributeList.size()) {
            std::size_t comma = attributeList.find(',', start);
            std::string_view piece = attributeList.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            work.items();
            piece = text::trim(piece, text::isWhiteSpace);
            if (!piece.empty()) {
                names.emplace_back(piece);
                // A name list longer than maxItems fails the item check.
                if (names.size() > RenderLimits::current().maxItems)
                    RenderLimits::checkItems(names.size());
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    work::chargeItems(args[0].asArray().size());
    Array items = args[0].asArray();
    auto sortBy = [&](const std::vector<Value>& keys) {
        std::vector<Value> folded = foldedKeys(keys, caseSensitive);
        // Equal folded strings tie; everything else orders by compare(), whose
        // failure ends the sort.
        auto order = stableOrder(items.size(), [&](std::size_t a, std::size_t b) {
            const Value &x = folded[a], &y = folded[b];
            if (x.isString() && y.isString() && x.asString() == y.asString()) return false;
            return x.compare(y) < 0;
        });
        Array sorted;
        sorted.reserve(items.size());
        for (std::size_t i : order)
            sorted.push_back(items[i]);
        items = std::move(sorted);
    };
    if (names.empty()) {
        sortBy(items);
    } else {
        // The names are applied from the last to the first, and this relies on the sort being
        // stable: the final pass decides the order, and earlier passes break its ties. For 'a, b',
        // items equal in a stay ordered by b.
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            work::chargeItems(items.size());
            std::vector<Value> keys;
            keys.reserve(items.size());
            // Keys are read from the current items, which earlier passes have already reordered,
            // so the positions line up.
            for (const Value& item : items)
                keys.push_back(PropertyMembers::evaluate(item, *name));
            sortBy(keys);
        }
    }
    // Reversing after the stable sort also reverses the order of equal items.
    if (reverse) std::reverse(items.begin(), items.end());
    return Value(std::move(items));
}

// Order of group keys: strings by code points, other comparable pairs by
// compare(), anything else by the printed forms. Never fails.
int groupOrder(const Value& a, const Value& b) {
    if (a.isString() && b.isString()) return text::compareText(a.asString(), b.asString());
    if ((a.isNumeric() && b.isNumeric()) || (a.isString() && b.isString())) return a.compare(b);
    // Mixed types fall back to comparing their printed descriptions, so a number and a string
    // still get an order.
    return text::compareText(a.description(), b.description());
}

JINJA_FILTER(groupby) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {
        {"attribute", std::nullopt}, {"default", Value()}, {"case_sensitive", Value(false)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isString())
        throw JinjaError::runtime("groupby filter requires attribute parameter");
    const Array& items = args[0].asArray();
    std::vector<Value> display;
    display.reserve(items.size());
    LoopWork work;
    for (const Value& item : items) {
        work.items();
        Value key = PropertyMembers::evaluate(item, bound[0].asString());
        // Items that lack the attribute are grouped under the default parameter.
        display.push_back(key.isUndefined() ? bound[1] : std::move(key));
    }
    // normalized holds the keys that decide grouping, while display keeps the original keys that
    // are shown as grouper.
    std::vector<Value> normalized = foldedKeys(display, bound[2].isTruthy());
    auto order = stableOrder(items.size(), [&](std::size_t a, std::size_t b) {
        return groupOrder(normalized[a], normalized[b]) < 0;
    });
    Array groups;
    // lastKey points into normalized, which is not resized after this point, so the pointer stays
    // valid.
    const Value* lastKey = nullptr;
    Array current;
    Value currentDisplay;
    auto flush = [&] {
        Object group;
        group.insert_or_assign(ObjectKey("grouper"), currentDisplay);
        group.insert_or_assign(ObjectKey("list"), Value(std::move(current)));
        groups.emplace_back(std::move(group));
        current = Array{};
    };
    for (std::size_t i : order) {
        work.items();
        // Sorting puts equivalent keys next to each other, so a new group starts whenever the key
        // changes; the group's first item supplies its displayed key.
        if (!lastKey || !normalized[i].isEquivalent(*lastKey)) {
            if (lastKey) flush();
            lastKey = &normalized[i];
            currentDisplay = display[i];
        }
        current.push_back(items[i]);
    }
    // Empty input leaves lastKey null and produces no groups.
    if (lastKey) flush();
    return Value(std::move(groups));
}

JINJA_FILTER(dictsort) {
    if (args.empty() || !args[0].isObject()) return Value(Array{});
    static const Parameter params[] = {
        {"case_sensitive", Value(false)}, {"by", Value("key")}, {"reverse", Value(false)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const bool caseSensitive = bound[0].isTruthy(), reverse = bound[2].isTruthy();
    // Any by value other than 'value' sorts by key.
    const bool byValue = bound[1].isString() && bound[1].asString() == "value";
    const Object& object = args[0].asObject();
    std::vector<const std::pair<ObjectKey, Value>*> entries;
    entries.reserve(object.size());
    for (const auto& entry : object)
        entries.push_back(&entry);
    // The text each entry sorts by (its printed value, or its string key),
    // folded once here when case is ignored rather than at every comparison.
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    LoopWork work;
    for (const auto* entry : entries) {
        work.items();
        // Integer keys are ordered numerically in cmp instead, so their text stays empty.
        std::string t = byValue                   ? printed(entry->second)
                        : entry->first.isString() ? entry->first.text()
                                                  : std::string();
        texts.push_back(caseSensitive ? std::move(t) : text::caseFolded(t));
    }
    auto cmp = [&](std::size_t a, std::size_t b) {
        const ObjectKey &x = entries[a]->first, &y = entries[b]->first;
        // By key, integers compare numerically and come before every string key: keys 10, 2 and
        // 'a' sort as 2, 10, 'a'.
        if (!byValue && x.isInt() && y.isInt())
            return x.number() < y.number() ? -1 : x.number() > y.number() ? 1 : 0;
        if (!byValue && x.isInt() != y.isInt()) return x.isInt() ? -1 : 1;
        return text::compareText(texts[a], texts[b]);
    };
    auto order = stableOrder(entries.size(), [&](std::size_t a, std::size_t b) {
        // Reversal tests for cmp == 1 instead of reversing afterwards, so equal entries keep their
        // original order either way.
        return cmp(a, b) == (reverse ? 1 : -1);
    });
    work.items(2 * entries.size());
    Array out;
    out.reserve(entries.size());
    // Each entry becomes a two-element [key, value] array.
    for (std::size_t i : order)
        out.push_back(Value(Array{Value(entries[i]->first), entries[i]->second}));
    return Value(std::move(out));
}

JINJA_FILTER(unique) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {{"case_sensitive", Value(false)}, {"attribute", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const bool caseSensitive = bound[0].isTruthy();
    std::unordered_set<Value, ValueHash> seen;
    Array out;
    LoopWork work;
    for (const Value& item : args[0].asArray()) {
        work.items();
        Value key = bound[1].isNull() ? item : Filters::resolveAttributeValue(item, bound[1]);
        // Lower-casing the key makes 'A' and 'a' duplicates; the first element seen is kept, in
        // its original case.
        if (key.isString() && !caseSensitive) key = Value(text::toLower(key.asString()));
        if (seen.insert(std::move(key)).second) out.push_back(item);
    }
    return Value(std::move(out));
}

constexpr FilterRow kRows[] = {
    {"sort", sort},
    {"groupby", groupby},
    {"dictsort", dictsort},
    {"unique", unique},
};

} // namespace

std::span<const FilterRow> sortingFilterRows() {
    return kRows;
}

} // namespace jinja::filters
