#include "jinja/compile/TreeCompiler.h"

#include "jinja/base/UnicodeText.h"
#include "jinja/builtins/Tests.h"
#include "jinja/builtins/filters/Filters.h"
#include "jinja/compile/LoopPlanning.h"
#include "jinja/runtime/Environment.h"
#include "jinja/runtime/Globals.h"
#include "jinja/runtime/PropertyMembers.h"
#include "jinja/runtime/ScopeVariables.h"
#include "jinja/values/Value.h"

#include <atomic>

namespace jinja {

namespace {

using E = Expression;

// The value of a literal child, or null when the child computes something.
const Value* literalValue(const Expression& e, Value& scratch) {
    if (const auto& constant = e.facts().constant) return constant.get();
    switch (e.kind()) {
    case E::Kind::number:
        scratch = Value(e.as<E::Number>().value);
        return &scratch;
    case E::Kind::integer:
        scratch = Value(e.as<E::Integer>().value);
        return &scratch;
    case E::Kind::boolean:
        scratch = Value(e.as<E::Boolean>().value);
        return &scratch;
    case E::Kind::null:
        scratch = Value();
        return &scratch;
    default:
        return nullptr;
    }
}

std::shared_ptr<const Value> constantArray(const ExpressionList& elements) {
    Array items;
    items.reserve(elements.size());
    for (const Expression& x : elements) {
        Value scratch;
        const Value* v = literalValue(x, scratch);
        if (!v) return nullptr;
        items.push_back(*v);
    }
    return std::make_shared<const Value>(std::move(items));
}

std::shared_ptr<const Value> constantObject(const E::Object& p) {
    Object object;
    object.reserve(p.entries.size());
    for (const auto& [key, x] : p.entries) {
        Value scratch;
        const Value* v = literalValue(x, scratch);
        if (!v) return nullptr;
        object.insert_or_assign(key, *v);
    }
    return std::make_shared<const Value>(std::move(object));
}

bool allAsciiStrings(const ExpressionList& elements) {
    for (const Expression& x : elements)
        if (x.kind() != E::Kind::string || !x.facts().ascii) return false;
    return true;
}

// The pieces of a `+` or `~` chain up to this step: those of the left
// operand's chain, or its literal text, then the right operand. Null when
// the chain does not begin with a string literal or grows too long.
std::shared_ptr<const PrintedChain> extendChain(const E::Binary& b) {
    using Piece = PrintedChain::Piece;
    std::shared_ptr<PrintedChain> chain;
    if (const auto& base = b.left.facts().chain) {
        if (base->pieces.size() >= PrintedChain::maxPieces) return nullptr;
        chain = std::make_shared<PrintedChain>(*base);
    } else if (const auto* text = b.left.getIf<E::String>()) {
        chain = std::make_shared<PrintedChain>();
        chain->pieces.push_back(Piece{Piece::Kind::text, text->value, nullptr});
    } else {
        return nullptr;
    }
    if (const auto* text = b.right.getIf<E::String>()) {
        if (chain->pieces.back().kind == Piece::Kind::text)
            chain->pieces.back().text += text->value;
        else
            chain->pieces.push_back(Piece{Piece::Kind::text, text->value, nullptr});
    } else if (isBuiltInTrim(b.right)) {
        chain->pieces.push_back(Piece{Piece::Kind::trimmed, {}, &b.right});
    } else {
        chain->pieces.push_back(Piece{Piece::Kind::operand, {}, &b.right});
    }
    return chain;
}

// Which of `defined`, `undefined` and `none` a test is, when it has the
// built-in test, no arguments and an operand that only reads a value.
ExpressionFacts::KindTest kindTestOf(const E::Test& t, void (*builtIn)()) {
    using KindTest = ExpressionFacts::KindTest;
    static const auto defined = reinterpret_cast<void (*)()>(Tests::find("defined"));
    static const auto undefined = reinterpret_cast<void (*)()>(Tests::find("undefined"));
    static const auto none = reinterpret_cast<void (*)()>(Tests::find("none"));
    if (!builtIn || !t.args.empty() || (!isSimple(t.operand) && !t.operand.facts().path))
        return KindTest::no;
    if (builtIn == defined) return KindTest::defined;
    if (builtIn == undefined) return KindTest::undefined;
    if (builtIn == none) return KindTest::none;
    return KindTest::no;
}

bool isGlobalName(std::string_view name) {
    for (const auto& [global, function] : Globals::builtIn())
        if (global == name) return true;
    return false;
}

bool isTrimFilter(const E::Filter& f, void (*builtIn)()) {
    static const auto trim = reinterpret_cast<void (*)()>(Filters::find("trim"));
    return builtIn && builtIn == trim && f.args.empty() && f.kwargs.empty();
}

} // namespace

void TreeCompiler::compile(const NodeList& nodes, Reads reads) {
    TreeCompiler(reads).visit(nodes);
}

void TreeCompiler::compile(const Expression& expression, Reads reads) {
    TreeCompiler(reads).visit(expression);
}

void TreeCompiler::compile(const Statement& statement, Reads reads) {
    TreeCompiler(reads).visit(statement);
}

void TreeCompiler::visit(const NodeList& nodes) {
    for (const Node& node : nodes)
        visit(node);
}

void TreeCompiler::visit(const Node& node) {
    if (node.kind() == Node::Kind::expression)
        visit(node.expression());
    else if (node.kind() == Node::Kind::statement)
        visit(node.statement());
}

void TreeCompiler::visit(const ExpressionList& expressions) {
    for (const Expression& e : expressions)
        visit(e);
}

void TreeCompiler::visit(const ExpressionMap& expressions) {
    for (const auto& [name, e] : expressions)
        visit(e);
}

void TreeCompiler::visit(const std::optional<Expression>& expression) {
    if (expression) visit(*expression);
}

void TreeCompiler::visit(const Statement& statement) {
    using S = Statement;
    // The tree is this pass's alone until it returns (see compile()).
    auto& data = const_cast<S::Data&>(*statement.data_);
    if (auto* p = std::get_if<S::Program>(&data.payload)) {
        visit(p->body);
    } else if (auto* p = std::get_if<S::Set>(&data.payload)) {
        visit(p->target);
        visit(p->value);
        visit(p->body);
    } else if (auto* p = std::get_if<S::If>(&data.payload)) {
        visit(p->test);
        visit(p->body);
        visit(p->alternate);
    } else if (auto* p = std::get_if<S::For>(&data.payload)) {
        visit(p->iterable);
        visit(p->body);
        visit(p->alternate);
        visit(p->test);
        // The plan points into the body where the statement keeps it. A
        // tree without read identities runs every loop the general way.
        const S::LoopVar& var = p->loopVar;
        if (!data.plan && identified_)
            data.plan = planBody(p->body, var.names, var.kind == S::LoopVar::Kind::single);
    } else if (auto* p = std::get_if<S::Macro>(&data.payload)) {
        visit(p->defaults);
        visit(p->body);
    } else if (auto* p = std::get_if<S::Call>(&data.payload)) {
        visit(p->callable);
        if (p->callerArgs) visit(*p->callerArgs);
        visit(p->body);
    } else if (auto* p = std::get_if<S::Filter>(&data.payload)) {
        visit(p->filterExpr);
        visit(p->body);
        // A filter block names its filter with a bare identifier: that node
        // carries the built-in filter of the name as a filter node would.
        if (const auto* id = p->filterExpr.getIf<E::Identifier>()) {
            auto& facts = const_cast<E::Data&>(*p->filterExpr.data_).facts;
            facts.builtIn = reinterpret_cast<void (*)()>(Filters::find(id->name));
        }
    } else if (auto* p = std::get_if<S::Generation>(&data.payload)) {
        visit(p->body);
    }
}

void TreeCompiler::visit(const Expression& expression) {
    auto& data = const_cast<E::Data&>(*expression.data_);
    if (data.compiled) return;
    // Children first: a node's facts build on theirs.
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, E::Array> || std::is_same_v<P, E::Tuple>) {
                visit(p.elements);
            } else if constexpr (std::is_same_v<P, E::Object>) {
                for (const auto& [key, value] : p.entries)
                    visit(value);
            } else if constexpr (std::is_same_v<P, E::Unary>) {
                visit(p.operand);
            } else if constexpr (std::is_same_v<P, E::Binary>) {
                visit(p.left);
                visit(p.right);
            } else if constexpr (std::is_same_v<P, E::Ternary>) {
                visit(p.value);
                visit(p.test);
                visit(p.alternate);
            } else if constexpr (std::is_same_v<P, E::Call>) {
                visit(p.callee);
                visit(p.args);
                visit(p.kwargs);
            } else if constexpr (std::is_same_v<P, E::Member>) {
                visit(p.object);
                visit(p.member);
            } else if constexpr (std::is_same_v<P, E::Slice>) {
                visit(p.object);
                visit(p.start);
                visit(p.stop);
                visit(p.step);
            } else if constexpr (std::is_same_v<P, E::Filter>) {
                visit(p.operand);
                visit(p.args);
                visit(p.kwargs);
            } else if constexpr (std::is_same_v<P, E::Test>) {
                visit(p.operand);
                visit(p.args);
            }
        },
        data.payload);
    computeFacts(data);
    data.compiled = true;
}

