/*
 * Holds the out-of-line parts of the in-place reads. searchKey is the hash search that refreshes a
 * step's remembered slot. walkSteps is the general walk that readSteps hands the rest of a path to
 * once a step is not a plain object key. evaluateRef is a callable entry that forwards to readRef.
 * A null result from walkSteps tells lookupPath's caller to evaluate the expression in full; an
 * undefined value is a finished read.
 */
#include "jinja/runtime/Reads.h"

namespace jinja::evaluation {

// The entry of a literal step's key found by hashing, remembered for the
// next read.
const Value* searchKey(const Object& object, const LiteralPath::Step& step) {
    auto it = object.find(step.text, static_cast<std::size_t>(step.hash));
    if (it == object.end()) return nullptr;
    // The entry's position becomes the step's hint, so findKey's next read tests that entry by its
    // bytes before hashing again.
    step.slot.set(static_cast<std::uint32_t>(it - object.begin()));
    return &it->second;
}

// Reads the steps of `path` from `first` on, starting at `v`: methods,
// characters of strings and integer keys are taken care of here.
const Value* walkSteps(const LiteralPath& path, std::size_t first, const Value* v) {
    using Kind = LiteralPath::Step::Kind;
    for (std::size_t i = first; i < path.steps.size(); ++i) {
        const LiteralPath::Step& step = path.steps[i];
        switch (step.kind) {
        case Kind::name:
            if (v->isObject()) {
                // A name that is an object method yields null, which sends the whole expression to
                // full evaluation.
                if (step.objectMethod) return nullptr;
                v = findKey(v->asObject(), step);
            } else if (v->isString()) {
                // A string method needs evaluation; any other name on a string reads as undefined.
                return step.stringMethod ? nullptr : &undefinedValue();
            } else {
                return &undefinedValue();
            }
            break;
        case Kind::key:
            if (!v->isObject()) return v->isString() ? nullptr : &undefinedValue();
            v = findKey(v->asObject(), step);
            break;
        case Kind::index: {
            std::int64_t index = step.index;
            if (v->isArray()) {
                const Array& a = v->asArray();
                const auto n = static_cast<std::int64_t>(a.size());
                // Negative indexes count from the end: -1 on three elements reads position 2,
                // while -4 stays at -1 and reads nothing.
                if (index < 0) index += n;
                v = index >= 0 && index < n ? &a[static_cast<std::size_t>(index)] : nullptr;
            } else if (v->isObject()) {
                // An object takes the integer as an integer key.
                auto it = v->asObject().find(ObjectKey(index));
                v = it != v->asObject().end() ? &it->second : nullptr;
            } else {
                // A character of a string is a new value, so it yields null for full evaluation.
                return v->isString() ? nullptr : &undefinedValue();
            }
            break;
        }
        }
        // A missing key or an out-of-range index ends the walk as undefined rather than null, so
        // no evaluation follows.
        if (!v) return &undefinedValue();
    }
    return v;
}

const Value& evaluateRef(const Expression& e, const EnvPtr& env, Value& scratch) {
    // The out-of-line form of readRef.
    return readRef(e, env, scratch);
}

} // namespace jinja::evaluation
