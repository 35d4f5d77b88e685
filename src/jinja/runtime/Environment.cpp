/*
 * Looks up and writes names along a scope chain. A lookup checks each scope's own variables up to
 * the root, then the root's seeds, then the shared table of global functions. A `loop` variable is
 * refreshed before it is read when its loop has marked it stale, and loop counters can be read
 * without building the loop object. set defines a name in its own scope, while setInChain writes
 * into the nearest scope defining the name, or the root. Root construction and adoptSeeds drop
 * names the globals hide, and the destructor releases ancestors in a loop.
 */
#include "jinja/runtime/Environment.h"

#include "jinja/runtime/Globals.h"

#include <new>
#include <vector>

namespace jinja {

namespace {

// The global functions with their name hashes, as a root scope finds them.
const ScopeVariables& globals() {
    // Built once, on the first call, from Globals::builtIn. A later entry with the same name
    // replaces an earlier one.
    static const ScopeVariables table = [] {
        ScopeVariables t;
        for (const auto& [name, function] : Globals::builtIn())
            t.insert_or_assign(name, function);
        return t;
    }();
    return table;
}

} // namespace

Environment::Environment(std::shared_ptr<Environment> parent, Variables initial)
    : variables(std::move(initial)), parent_(std::move(parent)) {
    // Only a root scope filters its initial variables against the globals.
    if (parent_) return;
    // The globals hide initial variables of the same name.
    const ScopeVariables& hidden = globals();
    const Variables& own = variables;
    for (auto it = own.begin(); it != own.end();) {
        if (hidden.find(it->first, own.hashOf(it)) != hidden.end()) {
            // After an erase the scan starts over from the beginning. It ends when a full pass
            // finds no hidden name.
            variables.erase(it);
            it = own.begin();
        } else {
            ++it;
        }
    }
}

// Compacts the caller's array in place, keeping seeds the globals do not hide at the front. The
// top six bits of a seed's hash select its bloom bit: a hash whose top bits are 5 sets bit 5. The
// function bloom lets findFunction skip scopes without functions.
void Environment::adoptSeeds(Seed* seeds, std::size_t count) noexcept {
    const ScopeVariables& hidden = globals();
    std::size_t kept = 0;
    std::uint64_t bloom = 0;
    std::uint64_t functions = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Seed& seed = seeds[i];
        if (hidden.find(seed.name(), seed.hash) != hidden.end()) continue;
        bloom |= seedBit(seed.hash);
        if (seed.value->isFunction()) functions |= seedBit(seed.hash);
        seeds[kept++] = seed;
    }
    seeds_ = seeds;
    seedCount_ = kept;
    seedBloom_ = bloom;
    seedFunctionBloom_ = functions;
}

Environment::~Environment() {
    // Detach ancestors one by one while this chain holds the last reference,
    // instead of letting each destructor recurse into its parent's.
    std::shared_ptr<Environment> next = std::move(parent_);
    // A use count of 1 means this chain holds the last reference. The parent's own parent is moved
    // out first, so the parent's destructor finds parent_ empty and does not recurse. The walk
    // stops at the first ancestor shared elsewhere.
    while (next && next.use_count() == 1) {
        std::shared_ptr<Environment> grand = std::move(next->parent_);
        next.reset();
        next = std::move(grand);
    }
}

const Value* Environment::findOutward(std::string_view name, std::uint64_t hash) const {
    const Environment* scope = this;
    while (true) {
        // A stale `loop` is refreshed before the lookup, so the read sees the current iteration's
        // object.
        if (scope->isLoopName(name, hash) && scope->loop_->stale)
            const_cast<Environment*>(scope)->refreshLoop();
        auto it = scope->variables.find(name, hash);
        if (it != scope->variables.end()) return &it->second;
        if (!scope->parent_) break;
        scope = scope->parent_.get();
    }
    // `scope` is now the root. Its seeds are searched only after every scope's own variables, so
    // any defined variable hides a seed.
    if (const Value* seeded = scope->findSeed(name, hash)) return seeded;
    const ScopeVariables& root = globals();
    auto it = root.find(name, hash);
    return it != root.end() ? &it->second : nullptr;
}