void TreeCompiler::computeFacts(Expression::Data& data) {
    ExpressionFacts& facts = data.facts;
    if (auto* p = std::get_if<E::String>(&data.payload)) {
        facts.constant = std::make_shared<const Value>(p->value);
        facts.ascii = text::isAscii(p->value);
    } else if (auto* p = std::get_if<E::Array>(&data.payload)) {
        facts.constant = constantArray(p->elements);
        facts.ascii = allAsciiStrings(p->elements);
    } else if (auto* p = std::get_if<E::Tuple>(&data.payload)) {
        facts.constant = constantArray(p->elements);
        facts.ascii = allAsciiStrings(p->elements);
    } else if (auto* p = std::get_if<E::Object>(&data.payload)) {
        facts.constant = constantObject(*p);
    } else if (auto* p = std::get_if<E::Identifier>(&data.payload)) {
        facts.nameHash = ScopeVariables::hashName(p->name);
        facts.readId = readIdOfRoot(p->name);
    } else if (auto* p = std::get_if<E::Member>(&data.payload)) {
        facts.path = extendPath(*p);
        if (facts.path) facts.readId = readIdOf(*facts.path);
        if (!p->computed) {
            if (const auto* id = p->member.getIf<E::Identifier>()) {
                facts.nameHash = ObjectKeyHash{}(std::string_view(id->name));
                facts.objectMethod = PropertyMembers::isObjectMethod(id->name);
                facts.stringMethod = PropertyMembers::isStringMethod(id->name);
            }
        } else if (const auto* key = p->member.getIf<E::String>()) {
            facts.nameHash = ObjectKeyHash{}(std::string_view(key->value));
        }
    } else if (auto* p = std::get_if<E::Binary>(&data.payload)) {
        if (p->op == E::BinaryOp::add || p->op == E::BinaryOp::concat)
            facts.chain = extendChain(*p);
    } else if (auto* p = std::get_if<E::Filter>(&data.payload)) {
        facts.nameHash = ScopeVariables::hashName(p->name);
        facts.builtIn = reinterpret_cast<void (*)()>(Filters::find(p->name));
        facts.globalName = isGlobalName(p->name);
        facts.trim = isTrimFilter(*p, facts.builtIn);
    } else if (auto* p = std::get_if<E::Test>(&data.payload)) {
        facts.nameHash = ScopeVariables::hashName(p->name);
        facts.builtIn = reinterpret_cast<void (*)()>(Tests::find(p->name));
        facts.globalName = isGlobalName(p->name);
        facts.kindTest = kindTestOf(*p, facts.builtIn);
    }
}

