// Conversion of host data into values, and the JSON form of values.

#include "jinja/base/CodingError.h"
#include "jinja/base/JinjaError.h"
#include "jinja/base/Unicode.h"
#include "jinja/base/WorkMeter.h"
#include "jinja/values/Macro.h"
#include "jinja/values/NestingGuard.h"
#include "jinja/values/TreeCoding.h"
#include "jinja/values/Value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <typeinfo>
#include <unordered_set>
#include <yyjson.h>

namespace jinja {

namespace {

// JSON writing ----------------------------------------------------------------

// Whether a byte needs an escape in a JSON string.
bool needsEscape(char c, bool escapeSlashes) {
    // Control bytes below 0x20 (newline, tab and the rest) must be escaped; bytes 0x80 and above,
    // such as UTF-8 sequences, pass through unchanged.
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' ||
           (c == '/' && escapeSlashes);
}

// Whether any of eight bytes needs an escape: a control byte, a quote, a
// backslash or (when escaped) a slash. Exact for "any", not for which.
bool wordNeedsEscape(std::uint64_t w, bool escapeSlashes) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // hasZero sets the high bit of each zero byte of v. A borrow can flag a byte only above a real
    // zero byte, so the result is nonzero exactly when some byte is zero.
    auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // The first term flags bytes below 0x20: subtracting 0x20 sets their high bit, and ~w drops
    // bytes that already had it. The XOR with a repeated quote or backslash turns each matching
    // byte into zero for hasZero.
    std::uint64_t found =
        ((w - ones * 0x20) & ~w & highs) | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'));
    if (escapeSlashes) found |= hasZero(w ^ (ones * '/'));
    return found != 0;
}

// Writes text as a quoted JSON string into out. Runs of plain bytes are copied whole; each byte
// that needs an escape gets its own sequence.
void appendJsonString(std::string& out, std::string_view text, bool escapeSlashes) {
    static constexpr char hex[] = "0123456789abcdef";
    // A long text is scanned in pieces, each charged to the render.
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    work::appendByte(out, '"');
    std::size_t i = 0;
    LoopWork work;
    while (i < text.size()) {
        // Copy the run of bytes that need no escape in one go, passing
        // eight plain bytes at a time.
        const std::size_t stop = std::min(text.size(), i + kPiece);
        std::size_t run = i;
        // memcpy reads the eight bytes without alignment demands. A flagged word ends this loop,
        // and the byte loop below finds which byte needs the escape.
        for (std::uint64_t w; run + 8 <= stop; run += 8) {
            std::memcpy(&w, text.data() + run, 8);
            if (wordNeedsEscape(w, escapeSlashes)) break;
        }
        while (run < stop && !needsEscape(text[run], escapeSlashes))
            ++run;
        work::appendText(out, text.substr(i, run - i));
        // The +1 charges the step even when the run is empty, so text made only of escaped bytes
        // still costs work.
        work.text(run - i + 1);
        if (run == text.size()) break;
        // The piece ended on plain bytes, so no byte is escaped here; scanning goes on from the
        // next piece.
        if (run == stop) {
            i = run;
            continue;
        }
        const char c = text[run];
        i = run + 1;
        switch (c) {
        case '"':
            work::appendText(out, "\\\"");
            break;
        case '\\':
            work::appendText(out, "\\\\");
            break;
        case '\n':
            work::appendText(out, "\\n");
            break;
        case '\r':
            work::appendText(out, "\\r");
            break;
        case '\t':
            work::appendText(out, "\\t");
            break;
        case '\b':
            work::appendText(out, "\\b");
            break;
        case '\f':
            work::appendText(out, "\\f");
            break;
        case '/':
            work::appendText(out, "\\/");
            break;
        default:
            work::appendText(out, "\\u00");
            work::appendByte(out, hex[(c >> 4) & 0xF]);
            work::appendByte(out, hex[c & 0xF]);
        }
    }
    work::appendByte(out, '"');
}

// Room for the longest number written, made before writing one: every
// write into the output makes its room first (work::appendText), so that a
// long output moves to a larger buffer in charged pieces.
constexpr std::size_t kNumberRoom = 64;

// Builds JSON text in out by walking a value recursively. Arrays and objects pass through
// writeArray and writeObject, which call write again for each member one level deeper.
class JsonWriter {
public:
    explicit JsonWriter(const Value::JsonOptions& options) : options_(options) {}

