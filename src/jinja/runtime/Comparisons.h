#pragma once
// Comparisons with literals and the kind tests (`defined`, `undefined`,
// `none`), answered on values read in place, without building values.

#include "jinja/runtime/Interpreter.h"
#include "jinja/runtime/Reads.h"

#include <algorithm>

namespace jinja::evaluation {

// equalsLiteral past its quick answers.
bool equalsLiteralSlowly(const std::string& v, const std::string& literal, bool asciiLiteral);

// Canonical equality with a literal; an ASCII literal equals an ASCII text
// only byte for byte.
[[gnu::always_inline]] inline bool equalsLiteral(const std::string& v, const std::string& literal,
                                                 bool asciiLiteral) {
    // Texts that differ from the first byte on, where the text holds an
    // ASCII character, differ (see below): the usual answer, at once.
    if (asciiLiteral && !v.empty() && !literal.empty() && v[0] != literal[0] &&
        static_cast<unsigned char>(v[0]) < 0x80)
        return false;
    if (sameBytes(v, literal)) return true;
    return equalsLiteralSlowly(v, literal, asciiLiteral);
}

// `x == 'text'` and `x != 'text'` without building a value for the literal.
inline bool equalsLiteral(const Value& v, const Expression& literal) {
    return v.isString() &&
           equalsLiteral(v.asString(), literal.as<E::String>().value, literal.facts().ascii);
}

// `left in [...]` (or `not in`) over a literal list of ASCII texts, whose
// value is `list`.
inline bool inAsciiList(E::BinaryOp op, const Value& left, const Value& list) {
    if (!left.isString()) {
        Value pinned = left;
        return Interpreter::evaluateBinaryValues(op, pinned, list).asBool();
    }
    const Array& elements = list.asArray();
    // The size check and step charge of building and scanning the list
    // (its elements are all strings, so its size is its item count).
    if (elements.size() > RenderLimits::current().maxItems) RenderLimits::checkValueSize(list);
    RenderLimits::chargeItems(elements.size());
    bool found = false;
    for (const Value& element : elements)
        if (equalsLiteral(left.asString(), element.asString(), true)) {
            found = true;
            break;
        }
    return op == E::BinaryOp::in ? found : !found;
}

// `x == 'text'`, `x != 'text'`, `x in [...]` and `x not in [...]` over a
// literal list of ASCII texts: the answer without building any value.
// False when the comparison has another form; `answer` is then untouched.
inline bool compareWithLiteral(const E::Binary& b, const EnvPtr& env, bool& answer,
                               ReadMemo& memo) {
    using Op = E::BinaryOp;
    switch (b.op) {
    case Op::equal:
    case Op::notEqual: {
        if (b.right.kind() != E::Kind::string) return false;
        Value scratch;
        const bool eq = equalsLiteral(readRef(b.left, env, scratch, memo), b.right);
        answer = b.op == Op::equal ? eq : !eq;
        return true;
    }
    case Op::in:
    case Op::notIn: {
        const ExpressionFacts& facts = b.right.facts();
        if (!facts.ascii || !facts.constant || !facts.constant->isArray()) return false;
        Value scratch;
        answer = inAsciiList(b.op, readRef(b.left, env, scratch, memo), *facts.constant);
        return true;
    }
    default:
        return false;
    }
}

// Whether a test node of one of the forms ExpressionFacts::kindTest names
// runs the built-in test: no function of its name is in scope.
inline bool builtInKindTest(const Expression& e, const EnvPtr& env) {
    const Value* local =
        env->findFunction(e.as<E::Test>().name, e.facts().nameHash, e.facts().globalName);
    return !(local && local->isFunction());
}

// The answer of such a test over the operand's value.
inline bool kindTestAnswer(const Expression& e, const Value& operand) {
    using KindTest = ExpressionFacts::KindTest;
    const KindTest kind = e.facts().kindTest;
    const bool result = kind == KindTest::defined     ? !operand.isUndefined()
                        : kind == KindTest::undefined ? operand.isUndefined()
                                                      : operand.isNull();
    return e.as<E::Test>().negated ? !result : result;
}

} // namespace jinja::evaluation
