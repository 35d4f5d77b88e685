// Printed outputs: chains of `+` and `~` built in one buffer, trimmed
// operands, and appends to a string in place.

#include "jinja/runtime/Printing.h"

#include "jinja/runtime/Interpreter.h"

#include <optional>
#include <utility>

namespace jinja::evaluation {

// `operand | trim` the general way: through a function named trim in scope,
// or the built-in filter over a value that is no string.
void appendFilteredTrim(const Expression& e, const Value& operand, const EnvPtr& env,
                        std::string& out, std::size_t base) {
    const FilterFunction trim = builtInFilter(e);
    const auto* f = &e.as<E::Filter>();
    ArgumentBuffer buffer;
    buffer.args().push_back(operand);
    appendPrintedAfter(out, base,
                       applyFilter(f->name, e.facts().nameHash, trim, buffer.args(),
                                   KeywordArguments{}, env, e.facts().globalName));
}

void appendLongTrimmed(const std::string& whole, std::string& out, std::size_t base,
                       std::size_t maxBytes) {
    work::chargeText(whole.size());
    const std::string_view trimmed = text::trim(whole, text::isWhiteSpace);
    RenderLimits::checkAppend(base + out.size(), trimmed.size(), maxBytes);
    work::appendText(out, trimmed);
}

// appendTrimmedValue with the operand read here.
void appendTrimmedOperand(const Expression& e, const EnvPtr& env, std::string& out,
                          std::size_t base, ReadMemo& memo) {
    Value scratch;
    const Value& operand = readRef(e.as<E::Filter>().operand, env, scratch, memo);
    if (!appendTrimmedValue(e, operand, env, out, base, RenderLimits::current().maxBytes))
        memo.clear();
}

namespace {

bool isChainStep(const Expression& e) noexcept {
    const auto* b = e.getIf<E::Binary>();
    return b && (b->op == E::BinaryOp::add || b->op == E::BinaryOp::concat);
}

// The operands of `a + b + c ...` or `a ~ b ~ c ...`: the steps from the
// outermost in, and the leftmost operand.
struct Chain {
    explicit Chain(const Expression& e) noexcept {
        const Expression* node = &e;
        while (count < std::size(steps) && isChainStep(*node)) {
            steps[count++] = node;
            node = &node->as<E::Binary>().left;
        }
        leftmost = node;
    }
    const E::Binary& step(std::size_t i) const noexcept { return steps[i]->as<E::Binary>(); }

