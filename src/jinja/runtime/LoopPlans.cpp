// Running a loop body's plan (BodyPlan): numbered reads, conditions and
// printed pieces over the values read.

#include "jinja/runtime/Comparisons.h"
#include "jinja/runtime/Printing.h"

namespace jinja::evaluation {

namespace {

constexpr std::size_t kSpareBytes = 240;

// The value of the plan's read `i` in `env`: kept from before, or read now
// and kept. Null when the path needs full evaluation (a method, a character
// of a string).
[[gnu::always_inline]] inline const Value* planRead(const BodyPlan& plan, std::uint8_t i,
                                                    const Environment& env, PlanReads& reads) {
    if (reads.valid & (std::uint32_t{1} << i)) return reads.values[i];
    const BodyPlan::Read& read = plan.reads[i];
    const LiteralPath& path = *read.path;
    const Value* root;
    if (reads.rootId == path.rootId) {
        root = reads.root;
    } else {
        root = env.find(path.root, path.rootHash, path.rootHead, path.rootSlot);
        if (!root) root = &undefinedValue();
        reads.rootId = path.rootId;
        reads.root = root;
    }
    const Value* v;
    if (read.key && root->isObject()) {
        // One key of an object, the usual read.
        v = findKey(root->asObject(), *read.key);
        if (!v) v = &undefinedValue();
    } else {
        v = readSteps(path, root);
    }
    if (v) {
        reads.values[i] = v;
        reads.valid |= std::uint32_t{1} << i;
    }
    return v;
}

// A leaf condition whose path cannot be read in place, the general way.
bool generalCondition(const Expression& e, const EnvPtr& env, PlanReads& reads) {
    reads.clear();
    return isTruthy(e, env);
}

// The leaves most conditions are made of (a read compared with a text, a
// counter of the loop, a read's truth), answered without a call. `answered`
// is false, and the result meaningless, for any other kind and for a leaf
// that must run the general way.
[[gnu::always_inline]] inline bool planLeaf(const BodyPlan& plan, const BodyPlan::Condition& c,
                                            const Environment& env, PlanReads& reads,
                                            bool& answered) {
    using Kind = BodyPlan::Condition::Kind;
    answered = true;
    const Kind kind = c.kind;
    if (kind == Kind::equals) {
        if (const Value* v = planRead(plan, c.read, env, reads)) {
            const bool eq = v->isString() && equalsLiteral(v->asString(), *c.text, c.ascii);
            return c.negated ? !eq : eq;
        }
    } else if (kind == Kind::loopField) {
        // Read from the running loop's position; not there when `loop` is
        // no longer the loop's own variable.
        std::int64_t n = 0;
        if (env.loopCounter(Environment::LoopField(c.field), n)) {
            if (!c.compared) return n != 0;
            if (c.modulus) n %= c.modulus;
            if (!c.againstRead) return (n == c.integer) != c.negated;
            // A name's value compares here only when it is an integer
            // (`True`, 1.0 and the rest compare the general way).
            const Value* v = planRead(plan, c.read, env, reads);
            if (v && v->isInt()) return (n == v->asInt()) != c.negated;
        }
    } else if (kind == Kind::truthy) {
        if (const Value* v = planRead(plan, c.read, env, reads)) return v->isTruthy();
    }
    answered = false;
    return false;
}

// planCondition for an operand of `and`, `or`, `not` and compared truths.
[[gnu::always_inline]] inline bool planOperand(const BodyPlan& plan, std::uint32_t index,
                                               const EnvPtr& env, PlanReads& reads) {
    bool answered;
    const bool holds = planLeaf(plan, plan.conditions[index], *env, reads, answered);
    return answered ? holds : planCondition(plan, index, env, reads);
}

} // namespace

// The kinds are tested as a chain of comparisons, the most frequent first.
bool planCondition(const BodyPlan& plan, std::uint32_t index, const EnvPtr& env, PlanReads& reads) {
    using Kind = BodyPlan::Condition::Kind;
    const BodyPlan::Condition& c = plan.conditions[index];
    bool answered;
    const bool holds = planLeaf(plan, c, *env, reads, answered);
    if (answered) return holds;
    const Kind kind = c.kind;
    if (kind == Kind::inList) {
        if (const Value* v = planRead(plan, c.read, *env, reads))
            return inAsciiList(c.negated ? E::BinaryOp::notIn : E::BinaryOp::in, *v, *c.list);
    } else if (kind == Kind::and_) {
        return planOperand(plan, c.left, env, reads) && planOperand(plan, c.right, env, reads);
    } else if (kind == Kind::kindTest) {
        if (reads.knowsBuiltIn(c.name) ||
            reads.learnBuiltIn(c.name, builtInKindTest(*c.node, env))) {
            if (const Value* v = planRead(plan, c.read, *env, reads))
                return kindTestAnswer(*c.node, *v);
        }
    } else if (kind == Kind::or_) {
        return planOperand(plan, c.left, env, reads) || planOperand(plan, c.right, env, reads);
    } else if (kind == Kind::not_) {
        return !planOperand(plan, c.left, env, reads);
    } else if (kind == Kind::sameTruth) {
        const bool left = planOperand(plan, c.left, env, reads);
        return (left == planOperand(plan, c.right, env, reads)) != c.negated;
    }
    return generalCondition(*c.node, env, reads);
}

namespace {

// The printed pieces of a planned chain; as appendPieces.
void appendPlannedPieces(const BodyPlan& plan, const BodyPlan::Step& step, const EnvPtr& env,
                         std::string& out, PlanReads& reads) {
    using Kind = BodyPlan::Piece::Kind;
    const BodyPlan::Piece* piece = &plan.pieces[step.firstPiece];
    const BodyPlan::Piece* const end = piece + step.pieceCount;
    const std::size_t start = out.size();
    if (start == 0) out.reserve((piece->text ? piece->text->size() : 0) + 64);
    const std::size_t maxBytes = reads.maxBytes;
    // A chain of comparisons, as in planCondition.
    for (; piece != end; ++piece) {
        const Kind kind = piece->kind;
        if (kind == Kind::text) {
            RenderLimits::checkAppend(out.size(), piece->text->size(), maxBytes);
            work::appendText(out, *piece->text);
            continue;
        }
        if (kind == Kind::read || kind == Kind::head) {
            if (const Value* v = planRead(plan, piece->read, *env, reads)) {
                appendPrintedAfter(out, 0, *v, maxBytes);
                continue;
            }
        } else if (kind != Kind::general) {
            if (kind == Kind::trimmed) {
                if (const Value* v = planRead(plan, piece->read, *env, reads)) {
                    const bool known = reads.knowsBuiltIn(piece->name);
                    if (appendTrimmedValue(*piece->node, *v, env, out, 0, maxBytes, known)) {
                        // The built-in ran: no function named trim is in scope.
                        reads.learnBuiltIn(piece->name, true);
                    } else {
                        reads.clear();
                    }
                    continue;
                }
            }
            // A trimmed operand the general way.
            reads.clear();
            ReadMemo memo;
            appendTrimmedOperand(*piece->node, env, out, 0, memo);
            continue;
        }
        // An operand evaluated the general way.
        reads.clear();
        Value scratch;
        appendPrintedAfter(out, 0, readRef(*piece->node, env, scratch));
    }
    if (const std::size_t kib = (out.size() - start) / 1024) RenderLimits::chargeSteps(kib);
}

} // namespace

void planPrint(const BodyPlan& plan, const BodyPlan::Step& step, const EnvPtr& env,
               std::string& out, PlanReads& reads) {
    using Kind = BodyPlan::Step::Kind;
    if (step.kind == Kind::printChain) {
        // A failure leaves nothing of the chain in the output, as emitChain.
        const std::size_t start = out.size();
        try {
            appendPlannedPieces(plan, step, env, out, reads);
        } catch (...) {
            out.resize(start);
            throw;
        }
        return;
    }
    if (step.kind == Kind::printRead) {
        if (const Value* v = planRead(plan, step.read, *env, reads)) {
            if (!v->isString()) return RenderLimits::appendPrinted(out, *v);
            RenderLimits::checkAppend(out.size(), v->asString().size(), reads.maxBytes);
            work::appendText(out, v->asString());
            return;
        }
    }
    reads.clear();
    emit(*step.expression, env, out);
}

bool planSet(const BodyPlan& plan, const BodyPlan::Step& step, const EnvPtr& env,
             PlanReads& reads) {
    if (const BodyPlan::Piece& head = plan.pieces[step.firstPiece];
        head.kind == BodyPlan::Piece::Kind::head) {
        const Value* v = planRead(plan, head.read, *env, reads);
        if (!v || !v->isString()) return false;
    }
    // Built apart from the variable, which the chain may read; a failure
    // assigns nothing.
    std::string& text = reads.spare;
    text.clear();
    // Room for a typical message at once, rather than growing the buffer
    // two or three times over the pieces; the buffer then moves into the
    // variable or swaps with its old one, so it is made once or twice per
    // loop.
    if (text.capacity() < kSpareBytes) text.reserve(kSpareBytes);
    appendPlannedPieces(plan, step, env, text, reads);
    const std::uint64_t hash = step.expression->facts().nameHash;
    const std::string_view name = *step.text;
    ScopeVariables& variables = env->variables;
    std::string* own = variables.exclusiveStringAt(step.slot.get(), name, hash, step.head);
    if (!own) {
        const std::size_t at = variables.indexOf(name, hash);
        if (at != variables.size()) {
            step.slot.set(static_cast<std::uint32_t>(at));
            own = variables.exclusiveStringAt(at, name, hash, step.head);
        }
    }
    if (own) {
        // The variable's own string no other value shares takes the text in
        // place; only reads that begin from it change.
        own->swap(text);
        reads.valid &= ~step.targetReads;
        return true;
    }
    // A new variable may move the others of the scope.
    env->set(*step.text, hash, Value(std::move(text)));
    reads.valid = 0;
    reads.rootId = 0;
    return true;
}

} // namespace jinja::evaluation