    // level is the indentation depth and matters only for pretty output.
    void write(const Value& value, std::size_t level) {
        switch (value.kind()) {
        case Value::Kind::boolean:
        case Value::Kind::int_:
            // appendDescription writes straight into out, so the room is made first.
            work::makeRoom(out, kNumberRoom);
            value.appendDescription(out);
            break;
        case Value::Kind::double_:
            if (!std::isfinite(value.asDouble()))
                throw CodingError(CodingError::Kind::invalidValue,
                                  "Cannot encode non-finite number " + value.description() +
                                      " in JSON");
            work::makeRoom(out, kNumberRoom);
            value.appendDescription(out);
            break;
        case Value::Kind::string:
            appendJsonString(out, value.asString(), options_.escapeSlashes);
            break;
        case Value::Kind::array:
            writeArray(value.asArray(), level);
            break;
        case Value::Kind::object:
            writeObject(value.asObject(), level);
            break;
        case Value::Kind::function:
            throw CodingError(CodingError::Kind::invalidValue, "Cannot encode function values");
        case Value::Kind::macro:
            // A macro is encoded into a value tree and written in its place at the same level.
            write(coding::encode(value.asMacro()), level);
            break;
        case Value::Kind::null:
        case Value::Kind::undefined:
            // undefined is written like null, so it does not round-trip through fromJson.
            work::appendText(out, "null");
            break;
        }
    }

    std::string out;

private:
    // E.g. level 2 writes a newline and four spaces.
    void newline(std::size_t level) {
        work::appendByte(out, '\n');
        work::appendFill(out, level * 2, ' ');
    }

    void writeArray(const Array& elements, std::size_t level) {
        // Holds one nesting level for the depth limit while this array is written.
        NestingGuard guard;
        if (elements.empty()) {
            work::appendText(out, "[]");
            return;
        }
        work::chargeItems(elements.size());
        work::appendByte(out, '[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i) work::appendByte(out, ',');
            if (options_.pretty) newline(level + 1);
            write(elements[i], level + 1);
        }
        // Pretty output puts the closing bracket on its own line at the parent's indentation;
        // compact output has no spaces at all, e.g. [1,2].
        if (options_.pretty) newline(level);
        work::appendByte(out, ']');
    }

    void writeObject(const Object& object, std::size_t level) {
        NestingGuard guard;
        if (object.empty()) {
            work::appendText(out, "{}");
            return;
        }
        // Entries in key order (integer keys first); two keys with the same text cannot both be
        // written. Objects are mostly in key order already (JSON input is read that way), and
        // then the sorts are skipped: a stable sort of sorted entries keeps them as they are.
        // Both lists live on the stack for objects of a few entries.
        constexpr std::size_t kInline = 16;
        const std::size_t n = object.size();
        // Charges n before either list is filled, so a very large object pays before any work is
        // done on it.
        work::chargeItems(n); // the lists; the texts are charged as they are read
        using EntryRef = const std::pair<ObjectKey, Value>*;
        EntryRef sortedInline[kInline];
        // Sized zero when the inline list is used, so a small object makes no heap allocation
        // here.
        std::vector<EntryRef> sortedHeap(n > kInline ? n : 0);
        EntryRef* sorted = n > kInline ? sortedHeap.data() : sortedInline;
        std::size_t count = 0;
        for (const auto& entry : object)
            sorted[count++] = &entry;
        auto keyOrder = [](EntryRef a, EntryRef b) {
            work::chargeItems(1);
            return a->first < b->first;
        };
        // The is_sorted check costs n−1 comparisons. Each comparison, whether here or in the sort,
        // is charged through keyOrder.
        if (!std::is_sorted(sorted, sorted + n, keyOrder))
            std::stable_sort(sorted, sorted + n, keyOrder);
        // The texts of the keys: string keys in place, integer keys written
        // out (the list never grows past its reserve, so views stay valid).
        std::vector<std::string> numbers;
        using Text = std::pair<std::string_view, const Value*>;
        Text entriesInline[kInline];
        std::vector<Text> entriesHeap(n > kInline ? n : 0);
        Text* entries = n > kInline ? entriesHeap.data() : entriesInline;
        // Small objects look for a repeated text among the earlier entries;
        // larger ones keep a set.
        std::unordered_set<std::string_view> texts;
        LoopWork work;
        for (std::size_t k = 0; k < n; ++k) {
            work.items();
            const ObjectKey& key = sorted[k]->first;
            std::string_view text;
            if (key.isString()) {
                text = key.text();
            } else {
                // Short strings keep their characters inside the string object. A reallocation
                // that moved them would therefore leave the earlier views dangling; the reserve
                // rules that out.
                if (numbers.empty()) numbers.reserve(n);
                numbers.push_back(key.stringValue());
                text = numbers.back();
            }
            bool repeated;
            // For up to 16 entries the scan makes at most 120 text comparisons, which avoids
            // building the set.
            if (n <= kInline)
                repeated = std::any_of(entries, entries + k,
                                       [&](const Text& earlier) { return earlier.first == text; });
            else
                repeated = !texts.insert(text).second;
            // E.g. integer key 1 and string key "1" both have the text "1", so encoding them
            // together throws.
            if (repeated)
                throw CodingError(
                    CodingError::Kind::invalidValue,
                    "Cannot encode object with colliding keys that both serialize to \"" +
                        std::string(text) + "\"");
            entries[k] = {text, &sorted[k]->second};
        }
        // Without integer keys the entries are in the order of their texts
        // already: string keys order by the same comparison.
        auto textOrder = [](const Text& a, const Text& b) {
            work::chargeItems(1);
            return unicode::compareCanonical(a.first, b.first) < 0;
        };
        // Without sortKeys, integer keys stay ahead of string keys in ObjectKey order. With it,
        // the texts are reordered with the same canonical comparison that readJson uses for names.
        if (options_.sortKeys && !numbers.empty() &&
            !std::is_sorted(entries, entries + n, textOrder))
            std::stable_sort(entries, entries + n, textOrder);
        work::appendByte(out, '{');
        for (std::size_t i = 0; i < n; ++i) {
            if (i) work::appendByte(out, ',');
            if (options_.pretty) newline(level + 1);
            appendJsonString(out, entries[i].first, options_.escapeSlashes);
            // Pretty output separates key and value with " : ", spaces on both sides.
            work::appendText(out, options_.pretty ? " : " : ":");
            write(*entries[i].second, level + 1);
        }
        if (options_.pretty) newline(level);
        work::appendByte(out, '}');
    }

