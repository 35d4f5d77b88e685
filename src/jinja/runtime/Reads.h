#pragma once
// Reading values in place: a literal, a name or a member chain of literal
// keys resolves to the value it holds without copying it, through the
// position hints of its path and, where given, a memo of what was read last.

#include "jinja/runtime/Evaluation.h"
#include "jinja/runtime/RenderLimits.h"

namespace jinja::evaluation {

using E = Expression;

inline const Value& undefinedValue() {
    static const Value value = Value::undefined();
    return value;
}

// The entry of a literal step's key found by hashing, remembered for the
// next read.
const Value* searchKey(const Object& object, const LiteralPath::Step& step);

// The entry of a literal step's key, trying first where the key stood in
// the object the step read last.
inline const Value* findKey(const Object& object, const LiteralPath::Step& step) {
    const auto& entries = object.values_container();
    const std::uint32_t at = step.slot.get();
    if (at < entries.size()) {
        // Keys are unique under canonical equivalence, so a key with the
        // same bytes is the one a search would find.
        const auto& [key, value] = entries[at];
        if (key.hasBytes(step.text, step.head)) return &value;
    }
    return searchKey(object, step);
}

// Reads the steps of `path` from `first` on, starting at `v`: methods,
// characters of strings and integer keys are taken care of here.
const Value* walkSteps(const LiteralPath& path, std::size_t first, const Value* v);

// Reads the steps of `path` from its root's value `v`: keys of objects, the
// common case, here; anything else through walkSteps.
inline const Value* readSteps(const LiteralPath& path, const Value* v) {
    const std::size_t count = path.steps.size();
    for (std::size_t i = 0; i < count; ++i) {
        const LiteralPath::Step& step = path.steps[i];
        if (!step.plainKey || !v->isObject()) return walkSteps(path, i, v);
        v = findKey(v->asObject(), step);
        if (!v) return &undefinedValue();
    }
    return v;
}

// Resolves names and member chains with literal keys to the value they read,
// without copying anything; null when the expression needs full evaluation
// (it computes a new value, such as a method or a character of a string).
// With a memo, the root variable is taken from it or remembered in it.
inline const Value* lookupPath(const Expression& e, const Environment& env,
                               ReadMemo* memo = nullptr) {
    const LiteralPath* path = e.facts().path.get();
    if (!path) {
        if (const auto* id = e.getIf<E::Identifier>()) {
            const Value* v = env.find(id->name, e.facts().nameHash);
            return v ? v : &undefinedValue();
        }
        return nullptr;
    }
    if (path->loopField != 0) {
        if (const Value* v = env.findLoopField(Environment::LoopField(path->loopField))) return v;
    }
    const Value* v;
    const std::uint64_t rootId = path->rootId;
    if (memo && rootId != 0 && memo->rootId == rootId && memo->scope == &env) {
        v = memo->root;
    } else {
        v = env.find(path->root, path->rootHash, path->rootHead, path->rootSlot);
        if (!v) return &undefinedValue();
        if (memo && rootId != 0) {
            memo->holdScope(&env);
            memo->rootId = rootId;
            memo->root = v;
        }
    }
    return readSteps(*path, v);
}

// evaluateRef for this file's hot paths, where the common cases (a literal,
// a variable, a member chain) cost no call.
inline const Value& readRef(const Expression& e, const EnvPtr& env, Value& scratch) {
    if (const Value* constant = e.facts().constant.get()) {
        if (!constant->isString()) RenderLimits::checkValueSize(*constant);
        return *constant;
    }
    if (const Value* v = lookupPath(e, *env)) return *v;
    scratch = evaluate(e, env);
    return scratch;
}

// The value a literal or a path reads, through a memo: a path whose read
// identity the memo holds for this scope is not read again, and a path read
// here is remembered. Null when the expression must be evaluated.
inline const Value* peekRef(const Expression& e, const EnvPtr& env, ReadMemo& memo) {
    const ExpressionFacts& facts = e.facts();
    if (const Value* constant = facts.constant.get()) {
        if (!constant->isString()) RenderLimits::checkValueSize(*constant);
        return constant;
    }
    const std::uint64_t id = facts.readId;
    if (id != 0 && memo.scope == env.get()) {
        if (memo.reads[0].id == id) return memo.reads[0].value;
        if (memo.reads[1].id == id) return memo.reads[1].value;
    }
    const Value* v = lookupPath(e, *env, &memo);
    if (v && id != 0) {
        memo.holdScope(env.get());
        memo.reads[1] = memo.reads[0];
        memo.reads[0] = {id, v};
    }
    return v;
}

// readRef through a memo. Anything that is not a plain read clears the memo
// before it runs.
inline const Value& readRef(const Expression& e, const EnvPtr& env, Value& scratch,
                            ReadMemo& memo) {
    if (const Value* v = peekRef(e, env, memo)) return *v;
    memo.clear();
    scratch = evaluate(e, env);
    return scratch;
}

} // namespace jinja::evaluation
