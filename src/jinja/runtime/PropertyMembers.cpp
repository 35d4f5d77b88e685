/*
 * Resolves `x.name` for strings and objects: a fixed set of string and object method names become
 * function values, other names on an object read its entry, and anything else is undefined.
 * `evaluate` dispatches on the receiver's kind. The object and string paths check the name tables
 * first, so a method name wins over an entry with that key. Each method body binds its arguments
 * with `CallArguments::bind` against a static parameter table, then computes its result. The code
 * that builds arrays or texts (`split`, `charactersOf`, `replaceOccurrences`) charges its work
 * through `LoopWork` and checks `RenderLimits`. Where a text could yield more pieces than the item
 * limit, those pieces are counted before any is built.
 */
#include "jinja/runtime/PropertyMembers.h"

#include "jinja/base/JinjaError.h"
#include "jinja/base/UnicodeText.h"
#include "jinja/runtime/CallArguments.h"
#include "jinja/runtime/RenderLimits.h"

#include <algorithm>
#include <array>

namespace jinja {

namespace {

using EnvPtr = std::shared_ptr<Environment>;
using Parameter = CallArguments::Parameter;

// `isStringMethod` gates `stringMethod` with this table, so a name added here also needs a branch
// there, or it yields undefined.
constexpr std::array<std::string_view, 10> kStringMethods = {
    "upper",  "lower", "title",   "strip",      "lstrip",
    "rstrip", "split", "replace", "startswith", "endswith"};
// `objectMethod` turns every name other than items, keys and values into `get`, so this table
// alone keeps other names from becoming `get`.
constexpr std::array<std::string_view, 4> kObjectMethods = {"items", "get", "keys", "values"};

// Binds a method's arguments, ignoring the scope, and runs `body` on the receiver copy.
template <class Body> Value method(Value receiver, Body body) {
    // The receiver is taken by value and moved into the capture, so the function value holds its
    // own copy; the scope argument is ignored.
    return Value(Function([receiver = std::move(receiver),
                           body](const Array& args, const KeywordArguments& kwargs, const EnvPtr&) {
        return body(receiver, args, kwargs);
    }));
}

enum class Ends { both, front, back };

// `ends` picks the sides: `Ends::front` (lstrip) gives front=true, back=false; `Ends::back` the
// reverse; `Ends::both` trims both.
Value strip(std::string_view methodName, Ends ends, const std::string& s, const Array& args,
            const KeywordArguments& kwargs) {
    // More than one positional argument fails here with the method's name, e.g. "rstrip() takes at
    // most 1 argument (2 given)".
    if (args.size() > 1)
        throw JinjaError::runtime(std::string(methodName) + "() takes at most 1 argument (" +
                                  std::to_string(args.size()) + " given)");
    static const Parameter params[] = {{"chars", Value()}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    const Value& chars = bound[0];
    bool front = ends != Ends::back, back = ends != Ends::front;
    // A null `chars` trims white space; a string `chars` trims any code point found in it, from
    // the chosen ends.
    if (chars.isNull())
        return Value(work::copyText(text::trim(s, text::isWhiteSpace, front, back)));
    if (!chars.isString())
        throw JinjaError::runtime(std::string(methodName) +
                                  "() chars argument must be a string or null");
    return Value(work::copyText(text::trim(s, text::CodePointSet(chars.asString()), front, back)));
}

Value split(const std::string& s, const Array& args, const KeywordArguments& kwargs) {
    // With no separator, or a non-string one, the text is split on single spaces only (U' '), and
    // maxsplit is not used.
    static const Parameter params[] = {{"separator", Value()}, {"maxsplit", Value(-1)}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    const std::size_t most = RenderLimits::current().maxItems;
    // The array has room for the most pieces there can be from the start
    // (an array that grows moves all its elements at once, work no charge
    // sees; room not filled is never touched).
    Array pieces;
    LoopWork work;
    if (!bound[0].isString()) {
        auto space = [](char32_t c) { return c == U' '; };
        // A text that may hold more pieces than the item limit is counted
        // first, so that too many fail before any is made. Pieces are at
        // least a byte long and a blank apart.
        std::size_t count = s.size() / 2 + 1;
        // Counting runs only when the text could exceed the limit: with maxItems 1000, a 2000-byte
        // text gives 2000/2 = 1000 >= 1000, so its pieces are counted, capped at `most`, and
        // checked before any is copied.
        if (s.size() / 2 >= most) {
            count = text::countPieces(s, space, most);
            RenderLimits::checkItems(count);
        }
        // The bound s.size()/2 + 1 covers every case: "a b c" (5 bytes) reserves 3, which is
        // exactly its piece count.
        pieces.reserve(count);
        text::forEachPiece(s, space, [&](std::string_view piece) {
            work.items();
            pieces.emplace_back(work::copyText(piece));
            return true;
        });
        return Value(std::move(pieces));
    }
    const std::string& sep = bound[0].asString();
    const Value& maxsplit = bound[1];
    // A negative or non-integer maxsplit means no limit.
    bool limited = maxsplit.isInt() && maxsplit.asInt() >= 0;
    // An empty separator returns the whole text as the single piece.
    if (sep.empty()) {
        pieces.emplace_back(work::copyText(s));
        return Value(std::move(pieces));
    }
    // Calls visit(piece) for every piece, at most `limit` + 1 of them.
    auto forEach = [&](auto visit) {
        std::int64_t remaining = limited ? maxsplit.asInt() : 0;
        std::size_t start = 0;
        // `remaining-- > 0` allows `maxsplit` cuts: maxsplit 2 runs the loop at most twice, giving
        // at most 3 pieces, and maxsplit 0 returns the whole text as one piece.
        while (!limited || remaining-- > 0) {
            std::size_t at = text::find(s, sep, start);
            if (at == std::string::npos) break;
            work.items();
            work.text(at + sep.size() - start);
            // A visitor returning false stops at once, without the final remainder; the counting
            // pass below uses this to stop one past the limit.
            if (!visit(std::string_view(s).substr(start, at - start))) return;
            start = at + sep.size();
        }
        visit(std::string_view(s).substr(start));
    };
    // Too many pieces are found out by counting them first (see above).
    std::size_t count = s.size() / sep.size() + 1;
    if (limited)
        count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(maxsplit.asInt()) + 1);
    // Counting is skipped when maxsplit < most, since then at most maxsplit + 1 <= most pieces can
    // result. Otherwise the count stops at most + 1, and `checkItems` sees that value.
    if (s.size() / sep.size() >= most &&
        !(limited && static_cast<std::uint64_t>(maxsplit.asInt()) < most)) {
        count = 0;
        forEach([&](std::string_view) { return ++count <= most; });
        RenderLimits::checkItems(count);
    }
    pieces.reserve(count);
    forEach([&](std::string_view piece) {
        pieces.emplace_back(work::copyText(piece));
        return true;
    });
    return Value(std::move(pieces));
}

Value replace(const std::string& s, const Array& args, const KeywordArguments& kwargs) {
    static const Parameter params[] = {
        {"old", std::nullopt}, {"new", std::nullopt}, {"count", Value(-1)}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    if (!bound[0].isString() || !bound[1].isString())
        throw JinjaError::runtime("replace() requires 'old' and 'new' string arguments");
    const Value& count = bound[2];
    std::optional<std::int64_t> limit;
    // A negative or non-integer count leaves `limit` empty, so every occurrence is replaced.
    if (count.isInt() && count.asInt() >= 0) limit = count.asInt();
    return Value(
        PropertyMembers::replaceOccurrences(s, bound[0].asString(), bound[1].asString(), limit));
}

Value affix(bool prefix, const std::string& s, const Array& args, const KeywordArguments& kwargs) {
    static const Parameter prefixParams[] = {{"prefix", std::nullopt}};
    static const Parameter suffixParams[] = {{"suffix", std::nullopt}};
    CallArguments bound = CallArguments::bind(prefix ? prefixParams : suffixParams, args, kwargs);
    if (!bound[0].isString())
        throw JinjaError::runtime(prefix ? "startswith() requires a string prefix"
                                         : "endswith() requires a string suffix");
    const std::string& a = bound[0].asString();
    // An empty affix matches any text.
    if (a.empty()) return Value(true);
    // The affix's characters are the text's first (or last) characters when
    // its bytes are, and the text has a character boundary where they end
    // (or begin).
    auto matches = [prefix](std::string_view text, std::string_view affixText) {
        return affixText.size() <= text.size() &&
               (prefix ? text.starts_with(affixText) : text.ends_with(affixText)) &&
               (unicode::isAsciiText(text) ||
                text::GraphemeCursor(text).isBoundary(prefix ? affixText.size()
                                                             : text.size() - affixText.size()));
    };
    if (matches(s, a)) return Value(true);
    // If both texts are ASCII, composing cannot change them, so a failed byte match is final.
    if (unicode::isAsciiText(s) && unicode::isAsciiText(a)) return Value(false);
    // Canonically equivalent spellings: the same test on the composed forms.
    return Value(matches(text::toNFC(s), text::toNFC(a)));
}

// Binds against an empty parameter list, for methods that take no arguments; the returned value is
// unused.
Value noParameters(const Array& args, const KeywordArguments& kwargs) {
    CallArguments::bind({}, args, kwargs);
    return Value();
}

// Every body reads `r.asString()`, so the receiver must be a string; `evaluateStringProperty`
// checks this before calling.
Value stringMethod(const Value& receiver, std::string_view name) {
    if (name == "upper")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            noParameters(a, k);
            return Value(text::toUpper(r.asString()));
        });
    if (name == "lower")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            noParameters(a, k);
            return Value(text::toLower(r.asString()));
        });
    if (name == "title")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            noParameters(a, k);
            return Value(text::toTitle(r.asString()));
        });
    if (name == "strip")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return strip("strip", Ends::both, r.asString(), a, k);
        });
    if (name == "lstrip")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return strip("lstrip", Ends::front, r.asString(), a, k);
        });
    if (name == "rstrip")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return strip("rstrip", Ends::back, r.asString(), a, k);
        });
    if (name == "split")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return split(r.asString(), a, k);
        });
    if (name == "replace")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return replace(r.asString(), a, k);
        });
    if (name == "startswith")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return affix(true, r.asString(), a, k);
        });
    if (name == "endswith")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            return affix(false, r.asString(), a, k);
        });
    return Value::undefined();
}

