#pragma once
// The signatures of the built-in filters and tests, and the functions the
// compile pass resolved a node's name to: the runtime calls built-ins only
// through these pointers.

#include "jinja/syntax/Ast.h"
#include "jinja/values/Value.h"

#include <memory>

namespace jinja {

class Environment;

// A filter takes the positional values with the operand first, the keyword
// values and the scope of the call; a test binds its inputs (the tested value
// first) and answers a Boolean.
using FilterFunction = Value (*)(const Array& args, const KeywordArguments& kwargs,
                                 const std::shared_ptr<Environment>& env);
using TestFunction = bool (*)(const Array& args, const KeywordArguments& kwargs,
                              const std::shared_ptr<Environment>& env);

// The built-in filter or test a node's name resolved to, or null.
inline FilterFunction builtInFilter(const Expression& e) noexcept {
    return reinterpret_cast<FilterFunction>(e.facts().builtIn);
}
inline TestFunction builtInTest(const Expression& e) noexcept {
    return reinterpret_cast<TestFunction>(e.facts().builtIn);
}

} // namespace jinja
