// Expression evaluation: the dispatch over expression kinds, operators,
// computed members and slices. Reads, printing, conditions, calls and loop
// plans have files of their own.

#include "jinja/base/JinjaError.h"
#include "jinja/base/UnicodeText.h"
#include "jinja/runtime/Comparisons.h"
#include "jinja/runtime/Interpreter.h"
#include "jinja/runtime/Printing.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace jinja {

namespace evaluation {

namespace {

// Bounds what `*`, `+` or `~` would build, through RenderLimits, before the operation builds it.
// For `*` the string side is the text and the other side the count, and only a positive integer
// count is checked: 'ab' * 3 checks 2 bytes taken 3 times. For `+` and `~` it checks the combined
// length of two strings or, for `+`, the combined item count of two arrays. Where just one side is
// a string and the other an array or object, it checks the other side's printed size together with
// the text's length.
void checkResultSize(Expression::BinaryOp op, const Value& l, const Value& r) {
    using Op = Expression::BinaryOp;
    if (op == Op::multiply) {
        // When both sides are strings, `count` points at the right string, so the isInt test fails
        // and no check runs for `*`.
        const Value* text = l.isString() ? &l : r.isString() ? &r : nullptr;
        const Value* count = l.isString() ? &r : &l;
        if (text && count->isInt() && count->asInt() > 0)
            RenderLimits::checkBytes(text->asString().size(),
                                     static_cast<std::size_t>(count->asInt()));
    } else if (op == Op::add || op == Op::concat) {
        if (l.isString() && r.isString())
            RenderLimits::checkAppend(l.asString().size(), r.asString().size());
        if (op == Op::add && l.isArray() && r.isArray())
            RenderLimits::checkItems(l.asArray().size() + r.asArray().size());
        // Sides of mixed kind: the non-string one will be turned into text and joined to the
        // string.
        if (l.isString() != r.isString()) {
            // One side is printed: bound its text before building it.
            const Value& other = l.isString() ? r : l;
            const Value& text = l.isString() ? l : r;
            if (other.isArray() || other.isObject())
                RenderLimits::checkPrintedSize(other, text.asString().size());
        }
    }
}

// Evaluates a binary expression. Comparisons with a literal are tried first. `and` and `or`
// short-circuit and yield an operand's value, not a bool: `0 and x` yields 0 without evaluating x.
// `+` and `~` go to evaluateChain, and every other operator reads its sides and hands them to
// evaluateBinaryValues.
Value evaluateBinary(const Expression& e, const EnvPtr& env) {
    using Op = E::BinaryOp;
    const auto& b = e.as<E::Binary>();
    // A memo of this call's own, empty at the start, so nothing read elsewhere is reused here.
    ReadMemo memo;
    // When compareWithLiteral answers, its bool is the whole result and nothing below runs.
    if (bool answer; compareWithLiteral(b, env, answer, memo)) return Value(answer);
    switch (b.op) {
    case Op::and_: {
        Value left = evaluate(b.left, env);
        return left.isTruthy() ? evaluate(b.right, env) : left;
    }
    case Op::or_: {
        Value left = evaluate(b.left, env);
        return left.isTruthy() ? left : evaluate(b.right, env);
    }
    case Op::add:
    case Op::concat:
        return evaluateChain(e, env);
    default:
        break;
    }
    Value scratch;
    const Value& leftRef = readRef(b.left, env, scratch);
    // When isSimple holds for the right side, both sides are read by reference and neither is
    // copied.
    if (isSimple(b.right)) {
        Value rightScratch;
        const Value& right = readRef(b.right, env, rightScratch);
        return Interpreter::evaluateBinaryValues(b.op, leftRef, right);
    }
    // If it were not copied, evaluating the right side could change or free what leftRef refers
    // to.
    Value left = leftRef; // the right side may run template code
    Value right = evaluate(b.right, env);
    return Interpreter::evaluateBinaryValues(b.op, left, right);
}

} // namespace

// Dispatches on the expression's kind. Literals become values at once. Arrays, tuples and objects
// copy their precomputed constant when the facts hold one, and otherwise evaluate their elements
// in order. Both routes pass a size check before returning.
Value evaluate(const Expression& e, const EnvPtr& env) {
    using K = E::Kind;
    switch (e.kind()) {
    case K::string:
        // A string literal's value is the constant kept in its facts, copied out.
        return *e.facts().constant;
    case K::number:
        return Value(e.as<E::Number>().value);
    case K::integer:
        return Value(e.as<E::Integer>().value);
    case K::boolean:
        return Value(e.as<E::Boolean>().value);
    case K::null:
        return Value();
    case K::array:
    case K::tuple: {
        if (const Value* constant = e.facts().constant.get()) {
            // The constant is checked against the size limits before each copy, just as a freshly
            // built value is.
            RenderLimits::checkValueSize(*constant);
            return *constant;
        }
        const ExpressionList& elements =
            e.kind() == K::array ? e.as<E::Array>().elements : e.as<E::Tuple>().elements;
        Array items;
        items.reserve(elements.size());
        for (const Expression& x : elements)
            items.push_back(evaluate(x, env));
        Value result(std::move(items));
        RenderLimits::checkValueSize(result);
        return result;
    }
    case K::object: {
        if (const Value* constant = e.facts().constant.get()) {
            RenderLimits::checkValueSize(*constant);
            return *constant;
        }
        Object object;
        // With duplicate keys, the value of the last entry wins.
        for (const auto& [key, x] : e.as<E::Object>().entries)
            object.insert_or_assign(key, evaluate(x, env));
        Value result(std::move(object));
        RenderLimits::checkValueSize(result);
        return result;
    }
    case K::identifier: {
        // An unknown name yields undefined, not an error.
        const Value* v = env->find(e.as<E::Identifier>().name, e.facts().nameHash);
        return v ? *v : Value::undefined();
    }
    case K::unary: {
        const auto& u = e.as<E::Unary>();
        // `not` goes through isTruthy, which can answer without building the operand's value.
        if (u.op == E::UnaryOp::not_) return Value(!isTruthy(u.operand, env));
        return Interpreter::evaluateUnaryValue(u.op, evaluate(u.operand, env));
    }
    case K::binary:
        return evaluateBinary(e, env);
    case K::ternary: {
        const auto& t = e.as<E::Ternary>();
        if (isTruthy(t.test, env)) return evaluate(t.value, env);
        // A ternary with no else part yields null when its test fails.
        return t.alternate ? evaluate(*t.alternate, env) : Value();
    }
    case K::call:
        return evaluateCall(e.as<E::Call>(), env);
    case K::member: {
        // A path that resolves to an existing value is copied from where it lives. Otherwise the
        // general member evaluation runs.
        if (const Value* v = lookupPath(e, *env)) return *v;
        return evaluateMember(e.as<E::Member>(), env);
    }
    case K::slice: {
        const auto& s = e.as<E::Slice>();
        Value value = evaluate(s.object, env);
        return Interpreter::evaluateSlice(value, s.start, s.stop, s.step, env);
    }
    case K::filter:
        return evaluateFilter(e, env);
    case K::test: {
        // A fresh memo for this one test expression.
        ReadMemo memo;
        return Value(evaluateTestExpression(e, env, memo));
    }
    }
    return Value::undefined();
}

namespace {

// The integer value of a slice bound. Both an absent bound and a non-integer one give nullopt, so
// `x[1.5:]` slices as if the start were left out. The caller reuses `holder` for every bound,
// which is fine because only the integer is kept.
std::optional<std::int64_t> boundValue(const std::optional<Expression>& e, const EnvPtr& env,
                                       Value& holder) {
    if (!e) return std::nullopt;
    holder = evaluate(*e, env);
    if (holder.isInt()) return holder.asInt();
    return std::nullopt;
}

} // namespace

} // namespace evaluation