// Reached only after `isObjectMethod`, so the final fall-through stands for `get` alone.
Value objectMethod(const Value& receiver, std::string_view name) {
    if (name == "items")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            noParameters(a, k);
            return PropertyMembers::itemsOf(r.asObject());
        });
    if (name == "keys")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            noParameters(a, k);
            Array keys;
            keys.reserve(r.asObject().size());
            LoopWork work;
            for (const auto& [key, value] : r.asObject()) {
                work.items();
                keys.emplace_back(key);
            }
            return Value(std::move(keys));
        });
    if (name == "values")
        return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
            noParameters(a, k);
            Array values;
            values.reserve(r.asObject().size());
            LoopWork work;
            for (const auto& [key, value] : r.asObject()) {
                work.items();
                values.push_back(value);
            }
            return Value(std::move(values));
        });
    // get
    return method(receiver, [](const Value& r, const Array& a, const KeywordArguments& k) {
        // `key` has no default, so it must be given; `default` is null unless passed. A key that
        // `toObjectKey` cannot convert returns the default without any lookup.
        static const Parameter params[] = {{"key", std::nullopt}, {"default", Value()}};
        CallArguments bound = CallArguments::bind(params, a, k);
        std::optional<ObjectKey> key = bound[0].toObjectKey();
        if (!key) return bound[1];
        auto it = r.asObject().find(*key);
        return it != r.asObject().end() ? it->second : bound[1];
    });
}

} // namespace

