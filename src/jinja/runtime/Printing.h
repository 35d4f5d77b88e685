#pragma once
// Printing values and outputs: bounded appends, and `x | trim` printed
// without building the filter's result.

#include "jinja/base/UnicodeText.h"
#include "jinja/runtime/Reads.h"

namespace jinja::evaluation {

// Appends the printed value to `out`, bounded as if `out` followed `base`
// bytes already written.
inline void appendPrintedAfter(std::string& out, std::size_t base, const Value& value,
                               std::size_t maxBytes) {
    if (value.isString()) {
        RenderLimits::checkAppend(base + out.size(), value.asString().size(), maxBytes);
        work::appendText(out, value.asString());
        return;
    }
    if (value.isArray() || value.isObject())
        RenderLimits::checkPrintedSize(value, base + out.size());
    value.appendDescription(out);
    RenderLimits::checkBytes(base + out.size());
}
inline void appendPrintedAfter(std::string& out, std::size_t base, const Value& value) {
    appendPrintedAfter(out, base, value, RenderLimits::current().maxBytes);
}

// `operand | trim` the general way: through a function named trim in scope,
// or the built-in filter over a value that is no string.
void appendFilteredTrim(const Expression& e, const Value& operand, const EnvPtr& env,
                        std::string& out, std::size_t base);

// Texts longer than this are trimmed a piece at a time.
inline constexpr std::size_t kLongText = std::size_t{64} << 10;

// appendTrimmedValue for a long text: trimmed and appended a piece at a time,
// each charged.
void appendLongTrimmed(const std::string& whole, std::string& out, std::size_t base,
                       std::size_t maxBytes);

// `x | trim` with the built-in filter and no arguments, printed, its operand
// read already: the trimmed part of a string operand is appended where it
// stands, without building the filter's result. False when it ran the
// general way instead (a function named trim in scope, or no string), which
// may run template code.
// `builtIn`: whether no function named trim is in scope, when known already.
[[gnu::always_inline]] inline bool appendTrimmedValue(const Expression& e, const Value& operand,
                                                      const EnvPtr& env, std::string& out,
                                                      std::size_t base, std::size_t maxBytes,
                                                      bool builtIn = false) {
    if (!builtIn) {
        const Value* local =
            env->findFunction(e.as<E::Filter>().name, e.facts().nameHash, e.facts().globalName);
        builtIn = !(local && local->isFunction());
    }
    if (!operand.isString() || !builtIn) {
        appendFilteredTrim(e, operand, env, out, base);
        return false;
    }
    // ASCII white space is stripped here; where an end then shows a byte
    // beyond ASCII, the rest is trimmed by code points (ASCII white space
    // would have been stripped there just the same).
    const std::string& whole = operand.asString();
    if (whole.size() > kLongText) [[unlikely]] {
        appendLongTrimmed(whole, out, base, maxBytes);
        return true;
    }
    const char* begin = whole.data();
    const char* end = begin + whole.size();
    auto space = [](char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin != end && space(*begin))
        ++begin;
    while (end != begin && space(end[-1]))
        --end;
    std::string_view trimmed(begin, static_cast<std::size_t>(end - begin));
    if (!trimmed.empty() && (static_cast<unsigned char>(trimmed.front()) >= 0x80 ||
                             static_cast<unsigned char>(trimmed.back()) >= 0x80))
        trimmed = text::trimCodePoints(trimmed, text::isWhiteSpace);
    // What applyFilter charges: the operand scanned, the result built.
    RenderLimits::chargeText(whole.size() + trimmed.size());
    RenderLimits::checkAppend(base + out.size(), trimmed.size(), maxBytes);
    out += trimmed;
    return true;
}

// appendTrimmedValue with the operand read here.
void appendTrimmedOperand(const Expression& e, const EnvPtr& env, std::string& out,
                          std::size_t base, ReadMemo& memo);

Value evaluateChain(const Expression& e, const EnvPtr& env);
} // namespace jinja::evaluation
