// Builds the plan of a loop body (BodyPlan.h).

#include "jinja/compile/LoopPlanning.h"

#include "jinja/base/ByteCompare.h"
#include "jinja/runtime/Environment.h"
#include "jinja/values/Value.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace jinja {

namespace {

using E = Expression;
using Condition = BodyPlan::Condition;
using Piece = BodyPlan::Piece;
using Step = BodyPlan::Step;

// Whether an assignment target (a name, or a tuple or list of targets) names `name`.
bool targetNames(const Expression& target, std::string_view name) {
    if (const auto* identifier = target.getIf<E::Identifier>()) return identifier->name == name;
    const ExpressionList* parts = nullptr;
    if (const auto* tuple = target.getIf<E::Tuple>()) parts = &tuple->elements;
    if (const auto* array = target.getIf<E::Array>()) parts = &array->elements;
    return parts && std::any_of(parts->begin(), parts->end(),
                                [&](const Expression& part) { return targetNames(part, name); });
}

// Whether anything in `nodes`, at any depth, binds `name`: a `set`, a macro
// of that name, or a loop variable.
bool binds(const NodeList& nodes, std::string_view name) {
    for (const Node& node : nodes) {
        if (node.kind() != Node::Kind::statement) continue;
        const Statement& s = node.statement();
        if (const auto* set = s.getIf<Statement::Set>()) {
            if (targetNames(set->target, name) || binds(set->body, name)) return true;
        } else if (const auto* i = s.getIf<Statement::If>()) {
            if (binds(i->body, name) || binds(i->alternate, name)) return true;
        } else if (const auto* f = s.getIf<Statement::For>()) {
            const auto& names = f->loopVar.names;
            if (std::find(names.begin(), names.end(), name) != names.end() ||
                binds(f->body, name) || binds(f->alternate, name))
                return true;
        } else if (const auto* m = s.getIf<Statement::Macro>()) {
            if (m->name == name || binds(m->body, name)) return true;
        } else if (const auto* call = s.getIf<Statement::Call>()) {
            if (binds(call->body, name)) return true;
        } else if (const auto* filter = s.getIf<Statement::Filter>()) {
            if (binds(filter->body, name)) return true;
        } else if (const auto* generation = s.getIf<Statement::Generation>()) {
            if (binds(generation->body, name)) return true;
        }
    }
    return false;
}

class Builder {
public:
    Builder(const NodeList& body, const std::vector<std::string>& names, bool single)
        : item_(single && !names.empty() ? std::string_view(names[0]) : std::string_view()),
          body_(body), bound_(names) {}

    BodyPlan plan;
    // Whether some condition or output reads a path in place.
    bool gains = false;

    // Adds the step list of `nodes`; its index in plan.lists.
    std::uint32_t list(const NodeList& nodes) {
        const auto index = static_cast<std::uint32_t>(plan.lists.size());
        plan.lists.emplace_back();
        std::vector<Step> steps;
        steps.reserve(nodes.size());
        for (const Node& node : nodes) {
            switch (node.kind()) {
            case Node::Kind::text: {
                Step step;
                step.kind = Step::Kind::text;
                step.text = &node.text();
                steps.push_back(step);
                break;
            }
            case Node::Kind::expression:
                steps.push_back(output(node.expression()));
                break;
            case Node::Kind::statement:
                steps.push_back(statement(node.statement()));
                break;
            case Node::Kind::comment:
                break;
            }
        }
        // The lists of nested branches were added meanwhile: index, not reference.
        plan.lists[index] = std::move(steps);
        return index;
    }

private:
    // The number of the read of `e`, when `e` is a path of plain keys and
    // there is room for it.
    std::optional<std::uint8_t> read(const Expression& e) {
        const ExpressionFacts& facts = e.facts();
        const auto* name = e.getIf<E::Identifier>();
        if ((!facts.path && !name) || facts.readId == 0) return std::nullopt;
        auto known = std::find(readIds_.begin(), readIds_.end(), facts.readId);
        if (known != readIds_.end()) {
            gains = true;
            return static_cast<std::uint8_t>(known - readIds_.begin());
        }
        if (readIds_.size() == BodyPlan::maxReads) return std::nullopt;
        readIds_.push_back(facts.readId);
        if (name) {
            // A name alone: a path of no steps whose root identity is the
            // name's read identity, as the paths that begin from it have.
            auto own = std::make_unique<LiteralPath>();
            own->root = name->name;
            own->rootHash = facts.nameHash;
            own->rootHead = textHead(name->name);
            own->rootId = facts.readId;
            plan.namePaths.push_back(std::move(own));
        }
        const LiteralPath& path = name ? *plan.namePaths.back() : *facts.path;
        const bool oneKey = path.steps.size() == 1 && path.steps[0].plainKey;
        plan.reads.push_back({&path, oneKey ? &path.steps[0] : nullptr});
        if (!item_.empty() && path.root == item_) plan.itemRootId = path.rootId;
        const auto number = static_cast<std::uint8_t>(readIds_.size() - 1);
        if (std::find(bound_.begin(), bound_.end(), path.root) == bound_.end())
            plan.keptReads |= std::uint32_t{1} << number;
        gains = true;
        return number;
    }