using namespace evaluation;

// The public entry point; all the work is in evaluation::evaluate.
Value Interpreter::evaluateExpression(const Expression& expression,
                                      const std::shared_ptr<Environment>& env) {
    return evaluate(expression, env);
}

// ---- operators -------------------------------------------------------------------

Value Interpreter::evaluateUnaryValue(Expression::UnaryOp op, const Value& operand) {
    switch (op) {
    case Expression::UnaryOp::not_:
        return Value(!operand.isTruthy());
    case Expression::UnaryOp::minus:
        if (operand.isInt()) {
            // The smallest 64-bit integer, -9223372036854775808, has no positive counterpart, so
            // negating it is an error.
            if (operand.asInt() == std::numeric_limits<std::int64_t>::min())
                throw JinjaError::runtime("Integer overflow in negation");
            return Value(-operand.asInt());
        }
        if (operand.isDouble()) return Value(-operand.asDouble());
        throw JinjaError::runtime("Cannot negate non-numeric value");
    case Expression::UnaryOp::plus:
        if (operand.isNumeric()) return operand;
        throw JinjaError::runtime("Cannot apply unary plus to non-numeric value");
    case Expression::UnaryOp::splat:
        throw JinjaError::runtime("Unpacking operator can only be used in function calls");
    }
    return Value::undefined();
}

