/*
 * Implements the table's linear probing: each insertion goes through insert, which grows the slot
 * array to keep it at most half full, finds a slot with slotFor and appends a new key to the
 * arena. findOrInsert keeps an existing id while assign overwrites it and reports the old one.
 * Slots compare first by one 32-bit word packing the key's length plus one with the hash's top
 * eight bits, so the arena is read only for keys matching both.
 */
#include "tokenizers/models/StringIdTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tokenizers {
namespace {

// The top bits of the hash: the low ones choose the slot.
std::uint32_t tagOf(std::uint64_t hash) {
    // The tag fills the eight bits above the 24 length bits: key "ab" stores 3 in the low field.
    return static_cast<std::uint32_t>(hash >> 56);
}

} // namespace

void StringIdTable::reserve(std::size_t count, std::size_t keyBytes) {
    arena_.reserve(keyBytes);
    std::size_t capacity = 16;
    // Capacity is a power of two, at least 16 and at least twice count, so the mask works and the
    // load stays at most one half.
    while (capacity < count * 2)
        capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
}

void StringIdTable::rehash(std::size_t capacity) {
    // The old slots are swapped out and reinserted into the zeroed array; the arena is untouched,
    // so stored offsets remain valid.
    ZeroedArray<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& s : old)
        if (s.lengthAndTag != kEmpty) slots_[slotFor(keyOf(s), hashOf(keyOf(s)))] = s;
}

void StringIdTable::clear() {
    slots_.clear();
    arena_.clear();
    size_ = 0;
}

std::size_t StringIdTable::slotFor(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(key.size() + 1) | (tagOf(hash) << kLengthBits);
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    for (;;) {
        const Slot& s = slots_[i];
        if (s.lengthAndTag == kEmpty) return i;
        // An empty key is never read from the arena, whose data may still be null.
        if (s.lengthAndTag == wanted &&
            (key.empty() || std::memcmp(arena_.data() + s.offset, key.data(), key.size()) == 0))
            return i;
        i = (i + 1) & mask;
    }
}

StringIdTable::Slot& StringIdTable::insert(std::string_view key, std::uint64_t hash,
                                           std::int64_t id, bool& inserted) {
    // Length plus one must fit in the 24-bit field.
    if (key.size() >= kLengthMask) throw std::length_error("vocabulary text of 16 MiB or more");
    // Growing before the lookup keeps an empty slot for the probe loop to stop at; the first
    // insertion grows an empty table to 16 slots.
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    Slot& s = slots_[slotFor(key, hash)];
    inserted = s.lengthAndTag == kEmpty;
    if (!inserted) return s;
    // Offsets are 32 bits, so the arena must stay below 4 GiB.
    if (arena_.size() + key.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("vocabulary texts exceed 4 GiB");
    s = Slot{static_cast<std::uint32_t>(arena_.size()),
             static_cast<std::uint32_t>(key.size() + 1) | (tagOf(hash) << kLengthBits), id};
    arena_.append(key);
    ++size_;
    return s;
}

std::int64_t StringIdTable::findOrInsert(std::string_view key, std::uint64_t hash,
                                         std::int64_t id) {
    bool inserted = false;
    return insert(key, hash, id, inserted).id;
}

StringIdTable::Assignment StringIdTable::assign(std::string_view key, std::uint64_t hash,
                                                std::int64_t id) {
    bool inserted = false;
    Slot& s = insert(key, hash, id, inserted);
    Assignment done{s.offset, std::nullopt};
    if (!inserted) done.previous = s.id;
    s.id = id;
    return done;
}

const std::int64_t* StringIdTable::find(std::string_view key, std::uint64_t hash) const {
    // An empty table has no mask to probe with, so it answers nullptr at once.
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[slotFor(key, hash)];
    return s.lengthAndTag == kEmpty ? nullptr : &s.id;
}

} // namespace tokenizers