    // Makes `c` test the counter of the running loop that `e` reads
    // (`loop.last`), or compare it, or its remainder by a positive literal,
    // with an integer literal or a name (`loop.index0 == 0`,
    // `loop.index0 % 2 == offset`, on counters that are integers). The name
    // must be one the loop does not bind and its body never assigns: its
    // value, read once and kept from one iteration to the next, is compared
    // when it is an integer. False when `e` reads no counter.
    bool loopField(const Expression& e, Condition& c, const Expression* integer = nullptr) {
        const Expression* counter = &e;
        std::int64_t modulus = 0;
        if (const auto* b = e.getIf<E::Binary>(); b && integer && b->op == E::BinaryOp::modulo) {
            // Counters are never negative, so the remainder by a positive
            // divisor is the same in C++ as in the template language.
            if (b->right.kind() != E::Kind::integer || b->right.as<E::Integer>().value <= 0)
                return false;
            counter = &b->left;
            modulus = b->right.as<E::Integer>().value;
        }
        const LiteralPath* path = counter->facts().path.get();
        if (!path || path->loopField == 0) return false;
        if (integer) {
            using F = Environment::LoopField;
            const auto field = static_cast<F>(path->loopField);
            if (field == F::loopFirst || field == F::loopLast) return false;
            if (const auto* name = integer->getIf<E::Identifier>()) {
                if (name->name == "loop" ||
                    std::find(bound_.begin(), bound_.end(), name->name) != bound_.end() ||
                    binds(body_, name->name))
                    return false;
                auto r = read(*integer);
                if (!r) return false;
                c.againstRead = true;
                c.read = *r;
            } else {
                c.integer = integer->as<E::Integer>().value;
            }
            c.compared = true;
            c.modulus = modulus;
        }
        c.kind = Condition::Kind::loopField;
        c.field = path->loopField;
        gains = true;
        return true;
    }

    // The number of a filter's or test's name.
    std::uint8_t name(std::string_view text) {
        // A loop variable of that name may be a function, bound anew at
        // every iteration: looked for every time.
        if (std::find(bound_.begin(), bound_.end(), text) != bound_.end()) return BodyPlan::noName;
        auto known = std::find(names_.begin(), names_.end(), text);
        if (known != names_.end()) return static_cast<std::uint8_t>(known - names_.begin());
        if (names_.size() == BodyPlan::maxNames) return BodyPlan::noName;
        names_.push_back(text);
        return static_cast<std::uint8_t>(names_.size() - 1);
    }

    // Whether `e` always gives true or false: a comparison or a `not`
    // (`and` and `or` give one of their operands; a test may be a function
    // of the scope that gives anything).
    static bool givesTruth(const Expression& e) {
        using Op = E::BinaryOp;
        if (const auto* b = e.getIf<E::Binary>()) {
            switch (b->op) {
            case Op::equal:
            case Op::notEqual:
            case Op::less:
            case Op::lessEqual:
            case Op::greater:
            case Op::greaterEqual:
            case Op::in:
            case Op::notIn:
                return true;
            default:
                return false;
            }
        }
        const auto* u = e.getIf<E::Unary>();
        return u && u->op == E::UnaryOp::not_;
    }

