#pragma once

#include "jinja/base/ByteCompare.h"
#include "jinja/base/PositionHint.h"
#include "jinja/runtime/ScopeVariables.h"
#include "jinja/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace jinja {

// One scope of a render's scope chain. Reading a name walks from this scope
// towards the root; writing always defines the name in this scope. A root
// scope (one without parent) holds the global functions from its creation on,
// over initial variables of the same name. Scopes belong to one render and
// take no lock.
class Environment {
public:
    using Variables = ScopeVariables;

    // The `loop` variable of a for loop's scope, made only when something
    // reads it: the loop sets `stale` at every iteration, and the first read
    // after that has `refresh` store the current loop object in the scope.
    // The loop runner derives its own state from this.
    struct LoopVariable {
        bool stale = false;
        // `loop` was assigned in the scope since the iteration began.
        bool assigned = false;
        // Stores the current loop object under "loop" in the scope.
        void (*refresh)(Environment& scope, LoopVariable& loop) = nullptr;
        // The position and the number of items.
        std::size_t index = 0;
        std::size_t count = 0;
        // Where each counter (see LoopField) is made when it is read: a
        // boolean or an integer, which holds nothing to release, so each
        // slot is raw storage a read makes its value in anew (and no loop
        // pays for making seven values it may never read).
        alignas(Value) unsigned char counterSlots[7][sizeof(Value)];
    };
    // The counters of a loop object, numbered from 1 (0: none).
    enum LoopField : std::uint8_t {
        noLoopField,
        loopIndex,
        loopIndex0,
        loopFirst,
        loopLast,
        loopLength,
        loopRevindex,
        loopRevindex0
    };
    static LoopField loopFieldNamed(std::string_view name);
    static constexpr std::uint64_t kLoopHash = Variables::hashName("loop");

    explicit Environment(std::shared_ptr<Environment> parent = nullptr, Variables initial = {});
    // Releases a long chain of ancestors iteratively, so dropping the innermost
    // scope of a deep chain needs no deep recursion.
    ~Environment();

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    static std::shared_ptr<Environment> make(std::shared_ptr<Environment> parent = nullptr,
                                             Variables initial = {}) {
        return std::allocate_shared<Environment>(spare::Allocator<Environment>(), std::move(parent),
                                                 std::move(initial));
    }

    const std::shared_ptr<Environment>& parent() const noexcept { return parent_; }

    // The value visible under the name, or null when no scope defines it.
    const Value* find(std::string_view name) const { return find(name, Variables::hashName(name)); }
    // The same with the name's hash (Variables::hashName) computed beforehand.
    const Value* find(std::string_view name, std::uint64_t hash) const {
        // Most names are found in the innermost scope; the rest of the chain
        // and the globals are the slower path.
        if (!loop_ || hash != kLoopHash) {
            auto it = variables.find(name, hash);
            if (it != variables.end()) return &it->second;
        }
        return findOutward(name, hash);
    }
    // What find() returns whenever that is a function; null or another
    // value otherwise. Cheaper than find() where no scope has ever held a
    // function under a name like it.
    // `global`: whether a global function has that name (when false, the
    // globals are not searched).
    const Value* findFunction(std::string_view name, std::uint64_t hash, bool global = true) const {
        for (const Environment* scope = this; scope; scope = scope->parent_.get())
            if (scope->variables.mayHoldFunction(hash) ||
                (scope->seedFunctionBloom_ & seedBit(hash)))
                return find(name, hash);
        // Every global is a function, unless a scope hides it.
        return global ? findGlobalFunction(name, hash) : nullptr;
    }
    // The same, trying first the position `hint` gives in this scope's own
    // variables, and remembering the position found there. `head` is the
    // name's textHead.
    const Value* find(std::string_view name, std::uint64_t hash, std::uint64_t head,
                      const PositionHint& hint) const {
        if (!loop_ || hash != kLoopHash) {
            if (const Value* v = variables.valueAt(hint.get(), name, hash, head)) return v;
            const std::size_t at = variables.indexOf(name, hash);
            if (at != variables.size()) {
                hint.set(static_cast<std::uint32_t>(at));
                return &(variables.begin() + static_cast<std::ptrdiff_t>(at))->second;
            }
        }
        return findOutward(name, hash);
    }
    // The counter `field` of the loop object `loop` names from here, when
    // that is the running loop's own variable (not one a template assigned
    // or a scope nearer than the loop defines); null otherwise. The loop
    // object is not made for it.
    const Value* findLoopField(LoopField field) const;
    // The same counter as a number (loop.first and loop.last 1 or 0) into
    // `value`, without making a value of it; false where findLoopField
    // gives null.
    bool loopCounter(LoopField field, std::int64_t& value) const {
        // A planned loop body asks in its loop's own scope: the answer is
        // there.
        if (loop_ && !loop_->assigned && field != noLoopField) {
            value = counterOf(*loop_, field);
            return true;
        }
        return outerLoopCounter(field, value);
    }
    // The counter `field` of `loop`'s position (loop.first and loop.last 1 or 0).
    static std::int64_t counterOf(const LoopVariable& loop, LoopField field) noexcept {
        const auto i = static_cast<std::int64_t>(loop.index);
        const auto n = static_cast<std::int64_t>(loop.count);
        switch (field) {
        case loopIndex:
            return i + 1;
        case loopIndex0:
            return i;
        case loopFirst:
            return i == 0;
        case loopLast:
            return i + 1 == n;
        case loopLength:
            return n;
        case loopRevindex:
            return n - i;
        case loopRevindex0:
            return n - i - 1;
        case noLoopField:
            break;
        }
        return 0;
    }
    // This scope's own variable of that name, or null.
    Value* findOwn(std::string_view name, std::uint64_t hash);
    // The value visible under the name; undefined when no scope defines it.
    Value operator[](std::string_view name) const;
    // Defines or replaces the name in this scope's own variables.
    void set(std::string_view name, Value value) {
        set(name, Variables::hashName(name), std::move(value));
    }
    void set(std::string_view name, std::uint64_t hash, Value value);
    // Writes into the nearest scope that defines the name, or into the root.
    void setInChain(std::string_view name, Value value);

