/*
 * Binds a call's positional and keyword arguments to declared parameters. bind fills at most
 * maxParameters pointers, taking positional values first, then keyword values by name, then
 * defaults, and reports errors through the three helpers below. resolveCallArguments accepts
 * parameter lists of any length. It first checks the two errors that span the whole list, then
 * binds windows of maxParameters names with bind and copies each bound value into a fresh map.
 */
#include "jinja/runtime/CallArguments.h"

#include "jinja/base/JinjaError.h"

namespace jinja {

namespace {

[[noreturn]] void passedTwice(std::string_view name) {
    throw JinjaError::runtime("Argument '" + std::string(name) +
                              "' passed both positionally and as keyword.");
}
[[noreturn]] void unexpectedKeyword(std::string_view name) {
    throw JinjaError::runtime("Unexpected keyword argument '" + std::string(name) +
                              "' for filter.");
}
[[noreturn]] void missingArgument(std::string_view name) {
    throw JinjaError::runtime("Missing required argument '" + std::string(name) + "' for filter.");
}

// Window width of resolveCallArguments, which keeps each bind within the fixed array of bound
// values.
constexpr std::size_t maxParametersOfMap = CallArguments::maxParameters;

} // namespace

CallArguments CallArguments::bind(std::span<const Parameter> parameters,
                                  std::span<const Value> args, const KeywordArguments& kwargs) {
    CallArguments bound;
    bound.size_ = parameters.size();
    // Positional values past the last parameter are ignored. With 3 parameters and 5 values, only
    // the first 3 are bound.
    std::size_t positional = std::min(args.size(), parameters.size());
    for (std::size_t i = 0; i < positional; ++i) {
        // Testing for emptiness first skips building a std::string key for each parameter when no
        // keywords were passed.
        if (!kwargs.empty() && kwargs.count(std::string(parameters[i].name)))
            passedTwice(parameters[i].name);
        bound.values_[i] = &args[i];
    }
    for (const auto& [name, value] : kwargs) {
        // The index stays at parameters.size() when no parameter has the keyword's name.
        std::size_t index = parameters.size();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (parameters[i].name == name) {
                index = i;
                break;
            }
        }
        if (index == parameters.size()) unexpectedKeyword(name);
        if (bound.values_[index]) passedTwice(name);
        bound.values_[index] = &value;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (bound.values_[i]) continue;
        // Errors come in this order: positional and keyword clashes in parameter order, unknown
        // keywords in kwargs order, then missing arguments in declaration order.
        if (!parameters[i].defaultValue) missingArgument(parameters[i].name);
        // Points into the parameter's own optional, so the parameter span must outlive the result.
        bound.values_[i] = &*parameters[i].defaultValue;
    }
    return bound;
}

std::unordered_map<std::string, Value>
resolveCallArguments(const Array& args, const KeywordArguments& kwargs,
                     const std::vector<std::string>& parameters,
                     const std::unordered_map<std::string, Value>& defaults) {
    std::unordered_map<std::string, Value> result;
    // The errors in the binder's order over the whole list first; then bind in
    // windows of maxParameters names, where only missing arguments remain to report.
    for (std::size_t i = 0; i < std::min(args.size(), parameters.size()); ++i)
        if (kwargs.count(parameters[i])) passedTwice(parameters[i]);
    for (const auto& [name, value] : kwargs) {
        bool declared = false;
        for (const auto& p : parameters)
            declared = declared || p == name;
        if (!declared) unexpectedKeyword(name);
    }
    // Windows start at 0, 6, 12, and so on. Fourteen parameters bind as [0,6), [6,12) and [12,14).
    // The `base == 0` clause makes one pass for an empty list.
    for (std::size_t base = 0; base < parameters.size() || base == 0; base += maxParametersOfMap) {
        std::vector<CallArguments::Parameter> window;
        KeywordArguments windowKwargs;
        for (std::size_t i = base; i < parameters.size() && i < base + maxParametersOfMap; ++i) {
            auto it = defaults.find(parameters[i]);
            window.push_back({parameters[i], it == defaults.end()
                                                 ? std::nullopt
                                                 : std::optional<Value>(it->second)});
            auto kw = kwargs.find(parameters[i]);
            // Only keywords naming this window's parameters are passed on. Unknown names were
            // already rejected above, so only missing arguments remain to report.
            if (kw != kwargs.end()) windowKwargs.emplace(kw->first, kw->second);
        }
        // The positional values from the window's start on. Eight values give window 2 the values
        // 6 and 7, and bind drops the values past the window.
        std::span<const Value> windowArgs = base < args.size()
                                                ? std::span<const Value>(args).subspan(base)
                                                : std::span<const Value>();
        CallArguments bound = CallArguments::bind(window, windowArgs, windowKwargs);
        for (std::size_t i = 0; i < window.size(); ++i)
            result[std::string(window[i].name)] = bound[i];
        if (parameters.empty()) break;
    }
    return result;
}

} // namespace jinja
