/*
 * Implements the lenient JSON-shaped value. The variant index is the Kind for indices 0 to 7, and
 * index 8 holds a parser-held container that reports itself as a dictionary or an array and is
 * converted only when used as one. Lookups and typed readers return absent, a fallback or a shared
 * static null instead of failing, so chains like config["a"]["b"] stay usable. Each iteration
 * helper checks the deferred case first and delegates to it, so large lists are walked in place;
 * otherwise it goes through dictionary() or array(). Equality, hashing and description recurse
 * through containers, and equality bridges booleans with texts and integers, and integers with
 * floats.
 */
#include "hub/Config.h"

#include "platform/text/CaseMapping.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"

#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace hub {
namespace text = platform::text;
namespace {

// Misses return a reference into this one function-local static, which lives for the whole
// program, so callers can hold the reference as long as they like; the language initialises it
// once, even under concurrent first calls.
const Config& nullConfig() {
    static const Config null;
    return null;
}

// Anything longer than five characters is rejected before lowercasing, since "false" is the
// longest accepted word; e.g. "TRUE" gives true, "0" gives false, "yes" gives absent.
std::optional<bool> booleanOfText(std::string_view text) {
    if (text.size() > 5) return std::nullopt;
    const std::string lower = text::toLower(text);
    if (lower == "true" || lower == "t" || lower == "1") return true;
    if (lower == "false" || lower == "f" || lower == "0") return false;
    return std::nullopt;
}

// Order-dependent mix of value into seed: combine(a, combine(b, x)) and combine(b, combine(a, x))
// generally differ, which lets each kind's leading tag separate its hashes.
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// fmt's shortest form prints 2.0f as "2"; ".0" is appended so the text still reads as a float,
// "2.0", while "2.5", "1e+20", "nan" and "inf" (caught by 'n') are left as they are.
std::string floatText(float value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
    return text;
}

} // namespace

// The dictionary sits behind a shared pointer to const, so copies of this Config share one
// container that nobody can change.
Config::Config(Dictionary dictionary)
    : data_(std::in_place_index<4>, std::make_shared<const Dictionary>(std::move(dictionary))) {}

Config::Config(Array array)
    : data_(std::in_place_index<5>, std::make_shared<const Array>(std::move(array))) {}

Config Config::object(std::initializer_list<std::pair<BinaryDistinctString, Config>> entries) {
    Dictionary dictionary;
    for (const auto& [key, value] : entries)
        dictionary.insert_or_assign(key, value);
    return Config(std::move(dictionary));
}

Config Config::array(std::initializer_list<Config> elements) {
    return Config(Array(elements));
}

// Walks UTF-8 scalars. An underscore goes before an uppercase scalar only when the previous scalar
// was not uppercase, so a run of capitals is lowercased without separators, and a leading capital
// gets none because the flag starts false. "bosTokenId" gives "bos_token_id", "useHTTPProxy" gives
// "use_httpproxy", "Abc" gives "abc".
std::string Config::uncamelCase(std::string_view key) {
    std::string result;
    result.reserve(key.size() + 4);
    bool previousNotUpper = false;
    for (std::size_t i = 0; i < key.size();) {
        const std::size_t start = i;
        const char32_t cp = text::decodeNext(key, i);
        // ASCII is tested directly; other scalars are tested by their Unicode category.
        const bool upper = cp < 0x80 ? (cp >= 'A' && cp <= 'Z') : text::isUppercaseLetter(cp);
        if (upper) {
            if (previousNotUpper) result.push_back('_');
            // Only this scalar's bytes are lowercased, so multi-byte letters keep their own
            // encoded length.
            result += text::toLower(key.substr(start, i - start));
        } else {
            result.append(key.substr(start, i - start));
        }
        previousNotUpper = !upper;
    }
    return result;
}

// Because optionalMember already returns the static null for a missing key, the fallback here
// covers only a receiver that is not a dictionary.
const Config& Config::operator[](std::string_view key) const {
    const Config* found = optionalMember(key);
    return found ? *found : nullConfig();
}

// The exact key is tried first, so a member stored under the camelCase name wins over its
// snake_case twin. The second lookup runs only when conversion changes the key: "bosTokenId"
// misses, then "bos_token_id" is tried. dictionary() converts a deferred object as a whole.
const Config* Config::optionalMember(std::string_view key) const {
    const Dictionary* dict = dictionary();
    if (!dict) return nullptr;
    if (auto it = dict->find(key); it != dict->end()) return &it->second;
    const std::string snake = uncamelCase(key);
    if (snake != key) {
        if (auto it = dict->find(std::string_view(snake)); it != dict->end()) return &it->second;
    }
    return &nullConfig();
}

