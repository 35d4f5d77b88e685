#pragma once

#include "jinja/runtime/Callables.h"
#include "jinja/values/Value.h"

#include <string_view>

namespace jinja {

// The built-in tests of `is` expressions. Each binds its inputs (the tested
// value first) and answers a Boolean.
class Tests {
public:
    Tests() = delete;

    using TestFunction = jinja::TestFunction;

    // The test of that name, or null. The table is built once.
    static TestFunction find(std::string_view name);
    // Runs the test of that name: a function of that name in scope first,
    // then the built-in test; the tested value is args[0].
    static bool apply(std::string_view name, const Array& args,
                      const std::shared_ptr<Environment>& env);
    // Name and function of each test, in table order.
    static const std::vector<std::pair<std::string_view, TestFunction>>& builtIn();
};

} // namespace jinja