// Combines two values that are already evaluated. `+`, `*` and `~` are size-checked before the
// result is built and charged after. `in` and `not in` charge the container before searching it.
Value Interpreter::evaluateBinaryValues(Expression::BinaryOp op, const Value& left,
                                        const Value& right) {
    using Op = Expression::BinaryOp;
    switch (op) {
    case Op::add:
    case Op::multiply:
    case Op::concat: {
        checkResultSize(op, left, right);
        Value result = op == Op::add        ? left.add(right)
                       : op == Op::multiply ? left.multiply(right)
                                            : left.concatenate(right);
        RenderLimits::chargeValue(result);
        return result;
    }
    case Op::subtract:
        return left.subtract(right);
    case Op::divide:
        return left.divide(right);
    case Op::floorDivide:
        return left.floorDivide(right);
    case Op::power:
        return left.power(right);
    case Op::modulo:
        return left.modulo(right);
    case Op::equal:
        return Value(left.isEquivalent(right));
    case Op::notEqual:
        return Value(!left.isEquivalent(right));
    case Op::less:
        return Value(left.compare(right) < 0);
    case Op::lessEqual:
        return Value(left.compare(right) <= 0);
    case Op::greater:
        return Value(left.compare(right) > 0);
    case Op::greaterEqual:
        return Value(left.compare(right) >= 0);
    case Op::in:
    case Op::notIn: {
        RenderLimits::chargeValue(right);
        bool contained = left.isContained(right);
        return Value(op == Op::in ? contained : !contained);
    }
    case Op::and_:
        // Both operands are already evaluated here. As with short-circuiting, the result is one of
        // the operands.
        return left.isTruthy() ? right : left;
    case Op::or_:
        return left.isTruthy() ? left : right;
    }
    return Value::undefined();
}

// Indexes a value by a computed key. Integer keys index arrays, count from the end when negative
// (n = 3, i = -1 gives item 2, i = -4 gives undefined), pick characters of strings, and look up
// integer keys of objects. String keys apply only to objects. Every other pairing yields
// undefined.
Value Interpreter::evaluateComputedMember(const Value& object, const Value& key) {
    if (key.isInt()) {
        std::int64_t i = key.asInt();
        if (object.isArray()) {
            const Array& a = object.asArray();
            std::int64_t n = static_cast<std::int64_t>(a.size());
            if (i < 0) i += n;
            return i >= 0 && i < n ? a[static_cast<std::size_t>(i)] : Value::undefined();
        }
        if (object.isString()) {
            const std::string& s = object.asString();
            // The character is found walking from the start, or from the
            // end for a position counted from there.
            platform::text::GraphemeCursor cursor(s);
            LoopWork work;
            std::size_t from = i < 0 ? s.size() : 0, to = from;
            // Walks one character per step and counts each step as work. For "abc" and i = 1 the
            // walk passes [0,1) and then stops at [1,2), giving "b". For i = -1 it steps back once
            // from the end to [2,3), giving "c". Reaching an end of the text first yields
            // undefined.
            for (std::int64_t k = i < 0 ? -1 : 0;; k += i < 0 ? -1 : 1) {
                work.items();
                if (i < 0) {
                    if (from == 0) return Value::undefined();
                    to = from;
                    from = cursor.preceding(to);
                } else {
                    if (to == s.size()) return Value::undefined();
                    from = to;
                    to = cursor.following(from);
                }
                if (k == i) break;
            }
            return Value(work::copyText(std::string_view(s).substr(from, to - from)));
        }
        if (object.isObject()) {
            auto it = object.asObject().find(ObjectKey(i));
            return it != object.asObject().end() ? it->second : Value::undefined();
        }
        return Value::undefined();
    }
    if (key.isString() && object.isObject()) {
        const Value* v = objectGet(object.asObject(), key.asString());
        return v ? *v : Value::undefined();
    }
    return Value::undefined();
}