std::uint64_t TreeCompiler::idFor(std::string key) {
    // Unique across all compilations, so that two paths with the same
    // identity always read the same thing, even in nodes shared between trees.
    static std::atomic<std::uint64_t> next{1};
    if (!identified_) return 0;
    auto [it, added] = ids_.try_emplace(std::move(key), 0);
    if (added) it->second = next.fetch_add(1, std::memory_order_relaxed);
    return it->second;
}

// The read identity of a name read as the root of paths, the same as a path
// of that name alone would have: none for `loop` (the loop object is rebuilt
// as the loop goes on).
std::uint64_t TreeCompiler::readIdOfRoot(std::string_view name) {
    if (name == "loop") return 0;
    return idFor(std::string(name));
}

// The read identity of a path: only paths of plain keys over a root with an
// identity have one. A name step and a key step of one text read the same
// entry of an object and give undefined alike on anything else, so they
// share it.
std::uint64_t TreeCompiler::readIdOf(const LiteralPath& path) {
    if (!identified_ || path.rootId == 0) return 0;
    std::string key(path.root);
    for (const LiteralPath::Step& step : path.steps) {
        if (!step.plainKey) return 0;
        key += '\0';
        key += step.text;
    }
    return idFor(std::move(key));
}

// The path of a member expression whose object has a path and whose member
// is a literal step; null otherwise.
std::shared_ptr<const LiteralPath> TreeCompiler::extendPath(const E::Member& m) {
    const auto& base = m.object.facts().path;
    const auto* root = m.object.getIf<E::Identifier>();
    if (!base && !root) return nullptr;
    LiteralPath::Step step;
    if (!m.computed) {
        const auto* id = m.member.getIf<E::Identifier>();
        if (!id) return nullptr;
        step.kind = LiteralPath::Step::Kind::name;
        step.text = id->name;
        step.objectMethod = PropertyMembers::isObjectMethod(id->name);
        step.stringMethod = PropertyMembers::isStringMethod(id->name);
    } else if (const auto* key = m.member.getIf<E::String>()) {
        step.kind = LiteralPath::Step::Kind::key;
        step.text = key->value;
    } else if (const auto* index = m.member.getIf<E::Integer>()) {
        step.kind = LiteralPath::Step::Kind::index;
        step.index = index->value;
    } else {
        return nullptr;
    }
    step.hash = ObjectKeyHash{}(step.text);
    step.head = textHead(step.text);
    step.plainKey = step.kind != LiteralPath::Step::Kind::index && !step.objectMethod;
    std::shared_ptr<LiteralPath> path;
    if (base) {
        path = std::make_shared<LiteralPath>(*base);
    } else {
        path = std::make_shared<LiteralPath>();
        path->root = root->name;
        path->rootHash = m.object.facts().nameHash;
        path->rootHead = textHead(root->name);
        path->rootId = readIdOfRoot(root->name);
    }
    path->steps.push_back(step);
    path->loopField = 0;
    if (path->root == "loop" && path->steps.size() == 1 &&
        step.kind != LiteralPath::Step::Kind::index)
        path->loopField = static_cast<std::uint8_t>(Environment::loopFieldNamed(step.text));
    return path;
}

} // namespace jinja
