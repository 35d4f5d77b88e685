// Conditions: tests, comparisons with literals, and truth through `and`,
// `or` and `not` without building the values where it can be avoided.

#include "jinja/base/UnicodeText.h"
#include "jinja/runtime/Comparisons.h"

namespace jinja::evaluation {

// equalsLiteral past its quick answers.
bool equalsLiteralSlowly(const std::string& v, const std::string& literal, bool asciiLiteral) {
    if (asciiLiteral) {
        // Up to their first difference both texts hold the same ASCII
        // characters. An ASCII character is its own canonical form and
        // never reorders with its neighbours, so when the text has one
        // there, or either text ends there, the two differ.
        const std::size_t n = std::min(v.size(), literal.size());
        std::size_t i = 0;
        while (i < n && v[i] == literal[i])
            ++i;
        if (i == n || static_cast<unsigned char>(v[i]) < 0x80) return false;
    }
    return text::canonicallyEqual(v, literal);
}

namespace {

// `x is defined`, `x is undefined` and `x is none` with the built-in tests,
// over an operand that only reads a value: the answer without an argument
// list. False when the test has another form; `answer` is then untouched.
bool kindTest(const Expression& e, const EnvPtr& env, bool& answer, ReadMemo& memo) {
    if (e.facts().kindTest == ExpressionFacts::KindTest::no || !builtInKindTest(e, env))
        return false;
    Value scratch;
    answer = kindTestAnswer(e, readRef(e.as<E::Test>().operand, env, scratch, memo));
    return true;
}

} // namespace

bool evaluateTestExpression(const Expression& e, const EnvPtr& env, ReadMemo& memo) {
    if (bool answer; kindTest(e, env, answer, memo)) return answer;
    memo.clear();
    const auto& t = e.as<E::Test>();
    ArgumentBuffer buffer;
    collectOperandAndArguments(t.operand, t.args, env, buffer.args());
    bool answer = applyTest(t.name, e.facts().nameHash, builtInTest(e), buffer.args(), env,
                            e.facts().globalName);
    return t.negated ? !answer : answer;
}

bool isTruthy(const Expression& e, const EnvPtr& env, ReadMemo& memo) {
    switch (e.kind()) {
    case E::Kind::test:
        return evaluateTestExpression(e, env, memo);
    case E::Kind::binary: {
        const auto& b = e.as<E::Binary>();
        if (b.op == E::BinaryOp::and_)
            return isTruthy(b.left, env, memo) && isTruthy(b.right, env, memo);
        if (b.op == E::BinaryOp::or_)
            return isTruthy(b.left, env, memo) || isTruthy(b.right, env, memo);
        if (bool answer; compareWithLiteral(b, env, answer, memo)) return answer;
        break;
    }
    case E::Kind::unary: {
        const auto& u = e.as<E::Unary>();
        if (u.op == E::UnaryOp::not_) return !isTruthy(u.operand, env, memo);
        break;
    }
    default:
        break;
    }
    Value scratch;
    return readRef(e, env, scratch, memo).isTruthy();
}

bool isTruthy(const Expression& e, const EnvPtr& env) {
    ReadMemo memo;
    return isTruthy(e, env, memo);
}

} // namespace jinja::evaluation
