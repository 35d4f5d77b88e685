// Calls: functions and macros, filters and tests, and member reads.

#include "jinja/base/JinjaError.h"
#include "jinja/runtime/Interpreter.h"
#include "jinja/runtime/PropertyMembers.h"
#include "jinja/runtime/Reads.h"

namespace jinja::evaluation {

// Each thread has its own shelf of arrays. constinit requires the shelf to be initialised at
// compile time.
constinit thread_local ArgumentBuffer::Shelf ArgumentBuffer::shelf_{};

// Allocates a fresh array. The first call on a thread also creates the Cleaner.
Array* ArgumentBuffer::newArray() {
    struct Cleaner {
        ~Cleaner() {
            while (shelf_.count > 0)
                delete shelf_.arrays[--shelf_.count];
        }
    };
    // A function-local thread_local, created on this thread's first call and destroyed at thread
    // exit, when it deletes every array the shelf still counts.
    thread_local Cleaner cleaner;
    (void)cleaner;
    return new Array();
}

namespace {

// A `*x` argument spreads its array's items in place: `f(1, *[2, 3])` gets [1, 2, 3]. The reserve
// counts expressions, so spreads may grow the array further.
void collectArguments(const ExpressionList& argExprs, const EnvPtr& env, Array& args) {
    args.reserve(argExprs.size());
    for (const Expression& a : argExprs) {
        const auto* u = a.getIf<E::Unary>();
        if (u && u->op == E::UnaryOp::splat) {
            Value spread = evaluate(u->operand, env);
            if (!spread.isArray()) throw JinjaError::runtime("Cannot unpack non-array value");
            const Array& items = spread.asArray();
            // A spread costs work in proportion to the number of items it copies.
            work::chargeItems(items.size());
            args.insert(args.end(), items.begin(), items.end());
            continue;
        }
        args.push_back(evaluate(a, env));
    }
}

} // namespace

// Keywords are evaluated in the map's iteration order. insert_or_assign lets a later entry of the
// same name replace an earlier one.
KeywordArguments collectKeywords(const ExpressionMap& kwargExprs, const EnvPtr& env) {
    KeywordArguments kwargs;
    for (const auto& [name, expr] : kwargExprs)
        kwargs.insert_or_assign(name, evaluate(expr, env));
    return kwargs;
}

// Functions are called directly and macros through Interpreter::callMacro. The result is charged
// against the render limits before it is returned.
Value callValue(const Value& callee, const Array& args, const KeywordArguments& kwargs,
                const EnvPtr& env) {
    Value result;
    if (callee.isFunction())
        result = callee.asFunction()(args, kwargs, env);
    else if (callee.isMacro())
        result = Interpreter::callMacro(callee.asMacro(), args, kwargs, env);
    else
        throw JinjaError::runtime("Cannot call non-function value");
    RenderLimits::chargeValue(result);
    return result;
}

Value applyFilter(std::string_view name, std::uint64_t nameHash, FilterFunction builtIn,
                  const Array& args, const KeywordArguments& kwargs, const EnvPtr& env,
                  bool global) {
    // A filter scans its operand and builds its result.
    if (!args.empty()) RenderLimits::chargeValue(args[0]);
    // A function in scope under the filter's name takes precedence over the built-in. `global`
    // tells findFunction whether the globals may hold the name, and a null env leaves only the
    // built-in.
    const Value* local = env ? env->findFunction(name, nameHash, global) : nullptr;
    Value result;
    if (local && local->isFunction())
        result = local->asFunction()(args, kwargs, env);
    else if (builtIn)
        result = builtIn(args, kwargs, env);
    else
        throw JinjaError::runtime("Unknown filter: " + std::string(name));
    RenderLimits::chargeValue(result);
    return result;
}

bool applyTest(std::string_view name, std::uint64_t nameHash, TestFunction builtIn,
               const Array& args, const EnvPtr& env, bool global) {
    // Tests always receive no keyword arguments.
    static const KeywordArguments noKeywords;
    const Value* local = env ? env->findFunction(name, nameHash, global) : nullptr;
    // Unlike filters, tests charge every argument, not just the operand.
    for (const Value& a : args)
        RenderLimits::chargeValue(a);
    if (local && local->isFunction()) {
        Value result = local->asFunction()(args, noKeywords, env);
        // A Boolean result is taken as it is; any other result answers by its truthiness.
        return result.isBoolean() ? result.asBool() : result.isTruthy();
    }
    if (builtIn) return builtIn(args, noKeywords, env);
    throw JinjaError::runtime("Unknown test: " + std::string(name));
}

Value evaluateCall(const E::Call& c, const EnvPtr& env) {
    // The callee is evaluated first, then the positional arguments in order, then the keywords.
    Value callee = evaluate(c.callee, env);
    ArgumentBuffer buffer;
    Array& args = buffer.args();
    collectArguments(c.args, env, args);
    KeywordArguments kwargs = collectKeywords(c.kwargs, env);
    return callValue(callee, args, kwargs, env);
}

Value evaluateMember(const E::Member& m, const EnvPtr& env) {
    Value scratch;
    // readRef may return a reference into a scope or into scratch, without copying the object.
    const Value& object = readRef(m.object, env, scratch);
    if (m.computed) {
        // For a simple key, both sides are read in place and no copy of the object is made.
        if (isSimple(m.member)) {
            Value keyScratch;
            const Value& key = readRef(m.member, env, keyScratch);
            return Interpreter::evaluateComputedMember(object, key);
        }
        Value pinned = object; // the key's evaluation may run template code
        Value key = evaluate(m.member, env);
        return Interpreter::evaluateComputedMember(pinned, key);
    }
    const auto* id = m.member.getIf<E::Identifier>();
    if (!id) throw JinjaError::runtime("Property access requires identifier");
    // `x.name` is resolved by name through PropertyMembers. Only an identifier may follow the dot.
    return PropertyMembers::evaluate(object, id->name);
}

// The positional values of a filter or test: the operand, then the arguments.
void collectOperandAndArguments(const Expression& operand, const ExpressionList& argExprs,
                                const EnvPtr& env, Array& args) {
    args.reserve(argExprs.size() + 1);
    // The operand is evaluated before the arguments and becomes args[0], which applyFilter charges
    // as the operand.
    args.push_back(evaluate(operand, env));
    for (const Expression& a : argExprs)
        args.push_back(evaluate(a, env));
}

Value evaluateFilter(const Expression& e, const EnvPtr& env) {
    const auto& f = e.as<E::Filter>();
    ArgumentBuffer buffer;
    collectOperandAndArguments(f.operand, f.args, env, buffer.args());
    // The keywords are evaluated after every positional value. The name hash, built-in pointer and
    // global flag come from the compile pass's facts.
    return applyFilter(f.name, e.facts().nameHash, builtInFilter(e), buffer.args(),
                       collectKeywords(f.kwargs, env), env, e.facts().globalName);
}

} // namespace jinja::evaluation
