/*
 * Turns the lexer's token list into the syntax tree of nodes and statements by recursive descent,
 * with one method per statement kind. parseNode dispatches on the current token, and each
 * statement parser reads its tag, collects its body with parseNodesUntil and then consumes the
 * matching end tag. Every body opens a DepthGuard, so deeply nested templates fail with the
 * nesting error instead of running out of stack. The cursor current_ only moves forward, and every
 * error goes through fail as a parser JinjaError.
 */
#include "jinja/syntax/Parser.h"

#include "jinja/syntax/ParserSupport.h"

namespace jinja {

using namespace parsing;

NodeList Parser::parse(const std::vector<Token>& tokens) {
    return Parser(tokens).parseTemplate();
}

// The eof kind is refused even when it matches, so consume can never step past the end. The
// returned reference stays valid because the token list is never changed while parsing.
const Token& Parser::consume(Kind kind, const char* message) {
    const Token& token = peek();
    if (token.kind != kind || kind == Kind::eof)
        fail(std::string(message) + ". Got " + kindText(token.kind) + " instead");
    advance();
    return token;
}

// Besides plain identifiers, this accepts the keyword kinds listed in Token::allowedAsIdentifier,
// so a keyword such as `set` can still be used as a name here.
std::string Parser::consumeIdentifier() {
    const Token& token = peek();
    if (!Token::allowedAsIdentifier(token.kind))
        fail("Expected identifier but found " + kindText(token.kind) + ".");
    advance();
    return token.value;
}

// Returns the expression unchanged when its depth is at most maxNestingDepth; deeper trees throw
// the same nesting message that DepthGuard uses.
Expression Parser::checked(Expression expression) const {
    if (expression.depth() > maxNestingDepth) fail(nestingMessage);
    return expression;
}

// Nodes -----------------------------------------------------------------------

namespace {

// Appends a node; a text node directly after a text node joins it.
void appendNode(NodeList& nodes, Node node, bool dropEmptyText) {
    // Text always joins a preceding text node: "a" then "b" gives one node "ab". An empty text
    // that follows a non-text node is dropped only when dropEmptyText is set, which is the
    // top-level case; inside bodies it is kept.
    if (node.kind() == Node::Kind::text) {
        if (!nodes.empty() && nodes.back().kind() == Node::Kind::text) {
            nodes.back() = Node::text(nodes.back().text() + node.text());
            return;
        }
        if (dropEmptyText && node.text().empty()) return;
    }
    nodes.push_back(std::move(node));
}

} // namespace

NodeList Parser::parseTemplate() {
    NodeList nodes;
    // The reserve is only a capacity guess (about one node per three tokens) and has no effect on
    // the result.
    nodes.reserve(tokens_.size() / 3);
    // A stray end tag such as `{% endif %}` at the top level reaches parseStatement and fails
    // there as an unknown statement.
    while (current_ < tokens_.size() && !check(Kind::eof))
        appendNode(nodes, parseNode(), true);
    return nodes;
}

Expression Parser::parseExpression() {
    return parseTernary();
}

Node Parser::parseNode() {
    const Token& token = peek();
    switch (token.kind) {
    // The token was copied out before advance, and advancing does not move the token storage, so
    // token.value is still readable.
    case Kind::text:
        advance();
        return Node::text(token.value);
    case Kind::openExpression: {
        consume(Kind::openExpression, "Expected '{{'.");
        Expression expression = parseTernary();
        consume(Kind::closeExpression, "Expected '}}' after expression.");
        return Node(std::move(expression));
    }
    case Kind::openStatement:
        consume(Kind::openStatement, "Expected '{%'.");
        return Node(parseStatement());
    case Kind::comment:
        advance();
        return Node::comment(token.value);
    default:
        fail("Unexpected token type: " + kindText(token.kind));
    }
}

// Stops before a `{%` whose next token is one of stops, leaving the cursor on that `{%` for the
// caller. It also stops at eof without failing, so each caller must check for the `{%` itself to
// report an unclosed block. Nested blocks inside the body consume their own end tags through
// parseNode, so only tags at this level can stop the loop.
NodeList Parser::parseNodesUntil(std::initializer_list<Kind> stops) {
    DepthGuard guard(*this);
    NodeList nodes;
    while (current_ < tokens_.size()) {
        if (check(Kind::openStatement) &&
            std::find(stops.begin(), stops.end(), peek(1).kind) != stops.end())
            break;
        if (check(Kind::eof)) break;
        appendNode(nodes, parseNode(), false);
    }
    return nodes;
}

void Parser::consumeEndTag(const char* openMessage, Kind end, const char* endMessage,
                           const char* closeMessage) {
    consume(Kind::openStatement, openMessage);
    consume(end, endMessage);
    consume(Kind::closeStatement, closeMessage);
}

// Called just after `{%` has been consumed, so peek() is the keyword that names the statement.
Statement Parser::parseStatement() {
    const Token& token = peek();
    switch (token.kind) {
    case Kind::if_:
        advance();
        return parseIfStatement();
    case Kind::for_:
        advance();
        return parseForStatement();
    case Kind::set:
        advance();
        return parseSetStatement();
    case Kind::macro:
        advance();
        return parseMacroStatement();
    case Kind::break_:
        advance();
        consume(Kind::closeStatement, "Expected '%}' after break.");
        return Statement(S::Break{});
    case Kind::continue_:
        advance();
        consume(Kind::closeStatement, "Expected '%}' after continue.");
        return Statement(S::Continue{});
    case Kind::call:
        advance();
        return parseCallStatement();
    case Kind::filter:
        advance();
        return parseFilterStatement();
    case Kind::generation:
        advance();
        return parseGenerationStatement();
    default:
        fail("Unknown statement: " + token.value);
    }
}

Statement Parser::parseIfStatement() {
    Expression test = parseTernary();
    consume(Kind::closeStatement, "Expected '%}' after if condition.");
    // Here the cursor is on the `{%` of elif, else or endif, or on eof when the block was never
    // closed.
    NodeList body = parseNodesUntil({Kind::elif, Kind::else_, Kind::endif});
    if (!check(Kind::openStatement)) fail("Unclosed if statement");
    advance();
    NodeList alternate;
    // An elif becomes a nested if statement that is the only node of the alternate. That nested if
    // consumes the single shared endif, and its guard makes each elif in a chain count one more
    // nesting level.
    if (check(Kind::elif)) {
        advance();
        DepthGuard guard(*this);
        alternate.emplace_back(parseIfStatement());
    } else if (check(Kind::else_)) {
        advance();
        consume(Kind::closeStatement, "Expected '%}' after else.");
        alternate = parseNodesUntil({Kind::endif});
        consumeEndTag("Expected '{%' for endif.", Kind::endif, "Expected 'endif'.",
                      "Expected '%}' after endif.");
    } else {
        // With no elif or else, the token after `{%` must be endif.
        consume(Kind::endif, "Expected 'endif'.");
        consume(Kind::closeStatement, "Expected '%}' after endif.");
    }
    return Statement(S::If{std::move(test), std::move(body), std::move(alternate)});
}

Statement Parser::parseForStatement() {
    S::LoopVar loopVar;
    loopVar.names.push_back(consumeIdentifier());
    while (check(Kind::comma)) {
        advance();
        loopVar.names.push_back(consumeIdentifier());
    }
    // For example `for k, v in items` gives two names and the tuple kind.
    loopVar.kind = loopVar.names.size() == 1 ? S::LoopVar::Kind::single : S::LoopVar::Kind::tuple;
    consume(Kind::in, "Expected 'in' in for loop.");
    // The iterable is read at the `or` level, so a following `if` is left for the loop filter
    // rather than being taken by a conditional expression.
    Expression iterable = parseOr();
    std::optional<Expression> test;
    if (check(Kind::if_)) {
        advance();
        test = parseTernary();
    }
    consume(Kind::closeStatement, "Expected '%}' after for loop.");
    NodeList body = parseNodesUntil({Kind::else_, Kind::endfor});
    if (!check(Kind::openStatement)) fail("Unclosed for loop");
    advance();
    NodeList alternate;
    // In the else case the `{%` of endfor is consumed here; otherwise the advance above already
    // passed it, and both paths meet at the endfor keyword.
    if (check(Kind::else_)) {
        advance();
        consume(Kind::closeStatement, "Expected '%}' after else.");
        alternate = parseNodesUntil({Kind::endfor});
        consume(Kind::openStatement, "Expected '{%' for endfor.");
    }
    consume(Kind::endfor, "Expected 'endfor'.");
    consume(Kind::closeStatement, "Expected '%}' after endfor.");
    return Statement(S::For{std::move(loopVar), std::move(iterable), std::move(body),
                            std::move(alternate), std::move(test)});
}

Statement Parser::parseSetStatement() {
    Expression target = parseExpressionSequence();
    // `{% set x = v %}` has a value and an empty body, while the block form `{% set x %}...{%
    // endset %}` has no value and keeps the captured body.
    if (check(Kind::equals)) {
        advance();
        Expression value = parseExpressionSequence();
        consume(Kind::closeStatement, "Expected '%}' after set statement.");
        return Statement(S::Set{std::move(target), std::move(value), {}});
    }
    consume(Kind::closeStatement, "Expected '%}' after set statement.");
    NodeList body = parseNodesUntil({Kind::endset});
    consumeEndTag("Expected '{%' for endset.", Kind::endset, "Expected 'endset'.",
                  "Expected '%}' after endset.");
    return Statement(S::Set{std::move(target), std::nullopt, std::move(body)});
}

Statement Parser::parseMacroStatement() {
    std::string name = consumeIdentifier();
    consume(Kind::openParen, "Expected '(' after macro name.");
    std::vector<std::string> parameters;
    ExpressionMap defaults;
    if (!check(Kind::closeParen)) {
        while (true) {
            // A trailing comma, as in `(a,)`, fails here because another name is required after
            // each comma. A repeated name appears twice in parameters, but upsert keeps only its
            // last default.
            std::string parameter = consumeIdentifier();
            parameters.push_back(parameter);
            if (check(Kind::equals)) {
                advance();
                upsert(defaults, parameter, parseTernary());
            }
            if (!check(Kind::comma)) break;
            advance();
        }
    }
    consume(Kind::closeParen, "Expected ')' after macro parameters.");
    consume(Kind::closeStatement, "Expected '%}' after macro definition.");
    NodeList body = parseNodesUntil({Kind::endmacro});
    consumeEndTag("Expected '{%' for endmacro.", Kind::endmacro, "Expected 'endmacro'.",
                  "Expected '%}' after endmacro.");
    return Statement(
        S::Macro{std::move(name), std::move(parameters), std::move(defaults), std::move(body)});
}

Statement Parser::parseCallStatement() {
    std::optional<ExpressionList> callerArgs;
    // The optional parenthesised list after `call` holds the caller's parameters and comes before
    // the callable. Keyword arguments in it are parsed and then discarded, and no list gives
    // nullopt where `()` gives an empty list.
    if (check(Kind::openParen)) {
        advance();
        ExpressionList args;
        ExpressionMap ignored;
        parseArguments(args, ignored);
        callerArgs = std::move(args);
        consume(Kind::closeParen, "Expected ')' after caller arguments.");
    }
    Expression callable = parseTernary();
    consume(Kind::closeStatement, "Expected '%}' after call statement.");
    NodeList body = parseNodesUntil({Kind::endcall});
    consumeEndTag("Expected '{%' for endcall.", Kind::endcall, "Expected 'endcall'.",
                  "Expected '%}' after endcall.");
    return Statement(S::Call{std::move(callable), std::move(callerArgs), std::move(body)});
}

Statement Parser::parseFilterStatement() {
    Expression filterExpr = parseTernary();
    consume(Kind::closeStatement, "Expected '%}' after filter statement.");
    NodeList body = parseNodesUntil({Kind::endfilter});
    consumeEndTag("Expected '{%' for endfilter.", Kind::endfilter, "Expected 'endfilter'.",
                  "Expected '%}' after endfilter.");
    return Statement(S::Filter{std::move(filterExpr), std::move(body)});
}

Statement Parser::parseGenerationStatement() {
    // The generation tag takes no arguments, so `%}` must follow the keyword directly.
    consume(Kind::closeStatement, "Expected '%}' after generation statement.");
    NodeList body = parseNodesUntil({Kind::endgeneration});
    consumeEndTag("Expected '{%' for endgeneration.", Kind::endgeneration,
                  "Expected 'endgeneration'.", "Expected '%}' after endgeneration.");
    return Statement(S::Generation{std::move(body)});
}

// Expressions -----------------------------------------------------------------

} // namespace jinja