// Negative and past-the-end indices both give null, as does a receiver that is not an array.
const Config& Config::at(std::int64_t index) const {
    const Array* elements = array();
    if (!elements || index < 0 || index >= static_cast<std::int64_t>(elements->size()))
        return nullConfig();
    return (*elements)[static_cast<std::size_t>(index)];
}

// Only a stored text counts; an integer or boolean gives absent rather than its printed form.
std::optional<std::string> Config::string() const {
    if (const auto* s = std::get_if<0>(&data_)) return s->str();
    return std::nullopt;
}

std::string Config::string(std::string fallback) const {
    if (const auto* s = std::get_if<0>(&data_)) return s->str();
    return fallback;
}

const BinaryDistinctString* Config::binaryDistinctString() const {
    return std::get_if<0>(&data_);
}

std::optional<std::int64_t> Config::integer() const {
    if (const auto* v = std::get_if<1>(&data_)) return *v;
    return std::nullopt;
}

std::int64_t Config::integer(std::int64_t fallback) const {
    return integer().value_or(fallback);
}

// Integers are accepted too and converted to the nearest float, so 16777217 reads as 16777216.
std::optional<float> Config::floating() const {
    if (const auto* v = std::get_if<3>(&data_)) return *v;
    if (const auto* v = std::get_if<1>(&data_)) return static_cast<float>(*v);
    return std::nullopt;
}

float Config::floating(float fallback) const {
    return floating().value_or(fallback);
}

// Integer 1 is the only integer that reads as true; every other integer, e.g. 2 or -1, reads as
// false rather than absent.
std::optional<bool> Config::boolean() const {
    switch (kind()) {
    case Kind::boolean:
        return std::get<2>(data_);
    case Kind::integer:
        return std::get<1>(data_) == 1;
    case Kind::string:
        return booleanOfText(std::get<0>(data_).view());
    default:
        return std::nullopt;
    }
}

bool Config::boolean(bool fallback) const {
    return boolean().value_or(fallback);
}

// For a deferred value, converted() builds the whole container on its first call, and the returned
// pointer refers into the Config that the deferred object keeps.
const Config::Dictionary* Config::dictionary() const {
    if (const auto* d = std::get_if<4>(&data_)) return d->get();
    if (const auto* deferred = std::get_if<8>(&data_)) return (*deferred)->converted().dictionary();
    return nullptr;
}

const Config::Array* Config::array() const {
    if (const auto* a = std::get_if<5>(&data_)) return a->get();
    if (const auto* deferred = std::get_if<8>(&data_)) return (*deferred)->converted().array();
    return nullptr;
}

// A deferred container reports its own count here without going through dictionary() or array().
std::size_t Config::size() const {
    if (const auto* d = std::get_if<4>(&data_)) return (*d)->size();
    if (const auto* a = std::get_if<5>(&data_)) return (*a)->size();
    if (const auto* deferred = std::get_if<8>(&data_)) return (*deferred)->size();
    return 0;
}

// The deferred case is checked first so the walk never triggers a full conversion; a deferred
// array produces no calls.
void Config::forEachMember(const MemberVisitor& visit) const {
    if (const auto* deferred = std::get_if<8>(&data_)) {
        if ((*deferred)->isDictionary()) (*deferred)->forEachMember(visit);
    } else if (const Dictionary* d = dictionary()) {
        for (const auto& [key, value] : *d)
            visit(key.view(), value);
    }
}

void Config::forEachElement(const ElementVisitor& visit) const {
    if (const auto* deferred = std::get_if<8>(&data_)) {
        if (!(*deferred)->isDictionary()) (*deferred)->forEachElement(visit);
    } else if (const Array* a = array()) {
        for (const Config& element : *a)
            visit(element);
    }
}

namespace {

// The texts of one element, as forEachElementTexts hands them on; `texts`
// is reused between elements.
void visitElementTexts(const Config& element, std::vector<std::string_view>& texts,
                       const Config::TextsVisitor& visit) {
    // The one-element span points at a local view, so it is valid only during the visit call.
    if (const auto* text = element.binaryDistinctString()) {
        const std::string_view view = text->view();
        visit(std::span<const std::string_view>(&view, 1), false);
    } else if (element.kind() == Config::Kind::array) {
        // The buffer is cleared for each array element so entries of the previous element cannot
        // leak into it, while its capacity is reused. Non-text entries are skipped, and elements
        // that are neither text nor array produce no call.
        texts.clear();
        element.forEachElement([&](const Config& entry) {
            if (const auto* text = entry.binaryDistinctString()) texts.push_back(text->view());
        });
        visit(texts, true);
    }
}

} // namespace

