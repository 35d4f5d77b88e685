/*
 * Implements Value, a tagged value whose scalars live inline and whose strings, containers,
 * functions and macros live behind a shared pointer. Arrays and objects are shared between copies
 * and copied only when mutableArray or mutableObject finds another owner, so a write through one
 * copy does not show in the others. Destroying nested containers goes through a per-thread work
 * list instead of recursion. Printing, equality and hashing do recurse, but under NestingGuard,
 * and they charge their work to the work meter. String equality and string hashing both use
 * canonical Unicode forms, so the two agree.
 */
#include "jinja/values/Value.h"

#include "jinja/base/Hasher.h"
#include "jinja/base/SpareBlocks.h"
#include "jinja/base/Unicode.h"
#include "jinja/base/WorkMeter.h"
#include "jinja/values/Macro.h"
#include "jinja/values/NestingGuard.h"
#include "platform/text/NumberText.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace jinja {

Value::Value(std::string value)
    : kind_(Kind::string), storage_(std::allocate_shared<std::string>(
                               spare::Allocator<std::string>(), std::move(value))) {}
// Appends the code point as UTF-8, giving a string of one to four bytes.
Value::Value(char32_t codePoint) : kind_(Kind::string) {
    auto text = std::make_shared<std::string>();
    platform::text::appendUtf8(*text, codePoint);
    storage_ = std::move(text);
}

Value::Value(Array value)
    : kind_(Kind::array), storage_(std::make_shared<detail::ArrayBox>(std::move(value))) {}
Value::Value(Object value)
    : kind_(Kind::object), storage_(std::make_shared<detail::ObjectBox>(std::move(value))) {}
Value::Value(Function value)
    : kind_(Kind::function), storage_(std::make_shared<Function>(std::move(value))) {}
Value::Value(Macro value)
    : kind_(Kind::macro), storage_(std::make_shared<Macro>(std::move(value))) {}
// const_pointer_cast lets the shared macro sit in storage_ without a copy, and macroPointer hands
// it back as const.
Value::Value(std::shared_ptr<const Macro> value)
    : kind_(Kind::macro), storage_(std::const_pointer_cast<Macro>(std::move(value))) {}

// An integer key becomes an int value. A text key is delegated to the string constructor, which
// sets both kind_ and storage_.
Value::Value(const ObjectKey& key) {
    if (key.isInt()) {
        kind_ = Kind::int_;
        scalar_.integer = key.number();
    } else {
        *this = Value(key.text());
    }
}

Value Value::undefined() noexcept {
    Value value;
    value.kind_ = Kind::undefined;
    return value;
}

// Entries are inserted in the map's own order.
Value Value::object(const tsl::ordered_map<std::string, Value>& entries) {
    Object object;
    object.reserve(entries.size());
    for (const auto& [key, value] : entries)
        objectSet(object, key, value);
    return Value(std::move(object));
}

// The unordered input is sorted by canonical key comparison first, so the resulting order does not
// depend on hash-table layout. For example, keys "b" and "a" always go in as a, then b.
Value Value::object(const std::unordered_map<std::string, Value>& entries) {
    std::vector<const std::pair<const std::string, Value>*> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : entries)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return unicode::compareCanonical(a->first, b->first) < 0;
    });
    Object object;
    object.reserve(entries.size());
    for (const auto* entry : sorted)
        objectSet(object, entry->first, entry->second);
    return Value(std::move(object));
}

// Keys go in as written, and a repeated key overwrites the earlier value through objectSet.
Value Value::fromDictionaryLiteral(
    std::initializer_list<std::pair<std::string_view, Value>> pairs) {
    Object object;
    object.reserve(pairs.size());
    for (const auto& [key, value] : pairs)
        objectSet(object, key, value);
    return Value(std::move(object));
}

Value Value::fromDictionaryLiteral(const std::vector<std::pair<std::string, Value>>& pairs) {
    Object object;
    object.reserve(pairs.size());
    for (const auto& [key, value] : pairs)
        objectSet(object, key, value);
    return Value(std::move(object));
}

// The table is indexed by the Kind's numeric value, so its names must follow Kind's declaration
// order.
std::string_view Value::kindName(Kind kind) noexcept {
    static constexpr std::string_view names[] = {
        "boolean", "int",      "double", "string", "array",
        "object",  "function", "macro",  "null",   "undefined",
    };
    return names[static_cast<std::size_t>(kind)];
}

// Any kind other than macro yields null instead of throwing.
std::shared_ptr<const Macro> Value::macroPointer() const noexcept {
    if (kind_ != Kind::macro) return nullptr;
    return std::static_pointer_cast<const Macro>(storage_);
}

// This is copy-on-write: when another Value shares the box, the items are copied into a fresh box
// before a mutable reference is handed out, so the other holders keep the old contents.
Array& Value::mutableArray() {
    if (storage_.use_count() > 1) storage_ = std::make_shared<detail::ArrayBox>(asArray());
    return static_cast<detail::ArrayBox*>(storage_.get())->items;
}