    // The names this scope itself defines. A root scope keeps the global
    // functions apart: they are found after its own variables.
    Variables variables;

    // Makes this scope the scope of a loop whose `loop` variable is made on
    // demand; null ends that.
    void attachLoop(LoopVariable* loop) noexcept { loop_ = loop; }

    // A variable a root scope reads where its creator keeps it, without a
    // copy (the context of Template::render).
    // (Plain members only, so that an array of them costs nothing to make.)
    struct Seed {
        const char* text;
        std::size_t size;
        std::uint64_t hash; // Variables::hashName(name())
        const Value* value;
        std::string_view name() const noexcept { return {text, size}; }
    };
    // Makes `seeds` (distinct names) variables of this root scope, found
    // after its own variables: a seed named like a global function is left
    // out (the globals hide it), and a name the scope defines itself hides
    // the seed. The seeds and the values they point to must outlive the
    // scope's use: render::clearChain drops them with the variables. Lists
    // longer than kMaxSeeds are for the caller to copy instead.
    static constexpr std::size_t kMaxSeeds = 12;
    void adoptSeeds(Seed* seeds, std::size_t count) noexcept;
    void dropSeeds() noexcept {
        seeds_ = nullptr;
        seedCount_ = 0;
        seedBloom_ = 0;
        seedFunctionBloom_ = 0;
    }

    // Kept for callers that carry whitespace settings along; the engine reads
    // neither (whitespace control is a compile option of Template).
    bool lstripBlocks = false;
    bool trimBlocks = false;

private:
    const Value* findOutward(std::string_view name, std::uint64_t hash) const;
    // The running loop whose counter `field` `loop` names from here (see
    // findLoopField), or null.
    LoopVariable* runningLoop(LoopField field) const;
    // loopCounter through the scopes.
    bool outerLoopCounter(LoopField field, std::int64_t& value) const;
    // findFunction past the scopes, none of which may hold a function of that name.
    const Value* findGlobalFunction(std::string_view name, std::uint64_t hash) const;
    bool isLoopName(std::string_view name, std::uint64_t hash) const noexcept {
        return loop_ && hash == kLoopHash && name == "loop";
    }
    // Brings a stale `loop` variable up to date.
    void refreshLoop() {
        loop_->stale = false;
        loop_->refresh(*this, *loop_);
    }

    static constexpr std::uint64_t seedBit(std::uint64_t hash) noexcept {
        return std::uint64_t{1} << (hash >> 58);
    }
    // The seed of that name, or null.
    const Value* findSeed(std::string_view name, std::uint64_t hash) const noexcept {
        if (!(seedBloom_ & seedBit(hash))) return nullptr;
        for (std::size_t i = 0; i < seedCount_; ++i)
            if (seeds_[i].hash == hash && sameBytes(seeds_[i].name(), name)) return seeds_[i].value;
        return nullptr;
    }

    std::shared_ptr<Environment> parent_;
    LoopVariable* loop_ = nullptr;
    const Seed* seeds_ = nullptr;
    std::size_t seedCount_ = 0;
    // One bit per seed name, and per seed holding a function (as
    // ScopeVariables' blooms).
    std::uint64_t seedBloom_ = 0;
    std::uint64_t seedFunctionBloom_ = 0;
};

} // namespace jinja
