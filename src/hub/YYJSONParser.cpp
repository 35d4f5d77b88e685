#include "hub/YYJSONParser.h"

#include "platform/system/LargeAllocator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>
#include <yyjson.h>

namespace hub {
namespace {

struct DocumentFree {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};

// yyjson's blocks come from the large-table allocator (a parsed tokenizer
// document takes several megabytes), each preceded by its size for free().
constexpr std::size_t kBlockHeader = 16; // keeps the block 16-byte aligned

// The free room after a document read in place, up to the end of its
// buffer's last huge page, which is in memory already: a block the parser
// asks for is placed there when it fits, one block at a time. Its header
// carries this flag.
struct Room {
    char* begin = nullptr;
    char* end = nullptr;
    bool taken = false;
};
constexpr std::size_t kInRoom = std::size_t{1} << 63;

void* documentMalloc(void* ctx, std::size_t size) {
    if (auto* room = static_cast<Room*>(ctx);
        room && !room->taken &&
        static_cast<std::size_t>(room->end - room->begin) >= size + kBlockHeader) {
        room->taken = true;
        *reinterpret_cast<std::size_t*>(room->begin) = kInRoom | (size + kBlockHeader);
        return room->begin + kBlockHeader;
    }
    try {
        auto* block = static_cast<char*>(platform::system::allocateLarge(size + kBlockHeader));
        *reinterpret_cast<std::size_t*>(block) = size + kBlockHeader;
        return block + kBlockHeader;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void documentFree(void* ctx, void* ptr) {
    if (!ptr) return;
    char* block = static_cast<char*>(ptr) - kBlockHeader;
    const std::size_t header = *reinterpret_cast<std::size_t*>(block);
    if (header & kInRoom)
        static_cast<Room*>(ctx)->taken = false;
    else
        platform::system::releaseLarge(block, header);
}

void* documentRealloc(void* ctx, void* ptr, std::size_t oldSize, std::size_t size) {
    if (ptr) {
        // A block mapped on its own has room up to its last huge page, and
        // one in the room up to the room's end: the parser's pool grows there
        // without a copy or another fresh page.
        char* block = static_cast<char*>(ptr) - kBlockHeader;
        const std::size_t header = *reinterpret_cast<const std::size_t*>(block);
        if (header & kInRoom) {
            if (size + kBlockHeader <=
                static_cast<std::size_t>(static_cast<Room*>(ctx)->end - block)) {
                *reinterpret_cast<std::size_t*>(block) = kInRoom | (size + kBlockHeader);
                return ptr;
            }
        } else if (header >= platform::system::kLargeBlockBytes &&
                   size + kBlockHeader <= platform::system::largeBlockCapacity(header)) {
            return ptr;
        }
    }
    void* grown = documentMalloc(ctx, size);
    if (grown && ptr) {
        std::memcpy(grown, ptr, std::min(oldSize, size));
        documentFree(ctx, ptr);
    }
    return grown;
}

const yyjson_alc kDocumentAllocator = {documentMalloc, documentRealloc, documentFree, nullptr};

// Text up to the first NUL character, or all of it when the options ask.
std::string_view textViewOf(yyjson_val* value, const YYJSONParser::Options& options) {
    const char* text = yyjson_get_str(value);
    if (!text) return {};
    if (options.keepTextAfterNul) return std::string_view(text, yyjson_get_len(value));
    return std::string_view(text, std::char_traits<char>::length(text));
}

BinaryDistinctString textOf(yyjson_val* value, const YYJSONParser::Options& options) {
    return textViewOf(value, options);
}

// Arrays and objects with more entries than this stay in the parsed
// document until they are used (see Config::Deferred).
constexpr std::size_t kDeferredSize = 512;

using Document = std::shared_ptr<yyjson_doc>;

Config convert(yyjson_val* value, const YYJSONParser::Options& options, const Document& doc);

class DeferredContainer final : public Config::Deferred {
public:
    DeferredContainer(Document doc, yyjson_val* value, const YYJSONParser::Options& options)
        : doc_(std::move(doc)), value_(value), options_(options) {}

    bool isDictionary() const override { return yyjson_is_obj(value_); }
    // An object may repeat a key: only its conversion tells the count.
    std::size_t size() const override {
        return isDictionary() ? converted().dictionary()->size() : yyjson_get_len(value_);
    }

    const Config& converted() const override {
        std::call_once(once_, [this] { converted_ = isDictionary() ? dictionary() : array(); });
        return converted_;
    }

    void forEachMember(const Config::MemberVisitor& visit) const override {
        yyjson_val* key;
        yyjson_obj_iter it = yyjson_obj_iter_with(value_);
        while ((key = yyjson_obj_iter_next(&it)))
            if (yyjson_is_str(key))
                visit(textViewOf(key, options_),
                      convert(yyjson_obj_iter_get_val(key), options_, doc_));
    }

    void forEachElement(const Config::ElementVisitor& visit) const override {
        yyjson_val* element;
        yyjson_arr_iter it = yyjson_arr_iter_with(value_);
        while ((element = yyjson_arr_iter_next(&it)))
            visit(convert(element, options_, doc_));
    }

    // An integer member as convert reads it: unsigned values above the
    // signed range are floats there, so they are passed over here.
    void forEachIntegerMember(const Config::IntegerMemberVisitor& visit) const override {
        yyjson_val* key;
        yyjson_obj_iter it = yyjson_obj_iter_with(value_);
        while ((key = yyjson_obj_iter_next(&it))) {
            yyjson_val* value = yyjson_obj_iter_get_val(key);
            if (!yyjson_is_str(key)) continue;
            if (yyjson_is_sint(value)) {
                visit(textViewOf(key, options_), yyjson_get_sint(value));
            } else if (yyjson_is_uint(value)) {
                const std::uint64_t u = yyjson_get_uint(value);
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    visit(textViewOf(key, options_), static_cast<std::int64_t>(u));
            }
        }
    }

    // Each object element's members are matched against the keys as
    // Config::operator[] looks them up: the key itself, else its snake_case
    // form; the last of repeated members wins, as in a converted dictionary.
    void forEachElementFields(std::span<const std::string_view> keys,
                              const Config::FieldsVisitor& visit) const override {
        std::vector<std::string> snake;
        snake.reserve(keys.size());
        for (std::string_view key : keys)
            snake.push_back(Config::uncamelCase(key));
        std::vector<Config> fields(keys.size());
        std::vector<bool> exact(keys.size());
        yyjson_val* element;
        yyjson_arr_iter it = yyjson_arr_iter_with(value_);
        while ((element = yyjson_arr_iter_next(&it))) {
            if (!yyjson_is_obj(element) || yyjson_obj_size(element) > kDeferredSize) {
                if (!yyjson_is_obj(element)) continue;
                // A large member object is a deferred dictionary of its own.
                const Config converted = convert(element, options_, doc_);
                for (std::size_t i = 0; i < keys.size(); ++i)
                    fields[i] = converted[keys[i]];
                visit(fields);
                continue;
            }
            std::fill(fields.begin(), fields.end(), Config());
            std::fill(exact.begin(), exact.end(), false);
            yyjson_val* key;
            yyjson_obj_iter members = yyjson_obj_iter_with(element);
            while ((key = yyjson_obj_iter_next(&members))) {
                if (!yyjson_is_str(key)) continue;
                const std::string_view name = textViewOf(key, options_);
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    if (name == keys[i]) {
                        fields[i] = convert(yyjson_obj_iter_get_val(key), options_, doc_);
                        exact[i] = true;
                    } else if (!exact[i] && name == snake[i]) {
                        fields[i] = convert(yyjson_obj_iter_get_val(key), options_, doc_);
                    }
                }
            }
            visit(fields);
        }
    }

    void forEachElementTexts(const Config::TextsVisitor& visit) const override {
        std::vector<std::string_view> texts;
        yyjson_val* element;
        yyjson_arr_iter it = yyjson_arr_iter_with(value_);
        while ((element = yyjson_arr_iter_next(&it))) {
            if (yyjson_is_str(element)) {
                const std::string_view text = textViewOf(element, options_);
                visit(std::span<const std::string_view>(&text, 1), false);
            } else if (yyjson_is_arr(element) && !isToken(element)) {
                texts.clear();
                yyjson_val* entry;
                yyjson_arr_iter entries = yyjson_arr_iter_with(element);
                while ((entry = yyjson_arr_iter_next(&entries)))
                    if (yyjson_is_str(entry)) texts.push_back(textViewOf(entry, options_));
                visit(texts, true);
            }
        }
    }

private:
    // A pair the options read as a token (see convert) is no array.
    bool isToken(yyjson_val* element) const {
        return options_.pairsAsTokens && yyjson_arr_size(element) == 2 &&
               yyjson_is_uint(yyjson_arr_get_first(element)) &&
               yyjson_is_str(yyjson_arr_get_last(element));
    }

    Config dictionary() const {
        Config::Dictionary members;
        members.reserve(yyjson_get_len(value_));
        forEachMember([&](std::string_view key, const Config& member) {
            members.insert_or_assign(BinaryDistinctString(key), member);
        });
        return Config(std::move(members));
    }

    Config array() const {
        Config::Array elements;
        elements.reserve(size());
        forEachElement([&](const Config& element) { elements.push_back(element); });
        return Config(std::move(elements));
    }

    Document doc_; // keeps value_ alive
    yyjson_val* value_;
    YYJSONParser::Options options_;
    mutable std::once_flag once_;
    mutable Config converted_;
};

Config convert(yyjson_val* value, const YYJSONParser::Options& options, const Document& doc) {
    if (!value) return {};
    switch (yyjson_get_type(value)) {
    case YYJSON_TYPE_NULL:
        return {};
    case YYJSON_TYPE_BOOL:
        return Config(yyjson_get_bool(value));
    case YYJSON_TYPE_NUM:
        switch (yyjson_get_subtype(value)) {
        case YYJSON_SUBTYPE_UINT: {
            const std::uint64_t u = yyjson_get_uint(value);
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Config(static_cast<std::int64_t>(u));
            return Config(static_cast<float>(u));
        }
        case YYJSON_SUBTYPE_SINT:
            return Config(yyjson_get_sint(value));
        default:
            return Config(static_cast<float>(yyjson_get_real(value)));
        }
    case YYJSON_TYPE_STR:
        return Config(textOf(value, options));
    case YYJSON_TYPE_ARR: {
        if (yyjson_arr_size(value) > kDeferredSize)
            return Config(std::make_shared<const DeferredContainer>(doc, value, options));
        if (options.pairsAsTokens && yyjson_arr_size(value) == 2) {
            yyjson_val* id = yyjson_arr_get_first(value);
            yyjson_val* text = yyjson_arr_get_last(value);
            if (yyjson_is_uint(id) && yyjson_is_str(text))
                return Config(Config::Token{yyjson_get_uint(id), textOf(text, options)});
        }
        Config::Array elements;
        elements.reserve(yyjson_arr_size(value));
        yyjson_val* element;
        yyjson_arr_iter it = yyjson_arr_iter_with(value);
        while ((element = yyjson_arr_iter_next(&it)))
            elements.push_back(convert(element, options, doc));
        return Config(std::move(elements));
    }
    case YYJSON_TYPE_OBJ: {
        if (yyjson_obj_size(value) > kDeferredSize)
            return Config(std::make_shared<const DeferredContainer>(doc, value, options));
        Config::Dictionary members;
        members.reserve(yyjson_obj_size(value));
        yyjson_val* key;
        yyjson_obj_iter it = yyjson_obj_iter_with(value);
        while ((key = yyjson_obj_iter_next(&it))) {
            yyjson_val* member = yyjson_obj_iter_get_val(key);
            if (!yyjson_is_str(key)) continue;
            members.insert_or_assign(textOf(key, options), convert(member, options, doc));
        }
        return Config(std::move(members));
    }
    default:
        return {};
    }
}

// Whether arrays and objects nest more than maxDepth levels, found without
// recursion: yyjson keeps the values of a document in document order, each
// container followed by its contents, so a stack of the ends of the open
// containers gives the depth.
bool tooDeep(yyjson_doc* doc) {
    yyjson_val* value = yyjson_doc_get_root(doc);
    yyjson_val* const end = value + yyjson_doc_get_val_count(doc);
    std::vector<yyjson_val*> open;
    for (; value < end; ++value) {
        while (!open.empty() && value >= open.back())
            open.pop_back();
        if (yyjson_is_ctn(value)) {
            if (open.size() >= static_cast<std::size_t>(YYJSONParser::maxDepth)) return true;
            yyjson_val* const next = unsafe_yyjson_get_next(value);
            // A container whose entries take one value each (keys included)
            // holds scalars and empty containers alone: nothing in it lies
            // more than one level deeper. Away from the limit it is passed
            // over whole, as are the vocabulary and most merge entries of a
            // tokenizer document.
            const auto inside = static_cast<std::size_t>(next - value - 1);
            const std::size_t entries = yyjson_get_len(value);
            if (open.size() + 1 < static_cast<std::size_t>(YYJSONParser::maxDepth) &&
                inside == (yyjson_is_obj(value) ? 2 * entries : entries)) {
                value = next - 1;
                continue;
            }
            open.push_back(next);
        }
    }
    return false;
}

// Byte offset of the bracket that opens nesting level maxDepth + 1. Only
// called on a document yyjson accepted, so strings are well delimited.
std::int64_t positionTooDeep(std::string_view bytes) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > YYJSONParser::maxDepth) return static_cast<std::int64_t>(i);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return 0;
}

} // namespace

