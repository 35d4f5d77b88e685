/*
 * Defines equality and hashing for macro records so that they agree. Names and parameter names
 * compare by canonical Unicode equality and hash by canonical hash, so two records that compare
 * equal also hash equal.
 */
#include "jinja/values/Macro.h"

#include "jinja/base/Hasher.h"
#include "jinja/base/Unicode.h"

namespace jinja {

bool operator==(const Macro& a, const Macro& b) noexcept {
    if (!unicode::canonicallyEqual(a.name, b.name)) return false;
    // Both counts must match before the loops below, because those loops index b at every index of
    // a.
    if (a.parameters.size() != b.parameters.size() || a.defaults.size() != b.defaults.size())
        return false;
    for (std::size_t i = 0; i < a.parameters.size(); ++i)
        if (!unicode::canonicallyEqual(a.parameters[i], b.parameters[i])) return false;
    for (std::size_t i = 0; i < a.defaults.size(); ++i)
        if (!unicode::canonicallyEqual(a.defaults[i].first, b.defaults[i].first) ||
            !(a.defaults[i].second == b.defaults[i].second))
            return false;
    return a.body == b.body;
}

std::size_t Macro::hash() const noexcept {
    Hasher h;
    h.feed(unicode::canonicalHash(name));
    // Each list's size is fed before its elements, so the boundary between the parameter list and
    // the defaults is part of the hash.
    h.feed(parameters.size());
    for (const auto& parameter : parameters)
        h.feed(unicode::canonicalHash(parameter));
    h.feed(defaults.size());
    for (const auto& [parameter, expression] : defaults) {
        h.feed(unicode::canonicalHash(parameter));
        h.feed(expression.hash());
    }
    h.feed(hashNodes(body));
    return h.state;
}

} // namespace jinja