// The default walks each element as a Config through forEachElement; an implementation may
// override it to read texts straight from its parsed form.
void Config::Deferred::forEachElementTexts(const TextsVisitor& visit) const {
    std::vector<std::string_view> texts;
    forEachElement([&](const Config& element) { visitElementTexts(element, texts, visit); });
}

void Config::Deferred::forEachIntegerMember(const IntegerMemberVisitor& visit) const {
    forEachMember([&](std::string_view key, const Config& value) {
        if (const auto i = value.integer()) visit(key, *i);
    });
}

void Config::forEachIntegerMember(const IntegerMemberVisitor& visit) const {
    if (const auto* deferred = std::get_if<8>(&data_)) {
        if ((*deferred)->isDictionary()) (*deferred)->forEachIntegerMember(visit);
    } else if (const Dictionary* d = dictionary()) {
        for (const auto& [key, value] : *d)
            if (const auto i = value.integer()) visit(key.view(), *i);
    }
}

void Config::Deferred::forEachElementFields(std::span<const std::string_view> keys,
                                            const FieldsVisitor& visit) const {
    // One fields buffer is reused and every slot is overwritten for each element, so a visitor
    // that keeps a field must copy it during the call. Elements that are not dictionaries are
    // skipped.
    std::vector<Config> fields(keys.size());
    forEachElement([&](const Config& element) {
        if (element.kind() != Kind::dictionary) return;
        for (std::size_t i = 0; i < keys.size(); ++i)
            fields[i] = element[keys[i]];
        visit(fields);
    });
}

void Config::forEachElementFields(std::span<const std::string_view> keys,
                                  const FieldsVisitor& visit) const {
    if (const auto* deferred = std::get_if<8>(&data_)) {
        if (!(*deferred)->isDictionary()) (*deferred)->forEachElementFields(keys, visit);
    } else if (const Array* a = array()) {
        std::vector<Config> fields(keys.size());
        for (const Config& element : *a) {
            if (element.kind() != Kind::dictionary) continue;
            for (std::size_t i = 0; i < keys.size(); ++i)
                fields[i] = element[keys[i]];
            visit(fields);
        }
    }
}

void Config::forEachElementTexts(const TextsVisitor& visit) const {
    if (const auto* deferred = std::get_if<8>(&data_)) {
        if (!(*deferred)->isDictionary()) (*deferred)->forEachElementTexts(visit);
    } else if (const Array* a = array()) {
        std::vector<std::string_view> texts;
        for (const Config& element : *a)
            visitElementTexts(element, texts, visit);
    }
}

// A stored token, or a two-element [text, integer] array: ["<s>", 1] gives Token{1, "<s>"}, while
// [1, "<s>"] and ["<s>", -1] give absent.
std::optional<Config::Token> Config::token() const {
    if (const auto* t = std::get_if<6>(&data_)) return *t;
    if (const Array* a = array(); a && a->size() == 2) {
        const auto* text = (*a)[0].binaryDistinctString();
        const auto id = (*a)[1].integer();
        // A negative id cannot form a token id: no token.
        if (text && id && *id >= 0) return Token{static_cast<std::uint64_t>(*id), *text};
    }
    return std::nullopt;
}

// A receiver that is not an array gives absent; an empty array, or one with no texts, gives a
// present empty vector, and non-text elements are dropped.
std::optional<std::vector<std::string>> Config::stringArray() const {
    const Array* a = array();
    if (!a) return std::nullopt;
    std::vector<std::string> texts;
    for (const Config& element : *a)
        if (const auto* s = element.binaryDistinctString()) texts.push_back(s->str());
    return texts;
}

std::optional<BinaryDistinctMap<std::int64_t>> Config::integerDictionary() const {
    const Dictionary* d = dictionary();
    if (!d) return std::nullopt;
    BinaryDistinctMap<std::int64_t> out;
    out.reserve(d->size());
    for (const auto& [key, value] : *d)
        if (auto i = value.integer()) out.emplace(key, *i);
    return out;
}