Object& Value::mutableObject() {
    if (storage_.use_count() > 1) storage_ = std::make_shared<detail::ObjectBox>(asObject());
    return static_cast<detail::ObjectBox*>(storage_.get())->items;
}

namespace {

// Teardown of nested containers: while one container is being released,
// the containers it holds are parked in a list owned by the outermost release
// and released one after another, so the depth of a value never becomes the
// depth of the call stack. The list is reached through a plain pointer so that
// releases during thread or program exit find no destroyed thread state.
thread_local std::vector<Value>* parked = nullptr;

// The first release on a thread owns the pending list and drains it. Releases triggered while
// draining find parked set and only append to it. Each popped container is destroyed as a local,
// and its box destructor parks that box's own children, so a chain nested 1000 deep is torn down
// at constant stack depth.
template <class Park> void releaseContents(Park park) {
    if (parked) {
        park(*parked);
        return;
    }
    std::vector<Value> pending;
    park(pending);
    // With nothing nested to release, no list is installed and parked stays null.
    if (pending.empty()) return;
    parked = &pending;
    while (!pending.empty()) {
        Value next = std::move(pending.back());
        pending.pop_back();
    }
    // Cleared only after the list is empty, so later releases start a fresh outermost drain.
    parked = nullptr;
}

// A container this release frees. One that other values still share only
// loses a reference: its contents stay where they are.
bool isReleasedContainer(const Value& v) noexcept {
    return (v.isArray() || v.isObject()) && !v.isShared();
}

} // namespace

// Only unshared container children are moved out. Scalars and shared children are released
// together with items as usual.
detail::ArrayBox::~ArrayBox() {
    releaseContents([this](std::vector<Value>& pending) {
        for (Value& v : items)
            if (isReleasedContainer(v)) pending.push_back(std::move(v));
    });
}

detail::ObjectBox::~ObjectBox() {
    releaseContents([this](std::vector<Value>& pending) {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (isReleasedContainer(it->second)) pending.push_back(std::move(it.value()));
    });
}

// Only ints and strings can serve as keys; every other kind yields nullopt.
std::optional<ObjectKey> Value::toObjectKey() const {
    if (kind_ == Kind::int_) return ObjectKey(scalar_.integer);
    if (kind_ == Kind::string) return ObjectKey(asString());
    return std::nullopt;
}

const Value* objectGet(const Object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// Replacing an existing key changes only its value and leaves its entry where it is in the
// container.
void objectSet(Object& object, std::string_view key, Value value) {
    auto found = object.find(key);
    if (found != object.end())
        found.value() = std::move(value);
    else
        object.emplace(ObjectKey(key), std::move(value));
}

// Removing a key that is absent does nothing.
void objectRemove(Object& object, std::string_view key) {
    auto found = object.find(key);
    if (found != object.end()) object.erase(found);
}

} // namespace jinja

// Printing, truth, equality and hashing ------------------------------------

namespace jinja {

namespace {

// Plain decimal notation from 1e-4 up to the last double below 1e16;
// every NaN prints as "nan".
void appendDouble(std::string& out, double d) {
    constexpr double kLargestPlain = 9999999999999998.0;
    if (std::isnan(d))
        work::appendText(out, "nan");
    else {
        // Room is reserved before the shortest round-trip digits are appended, whichever notation
        // is chosen.
        work::makeRoom(out, 64);
        platform::text::appendShortestText(out, d, kLargestPlain);
    }
}

// 0.0 and -0.0 compare equal but differ in their bits, so both hash to 0. Every other value hashes
// its bit pattern, which keeps hash consistent with ==.
std::size_t doubleHash(double d) noexcept {
    if (d == 0.0) return 0;
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
}

} // namespace

// String elements of an array are quoted while object values are not: ["a", 1] prints ['a', 1],
// and {"k": "v"} prints the key's description followed by : v. Null and undefined print nothing,
// so [null] prints [].
void Value::appendDescription(std::string& out) const {
    switch (kind_) {
    case Kind::boolean:
        work::appendText(out, scalar_.boolean ? "true" : "false");
        break;
    case Kind::int_: {
        // 24 bytes holds the 20 characters of the most negative int64.
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, scalar_.integer);
        work::appendText(out, std::string_view(buffer, result.ptr));
        break;
    }
    case Kind::double_:
        appendDouble(out, scalar_.number);
        break;
    case Kind::string:
        work::appendText(out, asString());
        break;
    case Kind::array: {
        // The guard bounds recursion through nested containers, and chargeItems counts the
        // elements against the work meter before any are printed.
        NestingGuard guard;
        work::chargeItems(asArray().size());
        work::appendByte(out, '[');
        bool first = true;
        for (const Value& element : asArray()) {
            if (!first) work::appendText(out, ", ");
            first = false;
            if (element.isString()) {
                work::appendByte(out, '\'');
                work::appendText(out, element.asString());
                work::appendByte(out, '\'');
            } else {
                element.appendDescription(out);
            }
        }
        work::appendByte(out, ']');
        break;
    }
    case Kind::object: {
        NestingGuard guard;
        work::chargeItems(asObject().size());
        work::appendByte(out, '{');
        bool first = true;
        for (const auto& [key, value] : asObject()) {
            if (!first) work::appendText(out, ", ");
            first = false;
            work::appendText(out, key.description());
            work::appendText(out, ": ");
            value.appendDescription(out);
        }
        work::appendByte(out, '}');
        break;
    }
    case Kind::function:
        work::appendText(out, "[Function]");
        break;
    case Kind::macro:
        work::appendText(out, "[Macro ");
        work::appendText(out, asMacro().name);
        work::appendByte(out, ']');
        break;
    case Kind::null:
    case Kind::undefined:
        break;
    }
}