// A linear scan over the small fixed table.
bool PropertyMembers::isObjectMethod(std::string_view name) noexcept {
    for (std::string_view m : kObjectMethods)
        if (m == name) return true;
    return false;
}

bool PropertyMembers::isStringMethod(std::string_view name) noexcept {
    for (std::string_view m : kStringMethods)
        if (m == name) return true;
    return false;
}

// Each character takes at least one byte, so the byte count bounds the character count: "héllo" is
// 6 bytes, 5 characters, and reserves 6.
Value PropertyMembers::charactersOf(std::string_view s) {
    const std::size_t most = RenderLimits::current().maxItems;
    // A text of more bytes than the item limit may hold more characters than
    // it: they are counted first, so that too many fail before any is made.
    std::size_t count = s.size();
    // A count is needed only when the bytes exceed the limit. The counting is capped at `most`, so
    // a huge text costs at most `most` steps before failing.
    if (s.size() > most) {
        count = text::countCharacters(s, most);
        RenderLimits::checkItems(count);
    }
    // Room for every character (at most one a byte) from the start: an array
    // that grows moves all its elements at once, work no charge sees, and
    // room not filled is never touched.
    Array out;
    out.reserve(count);
    LoopWork work;
    text::forEachCharacter(s, [&](std::size_t from, std::size_t to) {
        work.items();
        out.emplace_back(work::copyText(s.substr(from, to - from)));
        return true;
    });
    return Value(std::move(out));
}

