// Assignment to names, tuples of names and members of objects held by a
// variable.

#include "jinja/base/JinjaError.h"
#include "jinja/runtime/Evaluation.h"
#include "jinja/runtime/Interpreter.h"
#include "jinja/runtime/RenderLimits.h"

namespace jinja {

using evaluation::evaluate;

// Dispatches on the target's form: a name is defined in this scope, a tuple is unpacked element by
// element through recursive calls, and a member is written into the object held by the variable
// the member's object names. Every other form throws.
void Interpreter::assign(const Expression& target, const Value& value,
                         const std::shared_ptr<Environment>& env) {
    switch (target.kind()) {
    case Expression::Kind::identifier:
        // Writes into this scope's own variables even when an outer scope has the name, using the
        // name hash the compile pass stored in the node's facts.
        env->set(target.as<Expression::Identifier>().name, target.facts().nameHash, value);
        return;
    case Expression::Kind::tuple: {
        const ExpressionList& names = target.as<Expression::Tuple>().elements;
        if (!value.isArray())
            throw JinjaError::runtime("Cannot unpack non-array value for tuple assignment.");
        const Array& values = value.asArray();
        // Lengths must match exactly: `a, b = [1, 2, 3]` throws "Tuple assignment mismatch: 2
        // variables and 3 values."
        if (names.size() != values.size())
            throw JinjaError::runtime("Tuple assignment mismatch: " + std::to_string(names.size()) +
                                      " variables and " + std::to_string(values.size()) +
                                      " values.");
        // Each element may itself be a tuple or a member, so nested targets unpack recursively.
        for (std::size_t i = 0; i < names.size(); ++i)
            assign(names[i], values[i], env);
        return;
    }
    case Expression::Kind::member: {
        const auto& m = target.as<Expression::Member>();
        // The object is evaluated before the key, and any key error is raised before the object's
        // kind is checked.
        Value object = evaluate(m.object, env);
        ObjectKey key;
        if (!m.computed) {
            const auto* id = m.member.getIf<Expression::Identifier>();
            if (!id) throw JinjaError::runtime("Property assignment requires identifier");
            key = ObjectKey(id->name);
        } else {
            Value k = evaluate(m.member, env);
            if (k.isInt())
                key = ObjectKey(k.asInt());
            else if (k.isString())
                key = ObjectKey(k.asString());
            else
                throw JinjaError::runtime("Computed property key must be a string or integer");
        }
        // A target whose value is not an object is left unchanged, without an error.
        if (!object.isObject()) return;
        const auto* id = m.object.getIf<Expression::Identifier>();
        if (!id) return; // the updated copy would reach no variable
        // Take the variable's own copy out of its scope first, so the update
        // does not copy shared storage when this is its only holder.
        const std::uint64_t hash = m.object.facts().nameHash;
        Value* held = nullptr;
        // The nearest scope that owns the name holds the slot. findOwn also refreshes a stale
        // `loop` before the lookup.
        for (Environment* holder = env.get(); holder && !held; holder = holder->parent().get())
            held = holder->findOwn(id->name, hash);
        if (held) {
            // The slot is left empty even when it holds no object. It is refilled by setInChain
            // below.
            if (held->isObject()) object = std::move(*held);
            *held = Value();
        }
        // A copy of entries another value shares is work of its size.
        if (object.isShared()) work::chargeItems(object.asObject().size());
        object.mutableObject().insert_or_assign(std::move(key), value);
        try {
            RenderLimits::checkValueSize(object);
        } catch (...) {
            // The variable is written back before the error propagates, so a failed size check
            // does not leave its slot empty.
            env->setInChain(id->name, std::move(object));
            throw;
        }
        env->setInChain(id->name, std::move(object));
        return;
    }
    default: {
        // The message names the target's kind and adds its text: a string literal in quotes, an
        // integer in decimal, or any other form as its JSON.
        std::string rendering(Expression::kindName(target.kind()));
        if (const auto* s = target.getIf<Expression::String>())
            rendering += "(\"" + s->value + "\")";
        else if (const auto* i = target.getIf<Expression::Integer>())
            rendering += "(" + std::to_string(i->value) + ")";
        else
            rendering += "(" + target.toJson() + ")";
        throw JinjaError::runtime("Invalid target for assignment: " + rendering);
    }
    }
}

} // namespace jinja
