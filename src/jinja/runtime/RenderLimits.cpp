/*
 * Enforces a render's size limits on bytes and items. It has the throw helpers, single and product
 * checks, and two walks that take from a budget passed by reference. One walk counts the elements
 * of nested arrays and objects against maxItems. The other bounds the printed size of a value
 * against the bytes still free. Both stop at the first take that fails, so their cost stays near
 * the limit however large or shared the value is. Every check reads RenderLimits::current(), so
 * the thread's active limits apply inside a render and the defaults apply outside one.
 */
#include "jinja/runtime/RenderLimits.h"

#include "jinja/base/JinjaError.h"
#include "jinja/values/Macro.h"
#include "jinja/values/NestingGuard.h"
#include "jinja/values/Value.h"

#include <algorithm>

namespace jinja {

void RenderLimits::tooManyBytes() {
    throw JinjaError::runtime("Rendering exceeds the size limit of " +
                              std::to_string(RenderLimits::current().maxBytes) + " bytes");
}

const RenderLimits& RenderLimits::defaults() noexcept {
    // Built once, from the member initializers.
    static const RenderLimits limits;
    return limits;
}

namespace {

[[noreturn]] void tooManyItems() {
    throw JinjaError::runtime("Value exceeds the size limit of " +
                              std::to_string(RenderLimits::current().maxItems) + " items");
}

// Takes n from the budget; false when the budget does not hold n.
bool take(std::size_t& budget, std::size_t n) {
    // The test comes before the subtraction so the budget never wraps below zero.
    if (n > budget) return false;
    budget -= n;
    return true;
}

bool exceedsItems(const Value& v, std::size_t& budget) {
    NestingGuard guard;
    if (v.isArray()) {
        const Array& a = v.asArray();
        // A collection's own size is taken before its children are walked, and scalars cost
        // nothing: [[1,2],[3]] takes 2, then 2, then 1, five items in all.
        if (!take(budget, a.size())) return true;
        work::chargeItems(a.size());
        for (const Value& e : a)
            if ((e.isArray() || e.isObject()) && exceedsItems(e, budget)) return true;
    } else if (v.isObject()) {
        const Object& o = v.asObject();
        if (!take(budget, o.size())) return true;
        work::chargeItems(o.size());
        for (const auto& entry : o)
            if ((entry.second.isArray() || entry.second.isObject()) &&
                exceedsItems(entry.second, budget))
                return true;
    }
    return false;
}

// An upper bound of the printed size, cut off once it passes the budget.
bool printedExceeds(const Value& v, std::size_t& budget) {
    NestingGuard guard;
    switch (v.kind()) {
    case Value::Kind::string:
        // The 2 covers the quotes.
        return !take(budget, v.asString().size() + 2);
    case Value::Kind::array: {
        const Array& a = v.asArray();
        // Two bytes for the brackets and two per element for separators: ["ab","c"] is bounded by
        // 6 + 4 + 3 = 13 bytes.
        if (!take(budget, 2 + 2 * a.size())) return true;
        work::chargeItems(a.size());
        for (const Value& e : a)
            if (printedExceeds(e, budget)) return true;
        return false;
    }
    case Value::Kind::object: {
        const Object& o = v.asObject();
        if (!take(budget, 2 + 4 * o.size())) return true;
        work::chargeItems(o.size());
        for (const auto& [key, e] : o) {
            // A key that is not a string is counted as 20 bytes.
            if (!take(budget, key.isString() ? key.text().size() + 2 : 20)) return true;
            if (printedExceeds(e, budget)) return true;
        }
        return false;
    }
    case Value::Kind::macro:
        return !take(budget, 8 + v.asMacro().name.size());
    default:
        // Any other scalar is counted as 24 bytes.
        return !take(budget, 24);
    }
}

} // namespace

void RenderLimits::checkBytes(std::size_t n) {
    if (n > current().maxBytes) tooManyBytes();
}

void RenderLimits::checkItems(std::size_t n) {
    if (n > current().maxItems) tooManyItems();
}

void RenderLimits::checkBytes(std::size_t a, std::size_t b) {
    // Division keeps a * b from overflowing. With maxBytes 100, a = 7 and b = 15, 15 > 14 throws,
    // since 105 > 100. A zero a means a zero product and never throws.
    if (a != 0 && b > current().maxBytes / a) tooManyBytes();
}

void RenderLimits::checkItems(std::size_t a, std::size_t b) {
    if (a != 0 && b > current().maxItems / a) tooManyItems();
}

void RenderLimits::checkValueSize(const Value& value) {
    if (!value.isArray() && !value.isObject()) return;
    // Each check starts from a full budget of maxItems.
    std::size_t budget = current().maxItems;
    if (exceedsItems(value, budget)) tooManyItems();
}

void RenderLimits::checkPrintedSize(const Value& value, std::size_t currentSize) {
    std::size_t max = current().maxBytes;
    // The min keeps a currentSize above the limit at a budget of 0 instead of wrapping.
    std::size_t budget = max - std::min(max, currentSize);
    if (printedExceeds(value, budget)) tooManyBytes();
}

void RenderLimits::appendPrinted(std::string& out, const Value& value) {
    if (value.isString()) {
        checkAppend(out.size(), value.asString().size());
        work::appendText(out, value.asString());
        return;
    }
    // A collection is bounded before appendDescription builds it. The byte check after the append
    // also covers scalars.
    if (value.isArray() || value.isObject()) checkPrintedSize(value, out.size());
    value.appendDescription(out);
    checkBytes(out.size());
}

} // namespace jinja