    std::uint32_t condition(const Expression& e) {
        Condition c;
        c.node = &e;
        switch (e.kind()) {
        case E::Kind::binary: {
            const auto& b = e.as<E::Binary>();
            using Op = E::BinaryOp;
            if (b.op == Op::and_ || b.op == Op::or_) {
                c.kind = b.op == Op::and_ ? Condition::Kind::and_ : Condition::Kind::or_;
                c.left = condition(b.left);
                c.right = condition(b.right);
            } else if ((b.op == Op::equal || b.op == Op::notEqual) &&
                       (b.right.kind() == E::Kind::integer ||
                        b.right.kind() == E::Kind::identifier) &&
                       loopField(b.left, c, &b.right)) {
                c.negated = b.op == Op::notEqual;
            } else if ((b.op == Op::equal || b.op == Op::notEqual) && givesTruth(b.left) &&
                       givesTruth(b.right)) {
                c.kind = Condition::Kind::sameTruth;
                c.negated = b.op == Op::notEqual;
                c.left = condition(b.left);
                c.right = condition(b.right);
            } else if ((b.op == Op::equal || b.op == Op::notEqual) &&
                       b.right.kind() == E::Kind::string) {
                if (auto r = read(b.left)) {
                    c.kind = Condition::Kind::equals;
                    c.read = *r;
                    c.negated = b.op == Op::notEqual;
                    c.text = &b.right.as<E::String>().value;
                    c.ascii = b.right.facts().ascii;
                }
            } else if (b.op == Op::in || b.op == Op::notIn) {
                const ExpressionFacts& list = b.right.facts();
                if (list.ascii && list.constant && list.constant->isArray()) {
                    if (auto r = read(b.left)) {
                        c.kind = Condition::Kind::inList;
                        c.read = *r;
                        c.negated = b.op == Op::notIn;
                        c.list = list.constant.get();
                    }
                }
            }
            break;
        }
        case E::Kind::unary:
            if (e.as<E::Unary>().op == E::UnaryOp::not_) {
                c.kind = Condition::Kind::not_;
                c.left = condition(e.as<E::Unary>().operand);
            }
            break;
        case E::Kind::test:
            if (e.facts().kindTest != ExpressionFacts::KindTest::no) {
                if (auto r = read(e.as<E::Test>().operand)) {
                    c.kind = Condition::Kind::kindTest;
                    c.read = *r;
                    c.name = name(e.as<E::Test>().name);
                }
            }
            break;
        default:
            if (loopField(e, c)) break;
            if (auto r = read(e)) {
                c.kind = Condition::Kind::truthy;
                c.read = *r;
            }
            break;
        }
        plan.conditions.push_back(c);
        return static_cast<std::uint32_t>(plan.conditions.size() - 1);
    }

    Step output(const Expression& e) {
        Step step;
        step.expression = &e;
        if (const auto* s = e.getIf<E::String>()) {
            step.kind = Step::Kind::text;
            step.text = &s->value;
        } else if (const PrintedChain* chain = e.facts().chain.get()) {
            step.kind = Step::Kind::printChain;
            step.firstPiece = static_cast<std::uint32_t>(plan.pieces.size());
            for (const PrintedChain::Piece& p : chain->pieces)
                plan.pieces.push_back(piece(p));
            step.pieceCount = static_cast<std::uint32_t>(chain->pieces.size());
        } else if (auto r = read(e)) {
            step.kind = Step::Kind::printRead;
            step.read = *r;
        } else {
            step.kind = Step::Kind::print;
        }
        return step;
    }

    Piece piece(const PrintedChain::Piece& p) {
        using Kind = PrintedChain::Piece::Kind;
        Piece piece;
        piece.node = p.operand;
        switch (p.kind) {
        case Kind::text:
            piece.kind = Piece::Kind::text;
            piece.text = &p.text;
            break;
        case Kind::trimmed:
            if (auto r = read(p.operand->as<E::Filter>().operand)) {
                piece.kind = Piece::Kind::trimmed;
                piece.read = *r;
                piece.name = name(p.operand->as<E::Filter>().name);
            } else {
                piece.kind = Piece::Kind::generalTrimmed;
            }
            break;
        case Kind::operand:
            if (auto r = read(*p.operand)) {
                piece.kind = Piece::Kind::read;
                piece.read = *r;
            } else {
                piece.kind = Piece::Kind::general;
            }
            break;
        }
        return piece;
    }

