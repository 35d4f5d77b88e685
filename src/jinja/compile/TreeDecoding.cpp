// The trees read from their JSON forms come back ready to run: decoded bare,
// then compiled without read identities.

#include "jinja/compile/TreeCompiler.h"
#include "jinja/values/Macro.h"
#include "jinja/values/TreeCoding.h"

namespace jinja {

namespace {

constexpr auto kReads = TreeCompiler::Reads::anonymous;

} // namespace

Expression Expression::fromJson(std::string_view json) {
    Expression e = coding::decodeExpression(Value::fromJson(json));
    TreeCompiler::compile(e, kReads);
    return e;
}

Statement Statement::fromJson(std::string_view json) {
    Statement s = coding::decodeStatement(Value::fromJson(json));
    TreeCompiler::compile(s, kReads);
    return s;
}

Node Node::fromJson(std::string_view json) {
    Node n = coding::decodeNode(Value::fromJson(json));
    TreeCompiler::compile(NodeList{n}, kReads);
    return n;
}

Macro Macro::fromJson(std::string_view json) {
    Macro m = coding::decodeMacro(Value::fromJson(json));
    for (const auto& [name, e] : m.defaults)
        TreeCompiler::compile(e, kReads);
    TreeCompiler::compile(m.body, kReads);
    return m;
}

} // namespace jinja