// Cross-kind rules come first. A boolean matches a text or integer whose boolean() reading is
// equal, so true == "T" and true == 1, while false == 2 holds because 2 reads as false. An integer
// and a float compare after the integer is converted to float.
bool Config::operator==(const Config& other) const {
    const Kind a = kind(), b = other.kind();
    auto crossBoolean = [](const Config& value, bool flag) -> bool {
        const auto reading = value.boolean();
        return reading && *reading == flag;
    };
    if (a == Kind::boolean && (b == Kind::string || b == Kind::integer))
        return crossBoolean(other, std::get<2>(data_));
    if (b == Kind::boolean && (a == Kind::string || a == Kind::integer))
        return crossBoolean(*this, std::get<2>(other.data_));
    if (a == Kind::integer && b == Kind::floating)
        return static_cast<float>(std::get<1>(data_)) == std::get<3>(other.data_);
    if (a == Kind::floating && b == Kind::integer)
        return std::get<3>(data_) == static_cast<float>(std::get<1>(other.data_));
    if (a != b) return false;
    switch (a) {
    case Kind::string:
        return std::get<0>(data_) == std::get<0>(other.data_);
    case Kind::integer:
        return std::get<1>(data_) == std::get<1>(other.data_);
    case Kind::boolean:
        return std::get<2>(data_) == std::get<2>(other.data_);
    case Kind::floating:
        return std::get<3>(data_) == std::get<3>(other.data_);
    case Kind::dictionary: {
        // Both sides are of dictionary kind here, possibly deferred, so dictionary() is non-null;
        // members are matched by key, ignoring order.
        const Dictionary &x = *dictionary(), &y = *other.dictionary();
        if (x.size() != y.size()) return false;
        for (const auto& [key, value] : x) {
            auto it = y.find(key);
            if (it == y.end() || !(value == it->second)) return false;
        }
        return true;
    }
    case Kind::array: {
        const Array &x = *array(), &y = *other.array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i])) return false;
        return true;
    }
    case Kind::token:
        return std::get<6>(data_) == std::get<6>(other.data_);
    case Kind::null:
        return true;
    }
    return false;
}

// Each kind starts from its own tag, so a text and an integer with equal payload hashes still
// differ.
std::size_t Config::hash() const {
    switch (kind()) {
    case Kind::null:
        return 0;
    case Kind::string:
        return combine(1, std::hash<BinaryDistinctString>{}(std::get<0>(data_)));
    case Kind::integer:
        return combine(2, std::hash<std::int64_t>{}(std::get<1>(data_)));
    case Kind::boolean:
        return combine(3, std::get<2>(data_) ? 1 : 0);
    case Kind::floating: {
        float f = std::get<3>(data_);
        // -0 and +0 compare equal but have different bit patterns, so -0 is normalised before its
        // bits are taken.
        if (f == 0.0f) f = 0.0f; // -0 hashes as +0
        return combine(4, std::bit_cast<std::uint32_t>(f));
    }
    case Kind::dictionary: {
        // Per-member hashes are summed so the result does not depend on iteration order, matching
        // equality, which ignores member order.
        std::size_t sum = 0; // order-independent
        for (const auto& [key, value] : *dictionary())
            sum += combine(std::hash<BinaryDistinctString>{}(key), value.hash());
        return combine(5, sum);
    }
    case Kind::array: {
        // Chained in element order, as equality compares arrays by position.
        std::size_t seed = 6;
        for (const Config& element : *array())
            seed = combine(seed, element.hash());
        return seed;
    }
    case Kind::token: {
        const Token& t = std::get<6>(data_);
        return combine(combine(7, std::hash<std::uint64_t>{}(t.id)),
                       std::hash<BinaryDistinctString>{}(t.text));
    }
    }
    return 0;
}

// A debug form, not JSON: texts are quoted without escaping, {"a":1} prints as {[a: 1]}, an empty
// dictionary as {[:]}, the array [1, true] as [[1, true]], and a token as (id, text).
std::string Config::description() const {
    switch (kind()) {
    case Kind::string: {
        std::string out(1, '"');
        out += std::get<0>(data_).str();
        out += '"';
        return out;
    }
    case Kind::integer:
        return std::to_string(std::get<1>(data_));
    case Kind::boolean:
        return std::get<2>(data_) ? "true" : "false";
    case Kind::floating:
        return floatText(std::get<3>(data_));
    case Kind::dictionary: {
        const Dictionary& d = *dictionary();
        if (d.empty()) return "{[:]}";
        std::string out = "{[";
        bool first = true;
        for (const auto& [key, value] : d) {
            if (!first) out += ", ";
            first = false;
            out += key.str() + ": " + value.description();
        }
        return out + "]}";
    }
    case Kind::array: {
        std::string out = "[[";
        bool first = true;
        for (const Config& element : *array()) {
            if (!first) out += ", ";
            first = false;
            out += element.description();
        }
        return out + "]]";
    }
    case Kind::token: {
        const Token& t = std::get<6>(data_);
        return fmt::format("({}, {})", t.id, t.text.str());
    }
    case Kind::null:
        return "null";
    }
    return "null";
}

} // namespace hub