// Bounds are evaluated in the order start, stop, step. A zero step is an error. The value must be
// a string or an array, and that is checked only after the bounds have run.
Value Interpreter::evaluateSlice(const Value& value, const std::optional<Expression>& start,
                                 const std::optional<Expression>& stop,
                                 const std::optional<Expression>& step,
                                 const std::shared_ptr<Environment>& env) {
    Value holder;
    std::optional<std::int64_t> startValue = boundValue(start, env, holder);
    std::optional<std::int64_t> stopValue = boundValue(stop, env, holder);
    std::optional<std::int64_t> stepValue = boundValue(step, env, holder);
    if (stepValue && *stepValue == 0) throw JinjaError::runtime("Slice step cannot be zero");
    std::int64_t stride = stepValue.value_or(1);
    if (!value.isString() && !value.isArray())
        throw JinjaError::runtime("Slice requires array or string");

    // Characters are counted, never listed: a long text needs no memory
    // beyond the slice.
    const std::int64_t n = static_cast<std::int64_t>(
        value.isString() ? text::graphemeCount(value.asString()) : value.asArray().size());
    // Positions are computed in 128 bits, so huge bounds and steps neither
    // overflow nor make the walk visit positions outside 0 ... n - 1.
    using Wide = __int128;
    // A negative start counts from the end: with n = 5, start -2 gives 3. A missing start is the
    // first position in the stride's direction.
    Wide first =
        startValue ? Wide(*startValue) + (*startValue < 0 ? n : 0) : (stride < 0 ? n - 1 : 0);
    // A missing stop lies just past the last position in the stride's direction: n going forward,
    // -1 going backward.
    Wide last = stopValue ? Wide(*stopValue) + (*stopValue < 0 ? n : 0) : (stride < 0 ? -1 : n);
    const Wide maxPos = std::numeric_limits<std::int64_t>::max();
    const Wide minPos = std::numeric_limits<std::int64_t>::min();
    if (first > maxPos || first < minPos) first = first > 0 ? maxPos : minPos;

    // Step 1 on an array keeps [max(first,0), min(last,n)). With n = 5 and [-10:3], first is -5,
    // so items 0 through 2 are taken.
    if (stride == 1 && value.isArray()) {
        // A run of neighbours, copied in one go.
        const Array& a = value.asArray();
        const Wide from = std::max<Wide>(first, 0);
        const Wide end = std::min<Wide>(last, n);
        if (from >= end) return Value(Array{});
        work::chargeItems(static_cast<std::size_t>(end - from));
        return Value(Array(a.begin() + static_cast<std::ptrdiff_t>(from),
                           a.begin() + static_cast<std::ptrdiff_t>(end)));
    }

    // With first = -5 and stride 2, target 0 gives distance 5 and (5 + 1) / 2 = 3 steps, so the
    // slice starts at 1. With first = 10, stride -3 and n = 5, target 4 gives 2 steps, starting at
    // 4.
    auto stepsTo = [&](Wide target) -> Wide {
        // Smallest k >= 0 with first + k * stride on the valid side of target.
        Wide distance = target - first;
        Wide s = stride;
        if (s > 0) return distance <= 0 ? 0 : (distance + s - 1) / s;
        return distance >= 0 ? 0 : (-distance + (-s) - 1) / (-s);
    };
    // The positions taken: `count` of them, from `from` on, `stride` apart,
    // all within 0 ... n - 1.
    const Wide every = stride > 0 ? Wide(stride) : -Wide(stride);
    Wide from, count;
    if (stride > 0) {
        const Wide end = std::min<Wide>(last, n);
        from = first + stepsTo(std::max<Wide>(first, 0)) * stride;
        // count is the number of strides that fit before `end`, rounded up: from 1, end 5 and
        // every 2 give 2 positions, 1 and 3.
        count = from < end ? (end - from + every - 1) / every : 0;
    } else {
        const Wide end = std::max<Wide>(last, -1);
        from = first + stepsTo(std::min<Wide>(first, n - 1)) * stride;
        // Going backward from 4 to the default end of -1 with every 3 gives (5 + 2) / 3 = 2
        // positions, 4 and 1.
        count = from > end ? (from - end + every - 1) / every : 0;
    }
    if (value.isArray()) {
        const Array& a = value.asArray();
        Array out;
        out.reserve(static_cast<std::size_t>(count));
        LoopWork work;
        for (Wide k = 0, p = from; k < count; ++k, p += stride) {
            work.items();
            out.push_back(a[static_cast<std::size_t>(p)]);
        }
        return Value(std::move(out));
    }
    const std::string& s = value.asString();
    // The characters taken are found in one walk in the slice's direction,
    // their positions counted from where the walk starts.
    std::string out;
    // An empty slice returns before walking the text.
    if (count == 0) return Value(std::move(out));
    // take answers false at lastTaken, the last position to be kept, ending the walk there.
    const Wide lastTaken = from + (count - 1) * stride;
    auto take = [&](Wide position, std::size_t start, std::size_t end) {
        const Wide distance = stride > 0 ? position - from : from - position;
        // A character is kept when its distance from `from`, in the walk's direction, is a whole
        // number of strides: from 1 with stride 2 keeps positions 1, 3, 5 and so on.
        if (distance >= 0 && distance % every == 0)
            work::appendText(out, std::string_view(s).substr(start, end - start));
        return position != lastTaken;
    };
    if (stride > 0) {
        Wide position = 0;
        text::forEachCharacter(
            s, [&](std::size_t start, std::size_t end) { return take(position++, start, end); });
    } else {
        // Starting at n and decrementing before each use numbers the last character n - 1.
        Wide position = n;
        text::forEachCharacterBackward(
            s, [&](std::size_t start, std::size_t end) { return take(--position, start, end); });
    }
    return Value(std::move(out));
}

} // namespace jinja
