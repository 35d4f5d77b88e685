#pragma once
// A table from texts to integer ids for the large vocabularies of the
// tokenization models: open addressing over one arena that holds every key,
// so building a 50k-entry table costs a handful of allocations, and keys
// stay valid (as views) once the table is complete. Keys compare by exact
// bytes. A slot takes 16 bytes: the key's place in the arena, its length
// with eight bits of its hash (so that most other keys are passed over
// without reading the arena), and the id; an empty slot is all zero bytes.

#include "platform/system/LargeAllocator.h"
#include "tokenizers/models/ZeroedArray.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace tokenizers {

class StringIdTable {
public:
    /// Room for `count` keys of `keyBytes` bytes in all without growing.
    void reserve(std::size_t count, std::size_t keyBytes = 0);

    /// The id of `key`, inserting `id` first when the key is new.
    std::int64_t findOrInsert(std::string_view key, std::int64_t id) {
        return findOrInsert(key, hashOf(key), id);
    }
    /// Sets the id of `key`, inserting it when new.
    void assign(std::string_view key, std::int64_t id) { assign(key, hashOf(key), id); }
    /// The id of `key`, or nullptr.
    const std::int64_t* find(std::string_view key) const { return find(key, hashOf(key)); }

    // The same with the key's hash given: a caller filling the table from a
    // list hashes keys a few places ahead and prefetches their slots, so that
    // the slots of several keys are fetched from memory at once.
    static std::uint64_t hashOf(std::string_view key) {
        // Keys are mostly a few bytes long: read them in at most two loads
        // of up to eight bytes and mix with 128-bit products, whose folded
        // halves depend on every input bit (the low bits choose the slot,
        // the top ones make the tag).
        const char* p = key.data();
        std::size_t n = key.size();
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        for (; n > 16; p += 16, n -= 16)
            h = mix(load8(p) ^ h, load8(p + 8) ^ kSeed);
        std::uint64_t a = 0, b = 0;
        if (n > 8) {
            a = load8(p);
            b = load8(p + n - 8);
        } else if (n >= 4) {
            a = load4(p);
            b = load4(p + n - 4);
        } else if (n > 0) {
            a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
                (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
                static_cast<unsigned char>(p[n - 1]);
        }
        return mix(mix(a ^ h, b ^ kSeed), key.size() ^ kSeed);
    }
    void prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    std::int64_t findOrInsert(std::string_view key, std::uint64_t hash, std::int64_t id);
    /// What assign did: where the key's bytes are kept (see keyAt) and the
    /// id the key had before, when it was there already.
    struct Assignment {
        std::uint32_t offset;
        std::optional<std::int64_t> previous;
    };
    Assignment assign(std::string_view key, std::uint64_t hash, std::int64_t id);
    const std::int64_t* find(std::string_view key, std::uint64_t hash) const;

    std::size_t size() const { return size_; }
    /// The key of `length` bytes kept at `offset` (see Assignment, forEachPlace).
    std::string_view keyAt(std::uint32_t offset, std::size_t length) const {
        return std::string_view(arena_.data() + offset, length);
    }
    /// Removes every entry, keeping the storage for reuse.
    void clear();

    /// Calls fn(key, id) for every entry. The key views stay valid until the
    /// next insertion of a new key.
    template <typename Fn> void forEach(Fn&& fn) const {
        for (const Slot& s : slots_)
            if (s.lengthAndTag != kEmpty) fn(keyOf(s), s.id);
    }
    /// Calls fn(offset, length, id) for every entry (see keyAt).
    template <typename Fn> void forEachPlace(Fn&& fn) const {
        for (const Slot& s : slots_)
            if (s.lengthAndTag != kEmpty) fn(s.offset, lengthOf(s), s.id);
    }

private:
    static constexpr std::uint64_t kSeed = 0xA0761D6478BD642Full;
    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }
    static std::uint64_t load8(const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static std::uint64_t load4(const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // A slot's length field holds the key's length plus one, so that no key
    // leaves it zero.
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kLengthBits = 24;
    static constexpr std::uint32_t kLengthMask = (std::uint32_t{1} << kLengthBits) - 1;
    struct Slot {
        std::uint32_t offset = 0;
        std::uint32_t lengthAndTag = kEmpty;
        std::int64_t id = 0;
    };
    static std::size_t lengthOf(const Slot& s) { return (s.lengthAndTag & kLengthMask) - 1; }
    // The keys end to end. A key of up to 16 bytes is copied in with two
    // moves of fixed size, where a general copy would cost a call.
    class Arena {
    public:
        Arena() = default;
        Arena(const Arena& other) { *this = other; }
        Arena(Arena&& other) noexcept { swap(other); }
        Arena& operator=(const Arena& other) {
            if (this != &other) {
                size_ = 0;
                reserve(other.size_);
                if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_);
                size_ = other.size_;
            }
            return *this;
        }
        Arena& operator=(Arena&& other) noexcept {
            swap(other);
            return *this;
        }
        ~Arena() {
            if (data_) platform::system::releaseLarge(data_, capacity_);
        }
        void swap(Arena& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
        }
        const char* data() const { return data_; }
        std::size_t size() const { return size_; }
        std::size_t capacity() const { return capacity_; }
        void clear() { size_ = 0; }
        void reserve(std::size_t bytes) {
            if (bytes <= capacity_) return;
            char* fresh = static_cast<char*>(platform::system::allocateLarge(bytes));
            if (data_) {
                if (size_ > 0) std::memcpy(fresh, data_, size_);
                platform::system::releaseLarge(data_, capacity_);
            }
            data_ = fresh;
            capacity_ = bytes;
        }
        void append(std::string_view key) {
            const std::size_t n = key.size();
            if (capacity_ - size_ < n) reserve(std::max(capacity_ * 2, size_ + n + 64));
            char* to = data_ + size_;
            const char* from = key.data();
            if (n >= 8 && n <= 16) {
                std::memcpy(to, from, 8);
                std::memcpy(to + n - 8, from + n - 8, 8);
            } else if (n >= 4 && n < 8) {
                std::memcpy(to, from, 4);
                std::memcpy(to + n - 4, from + n - 4, 4);
            } else if (n > 0) {
                std::memcpy(to, from, n);
            }
            size_ += n;
        }

    private:
        char* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    std::string_view keyOf(const Slot& s) const {
        return std::string_view(arena_.data() + s.offset, lengthOf(s));
    }
    /// The slot holding `key`, or the empty slot where it would go.
    std::size_t slotFor(std::string_view key, std::uint64_t hash) const;
    /// The slot for `key`, inserted with `id` when new; `inserted` tells which.
    Slot& insert(std::string_view key, std::uint64_t hash, std::int64_t id, bool& inserted);
    void rehash(std::size_t capacity);

    ZeroedArray<Slot> slots_;
    Arena arena_;
    std::size_t size_ = 0;
};

} // namespace tokenizers
