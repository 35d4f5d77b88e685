/*
 * Implements the numeric template filters abs, float, int, max, min and round. Each takes the
 * filtered value as args[0] and binds any further named parameters through bindAfterOperand. Text
 * conversion goes through readDouble and parseIntText, which report failure as an empty optional
 * so that float and int can fall back to their default parameter. max and min share extreme, which
 * compares keys pairwise through ordersBefore. The kRows table maps template names to these
 * functions, and numericFilterRows hands it out.
 */
#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/filters/FilterRows.h"
#include "jinja/builtins/filters/FilterSupport.h"
#include "jinja/runtime/PropertyMembers.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace jinja::filters {

namespace {

JINJA_FILTER(abs) {
    if (args.empty()) return Value(0);
    bindNothing(args, kwargs);
    const Value& v = args[0];
    if (v.isInt()) {
        // Negating the smallest int64 has no int64 result, so that one value is reported as an
        // error; every other integer negates exactly.
        if (v.asInt() == std::numeric_limits<std::int64_t>::min())
            throw JinjaError::runtime("abs filter: integer overflow");
        return Value(v.asInt() < 0 ? -v.asInt() : v.asInt());
    }
    if (v.isDouble()) return Value(std::fabs(v.asDouble()));
    throw JinjaError::runtime("abs filter requires number or integer");
}

// The whole text read as a double in the C locale, or nothing.
std::optional<double> readDouble(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char c = s.front();
    // strtod would skip leading whitespace on its own, so it is refused here, just as trailing
    // whitespace fails the end check below.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return std::nullopt;
    // Parsing in a fixed C locale keeps '.' as the decimal point whatever the process locale is;
    // the locale object is made once and then reused.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    double d = strtod_l(s.c_str(), &end, cLocale);
    // Any text left unread, as in '1.5x', means the string as a whole is not a number.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return d;
}

JINJA_FILTER(toFloat) {
    if (args.empty()) return Value(0.0);
    static const Parameter params[] = {{"default", Value(0.0)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const Value& v = args[0];
    if (v.isInt()) return Value(static_cast<double>(v.asInt()));
    if (v.isDouble()) return v;
    if (v.isString()) {
        if (std::optional<double> d = readDouble(v.asString())) return Value(*d);
    }
    // Strings that fail to parse, and values of every other type, give the default parameter,
    // which is 0.0 unless the caller sets it.
    return bound[0];
}

// An optional sign and digits of the radix, within the 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view t, int radix) {
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    unsigned __int128 magnitude = 0;
    for (char c : t) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 10
                    : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                           : 99;
        // Characters other than digits and ASCII letters map to 99, so they fail every radix up to
        // 36; a letter or digit fails once its value reaches the radix, as '8' does in radix 8.
        if (digit >= radix) return std::nullopt;
        magnitude = magnitude * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        // The bound is 2^63 rather than the int64 maximum, so '-9223372036854775808' still parses;
        // the check stops the loop long before the 128-bit magnitude could overflow.
        if (magnitude > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
    }
    if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
    // A positive magnitude of exactly 2^63 passes the loop bound but has no int64 form, so it is
    // refused here.
    if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> parseIntText(std::string_view text, const Value& base) {
    std::string_view t = text::trim(text, text::isWhiteSpace);
    auto prefixed = [&](char lower, char upper) {
        return t.size() >= 2 && t[0] == '0' && (t[1] == lower || t[1] == upper);
    };
    // A 0b, 0o or 0x prefix picks the radix whatever base says: '0x1F' gives 31.
    if (prefixed('b', 'B')) return readInteger(t.substr(2), 2);
    if (prefixed('o', 'O')) return readInteger(t.substr(2), 8);
    if (prefixed('x', 'X')) return readInteger(t.substr(2), 16);
    // A base other than 10 is tried first, then base 10: with base 2, '12' fails in radix 2 and
    // then gives 12; with base 16, 'ff' gives 255.
    if (base.isInt() && base.asInt() != 10 && base.asInt() >= 2 && base.asInt() <= 36 &&
        !t.empty()) {
        if (auto v = readInteger(t, static_cast<int>(base.asInt()))) return v;
    }
    return readInteger(t, 10);
}

JINJA_FILTER(toInt) {
    if (args.empty()) return Value(0);
    static const Parameter params[] = {{"default", Value(0)}, {"base", Value(10)}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const Value& v = args[0];
    if (v.isInt()) return v;
    if (v.isDouble()) {
        // The cast truncates toward zero, so 3.9 gives 3 and -3.9 gives -3; the accepted range is
        // -2^63 inclusive to 2^63 exclusive.
        double d = v.asDouble();
        // Beyond the 64-bit range (and NaN) there is no integer: the conversion fails.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return Value(static_cast<std::int64_t>(d));
        return bound[0];
    }
    if (v.isString()) {
        if (auto n = parseIntText(v.asString(), bound[1])) return Value(*n);
    }
    return bound[0];
}

// Whether x orders before y; nothing when the pair cannot be ordered.
std::optional<bool> ordersBefore(const Value& x, const Value& y, bool caseSensitive) {
    if (x.isInt() && y.isInt()) return x.asInt() < y.asInt();
    // A pair of an int and a double compares as two doubles.
    if (x.isNumeric() && y.isNumeric()) return x.toDouble() < y.toDouble();
    if (x.isString() && y.isString()) {
        if (caseSensitive) return text::compareText(x.asString(), y.asString()) < 0;
        std::string a = text::toLower(x.asString()), b = text::toLower(y.asString());
        // Strings that are equal after lower-casing never order before one another, so a
        // case-insensitive tie keeps the earlier element.
        return !text::canonicallyEqual(a, b) && text::compareText(a, b) < 0;
    }
    return std::nullopt;
}

Value extreme(const Array& args, const KeywordArguments& kwargs, bool wantMax) {
    if (args.empty() || !args[0].isArray()) return Value::undefined();
    static const Parameter params[] = {{"case_sensitive", Value(false)}, {"attribute", Value()}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const bool caseSensitive = bound[0].isTruthy();
    const Array& items = args[0].asArray();
    if (items.empty()) return Value::undefined();
    if (items.size() == 1) return items[0];
    const bool byAttribute = bound[1].isString();
    auto key = [&](const Value& item) {
        return byAttribute ? PropertyMembers::evaluate(item, bound[1].asString()) : item;
    };
    std::size_t best = 0;
    Value bestKey = key(items[0]);
    LoopWork work;
    for (std::size_t i = 1; i < items.size(); ++i) {
        work.items();
        Value k = key(items[i]);
        // Swapping the pair lets one test serve both cases. For max, the new key wins when the
        // current best orders before it; for min, when it orders before the best. Ties keep the
        // earlier item, so max of [3, 7, 7] returns the 7 at index 1.
        const Value& left = wantMax ? bestKey : k;
        const Value& right = wantMax ? k : bestKey;
        std::optional<bool> before = ordersBefore(left, right, caseSensitive);
        // Without an attribute, a pair that cannot be ordered is passed over and the current best
        // stays.
        if (!before && byAttribute)
            throw JinjaError::runtime("Cannot compare values of different types (" +
                                      left.description() + " and " + right.description() + ")");
        if (before && *before) {
            best = i;
            bestKey = std::move(k);
        }
    }
    return items[best];
}

JINJA_FILTER(max) {
    return extreme(args, kwargs, true);
}
JINJA_FILTER(min) {
    return extreme(args, kwargs, false);
}

JINJA_FILTER(round) {
    if (args.empty()) return Value(0.0);
    static const Parameter params[] = {{"precision", Value(0)}, {"method", Value("common")}};
    CallArguments bound = bindAfterOperand(params, args, kwargs);
    const Value& v = args[0];
    if (!v.isNumeric()) return v;
    double x = v.toDouble();
    // A precision that is not an integer counts as 0.
    double precision = bound[0].isInt() ? static_cast<double>(bound[0].asInt()) : 0.0;
    std::string_view method =
        bound[1].isString() ? std::string_view(bound[1].asString()) : "common";
    double f = std::pow(10.0, precision);
    // std::round sends halves away from zero: 1.25 with precision 1 scales to 12.5, rounds to 13
    // and gives 1.3.
    if (method == "common") return Value(std::round(x * f) / f);
    if (method == "ceil") return Value(std::ceil(x * f) / f);
    if (method == "floor") return Value(std::floor(x * f) / f);
    // An unknown method returns the value unrounded, as a double.
    return Value(x);
}

constexpr FilterRow kRows[] = {
    {"abs", abs}, {"float", toFloat}, {"int", toInt}, {"max", max}, {"min", min}, {"round", round},
};

} // namespace

std::span<const FilterRow> numericFilterRows() {
    return kRows;
}

} // namespace jinja::filters