    // A reference to the caller's options, so the writer must not outlive them; toJson keeps both
    // alive for the whole call.
    const Value::JsonOptions& options_;
};

// JSON reading ----------------------------------------------------------------

Value readJson(yyjson_val* node) {
    // Converts a yyjson node tree into a value, one call per node, with arrays and objects
    // recursing into their children.
    switch (yyjson_get_type(node)) {
    case YYJSON_TYPE_NULL:
        return Value();
    case YYJSON_TYPE_BOOL:
        return Value(yyjson_get_bool(node));
    case YYJSON_TYPE_STR:
        return Value(std::string(yyjson_get_str(node), yyjson_get_len(node)));
    case YYJSON_TYPE_NUM:
        if (yyjson_is_sint(node)) return Value(static_cast<std::int64_t>(yyjson_get_sint(node)));
        // An unsigned reading goes through the uint64_t constructor. That keeps an int up to the
        // int64 maximum and gives a double above it, e.g. for 18446744073709551615.
        if (yyjson_is_uint(node)) return Value(static_cast<std::uint64_t>(yyjson_get_uint(node)));
        return Value(yyjson_get_real(node));
    case YYJSON_TYPE_ARR: {
        NestingGuard guard;
        Array elements;
        elements.reserve(yyjson_arr_size(node));
        yyjson_val* element;
        yyjson_arr_iter iter = yyjson_arr_iter_with(node);
        while ((element = yyjson_arr_iter_next(&iter)))
            elements.push_back(readJson(element));
        return Value(std::move(elements));
    }
    case YYJSON_TYPE_OBJ: {
        // Holds one nesting level for the whole object, so a deep JSON input throws before the
        // recursion goes further.
        NestingGuard guard;
        std::vector<std::pair<std::string, yyjson_val*>> entries;
        yyjson_val* key;
        yyjson_obj_iter iter = yyjson_obj_iter_with(node);
        while ((key = yyjson_obj_iter_next(&iter)))
            entries.emplace_back(std::string(yyjson_get_str(key), yyjson_get_len(key)),
                                 yyjson_obj_iter_get_val(key));
        // Names are ordered by canonical text, giving the sorted entries that fromJson promises.
        // The stable sort keeps repeated names in document order before objectSet sees them.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return unicode::compareCanonical(a.first, b.first) < 0;
        });
        Object object;
        object.reserve(entries.size());
        for (auto& [name, child] : entries)
            objectSet(object, name, readJson(child));
        return Value(std::move(object));
    }
    default:
        break;
    }
    // Reached only for a node type none of the cases handle.
    throw CodingError(CodingError::Kind::typeMismatch,
                      "Cannot decode Value from any supported container type");
}

// Host data -------------------------------------------------------------------

// The unqualified name of a host type, e.g. "time_point<...>" for a std::chrono type.
std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails; std::free accepts the null pointer in
    // that case.
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    int templateDepth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++templateDepth;
        if (name[i] == '>') --templateDepth;
        // Only a "::" outside angle brackets moves the start, so template arguments keep their
        // qualifiers. E.g. "std::vector<std::string>" gives "vector<std::string>".
        if (templateDepth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
    }
    return name.substr(start);
}

// The pointer form of any_cast gives null unless the held type is exactly T, with no conversions.
// So a std::vector<int> or a map with other key types matches nothing in convert and reaches its
// throw.
template <class T> const T* as(const std::any& datum) {
    return std::any_cast<T>(&datum);
}

