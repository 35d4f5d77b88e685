// The template operators on values: arithmetic, concatenation, comparison,
// equivalence and containment.

#include "jinja/base/JinjaError.h"
#include "jinja/base/Unicode.h"
#include "jinja/base/UnicodeText.h"
#include "jinja/base/WorkMeter.h"
#include "jinja/values/NestingGuard.h"
#include "jinja/values/Value.h"
#include "platform/text/Graphemes.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace jinja {

namespace {

// Largest string that repetition may build.
constexpr std::size_t maxRepeatedBytes = std::size_t{64} << 20;

// Builds the message from the prefix, the left value's description, " and ", the right value's
// description and a closing parenthesis, then throws it as a runtime JinjaError. Because it never
// returns, an operator may end on it without a return value. For example, "Cannot add values of
// different types (" yields "Cannot add values of different types (<left> and <right>)".
[[noreturn]] void failWith(std::string_view prefix, const Value& left, const Value& right) {
    std::string message(prefix); // ends with "("
    left.appendDescription(message);
    message += " and ";
    right.appendDescription(message);
    message += ')';
    throw JinjaError::runtime(std::move(message));
}

// Appends the two descriptions back to back with no separator, so a non-string operand of + or ~
// enters the result as its description.
std::string joined(const Value& left, const Value& right) {
    std::string out;
    left.appendDescription(out);
    right.appendDescription(out);
    return out;
}

// Callers pass only numeric values: an int is tested exactly and anything else is read as a
// double, where -0.0 also counts as zero.
bool isZero(const Value& v) noexcept {
    return v.isInt() ? v.asInt() == 0 : v.asDouble() == 0.0;
}

// A double converted to an int when it lies within the 64-bit range.
std::optional<std::int64_t> toInt64(double d) noexcept {
    // 2^63 is exactly representable; every double below it in magnitude fits.
    constexpr double limit = 9223372036854775808.0;
    // The negated range test also rejects NaN, for which every comparison is false, along with
    // both infinities. -2^63 itself is accepted because it is the smallest int64, while 2^63 is
    // one past the largest.
    if (!(d >= -limit && d < limit)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// A count of zero or below, or an empty text, gives the empty string. A result over 64 MiB throws,
// with both operands described.
Value repeat(const std::string& text, std::int64_t count, const Value& left, const Value& right) {
    if (count <= 0 || text.empty()) return Value(std::string());
    auto times = static_cast<std::uint64_t>(count);
    // Dividing the limit instead of multiplying keeps the test free of overflow. For a 3-byte text
    // the largest allowed count is 67108864 / 3 = 22369621, and past this test total cannot exceed
    // the limit.
    if (times > maxRepeatedBytes / text.size())
        failWith("String repetition result is too large (", left, right);
    const std::size_t period = text.size();
    const std::size_t total = period * times;
    std::string out;
    // Since the whole result is reserved up front, none of the appends below grows the buffer, and
    // out.data() stays valid as the copy source.
    out.reserve(total);
    out += text;
    // A block of whole copies, doubled up to a piece, then the block copied
    // again and again: few copies rather than one append per repetition, each
    // charged. Every copy starts at the start of the text and is a whole
    // number of periods long, so each lands where its period begins.
    while (out.size() < total && out.size() <= work::kTextPiece / 2) {
        // Each round appends the whole current content or the remainder still needed. A 3-byte
        // text with count 5 grows 3, 6, 12, then adds 3 to reach 15, provided the piece size is
        // not reached first.
        const std::size_t add = std::min(out.size(), total - out.size());
        out.append(out.data(), add);
        work::chargeText(add);
    }
    // The block is a whole number of periods, because every add above was either the current size
    // or the remainder to total, and both are multiples of the period.
    const std::size_t block = out.size();
    while (out.size() < total) {
        const std::size_t add = std::min(block, total - out.size());
        if (add <= work::kTextPiece) {
            out.append(out.data(), add);
            work::chargeText(add);
        } else {
            // A text longer than a piece: each copy of it in charged pieces.
            work::appendText(out, std::string_view(out.data(), add));
        }
    }
    return Value(std::move(out));
}

// Whether `needle` occurs in `haystack` as whole characters, up to canonical equivalence.
bool containsCanonical(const std::string& haystack, const std::string& needle) {
    // An empty needle is found in every haystack, including an empty one.
    if (needle.empty()) return true;
    // When both texts are ASCII, a plain byte search is used, with no normalization and no
    // boundary check.
    if (unicode::isAsciiText(haystack) && unicode::isAsciiText(needle))
        return text::find(haystack, needle) != std::string::npos;
    // NFC on both sides turns canonically equivalent spellings into the same bytes.
    std::string h = unicode::toNFC(haystack);
    std::string n = unicode::toNFC(needle);
    if (text::find(h, n) == std::string::npos) return false;
    platform::text::GraphemeCursor characters(h);
    // Only an occurrence whose start and end both fall on grapheme boundaries counts. So a needle
    // cannot match a base letter whose following combining mark NFC left separate.
    return text::anyOccurrence(h, n, [&](std::size_t at) {
        return characters.isBoundary(at) && characters.isBoundary(at + n.size());
    });
}

} // namespace

// Cases are tried in order. A string on the left joins with anything, two ints add with an
// overflow check, other numeric pairs add as doubles, and two arrays concatenate. A string on the
// right then joins, and every other pair throws.
Value Value::add(const Value& other) const {
    if (isString()) return Value(joined(*this, other));
    if (isInt() && other.isInt()) {
        std::int64_t sum;
        if (__builtin_add_overflow(asInt(), other.asInt(), &sum))
            failWith("Integer overflow in addition (", *this, other);
        return Value(sum);
    }
    // An int with a double gives a double, e.g. 1 + 0.5 = 1.5.
    if (isNumeric() && other.isNumeric()) return Value(toDouble() + other.toDouble());
    if (isArray() && other.isArray()) {
        // Charges for every element to be copied before any copying starts.
        work::chargeItems(asArray().size() + other.asArray().size());
        Array elements;
        elements.reserve(asArray().size() + other.asArray().size());
        elements.insert(elements.end(), asArray().begin(), asArray().end());
        elements.insert(elements.end(), other.asArray().begin(), other.asArray().end());
        return Value(std::move(elements));
    }
    // Reached only when the left operand is not a string.
    if (other.isString()) return Value(joined(*this, other));
    failWith("Cannot add values of different types (", *this, other);
}

Value Value::subtract(const Value& other) const {
    if (isInt() && other.isInt()) {
        std::int64_t difference;
        if (__builtin_sub_overflow(asInt(), other.asInt(), &difference))
            failWith("Integer overflow in subtraction (", *this, other);
        return Value(difference);
    }
    if (isNumeric() && other.isNumeric()) return Value(toDouble() - other.toDouble());
    failWith("Cannot subtract non-numeric values (", *this, other);
}

// A string and an int, in either order, means repetition. Two ints multiply with an overflow
// check, other numeric pairs multiply as doubles, and a string with a double throws.
Value Value::multiply(const Value& other) const {
    if (isString() && other.isInt()) return repeat(asString(), other.asInt(), *this, other);
    if (isInt() && other.isString()) return repeat(other.asString(), asInt(), *this, other);
    if (isInt() && other.isInt()) {
        std::int64_t product;
        if (__builtin_mul_overflow(asInt(), other.asInt(), &product))
            failWith("Integer overflow in multiplication (", *this, other);
        return Value(product);
    }
    if (isNumeric() && other.isNumeric()) return Value(toDouble() * other.toDouble());
    failWith("Cannot multiply values of these types (", *this, other);
}

// The quotient is always a double, even for two ints: 7 / 2 gives 3.5.
Value Value::divide(const Value& other) const {
    if (!isNumeric() || !other.isNumeric())
        failWith("Cannot divide non-numeric values (", *this, other);
    if (isZero(other)) throw JinjaError::runtime("Division by zero");
    return Value(toDouble() / other.toDouble());
}

Value Value::floorDivide(const Value& other) const {
    if (!isNumeric() || !other.isNumeric())
        failWith("Cannot floor divide non-numeric values (", *this, other);
    if (isZero(other)) throw JinjaError::runtime("Division by zero");
    if (isInt() && other.isInt()) {
        // The smallest int64 divided by -1 is the only int quotient outside the int64 range.
        if (asInt() == std::numeric_limits<std::int64_t>::min() && other.asInt() == -1)
            failWith("Integer overflow in floor division (", *this, other);
        return Value(asInt() / other.asInt());
    }
    // With a double on either side, the double quotient is floored and converted to an int, so 7.5
    // // 2 = floor(3.75) gives the int 3. A NaN or infinite quotient fails the range test and
    // throws.
    std::optional<std::int64_t> result = toInt64(std::floor(toDouble() / other.toDouble()));
    if (!result) failWith("Floor division result is not a representable integer (", *this, other);
    return Value(*result);
}

Value Value::power(const Value& other) const {
    if (!isNumeric() || !other.isNumeric())
        failWith("Cannot raise non-numeric values to a power (", *this, other);
    // A non-negative int exponent is computed through pow on doubles and must come back inside
    // int64: 2 ** 10 gives the int 1024. A negative exponent goes to the double case, where 2 **
    // -1 gives 0.5.
    if (isInt() && other.isInt() && other.asInt() >= 0) {
        std::optional<std::int64_t> result =
            toInt64(std::pow(static_cast<double>(asInt()), static_cast<double>(other.asInt())));
        if (!result) failWith("Integer overflow in power (", *this, other);
        return Value(*result);
    }
    return Value(std::pow(toDouble(), other.toDouble()));
}

Value Value::modulo(const Value& other) const {
    // A double on either side is refused rather than converted.
    if (!isInt() || !other.isInt()) failWith("Modulo operation requires integers (", *this, other);
    if (other.asInt() == 0) throw JinjaError::runtime("Modulo by zero");
    // x % -1 is 0 for every x; computing it would overflow for the smallest integer.
    if (other.asInt() == -1) return Value(0);
    return Value(asInt() % other.asInt());
}

Value Value::concatenate(const Value& other) const {
    if (isString() || other.isString()) return Value(joined(*this, other));
    failWith("Cannot concatenate values of different types (", *this, other);
}

// Returns -1, 0 or 1. Ints compare exactly, other numeric pairs compare as doubles and strings
// compare canonically. Every other pair, arrays included, throws.
int Value::compare(const Value& other) const {
    if (isInt() && other.isInt())
        return asInt() < other.asInt() ? -1 : (asInt() > other.asInt() ? 1 : 0);
    if (isNumeric() && other.isNumeric()) {
        double a = toDouble();
        double b = other.toDouble();
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    if (isString() && other.isString()) {
        work::chargeText(asString().size() + other.asString().size());
        return unicode::compareCanonical(asString(), other.asString());
    }
    failWith("Cannot compare values of different types (", *this, other);
}

bool Value::isEquivalent(const Value& other) const {
    // Numbers of different kinds are equivalent when they are equal as doubles, so 1 and 1.0 are
    // equivalent.
    if (isNumeric() && other.isNumeric() && kind_ != other.kind_)
        return toDouble() == other.toDouble();
    if (kind_ != other.kind_) return false;
    std::optional<NestingGuard> guard;
    // The guard is held only while containers recurse into their elements.
    if (isArray() || isObject()) guard.emplace();
    if (isArray()) {
        const Array& a = asArray();
        const Array& b = other.asArray();
        if (a.size() != b.size()) return false;
        work::chargeItems(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!a[i].isEquivalent(b[i])) return false;
        return true;
    }
    if (isObject()) {
        const Object& a = asObject();
        const Object& b = other.asObject();
        if (a.size() != b.size()) return false;
        work::chargeItems(a.size());
        auto j = b.begin();
        // Entries are paired in iteration order: each key must equal the key in the same position,
        // and the two values must be equivalent.
        for (auto i = a.begin(); i != a.end(); ++i, ++j)
            if (!(i->first == j->first) || !i->second.isEquivalent(j->second)) return false;
        return true;
    }
    // Scalars of the same kind, strings included, fall back to operator==.
    return *this == other;
}

// An object is searched by key: an int goes through ObjectKey, a string through objectGet, and any
// other needle is absent. A string container needs a string needle, and an array is scanned with
// == up to the first match. Null and undefined contain nothing, and any other container throws.
bool Value::isContained(const Value& container) const {
    switch (container.kind()) {
    case Kind::object:
        if (isInt()) return container.asObject().count(ObjectKey(asInt())) > 0;
        if (isString()) return objectGet(container.asObject(), asString()) != nullptr;
        return false;
    case Kind::string:
        return isString() && containsCanonical(container.asString(), asString());
    case Kind::array: {
        LoopWork work;
        return std::any_of(container.asArray().begin(), container.asArray().end(),
                           [&](const Value& element) {
                               // One item of work is charged per element inspected, so a match
                               // ends the charging along with the scan.
                               work.items();
                               return element == *this;
                           });
    }
    case Kind::null:
    case Kind::undefined:
        return false;
    default:
        break;
    }
    std::string message = "'in' operator requires iterable on right side (";
    container.appendDescription(message);
    message += ')';
    throw JinjaError::runtime(std::move(message));
}

} // namespace jinja