// A string is returned as it is, without the quotes that arrays put around string elements.
std::string Value::description() const {
    if (kind_ == Kind::string) return asString();
    std::string out;
    appendDescription(out);
    return out;
}

bool Value::isTruthy() const noexcept {
    switch (kind_) {
    case Kind::boolean:
        return scalar_.boolean;
    case Kind::int_:
        return scalar_.integer != 0;
    // NaN compares unequal to 0.0 and so counts as truthy.
    case Kind::double_:
        return scalar_.number != 0.0;
    case Kind::string:
        return !asString().empty();
    case Kind::array:
        return !asArray().empty();
    case Kind::object:
        return !asObject().empty();
    case Kind::function:
    case Kind::macro:
        return true;
    case Kind::null:
    case Kind::undefined:
        return false;
    }
    return false;
}

bool operator==(const Value& a, const Value& b) {
    // Values of different kinds never compare equal, so int 1 and double 1.0 differ here.
    if (a.kind_ != b.kind_) return false;
    std::optional<NestingGuard> guard;
    if (a.isArray() || a.isObject()) guard.emplace();
    using Kind = Value::Kind;
    switch (a.kind_) {
    case Kind::boolean:
        return a.scalar_.boolean == b.scalar_.boolean;
    case Kind::int_:
        return a.scalar_.integer == b.scalar_.integer;
    case Kind::double_:
        return a.scalar_.number == b.scalar_.number;
    case Kind::string:
        work::chargeText(a.asString().size());
        return unicode::canonicallyEqual(a.asString(), b.asString());
    case Kind::array:
        if (a.asArray().size() != b.asArray().size()) return false;
        work::chargeItems(a.asArray().size());
        return a.asArray() == b.asArray();
    case Kind::object: {
        const Object& x = a.asObject();
        const Object& y = b.asObject();
        if (x.size() != y.size()) return false;
        work::chargeItems(x.size());
        // Entries are compared pairwise in iteration order, so two objects with the same entries
        // in a different order are unequal.
        auto j = y.begin();
        for (auto i = x.begin(); i != x.end(); ++i, ++j)
            if (!(i->first == j->first) || !(i->second == j->second)) return false;
        return true;
    }
    case Kind::function:
        // Functions never compare equal, not even to themselves.
        return false;
    case Kind::macro:
        // Identical storage short-circuits before the macro contents are compared.
        return a.storage_ == b.storage_ || a.asMacro() == b.asMacro();
    case Kind::null:
    case Kind::undefined:
        return true;
    }
    return false;
}

// Hashing follows ==: containers feed their size first and then each element in order, and strings
// use the canonical hash that equality relies on.
std::size_t Value::hash() const {
    std::optional<NestingGuard> guard;
    if (isArray() || isObject()) guard.emplace();
    switch (kind_) {
    case Kind::boolean:
        return std::hash<bool>{}(scalar_.boolean);
    case Kind::int_:
        return std::hash<std::int64_t>{}(scalar_.integer);
    case Kind::double_:
        return doubleHash(scalar_.number);
    case Kind::string:
        work::chargeText(asString().size());
        return unicode::canonicalHash(asString());
    case Kind::array: {
        work::chargeItems(asArray().size());
        Hasher h;
        h.feed(asArray().size());
        for (const Value& element : asArray())
            h.feed(element.hash());
        return h.state;
    }
    case Kind::object: {
        work::chargeItems(asObject().size());
        Hasher h;
        h.feed(asObject().size());
        for (const auto& [key, value] : asObject()) {
            h.feed(key.hash());
            h.feed(value.hash());
        }
        return h.state;
    }
    case Kind::macro:
        return asMacro().hash();
    case Kind::function:
    case Kind::null:
    case Kind::undefined:
        // Functions, null and undefined all hash to 0.
        return 0;
    }
    return 0;
}

} // namespace jinja
