#pragma once
// The variables of one scope: a short list of names and values, searched by a
// precomputed name hash. Scopes hold a handful of names, so a flat list beats
// a node-based hash map (one allocation per scope instead of one per name,
// and no rehashing); a scope that grows past a few names adds an
// open-addressing index over the list.

#include "jinja/base/ByteCompare.h"
#include "jinja/base/SpareBlocks.h"
#include "jinja/values/Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jinja {

class ScopeVariables {
public:
    using Entry = std::pair<std::string, Value>;
    // Scopes come and go with every loop and call: their lists take their
    // blocks from the thread's spares.
    using EntryList = std::vector<Entry, spare::Allocator<Entry>>;
    using iterator = EntryList::iterator;
    using const_iterator = EntryList::const_iterator;

    // Variable names are short: eight bytes at a time, multiplied in, and
    // the bits mixed at the end so that the top ones (the bloom bits) depend
    // on every byte.
    static constexpr std::uint64_t hashName(std::string_view name) noexcept {
        constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = 14695981039346656037ull ^ name.size();
        while (name.size() > 8) {
            h = (h ^ textHead(name)) * k;
            name.remove_prefix(8);
        }
        h = (h ^ textHead(name)) * k;
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 29);
    }

    ScopeVariables() = default;

    // Entries reached through a writable iterator may be given any value,
    // functions included (see mayHoldFunction).
    iterator begin() noexcept {
        functionBloom_ = ~std::uint64_t{0};
        return entries_.begin();
    }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t n) {
        entries_.reserve(n);
        keys_.reserve(n);
    }
    void clear() noexcept {
        entries_.clear();
        keys_.clear();
        index_.clear();
        bloom_ = 0;
        functionBloom_ = 0;
    }
    void swap(ScopeVariables& other) noexcept {
        entries_.swap(other.entries_);
        keys_.swap(other.keys_);
        index_.swap(other.index_);
        std::swap(bloom_, other.bloom_);
        std::swap(functionBloom_, other.functionBloom_);
    }
    // False when no name of that hash is here; true when one may be. Lets a
    // lookup pass a scope with one test.
    bool mayContain(std::uint64_t hash) const noexcept { return bloom_ & bloomBit(hash); }
    // False when no name of that hash has held a function value here; true
    // when one may. Filters and tests look for a function of their name in
    // scope, and this lets them pass a scope with one test.
    bool mayHoldFunction(std::uint64_t hash) const noexcept {
        return functionBloom_ & bloomBit(hash);
    }
    // The name hash of an entry.
    std::uint64_t hashOf(const_iterator at) const noexcept {
        return keys_[static_cast<std::size_t>(at - entries_.begin())].hash;
    }

    // The entry of the name, or end().
    // The writable entry of the name, or end(); the caller may store any
    // value in it.
    iterator find(std::string_view name) noexcept { return find(name, hashName(name)); }
    const_iterator find(std::string_view name) const noexcept { return find(name, hashName(name)); }
    iterator find(std::string_view name, std::uint64_t hash) noexcept {
        functionBloom_ |= bloomBit(hash);
        return entries_.begin() + static_cast<std::ptrdiff_t>(position(name, hash));
    }
    const_iterator find(std::string_view name, std::uint64_t hash) const noexcept {
        return entries_.begin() + static_cast<std::ptrdiff_t>(position(name, hash));
    }
    std::size_t count(std::string_view name) const noexcept { return find(name) != end(); }
    // The position of the name's entry, or size() when there is none.
    std::size_t indexOf(std::string_view name, std::uint64_t hash) const noexcept {
        return position(name, hash);
    }
    // The value at position `at` when that entry holds the name, whose
    // head (textHead) is given; else null.
    const Value* valueAt(std::size_t at, std::string_view name, std::uint64_t hash,
                         std::uint64_t head) const noexcept {
        return holds(at, name, hash, head) ? &entries_[at].second : nullptr;
    }

    // The string of the entry at position `at`, when that entry holds the
    // name and no other value shares the string, for changing in place;
    // else null.
    std::string* exclusiveStringAt(std::size_t at, std::string_view name, std::uint64_t hash,
                                   std::uint64_t head) noexcept {
        return holds(at, name, hash, head) ? entries_[at].second.exclusiveString() : nullptr;
    }

    // Adds the name unless present; the entry (read-only, so that what
    // the scope holds stays known) and whether it was added.
    std::pair<const_iterator, bool> emplace(std::string name, Value value);
    // Adds the name or replaces its value; the entry and whether it was added.
    std::pair<const_iterator, bool> insert_or_assign(std::string_view name, Value value) {
        return insert_or_assign(name, hashName(name), std::move(value));
    }
    std::pair<const_iterator, bool> insert_or_assign(std::string_view name, std::uint64_t hash,
                                                     Value value);
    void erase(const_iterator at);
    // Gives the entry at position `at` the value when that entry holds the
    // name, and returns where the value is now; null (nothing done)
    // otherwise. Lets a loop rebind its variable without searching for it at
    // every iteration.
    const Value* assignAt(std::size_t at, std::string_view name, std::uint64_t hash,
                          std::uint64_t head, const Value& value) {
        if (!holds(at, name, hash, head)) return nullptr;
        if (value.isFunction()) functionBloom_ |= bloomBit(hash);
        entries_[at].second = value;
        return &entries_[at].second;
    }

private:
    // The hash and head of an entry's name, beside the entries so that an
    // entry is recognised without reading its name's text.
    struct NameKey {
        std::uint64_t hash;
        std::uint64_t head;
    };
    // Whether the entry at `at` holds the name (of that hash and head).
    bool holds(std::size_t at, std::string_view name, std::uint64_t hash,
               std::uint64_t head) const noexcept {
        return at < entries_.size() && keys_[at].hash == hash &&
               sameBytes(entries_[at].first, keys_[at].head, name, head);
    }
    // Index of the entry holding the name, or size() when none does.
    static constexpr std::uint64_t bloomBit(std::uint64_t hash) noexcept {
        return std::uint64_t{1} << (hash >> 58);
    }
    std::size_t position(std::string_view name, std::uint64_t hash) const noexcept {
        if (!mayContain(hash)) return entries_.size();
        if (index_.empty()) {
            for (std::size_t i = 0; i < keys_.size(); ++i)
                if (keys_[i].hash == hash && sameBytes(entries_[i].first, name)) return i;
            return entries_.size();
        }
        return indexedPosition(name, hash);
    }
    std::size_t indexedPosition(std::string_view name, std::uint64_t hash) const noexcept;
    const_iterator append(std::string name, std::uint64_t hash, Value value);
    void rebuildIndex();

    // Lists longer than this are searched through the index.
    static constexpr std::size_t kLinearLimit = 12;

    EntryList entries_;
    std::vector<NameKey, spare::Allocator<NameKey>>
        keys_; // keys_[i] is the name hash and head of entries_[i]
    // Open addressing over entries_: slot = entry position + 1, 0 = empty;
    // empty while the list is short.
    std::vector<std::uint32_t> index_;
    // One bit per name, chosen by the top bits of its hash.
    std::uint64_t bloom_ = 0;
    // The same bits for the names that may have held a function value.
    std::uint64_t functionBloom_ = 0;
};

} // namespace jinja
