// The expression half of the parser: from the loosest level (a tuple or a
// ternary) down to primaries, with calls, members, filters and tests.

#include "jinja/syntax/Parser.h"
#include "jinja/syntax/ParserSupport.h"

#include <unordered_map>

namespace jinja {

using namespace parsing;

// Entry for a bare comma list. `a, b` becomes Tuple{a, b}, while a lone `a` comes back as it is,
// not wrapped. Every comma must be followed by another element, because the loop always parses one
// after it.
Expression Parser::parseExpressionSequence() {
    Expression first = parseTernary();
    if (!check(Kind::comma)) return first;
    ExpressionList elements{std::move(first)};
    while (check(Kind::comma)) {
        advance();
        elements.push_back(parseTernary());
    }
    return checked(Expression(E::Tuple{std::move(elements)}));
}

// The value comes first and the test second, so `x if c else y` builds Ternary{x, c, y}. The test
// is parsed at the `or` level and cannot itself be a ternary without parentheses. The alternate
// recurses here, so `a if p else b if q else c` nests to the right. Without `else` the alternate
// stays empty.
Expression Parser::parseTernary() {
    DepthGuard guard(*this);
    Expression value = parseOr();
    if (!check(Kind::if_)) return value;
    advance();
    Expression test = parseOr();
    std::optional<Expression> alternate;
    if (check(Kind::else_)) {
        advance();
        alternate = parseTernary();
    }
    return checked(Expression(E::Ternary{std::move(value), std::move(test), std::move(alternate)}));
}

// Folds to the left, so `a or b or c` becomes or(or(a, b), c). Operands come from parseAnd, so
// `and` binds tighter: `a or b and c` is or(a, and(b, c)).
Expression Parser::parseOr() {
    Expression left = parseAnd();
    while (check(Kind::or_)) {
        advance();
        Expression right = parseAnd();
        left = checked(Expression(E::Binary{E::BinaryOp::or_, std::move(left), std::move(right)}));
    }
    return left;
}

Expression Parser::parseAnd() {
    Expression left = parseNot();
    while (check(Kind::and_)) {
        advance();
        Expression right = parseNot();
        left = checked(Expression(E::Binary{E::BinaryOp::and_, std::move(left), std::move(right)}));
    }
    return left;
}

// `not` is a prefix that recurses on itself and sits above comparisons. So `not a == b` is not(a
// == b), and `not not x` nests twice.
Expression Parser::parseNot() {
    if (!check(Kind::not_)) return parseComparison();
    DepthGuard guard(*this);
    advance();
    return checked(Expression(E::Unary{E::UnaryOp::not_, parseNot()}));
}

// Comparisons, `in`, `not in` and `is` tests fold left to right with no chaining, so `a < b < c`
// becomes (a < b) < c. Operands come from parseTerm, so `a + 1 == b` compares the sum.
Expression Parser::parseComparison() {
    Expression left = parseTerm();
    while (true) {
        std::optional<E::BinaryOp> op;
        switch (peek().kind) {
        case Kind::equal:
            op = E::BinaryOp::equal;
            break;
        case Kind::notEqual:
            op = E::BinaryOp::notEqual;
            break;
        case Kind::less:
            op = E::BinaryOp::less;
            break;
        case Kind::lessEqual:
            op = E::BinaryOp::lessEqual;
            break;
        case Kind::greater:
            op = E::BinaryOp::greater;
            break;
        case Kind::greaterEqual:
            op = E::BinaryOp::greaterEqual;
            break;
        case Kind::in:
            op = E::BinaryOp::in;
            break;
        case Kind::not_:
            // A `not` that is not followed by `in` ends the comparison and is left to the caller.
            // Otherwise this step takes the `not`, and the shared advance below takes the `in`.
            if (peek(1).kind != Kind::in) return left;
            advance();
            op = E::BinaryOp::notIn;
            break;
        case Kind::is: {
            advance();
            bool negated = false;
            if (check(Kind::not_)) {
                advance();
                negated = true;
            }
            std::string name;
            const Token& token = peek();
            // For `is true`, `is none` and the like, the keyword's own spelling becomes the test
            // name.
            if (token.kind == Kind::boolean || token.kind == Kind::null) {
                name = token.value;
                advance();
            } else if (token.kind == Kind::identifier) {
                name = consumeIdentifier();
            } else {
                fail("Expected test name but found " + kindText(token.kind) + ".");
            }
            ExpressionList args;
            switch (peek().kind) {
            case Kind::openParen: {
                advance();
                // Keyword arguments of a test are parsed into a local map that is then discarded;
                // only positional ones reach the Test.
                ExpressionMap ignored;
                parseArguments(args, ignored);
                consume(Kind::closeParen, "Expected ')' after test arguments.");
                break;
            }
            // Without parentheses, one argument may follow if it starts with a literal or a name,
            // and it is parsed at the concat level. So `x is divisibleby 3` gets the argument 3.
            case Kind::string:
            case Kind::number:
            case Kind::boolean:
            case Kind::null:
            case Kind::identifier:
                args.push_back(parseConcat());
                break;
            default:
                break;
            }
            left = checked(
                Expression(E::Test{std::move(left), std::move(name), std::move(args), negated}));
            // The loop goes on after a test, so a comparison can take the test as its left side.
            // `x is string == true` compares the test's result with true.
            continue;
        }
        default:
            return left;
        }
        advance();
        Expression right = parseTerm();
        left = checked(Expression(E::Binary{*op, std::move(left), std::move(right)}));
    }
}

// `+` and `-` fold left over parseConcat, so `~` binds tighter than they do: `a + b ~ c` is a + (b
// ~ c).
Expression Parser::parseTerm() {
    Expression left = parseConcat();
    while (check(Kind::plus) || check(Kind::minus)) {
        E::BinaryOp op = check(Kind::plus) ? E::BinaryOp::add : E::BinaryOp::subtract;
        advance();
        Expression right = parseConcat();
        left = checked(Expression(E::Binary{op, std::move(left), std::move(right)}));
    }
    return left;
}

// Concatenation is either `~` or two operands side by side. When the next token can start a
// primary (Token::primaryExpressionStarter), the two are joined as if `~` stood between them.
// Operands come from parseFilter, so `a ~ b | upper` filters b alone.
Expression Parser::parseConcat() {
    Expression left = parseFilter();
    while (true) {
        if (check(Kind::concat))
            advance();
        else if (!Token::primaryExpressionStarter(peek().kind))
            return left;
        Expression right = parseFilter();
        left =
            checked(Expression(E::Binary{E::BinaryOp::concat, std::move(left), std::move(right)}));
    }
}

// Filters bind looser than `*` and tighter than `~`, so `a * b | f` is f(a * b). In a chain `x | f
// | g`, f applies first. The argument parentheses are optional.
Expression Parser::parseFilter() {
    Expression left = parseFactor();
    while (check(Kind::pipe)) {
        advance();
        std::string name = consumeIdentifier();
        ExpressionList args;
        ExpressionMap kwargs;
        if (check(Kind::openParen)) {
            advance();
            parseArguments(args, kwargs);
            consume(Kind::closeParen, "Expected ')' after filter arguments.");
        }
        left = checked(Expression(
            E::Filter{std::move(left), std::move(name), std::move(args), std::move(kwargs)}));
    }
    return left;
}

// `*`, `/`, `//` and `%` fold left over parseExponent, so `8 / 4 / 2` is (8 / 4) / 2.
Expression Parser::parseFactor() {
    Expression left = parseExponent();
    while (true) {
        E::BinaryOp op;
        switch (peek().kind) {
        case Kind::multiply:
            op = E::BinaryOp::multiply;
            break;
        case Kind::divide:
            op = E::BinaryOp::divide;
            break;
        case Kind::floorDivide:
            op = E::BinaryOp::floorDivide;
            break;
        case Kind::modulo:
            op = E::BinaryOp::modulo;
            break;
        default:
            return left;
        }
        advance();
        Expression right = parseExponent();
        left = checked(Expression(E::Binary{op, std::move(left), std::move(right)}));
    }
}

// `**` also folds to the left, so `2 ** 3 ** 2` is (2 ** 3) ** 2, which is 64, not 512.
Expression Parser::parseExponent() {
    Expression left = parseUnary();
    while (check(Kind::power)) {
        advance();
        Expression right = parseUnary();
        left =
            checked(Expression(E::Binary{E::BinaryOp::power, std::move(left), std::move(right)}));
    }
    return left;
}

// Prefix signs recurse and bind tighter than `**`. So `-2 ** 2` is (-2) ** 2, giving 4, and `--x`
// is minus(minus(x)).
Expression Parser::parseUnary() {
    if (!check(Kind::minus) && !check(Kind::plus)) return parseAccess();
    DepthGuard guard(*this);
    E::UnaryOp op = check(Kind::minus) ? E::UnaryOp::minus : E::UnaryOp::plus;
    advance();
    return checked(Expression(E::Unary{op, parseUnary()}));
}

// Calls, subscripts, slices and dot members repeat in any order after the primary. `a.b[0](x)`
// builds Call(Member(Member(a, b), 0), x). The last Member field is true for a bracket and false
// for a dot name.
Expression Parser::parseAccess() {
    Expression left = parsePrimary();
    while (true) {
        switch (peek().kind) {
        case Kind::openParen: {
            advance();
            ExpressionList args;
            ExpressionMap kwargs;
            parseArguments(args, kwargs);
            consume(Kind::closeParen, "Expected ')' after arguments.");
            left =
                checked(Expression(E::Call{std::move(left), std::move(args), std::move(kwargs)}));
            break;
        }
        case Kind::openBracket: {
            advance();
            // A bound that fails to parse is left out; the tokens it took stay taken.
            auto optionalBound = [this]() -> std::optional<Expression> {
                // The common empty bound fails at once, without taking a token.
                if (check(Kind::colon) || check(Kind::closeBracket)) return std::nullopt;
                // Errors that isNestingError picks out are rethrown, so they are not taken for a
                // missing bound.
                try {
                    return parseTernary();
                } catch (const JinjaError& error) {
                    if (isNestingError(error)) throw;
                    return std::nullopt;
                }
            };
            std::optional<Expression> start = optionalBound();
            // A colon makes this a slice: `a[1:]`, `a[:2]` and `a[:]` leave the missing bounds
            // empty. Once a second colon is written, the step must parse.
            if (check(Kind::colon)) {
                advance();
                std::optional<Expression> stop = optionalBound();
                std::optional<Expression> step;
                if (check(Kind::colon)) {
                    advance();
                    step = parseTernary();
                }
                left = checked(Expression(
                    E::Slice{std::move(left), std::move(start), std::move(stop), std::move(step)}));
            } else {
                // `a[]`, or a bound that failed to parse with no colon after it, gives no index to
                // hold.
                if (!start) fail("Invalid subscript");
                left = checked(Expression(E::Member{std::move(left), std::move(*start), true}));
            }
            consume(Kind::closeBracket, "Expected ']' after index.");
            break;
        }
        case Kind::dot: {
            advance();
            std::string name = consumeIdentifier();
            left = checked(Expression(
                E::Member{std::move(left), Expression(E::Identifier{std::move(name)}), false}));
            break;
        }
        default:
            return left;
        }
    }
}

Expression Parser::parsePrimary() {
    const Token& token = peek();
    switch (token.kind) {
    case Kind::string:
        advance();
        return Expression(E::String{token.value});
    case Kind::number: {
        advance();
        const std::string& text = token.value;
        // A number with a point must contain only ASCII digits and points and must parse to its
        // full length. `1.5` gives 1.5. A token holding other numeric characters fails as invalid,
        // and a value too large for a double is reported as out of range.
        if (text.find('.') != std::string::npos) {
            bool plain = std::all_of(text.begin(), text.end(),
                                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
            double value = 0.0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (plain && error == std::errc::result_out_of_range)
                fail("Number literal out of range: " + text);
            if (!plain || error != std::errc() || end != text.data() + text.size())
                fail("Invalid number literal: " + text);
            return Expression(E::Number{value});
        }
        // Without a point, only ASCII digits are accepted. The lexer also lets other numeric
        // characters through, and those fail here.
        if (!isAsciiDigits(text)) fail("Invalid number literal: " + text);
        std::optional<std::int64_t> value = readInteger(text);
        if (!value) fail("Integer literal out of range: " + text);
        return Expression(E::Integer{*value});
    }
    case Kind::boolean:
        advance();
        // Only `true` and `True` give true. The lexer also marks `false` and `False` as boolean,
        // and they give false.
        return Expression(E::Boolean{token.value == "true" || token.value == "True"});
    case Kind::null:
        advance();
        return Expression(E::Null{});
    case Kind::identifier:
    // A keyword from this list that reaches a primary position is read as a name with the same
    // spelling. Keywords not listed, such as `elif` or `endif`, still fail below.
    case Kind::and_:
    case Kind::or_:
    case Kind::not_:
    case Kind::in:
    case Kind::is:
    case Kind::if_:
    case Kind::else_:
    case Kind::for_:
    case Kind::set:
    case Kind::break_:
    case Kind::continue_:
        advance();
        return Expression(E::Identifier{token.value});
    case Kind::openParen: {
        advance();
        // `()` is the empty tuple and `(x)` is just x. `(x,)` and `(x, y,)` are tuples, so a
        // trailing comma before `)` is allowed.
        if (check(Kind::closeParen)) {
            advance();
            return Expression(E::Tuple{});
        }
        Expression first = parseTernary();
        if (!check(Kind::comma)) {
            consume(Kind::closeParen, "Expected ')' after expression.");
            return first;
        }
        advance();
        ExpressionList elements{std::move(first)};
        while (!check(Kind::closeParen)) {
            elements.push_back(parseTernary());
            if (!check(Kind::comma)) break;
            advance();
        }
        consume(Kind::closeParen, "Expected ')' after tuple.");
        return checked(Expression(E::Tuple{std::move(elements)}));
    }
    case Kind::openBracket: {
        advance();
        ExpressionList elements;
        while (!check(Kind::closeBracket)) {
            elements.push_back(parseTernary());
            if (!check(Kind::comma)) break;
            advance();
        }
        consume(Kind::closeBracket, "Expected ']' after array literal.");
        return checked(Expression(E::Array{std::move(elements)}));
    }
    case Kind::openBrace: {
        advance();
        E::Object object;
        // Keys may be strings, bare names or integers. A bare name is taken as its text, not
        // looked up, so `{a: 1}` has the key a.
        std::unordered_map<ObjectKey, std::size_t, ObjectKeyHash, ObjectKeyEqual> positions;
        while (!check(Kind::closeBrace)) {
            ObjectKey key;
            const Token& keyToken = peek();
            switch (keyToken.kind) {
            case Kind::string:
                key = ObjectKey(
                    consume(Kind::string, "Expected string literal for object key.").value);
                break;
            case Kind::identifier:
                key = ObjectKey(
                    consume(Kind::identifier, "Expected identifier for object key.").value);
                break;
            case Kind::number: {
                const std::string& text =
                    consume(Kind::number, "Expected number for object key.").value;
                std::optional<std::int64_t> number = readInteger(text);
                if (!number)
                    fail("Expected integer for numeric object key. Got " + text + " instead");
                key = ObjectKey(*number);
                break;
            }
            default:
                fail("Expected string literal, identifier, or integer for object key. Got " +
                     kindText(keyToken.kind) + " instead");
            }
            consume(Kind::colon, "Expected ':' after object key.");
            Expression value = parseTernary();
            // A repeated key keeps its first position and takes the last value. `{'a': 1, 'b': 2,
            // 'a': 3}` gives a: 3, b: 2.
            auto [found, inserted] = positions.try_emplace(key, object.entries.size());
            if (inserted)
                object.entries.emplace_back(std::move(key), std::move(value));
            else
                object.entries[found->second].second = std::move(value);
            if (!check(Kind::comma)) break;
            advance();
        }
        consume(Kind::closeBrace, "Expected '}' after object literal.");
        return checked(Expression(std::move(object)));
    }
    // The splat covers only a primary. The caller's access loop then continues on it, so `*a.b`
    // becomes Member(splat(a), b).
    case Kind::multiply: {
        DepthGuard guard(*this);
        advance();
        return checked(Expression(E::Unary{E::UnaryOp::splat, parsePrimary()}));
    }
    default:
        fail("Unexpected token for primary expression: " + kindText(token.kind));
    }
}

// Positional and `name=value` arguments may be mixed in any order. A name counts as a keyword only
// when a single `=` follows it, so `x == y` stays a positional comparison. An empty list ends at
// once, but a comma must be followed by another argument.
void Parser::parseArguments(ExpressionList& args, ExpressionMap& kwargs) {
    if (check(Kind::closeParen)) return;
    while (true) {
        if (check(Kind::identifier) && peek(1).kind == Kind::equals) {
            std::string name = peek().value;
            advance();
            advance();
            upsert(kwargs, name, parseTernary());
        } else {
            args.push_back(parseTernary());
        }
        if (!check(Kind::comma)) return;
        advance();
    }
}

} // namespace jinja