    Step statement(const Statement& s) {
        Step step;
        if (const auto* i = s.getIf<Statement::If>()) {
            step.kind = Step::Kind::branch;
            step.condition = condition(i->test);
            step.then = list(i->body);
            step.otherwise = list(i->alternate);
        } else if (const auto* set = s.getIf<Statement::Set>(); set && settable(*set)) {
            step = output(*set->value);
            step.kind = Step::Kind::setChain;
            step.expression = &set->target;
            step.text = &set->target.as<E::Identifier>().name;
            step.head = textHead(*step.text);
            step.statement = &s;
        } else if (set && headedChain(*set, step)) {
            step.kind = Step::Kind::setChain;
            step.expression = &set->target;
            step.text = &set->target.as<E::Identifier>().name;
            step.head = textHead(*step.text);
            step.statement = &s;
        } else {
            step.kind = Step::Kind::other;
            step.statement = &s;
        }
        return step;
    }

    // `set name = path + ...` (or `~`) over a name other than `loop`, a
    // chain of at most PrintedChain::maxPieces operands that begins with a
    // path or a name, as the pieces of a set step: the head, then each
    // operand printed (appendChain does the same once the head is a string).
    // False, and nothing added, for any other statement.
    bool headedChain(const Statement::Set& set, Step& step) {
        const auto* name = set.target.getIf<E::Identifier>();
        if (!name || name->name == "loop" || !set.value || set.value->facts().chain) return false;
        std::vector<const E::Binary*> steps;
        const Expression* node = &*set.value;
        while (const auto* b = node->getIf<E::Binary>()) {
            if (b->op != E::BinaryOp::add && b->op != E::BinaryOp::concat) break;
            if (steps.size() == PrintedChain::maxPieces) return false;
            steps.push_back(b);
            node = &b->left;
        }
        if (steps.empty()) return false;
        // `set s = s + ...` appends to the variable where it is (the general
        // way's appendInPlace); building it anew would copy the whole text
        // at every iteration.
        if (const auto* self = node->getIf<E::Identifier>(); self && self->name == name->name)
            return false;
        const auto head = read(*node);
        if (!head) return false;
        const auto first = static_cast<std::uint32_t>(plan.pieces.size());
        Piece piece;
        piece.kind = Piece::Kind::head;
        piece.read = *head;
        piece.node = node;
        plan.pieces.push_back(piece);
        for (auto b = steps.rbegin(); b != steps.rend(); ++b) {
            const Expression& operand = (*b)->right;
            PrintedChain::Piece printed;
            printed.operand = &operand;
            if (const auto* text = operand.getIf<E::String>()) {
                Piece literal;
                literal.kind = Piece::Kind::text;
                literal.text = &text->value;
                literal.node = &operand;
                plan.pieces.push_back(literal);
                continue;
            }
            printed.kind = isBuiltInTrim(operand) ? PrintedChain::Piece::Kind::trimmed
                                                  : PrintedChain::Piece::Kind::operand;
            plan.pieces.push_back(this->piece(printed));
        }
        step.firstPiece = first;
        step.pieceCount = static_cast<std::uint32_t>(plan.pieces.size() - first);
        return true;
    }

    // `set name = '...' + ...` over a name other than `loop`, whose value
    // is a printed chain.
    static bool settable(const Statement::Set& set) {
        const auto* name = set.target.getIf<E::Identifier>();
        return name && name->name != "loop" && set.value && set.value->facts().chain;
    }

    std::string_view item_;
    const NodeList& body_;
    const std::vector<std::string>& bound_;
    std::vector<std::uint64_t> readIds_;
    std::vector<std::string_view> names_;
};

} // namespace

std::shared_ptr<const BodyPlan> planBody(const NodeList& body,
                                         const std::vector<std::string>& names, bool single) {
    Builder builder(body, names, single);
    builder.list(body);
    if (!builder.gains) return nullptr;
    BodyPlan& plan = builder.plan;
    for (std::vector<Step>& steps : plan.lists) {
        for (Step& step : steps) {
            if (step.kind != Step::Kind::setChain) continue;
            for (std::size_t i = 0; i < plan.reads.size(); ++i)
                if (plan.reads[i].path->root == *step.text)
                    step.targetReads |= std::uint32_t{1} << i;
        }
    }
    return std::make_shared<const BodyPlan>(std::move(builder.plan));
}

} // namespace jinja
