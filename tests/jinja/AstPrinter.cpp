/*
 * Prints Jinja syntax trees as compact text so tests can compare parser output with a string.
 * print(NodeList) brackets a list of nodes, printNode chooses by node kind, printStatement handles
 * statement forms, and print(Expression) handles expressions. These call each other for every
 * sub-expression and body, so a whole tree prints in one recursive pass. Small helpers join parts,
 * mark absent pieces and lay out argument lists.
 */
#include "AstPrinter.h"

#include "jinja/values/Value.h"

#include <string_view>

namespace jinja::testing {

namespace {

using E = Expression;
using S = Statement;

// The fold appends each part as a string_view in argument order, so every part must convert to
// one, as std::string and string literals do.
template <class... Parts> std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

// "_" stands for an absent optional piece, such as a missing slice bound or ternary alternate.
std::string optional(const std::optional<Expression>& e) {
    return e ? print(*e) : "_";
}

// Each element is preceded by a space, so an empty list prints as nothing and callers close with "
// ]" or ")", as in "[ 1 2 ]".
std::string list(const ExpressionList& elements) {
    std::string out;
    for (const auto& e : elements)
        out += cat(" ", print(e));
    return out;
}

// Prints " name=value" for each entry, in the map's iteration order.
std::string keywords(const ExpressionMap& map) {
    std::string out;
    for (const auto& [name, e] : map)
        out += cat(" ", name, "=", print(e));
    return out;
}

std::string printStatement(const Statement& s) {
    switch (s.kind()) {
    case S::Kind::program:
        return cat("(program ", print(s.as<S::Program>().body), ")");
    case S::Kind::set: {
        const auto& p = s.as<S::Set>();
        // An assignment with a value prints with "="; a block assignment has no value and prints
        // its body list instead.
        if (p.value) return cat("(set ", print(p.target), " = ", print(*p.value), ")");
        return cat("(set ", print(p.target), " ", print(p.body), ")");
    }
    case S::Kind::if_: {
        const auto& p = s.as<S::If>();
        return cat("(if ", print(p.test), " ", print(p.body), " ", print(p.alternate), ")");
    }
    case S::Kind::for_: {
        const auto& p = s.as<S::For>();
        std::string names;
        // Loop names are joined by commas, and a tuple target is wrapped in parentheses, as in
        // "(for (k,v) in items [...] [])".
        for (const auto& name : p.loopVar.names)
            names += cat(names.empty() ? "" : ",", name);
        if (p.loopVar.kind == S::LoopVar::Kind::tuple) names = cat("(", names, ")");
        std::string out = cat("(for ", names, " in ", print(p.iterable));
        if (p.test) out += cat(" if ", print(*p.test));
        return cat(out, " ", print(p.body), " ", print(p.alternate), ")");
    }
    case S::Kind::macro: {
        const auto& p = s.as<S::Macro>();
        // Parameters are space-separated inside parentheses, followed by the defaults in keyword
        // form.
        std::string out = cat("(macro ", p.name, " (");
        for (std::size_t i = 0; i < p.parameters.size(); ++i)
            out += cat(i ? " " : "", p.parameters[i]);
        return cat(out, ")", keywords(p.defaults), " ", print(p.body), ")");
    }
    case S::Kind::break_:
        return "(break)";
    case S::Kind::continue_:
        return "(continue)";
    case S::Kind::call: {
        const auto& p = s.as<S::Call>();
        std::string out = "(callblock";
        // Caller arguments print only when present, as "( a b )".
        if (p.callerArgs) out += cat(" (", list(*p.callerArgs), " )");
        return cat(out, " ", print(p.callable), " ", print(p.body), ")");
    }
    case S::Kind::filter: {
        const auto& p = s.as<S::Filter>();
        return cat("(filterblock ", print(p.filterExpr), " ", print(p.body), ")");
    }
    case S::Kind::generation:
        return cat("(generation ", print(s.as<S::Generation>().body), ")");
    }
    // Reached only for a kind the switch does not list.
    return "?";
}

std::string printNode(const Node& node) {
    switch (node.kind()) {
    case Node::Kind::text:
        // Text is quoted as is; quotes inside it are not escaped.
        return cat("\"", node.text(), "\"");
    case Node::Kind::comment:
        return cat("{#", node.text(), "#}");
    case Node::Kind::expression:
        return cat("{{", print(node.expression()), "}}");
    case Node::Kind::statement:
        return printStatement(node.statement());
    }
    return "?";
}

} // namespace

std::string print(const NodeList& nodes) {
    std::string out = "[";
    for (std::size_t i = 0; i < nodes.size(); ++i)
        out += cat(i ? " " : "", printNode(nodes[i]));
    return cat(out, "]");
}

std::string print(const Expression& e) {
    switch (e.kind()) {
    case E::Kind::string:
        return cat("'", e.as<E::String>().value, "'");
    case E::Kind::number:
        // Floating numbers print through Value::description, the same text rendering gives;
        // integers use std::to_string.
        return Value(e.as<E::Number>().value).description();
    case E::Kind::integer:
        return std::to_string(e.as<E::Integer>().value);
    case E::Kind::boolean:
        return e.as<E::Boolean>().value ? "true" : "false";
    case E::Kind::null:
        return "none";
    case E::Kind::array:
        return cat("[", list(e.as<E::Array>().elements), " ]");
    case E::Kind::tuple:
        return cat("(tuple", list(e.as<E::Tuple>().elements), ")");
    case E::Kind::object: {
        std::string out = "{";
        for (const auto& [key, value] : e.as<E::Object>().entries)
            out += cat(" ", key.description(), ":", print(value));
        return cat(out, " }");
    }
    case E::Kind::identifier:
        return e.as<E::Identifier>().name;
    case E::Kind::unary: {
        const auto& p = e.as<E::Unary>();
        // rawValue gives the operator's source text, which heads the list.
        return cat("(", E::rawValue(p.op), " ", print(p.operand), ")");
    }
    case E::Kind::binary: {
        const auto& p = e.as<E::Binary>();
        return cat("(", E::rawValue(p.op), " ", print(p.left), " ", print(p.right), ")");
    }
    case E::Kind::ternary: {
        const auto& p = e.as<E::Ternary>();
        return cat("(if ", print(p.test), " ", print(p.value), " ", optional(p.alternate), ")");
    }
    case E::Kind::call: {
        const auto& p = e.as<E::Call>();
        return cat("(call ", print(p.callee), list(p.args), keywords(p.kwargs), ")");
    }
    case E::Kind::member: {
        const auto& p = e.as<E::Member>();
        // Plain attribute access prints dotted, as "a.b"; computed subscripts print as "(index a
        // b)".
        if (!p.computed) return cat(print(p.object), ".", print(p.member));
        return cat("(index ", print(p.object), " ", print(p.member), ")");
    }
    case E::Kind::slice: {
        const auto& p = e.as<E::Slice>();
        return cat("(slice ", print(p.object), " ", optional(p.start), " ", optional(p.stop), " ",
                   optional(p.step), ")");
    }
    case E::Kind::filter: {
        const auto& p = e.as<E::Filter>();
        return cat("(| ", print(p.operand), " ", p.name, list(p.args), keywords(p.kwargs), ")");
    }
    case E::Kind::test: {
        const auto& p = e.as<E::Test>();
        // A negated test prints as "is-not" with the operand first, then the test name and its
        // arguments.
        return cat(p.negated ? "(is-not " : "(is ", print(p.operand), " ", p.name, list(p.args),
                   ")");
    }
    }
    return "?";
}

} // namespace jinja::testing