YYJSONParser::ParseError YYJSONParser::ParseError::readFailed(std::uint32_t code,
                                                              std::string message,
                                                              std::int64_t position) {
    std::string text = "yyjson read failed (code " + std::to_string(code) + ") at position " +
                       std::to_string(position) + ": " + message;
    return ParseError(Kind::readFailed, code, std::move(message), position, text);
}

YYJSONParser::ParseError YYJSONParser::ParseError::nullDocument() {
    return ParseError(Kind::nullDocument, 0, {}, 0, "yyjson returned null document");
}

Config YYJSONParser::parseToConfig(std::string_view bytes, const Options& options) {
    if (bytes.empty()) throw ParseError::readFailed(0, "empty data", 0);
    if (!bytes.data()) throw ParseError::readFailed(0, "empty buffer", 0);
    yyjson_read_err error{};
    // yyjson does not write to the input without YYJSON_READ_INSITU.
    std::unique_ptr<yyjson_doc, DocumentFree> doc(yyjson_read_opts(
        const_cast<char*>(bytes.data()), bytes.size(),
        options.allowInfAndNaN ? YYJSON_READ_ALLOW_INF_AND_NAN : 0, &kDocumentAllocator, &error));
    if (!doc) {
        throw ParseError::readFailed(error.code, error.msg ? error.msg : "unknown error",
                                     static_cast<std::int64_t>(error.pos));
    }
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    if (!root) throw ParseError::nullDocument();
    if (tooDeep(doc.get())) {
        throw ParseError::readFailed(YYJSON_READ_ERROR_JSON_STRUCTURE,
                                     "nesting deeper than " + std::to_string(maxDepth) + " levels",
                                     positionTooDeep(bytes));
    }
    // The document lives on only while deferred containers refer to it.
    const Document shared(doc.release(), DocumentFree{});
    return convert(root, options, shared);
}

