#pragma once
// The compile pass: prepares a tree for running. The parser and the decoder
// build bare trees; this pass works out, once, what running them would
// otherwise work out at every step (ExpressionFacts: name hashes, literal
// paths, constants, printed chains, the built-in filter or test a name
// resolves to) and gives loop bodies their plans (BodyPlan).

#include "jinja/syntax/Ast.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace jinja {

class TreeCompiler {
public:
    // Whether paths get read identities (ExpressionFacts::readId): paths of
    // one tree that read the same keys from the same name share one, and
    // loop bodies that read them get plans. Without, no loop has a plan.
    enum class Reads : std::uint8_t { identified, anonymous };

    // Compiles every node below `nodes`, leaving nodes compiled before as
    // they are. The tree must be one no other thread holds yet (just parsed
    // or decoded): the facts are written into its nodes.
    static void compile(const NodeList& nodes, Reads reads);
    static void compile(const Expression& expression, Reads reads);
    static void compile(const Statement& statement, Reads reads);

private:
    explicit TreeCompiler(Reads reads) : identified_(reads == Reads::identified) {}

    void visit(const NodeList& nodes);
    void visit(const Node& node);
    void visit(const Statement& statement);
    void visit(const ExpressionList& expressions);
    void visit(const ExpressionMap& expressions);
    void visit(const std::optional<Expression>& expression);
    void visit(const Expression& expression);
    void computeFacts(Expression::Data& data);

    // The identity of a path by its name and keys joined as `key` says, or
    // 0 when paths get none.
    std::uint64_t idFor(std::string key);
    std::uint64_t readIdOfRoot(std::string_view name);
    std::uint64_t readIdOf(const LiteralPath& path);
    std::shared_ptr<const LiteralPath> extendPath(const Expression::Member& m);

    bool identified_;
    std::unordered_map<std::string, std::uint64_t> ids_;
};

} // namespace jinja