Value PropertyMembers::evaluate(const Value& receiver, std::string_view name) {
    if (receiver.isObject()) return evaluateObjectProperty(receiver, name);
    if (receiver.isString()) return evaluateStringProperty(receiver, name);
    // Only objects and strings have members; arrays, numbers, null and the rest give undefined.
    return Value::undefined();
}

Value PropertyMembers::evaluateObjectProperty(const Value& object, std::string_view name) {
    if (!object.isObject()) return Value::undefined();
    if (isObjectMethod(name)) return objectMethod(object, name);
    // Names that are not methods read the object's entry; a missing key gives undefined, not an
    // error.
    const Value* v = objectGet(object.asObject(), name);
    return v ? *v : Value::undefined();
}

Value PropertyMembers::evaluateStringProperty(const Value& string, std::string_view name) {
    if (!string.isString() || !isStringMethod(name)) return Value::undefined();
    return stringMethod(string, name);
}

Value PropertyMembers::itemsOf(const Object& object) {
    Array items;
    items.reserve(object.size());
    LoopWork work;
    for (const auto& [key, value] : object) {
        // Each pair is charged two items, for its key and its value.
        work.items(2);
        items.push_back(Value(Array{Value(key), value}));
    }
    return Value(std::move(items));
}

std::string PropertyMembers::replaceOccurrences(std::string_view s, std::string_view old,
                                                std::string_view replacement,
                                                std::optional<std::int64_t> limit) {
    std::string out;
    std::int64_t made = 0;
    auto allowed = [&] { return !limit || made < *limit; };
    // Empty `old`: "ab" with "-" and no limit gives "-a-b-". With limit 2, the final insert is not
    // allowed, giving "-a-b".
    if (old.empty()) {
        // Insert before every character and once after the last one.
        const std::size_t maxBytes = RenderLimits::current().maxBytes;
        auto insert = [&] {
            if (!allowed()) return;
            RenderLimits::checkAppend(out.size(), replacement.size(), maxBytes);
            work::appendText(out, replacement);
            ++made;
        };
        text::forEachCharacter(s, [&](std::size_t from, std::size_t to) {
            insert();
            RenderLimits::checkAppend(out.size(), to - from, maxBytes);
            work::appendText(out, s.substr(from, to - from));
            // Charged per character even after the limit stops insertion.
            work::chargeText(replacement.size());
            return true;
        });
        insert();
        return out;
    }
    std::size_t start = 0;
    LoopWork work;
    // Each search starts after the previous match, so matches never overlap: "aaa" with "aa"
    // replaced by "b" gives "ba". A limit of 0 skips the loop and returns a copy of `s`.
    while (allowed()) {
        std::size_t at = text::find(s, old, start);
        if (at == std::string_view::npos) break;
        work.text(at - start + old.size() + replacement.size());
        work::appendText(out, s.substr(start, at - start));
        // Only the replacement is checked per match. The unchanged text appended between matches
        // and after the last is checked once, by `checkBytes` at the end.
        RenderLimits::checkAppend(out.size(), replacement.size());
        work::appendText(out, replacement);
        ++made;
        start = at + old.size();
    }
    work::appendText(out, s.substr(start));
    RenderLimits::checkBytes(out.size());
    return out;
}

} // namespace jinja