Config YYJSONParser::parseInPlace(Buffer bytes, const Options& options) {
    static_assert(inPlacePadding >= YYJSON_PADDING_SIZE);
    if (bytes.size() <= inPlacePadding) throw ParseError::readFailed(0, "empty data", 0);
    const std::size_t length = bytes.size() - inPlacePadding;
    // The document's values point into the buffer: it lives as long as they
    // do, and so do the blocks placed in the room after it.
    struct InPlace {
        Buffer bytes;
        Room room;
        yyjson_alc allocator{};
    };
    auto owned = std::make_shared<InPlace>();
    owned->bytes = std::move(bytes);
    char* const data = owned->bytes.data();
    const std::size_t used = (owned->bytes.size() + 15) & ~std::size_t{15};
    const std::size_t mapped = platform::system::largeBlockCapacity(owned->bytes.capacity());
    if (mapped > used) owned->room = Room{data + used, data + mapped, false};
    owned->allocator = yyjson_alc{documentMalloc, documentRealloc, documentFree, &owned->room};
    yyjson_read_err error{};
    yyjson_doc* read = yyjson_read_opts(
        data, length,
        YYJSON_READ_INSITU | (options.allowInfAndNaN ? YYJSON_READ_ALLOW_INF_AND_NAN : 0),
        &owned->allocator, &error);
    if (!read) {
        throw ParseError::readFailed(error.code, error.msg ? error.msg : "unknown error",
                                     static_cast<std::int64_t>(error.pos));
    }
    const Document shared(read, [owned](yyjson_doc* doc) { yyjson_doc_free(doc); });
    yyjson_val* root = yyjson_doc_get_root(read);
    if (!root) throw ParseError::nullDocument();
    if (tooDeep(read)) {
        throw ParseError::readFailed(YYJSON_READ_ERROR_JSON_STRUCTURE,
                                     "nesting deeper than " + std::to_string(maxDepth) + " levels",
                                     0);
    }
    return convert(root, options, shared);
}

} // namespace hub