template <class Map> Value convertMap(const Map& map);

Value convert(const std::any& datum);

Value convertOptional(const std::optional<std::any>& datum) {
    return datum ? convert(*datum) : Value();
}

// Entries are ordered by canonical key text before insertion. This gives an unordered_map a fixed
// order, and it reorders a std::map, whose own order is the byte order of std::string.
template <class Map> Value convertMap(const Map& map) {
    NestingGuard guard;
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return unicode::compareCanonical(a->first, b->first) < 0;
    });
    Object object;
    object.reserve(entries.size());
    for (const auto* entry : entries) {
        Value value;
        // The mapped type is known at compile time, so each instantiation keeps only one branch:
        // an empty optional becomes null and any other datum goes through convert.
        if constexpr (std::is_same_v<typename Map::mapped_type, std::optional<std::any>>)
            value = convertOptional(entry->second);
        else
            value = convert(entry->second);
        objectSet(object, entry->first, std::move(value));
    }
    return Value(std::move(object));
}

template <class Element> Value convertVector(const std::vector<Element>& elements) {
    NestingGuard guard;
    Array out;
    out.reserve(elements.size());
    for (const auto& element : elements) {
        if constexpr (std::is_same_v<Element, std::optional<std::any>>)
            out.push_back(convertOptional(element));
        else
            out.push_back(convert(element));
    }
    return Value(std::move(out));
}

template <class... Integers> std::optional<Value> convertInteger(const std::any& datum) {
    std::optional<Value> result;
    (void)((as<Integers>(datum) ? (result = Value(*as<Integers>(datum)), true) : false) || ...);
    return result;
}

Value convert(const std::any& datum) {
    if (!datum.has_value()) return Value();
    // A Value datum is returned as it is, with no further conversion.
    if (const auto* v = as<Value>(datum)) return *v;
    if (const auto* v = as<std::string>(datum)) return Value(*v);
    if (const auto* v = as<std::string_view>(datum)) return Value(*v);
    if (const auto* v = as<const char*>(datum)) return Value(*v);
    if (const auto* v = as<char>(datum)) return Value(*v);
    if (const auto* v = as<std::int64_t>(datum)) return Value(*v);
    if (auto v = convertInteger<int, long long, short, signed char, unsigned char, unsigned short,
                                unsigned, unsigned long, unsigned long long>(datum))
        return *v;
    if (const auto* v = as<double>(datum)) return Value(*v);
    if (const auto* v = as<float>(datum)) return Value(*v);
    if (const auto* v = as<bool>(datum)) return Value(*v);
    if (const auto* v = as<std::vector<std::any>>(datum)) return convertVector(*v);
    if (const auto* v = as<std::vector<std::optional<std::any>>>(datum)) return convertVector(*v);
    // The elements are already values, so the vector becomes the array value unchanged.
    if (const auto* v = as<std::vector<Value>>(datum)) return Value(*v);
    if (const auto* v = as<std::map<std::string, std::any>>(datum)) return convertMap(*v);
    if (const auto* v = as<std::unordered_map<std::string, std::any>>(datum)) return convertMap(*v);
    if (const auto* v = as<std::map<std::string, std::optional<std::any>>>(datum))
        return convertMap(*v);
    if (const auto* v = as<std::unordered_map<std::string, std::optional<std::any>>>(datum))
        return convertMap(*v);
    if (const auto* v = as<Macro>(datum)) return Value(*v);
    // A nested optional is unwrapped; an empty one becomes null.
    if (const auto* v = as<std::optional<std::any>>(datum)) return convertOptional(*v);
    throw JinjaError::runtime("Cannot convert value of type " + typeName(datum.type()) +
                              " to Jinja Value");
}

} // namespace

// Writing starts at level 0; the writer's buffer holds the whole text, and moving it out avoids a
// copy.
std::string Value::toJson(const JsonOptions& options) const {
    JsonWriter writer(options);
    writer.write(*this, 0);
    return std::move(writer.out);
}

Value Value::fromJson(std::string_view json) {
    yyjson_read_err error;
    yyjson_doc* doc =
        yyjson_read_opts(const_cast<char*>(json.data()), json.size(), 0, nullptr, &error);
    if (!doc)
        throw CodingError(CodingError::Kind::dataCorrupted,
                          std::string("The given data was not valid JSON: ") +
                              (error.msg ? error.msg : "unknown error"));
    // Frees the document on every exit, including a CodingError or depth error thrown by readJson.
    struct Release {
        yyjson_doc* doc;
        ~Release() { yyjson_doc_free(doc); }
    } release{doc};
    return readJson(yyjson_doc_get_root(doc));
}

Value Value::fromAny(const std::any& datum) {
    // Nested vectors and maps recurse through convert, each level counted by NestingGuard.
    return convert(datum);
}

} // namespace jinja