const Value* Environment::findGlobalFunction(std::string_view name, std::uint64_t hash) const {
    const ScopeVariables& root = globals();
    // Returns find's answer rather than the table entry, so a non-function variable that hides the
    // global is returned in its place.
    return root.find(name, hash) != root.end() ? find(name, hash) : nullptr;
}

Value Environment::operator[](std::string_view name) const {
    const Value* v = find(name);
    return v ? *v : Value::undefined();
}

Environment::LoopField Environment::loopFieldNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, LoopField> kNames[] = {
        {"index", loopIndex},        {"index0", loopIndex0}, {"first", loopFirst},
        {"last", loopLast},          {"length", loopLength}, {"revindex", loopRevindex},
        {"revindex0", loopRevindex0}};
    // Linear search over the seven names. Any other name gives noLoopField.
    for (const auto& [text, field] : kNames)
        if (text == name) return field;
    return noLoopField;
}

Environment::LoopVariable* Environment::runningLoop(LoopField field) const {
    for (const Environment* scope = this; scope; scope = scope->parent_.get()) {
        // The nearest loop scope decides the answer. It is null once the template has assigned
        // `loop` in that scope. A nearer scope defining `loop` as its own variable hides the loop.
        if (LoopVariable* loop = scope->loop_)
            return loop->assigned || field == noLoopField ? nullptr : loop;
        if (scope->variables.find("loop", kLoopHash) != scope->variables.end()) return nullptr;
    }
    return nullptr;
}

const Value* Environment::findLoopField(LoopField field) const {
    LoopVariable* loop = runningLoop(field);
    if (!loop) return nullptr;
    // Fields 1 to 7 map to slots 0 to 6. Each read makes a new value in the slot, so the pointer
    // returned stays valid only until the next read of the same field.
    void* slot = loop->counterSlots[field - 1];
    const std::int64_t value = counterOf(*loop, field);
    // loop.first and loop.last are made as Booleans, the other counters as integers.
    if (field == loopFirst || field == loopLast) return ::new (slot) Value(value != 0);
    return ::new (slot) Value(value);
}

bool Environment::outerLoopCounter(LoopField field, std::int64_t& value) const {
    const LoopVariable* loop = runningLoop(field);
    if (!loop) return false;
    value = counterOf(*loop, field);
    return true;
}

Value* Environment::findOwn(std::string_view name, std::uint64_t hash) {
    if (isLoopName(name, hash) && loop_->stale) refreshLoop();
    auto it = variables.find(name, hash);
    return it != variables.end() ? &it->second : nullptr;
}

// Assigning `loop` clears stale, so no refresh overwrites the assigned value. It also sets
// assigned, so counter reads stop answering from the running loop until the next iteration.
void Environment::set(std::string_view name, std::uint64_t hash, Value value) {
    // An assignment to `loop` replaces the loop object until the next iteration.
    if (isLoopName(name, hash)) {
        loop_->stale = false;
        loop_->assigned = true;
    }
    variables.insert_or_assign(name, hash, std::move(value));
}

void Environment::setInChain(std::string_view name, Value value) {
    const std::uint64_t hash = Variables::hashName(name);
    Environment* scope = this;
    while (true) {
        // In a loop scope, `loop` goes through set so the assignment is marked, even when the name
        // is not yet among the scope's variables.
        if (scope->isLoopName(name, hash)) {
            scope->set(name, hash, std::move(value));
            return;
        }
        auto it = scope->variables.find(name, hash);
        if (it != scope->variables.end()) {
            it->second = std::move(value);
            return;
        }
        if (!scope->parent_) {
            // A name no scope defines is created in the root. There it hides any seed of the same
            // name.
            scope->variables.insert_or_assign(name, hash, std::move(value));
            return;
        }
        scope = scope->parent_.get();
    }
}

} // namespace jinja
