#pragma once

// Shared pieces of the built-in filter implementations.

#include "jinja/base/JinjaError.h"
#include "jinja/runtime/CallArguments.h"
#include "jinja/runtime/Environment.h"
#include "jinja/runtime/RenderLimits.h"
#include "jinja/values/Value.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace jinja::filters {

using EnvPtr = std::shared_ptr<Environment>;
using Parameter = CallArguments::Parameter;

#define JINJA_FILTER(name)                                                                         \
    Value name(const Array& args, const KeywordArguments& kwargs, const EnvPtr& env)

// The values after the operand, which the filters bind to their parameters.
inline std::span<const Value> afterOperand(const Array& args) {
    return args.empty() ? std::span<const Value>() : std::span<const Value>(args).subspan(1);
}

inline CallArguments bindAfterOperand(std::span<const Parameter> params, const Array& args,
                                      const KeywordArguments& kwargs) {
    return CallArguments::bind(params, afterOperand(args), kwargs);
}

// Binds a filter without parameters: surplus positional values are ignored,
// every keyword is refused.
inline void bindNothing(const Array& args, const KeywordArguments& kwargs) {
    CallArguments::bind({}, afterOperand(args), kwargs);
}

// The printed form of a value, within the render's byte limit.
inline std::string printed(const Value& v) {
    std::string out;
    RenderLimits::appendPrinted(out, v);
    return out;
}

// Appends `s` to `out`, each byte as `escape(piece, c)` writes it to the
// piece being built, a piece of work::kTextPiece bytes of `s` at a time: the
// output may outgrow the text severalfold, so each piece, escaped aside, is
// checked against the byte limit `maxBytes` before it is appended, and
// handed to `charge` (its size in `s`) once it is.
template <class Escape, class Charge>
void appendEscaped(std::string& out, std::string_view s, Escape&& escape, std::size_t maxBytes,
                   Charge&& charge) {
    std::string piece;
    for (std::size_t at = 0; at < s.size(); at += work::kTextPiece) {
        piece.clear();
        for (char c : s.substr(at, work::kTextPiece))
            escape(piece, c);
        RenderLimits::checkAppend(out.size(), piece.size(), maxBytes);
        work::makeRoom(out, piece.size());
        out += piece;
        charge(std::min(work::kTextPiece, s.size() - at));
    }
}

// The escape for appendEscaped() that writes each byte `entity` gives a text
// for as that text, and any other as itself.
inline auto entityEscape(const char* (*entity)(char)) {
    return [entity](std::string& piece, char c) {
        if (const char* text = entity(c))
            piece += text;
        else
            piece.push_back(c);
    };
}

// &, <, >, " and ' as HTML entities ("&#34;" and "&#39;" for the quotes).
std::string escapeHtml(std::string_view s);

} // namespace jinja::filters