    const Expression* steps[64];
    std::size_t count = 0;
    const Expression* leftmost = nullptr;
};

// appendTrimmedOperand for an expression of that form; false (nothing done)
// for any other.
bool appendTrimmed(const Expression& e, const EnvPtr& env, std::string& out, std::size_t base,
                   ReadMemo& memo) {
    if (!isBuiltInTrim(e)) return false;
    appendTrimmedOperand(e, env, out, base, memo);
    return true;
}

// Appends the printed right operands of the steps below `i`, innermost first.
inline void appendSteps(const Chain& chain, std::size_t i, const EnvPtr& env, std::string& out,
                        std::size_t base, ReadMemo& memo) {
    while (i > 0) {
        const E::Binary& b = chain.step(--i);
        if (const std::string* lit = stringLiteral(b.right)) {
            RenderLimits::checkAppend(base + out.size(), lit->size());
            work::appendText(out, *lit);
            continue;
        }
        if (b.right.kind() == E::Kind::filter && appendTrimmed(b.right, env, out, base, memo))
            continue;
        Value scratch;
        appendPrintedAfter(out, base, readRef(b.right, env, scratch, memo));
    }
}

// A chain flattened when it was built: its pieces in order.
void appendPieces(const PrintedChain& chain, const EnvPtr& env, std::string& out, ReadMemo& memo) {
    using Kind = PrintedChain::Piece::Kind;
    const std::size_t start = out.size();
    if (start == 0) out.reserve(chain.pieces.front().text.size() + 64);
    const std::size_t maxBytes = RenderLimits::current().maxBytes;
    for (const PrintedChain::Piece& piece : chain.pieces) {
        switch (piece.kind) {
        case Kind::text:
            RenderLimits::checkAppend(out.size(), piece.text.size(), maxBytes);
            work::appendText(out, piece.text);
            break;
        case Kind::trimmed:
            appendTrimmedOperand(*piece.operand, env, out, 0, memo);
            break;
        case Kind::operand: {
            Value scratch;
            appendPrintedAfter(out, 0, readRef(*piece.operand, env, scratch, memo));
            break;
        }
        }
    }
    if (const std::size_t kib = (out.size() - start) / 1024) RenderLimits::chargeSteps(kib);
}

// `a + b + c ...` and `a ~ b ~ c ...`: once the running result is a string,
// every further step appends the printed operand, so the chain is built in
// one buffer instead of one new string per step. The string part goes to the
// end of `out`; until the running result is a string it is computed as
// values. Returns the result when it never became a string, else nothing.
std::optional<Value> appendChain(const Expression& e, const EnvPtr& env, std::string& out,
                                 ReadMemo& memo) {
    if (const PrintedChain* pieces = e.facts().chain.get()) {
        appendPieces(*pieces, env, out, memo);
        return std::nullopt;
    }
    const Chain chain(e);
    std::size_t i = chain.count;
    const std::size_t start = out.size();
    {
        Value scratch;
        const Value& first = readRef(*chain.leftmost, env, scratch, memo);
        const Value* text = &first;
        Value acc;
        if (!first.isString()) {
            memo.clear();
            acc = first;
            while (!acc.isString()) {
                if (i == 0) return acc;
                const E::Binary& b = chain.step(--i);
                Value right = evaluate(b.right, env);
                acc = Interpreter::evaluateBinaryValues(b.op, acc, right);
            }
            text = &acc;
        }
        const std::string& head = text->asString();
        RenderLimits::checkAppend(out.size(), head.size());
        if (start == 0) out.reserve(head.size() + 64);
        work::appendText(out, head);
    }
    appendSteps(chain, i, env, out, 0, memo);
    if (const std::size_t kib = (out.size() - start) / 1024) RenderLimits::chargeSteps(kib);
    return std::nullopt;
}

// Whether two expressions name the same variable, or the same literal member
// of the same variable (`s`, `ns.s`).
bool sameTarget(const Expression& a, const Expression& b) noexcept {
    if (a.kind() != b.kind()) return false;
    if (const auto* x = a.getIf<E::Identifier>()) return x->name == b.as<E::Identifier>().name;
    const auto* x = a.getIf<E::Member>();
    const auto* y = b.getIf<E::Member>();
    if (!x || x->computed || y->computed) return false;
    const auto* xo = x->object.getIf<E::Identifier>();
    const auto* yo = y->object.getIf<E::Identifier>();
    const auto* xm = x->member.getIf<E::Identifier>();
    const auto* ym = y->member.getIf<E::Identifier>();
    return xo && yo && xm && ym && xo->name == yo->name && xm->name == ym->name;
}

// The value an assignment to `target` would replace: a variable of `env`
// itself, or an entry of an object held by the nearest scope defining the
// object's variable. Null when there is none.
Value* assignedSlot(const Expression& target, Environment& env) {
    if (const auto* id = target.getIf<E::Identifier>())
        return env.findOwn(id->name, target.facts().nameHash);
    const auto& m = target.as<E::Member>();
    const auto& object = m.object.as<E::Identifier>();
    Value* held = nullptr;
    for (Environment* scope = &env; scope && !held; scope = scope->parent().get())
        held = scope->findOwn(object.name, m.object.facts().nameHash);
    if (!held || !held->isObject()) return nullptr;
    // Only an object no other value shares may change in place.
    Object* entries = held->exclusiveObject();
    if (!entries) return nullptr;
    auto it = entries->find(std::string_view(m.member.as<E::Identifier>().name),
                            static_cast<std::size_t>(target.facts().nameHash));
    return it != entries->end() ? &it.value() : nullptr;
}

} // namespace

Value evaluateChain(const Expression& e, const EnvPtr& env) {
    std::string buffer;
    ReadMemo memo;
    if (std::optional<Value> value = appendChain(e, env, buffer, memo)) return std::move(*value);
    return Value(std::move(buffer));
}

bool appendInPlace(const Expression& target, const Expression& value, const EnvPtr& env) {
    if (!isChainStep(value)) return false;
    if (target.kind() != E::Kind::identifier && target.kind() != E::Kind::member) return false;
    const Chain chain(value);
    if (!sameTarget(target, *chain.leftmost)) return false;
    Value* slot = assignedSlot(target, *env);
    if (!slot || !slot->isString()) return false;
    // `s = s + 'text'`: nothing runs between the read and the append, so a
    // string no other value shares takes the literal where it is.
    if (chain.count == 1) {
        const std::string* literal = stringLiteral(chain.step(0).right);
        std::string* text = literal ? slot->exclusiveString() : nullptr;
        if (text) {
            RenderLimits::checkAppend(text->size(), literal->size());
            RenderLimits::chargeSteps((text->size() + literal->size()) / 1024);
            text->append(*literal);
            return true;
        }
    }
    // The left operand as read now; holding it keeps it intact whatever the
    // other operands run.
    Value left = *slot;
    const std::size_t size = left.asString().size();
    std::string tail;
    ReadMemo memo;
    appendSteps(chain, chain.count, env, tail, size, memo);
    RenderLimits::chargeSteps((size + tail.size()) / 1024);
    slot = assignedSlot(target, *env);
    if (slot && slot->identity() == left.identity()) {
        left = Value();
        if (std::string* text = slot->exclusiveString()) {
            work::appendText(*text, tail);
            return true;
        }
        left = *slot;
    }
    std::string result;
    result.reserve(size + tail.size());
    work::appendText(result, left.asString());
    work::appendText(result, tail);
    Interpreter::assign(target, Value(std::move(result)), env);
    return true;
}

namespace {

// A printed chain, flattened or walked: a failure (or a break leaving a
// macro called in the chain) leaves nothing of it in the output.
inline void emitChain(const Expression& e, const EnvPtr& env, std::string& out, ReadMemo& memo) {
    const std::size_t start = out.size();
    try {
        if (const PrintedChain* pieces = e.facts().chain.get())
            appendPieces(*pieces, env, out, memo);
        else if (std::optional<Value> value = appendChain(e, env, out, memo))
            RenderLimits::appendPrinted(out, *value);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

// Any output that is no literal, path or chain.
void emitEvaluated(const Expression& e, const EnvPtr& env, std::string& out, ReadMemo& memo) {
    if (e.kind() == E::Kind::filter && appendTrimmed(e, env, out, 0, memo)) return;
    memo.clear();
    RenderLimits::appendPrinted(out, evaluate(e, env));
}

} // namespace

void emit(const Expression& e, const EnvPtr& env, std::string& out, ReadMemo& memo) {
    if (e.facts().chain || isChainStep(e)) return emitChain(e, env, out, memo);
    const Value* v = peekRef(e, env, memo);
    if (!v) return emitEvaluated(e, env, out, memo);
    if (!v->isString()) return RenderLimits::appendPrinted(out, *v);
    RenderLimits::checkAppend(out.size(), v->asString().size());
    work::appendText(out, v->asString());
}

void emit(const Expression& e, const EnvPtr& env, std::string& out) {
    ReadMemo memo;
    emit(e, env, out, memo);
}

} // namespace jinja::evaluation
