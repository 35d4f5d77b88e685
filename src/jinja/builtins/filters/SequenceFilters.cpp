/*
 * Implements the sequence filters length/count, join, default/d, first, last, random, reverse,
 * slice, list, batch, sum and items. Strings are treated as sequences of grapheme clusters through
 * UnicodeText, so counting, taking ends, picking and reversing never split a multi-byte character.
 * Loops charge their work to the render through LoopWork and RenderLimits, which bound item counts
 * and text size before large results are built. first and last share endOf, and random draws its
 * indices through pick.
 */
#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/builtins/filters/FilterSupport.h"
#include "jinja/runtime/PropertyMembers.h"

#include <optional>
#include <random>

namespace jinja::filters {

namespace {

std::size_t pick(std::size_t count) {
    // Each thread seeds its own generator once from random_device, so calls on different threads
    // never share generator state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Returns a uniform index in [0, count); every caller checks for emptiness first, so count is
    // never 0 here.
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

JINJA_FILTER(length) {
    if (args.empty()) throw JinjaError::runtime("length filter requires string, array, or object");
    bindNothing(args, kwargs);
    const Value& v = args[0];
    // Counts grapheme clusters rather than bytes, so a character made of several code points or
    // bytes counts as one.
    if (v.isString()) return Value(static_cast<std::int64_t>(text::graphemeCount(v.asString())));
    if (v.isArray()) return Value(static_cast<std::int64_t>(v.asArray().size()));
    if (v.isObject()) return Value(static_cast<std::int64_t>(v.asObject().size()));
    // Undefined has length 0; any other type that is not a string, array or object is an error.
    if (v.isUndefined()) return Value(0);
    throw JinjaError::runtime("length filter requires string, array, or object");
}

JINJA_FILTER(join) {
    if (args.empty() || !args[0].isArray()) throw JinjaError::runtime("join filter requires array");
    static const Parameter params[] = {{"separator", Value(std::string())}, {"attribute", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isString()) throw JinjaError::runtime("join filter requires string separator");
    const std::string& separator = bound[0].asString();
    const Value& attribute = bound[1];
    std::string out;
    bool firstPiece = true;
    LoopWork work;
    for (const Value& element : args[0].asArray()) {
        work.items();
        work.text(separator.size());
        // The separator goes only between pieces: ['a', 'b', 'c'] joined with '-' gives 'a-b-c'.
        if (!firstPiece) {
            RenderLimits::checkAppend(out.size(), separator.size());
            work::appendText(out, separator);
        }
        firstPiece = false;
        // Elements are appended in printed form, and each append is checked against the text
        // limits.
        if (attribute.isNull())
            RenderLimits::appendPrinted(out, element);
        else
            RenderLimits::appendPrinted(out, Filters::resolveAttributeValue(element, attribute));
    }
    return Value(std::move(out));
}

JINJA_FILTER(defaultValue) {
    static const Parameter params[] = {{"default_value", std::nullopt}, {"boolean", Value(false)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const Value& value = args.empty() ? Value::undefined() : args[0];
    // Only undefined is replaced by the default; null and empty values are returned unchanged.
    if (value.isUndefined()) return bound[0];
    // With boolean set, false is replaced as well; other falsy values such as 0 or '' still are
    // not.
    if (bound[1].isTruthy() && value.isBoolean() && !value.asBool()) return bound[0];
    return value;
}

Value endOf(const Array& args, const KeywordArguments& kwargs, bool first) {
    if (args.empty()) return Value::undefined();
    bindNothing(args, kwargs);
    const Value& v = args[0];
    if (v.isString()) {
        const std::string& s = v.asString();
        if (s.empty()) return Value::undefined();
        text::GraphemeCursor cursor(s);
        const std::string_view view = s;
        // following(0) is the end of the first grapheme, so a letter with a combining mark comes
        // back whole; preceding(size) is the start of the last grapheme.
        if (first) return Value(work::copyText(view.substr(0, cursor.following(0))));
        return Value(work::copyText(view.substr(cursor.preceding(s.size()))));
    }
    if (v.isArray()) {
        const Array& a = v.asArray();
        if (a.empty()) return Value::undefined();
        return first ? a.front() : a.back();
    }
    throw JinjaError::runtime(first ? "first filter requires array or string"
                                    : "last filter requires array or string");
}

JINJA_FILTER(first) {
    return endOf(args, kwargs, true);
}
JINJA_FILTER(last) {
    return endOf(args, kwargs, false);
}

JINJA_FILTER(random) {
    if (args.empty()) return Value::undefined();
    bindNothing(args, kwargs);
    const Value& v = args[0];
    if (v.isString() && !v.asString().empty()) {
        // Counted, then walked to the one picked: no list of them all.
        const std::string& s = v.asString();
        std::size_t k = pick(text::graphemeCount(s));
        Value chosen;
        text::forEachCharacter(s, [&](std::size_t start, std::size_t end) {
            // k counts down: the callback returns true to walk past the first k characters, then
            // copies the chosen one and returns false to stop.
            if (k-- > 0) return true;
            chosen = Value(work::copyText(std::string_view(s).substr(start, end - start)));
            return false;
        });
        return chosen;
    }
    if (v.isArray() && !v.asArray().empty()) return v.asArray()[pick(v.asArray().size())];
    if (v.isObject() && !v.asObject().empty()) {
        const Object& o = v.asObject();
        // An object yields one of its keys, chosen by position in iteration order.
        return Value((o.begin() + static_cast<std::ptrdiff_t>(pick(o.size())))->first);
    }
    return Value::undefined();
}

JINJA_FILTER(reverse) {
    if (args.empty()) return Value::undefined();
    bindNothing(args, kwargs);
    const Value& v = args[0];
    if (v.isString()) {
        const std::string& s = v.asString();
        std::string out;
        out.reserve(s.size());
        // Walking characters from the end and appending each one in its forward byte order keeps
        // multi-byte characters intact.
        text::forEachCharacterBackward(s, [&](std::size_t start, std::size_t end) {
            out.append(s, start, end - start);
            return true;
        });
        return Value(std::move(out));
    }
    if (v.isArray()) {
        work::chargeItems(v.asArray().size());
        return Value(Array(v.asArray().rbegin(), v.asArray().rend()));
    }
    throw JinjaError::runtime("reverse filter requires array or string");
}

JINJA_FILTER(slice) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {{"numSlices", std::nullopt}, {"fillWith", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isInt() || bound[0].asInt() < 1)
        throw JinjaError::runtime("slice filter requires positive integer numSlices parameter");
    const Array& items = args[0].asArray();
    const std::size_t n = items.size();
    // A slice count above maxItems is passed as the largest size_t, so the item check rejects it
    // before any slices are allocated.
    RenderLimits::checkItems(static_cast<std::uint64_t>(bound[0].asInt()) >
                                     RenderLimits::current().maxItems
                                 ? std::size_t(-1)
                                 : static_cast<std::size_t>(bound[0].asInt()));
    const auto k = static_cast<std::size_t>(bound[0].asInt());
    // per is n / k rounded up: 5 items in 2 slices give 3 per slice.
    const std::size_t per = n / k + (n % k != 0);
    RenderLimits::checkItems(per, k);
    std::vector<Array> slices(k);
    for (Array& s : slices)
        s.reserve(per);
    LoopWork work;
    for (std::size_t i = 0; i < per; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            work.items();
            // Items are dealt round-robin: with 5 items and k = 2, slice 0 gets items 0, 2 and 4,
            // and slice 1 gets items 1 and 3 plus fillWith, so every slice holds per items.
            std::size_t index = i * k + j;
            slices[j].push_back(index < n ? items[index] : bound[1]);
        }
    Array out;
    out.reserve(k);
    for (Array& s : slices)
        out.emplace_back(std::move(s));
    return Value(std::move(out));
}

JINJA_FILTER(list) {
    if (args.empty()) return Value(Array{});
    bindNothing(args, kwargs);
    const Value& v = args[0];
    if (v.isArray()) return v;
    // Strings become arrays of their characters and objects give their values in iteration order;
    // any other type gives an empty array.
    if (v.isString()) return PropertyMembers::charactersOf(v.asString());
    Array out;
    if (v.isObject()) {
        out.reserve(v.asObject().size());
        LoopWork work;
        for (const auto& entry : v.asObject()) {
            work.items();
            out.push_back(entry.second);
        }
    }
    return Value(std::move(out));
}

JINJA_FILTER(batch) {
    if (args.empty() || !args[0].isArray()) return Value(Array{});
    static const Parameter params[] = {{"batchSize", std::nullopt}, {"fillWith", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    if (!bound[0].isInt() || bound[0].asInt() < 1)
        throw JinjaError::runtime("batch filter requires positive integer batchSize parameter");
    const Array& items = args[0].asArray();
    const auto size = static_cast<std::uint64_t>(bound[0].asInt());
    // The last batch is padded up to the batch size: bound that before filling it.
    if (!items.empty())
        RenderLimits::checkItems(size > RenderLimits::current().maxItems ? std::size_t(-1) : size);
    Array out;
    Array current;
    LoopWork work;
    for (const Value& item : items) {
        work.items();
        current.push_back(item);
        // A full batch is moved out and current is then reset explicitly, because a moved-from
        // array is not guaranteed to be empty.
        if (current.size() == size) {
            out.emplace_back(std::move(current));
            current = Array{};
        }
    }
    // Only the last batch can be short and padded: five items with size 2 give [a, b], [c, d], [e,
    // fillWith].
    if (!current.empty()) {
        work.items(size - current.size());
        while (current.size() < size)
            current.push_back(bound[1]);
        out.emplace_back(std::move(current));
    }
    return Value(std::move(out));
}

JINJA_FILTER(sum) {
    if (args.empty() || !args[0].isArray()) return Value(0);
    static const Parameter params[] = {{"attribute", Value()}, {"start", Value(0)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    // Texts and arrays are added up in place: a new sum per element would
    // copy all the elements before it, quadratic in their number.
    Value acc = bound[1];
    // text and elements are in-place accumulators, and at most one of them is active; while either
    // one is, acc holds none of the sum.
    std::optional<std::string> text;
    std::optional<Array> elements;
    LoopWork work;
    for (const Value& element : args[0].asArray()) {
        Value term =
            bound[0].isString() ? PropertyMembers::evaluate(element, bound[0].asString()) : element;
        work.items();
        // The switch to text happens once, at the first point where acc or a term is a string, and
        // acc's printed form starts the text: start 0 with terms 'a' and 'b' gives the printed 0
        // followed by 'ab'.
        if (!text && !elements && (acc.isString() || term.isString())) {
            // From here on the sum is a text: the printed forms appended.
            text.emplace();
            RenderLimits::appendPrinted(*text, acc);
        } else if (!text && !elements && acc.isArray() && term.isArray()) {
            // An array acc met by an array term is copied once into elements; each later array
            // term is then appended to that copy rather than building a new array.
            elements.emplace(acc.asArray());
        }
        if (text) {
            const std::size_t before = text->size();
            RenderLimits::appendPrinted(*text, term);
            work.text(text->size() - before);
        } else if (elements && term.isArray()) {
            RenderLimits::checkItems(elements->size() + term.asArray().size());
            elements->insert(elements->end(), term.asArray().begin(), term.asArray().end());
            work.items(term.asArray().size());
        } else if (elements) {
            acc = Value(std::move(*elements)).add(term); // fails as adding to an array does
            elements.reset();
        } else {
            acc = acc.add(term);
        }
    }
    if (text) return Value(std::move(*text));
    // The size limit is checked once at the end; text results were already checked at each append.
    if (elements) acc = Value(std::move(*elements));
    RenderLimits::checkValueSize(acc);
    return acc;
}

JINJA_FILTER(items) {
    if (args.empty()) return Value(Array{});
    bindNothing(args, kwargs);
    // A value that is not an object gives an empty array rather than an error.
    if (!args[0].isObject()) return Value(Array{});
    return PropertyMembers::itemsOf(args[0].asObject());
}

constexpr FilterRow kRows[] = {
    {"length", length},   {"count", length}, {"join", join}, {"default", defaultValue},
    {"d", defaultValue},  {"first", first},  {"last", last}, {"random", random},
    {"reverse", reverse}, {"slice", slice},  {"list", list}, {"batch", batch},
    {"sum", sum},         {"items", items},
};

} // namespace

std::span<const FilterRow> sequenceFilterRows() {
    return kRows;
}

} // namespace jinja::filters
