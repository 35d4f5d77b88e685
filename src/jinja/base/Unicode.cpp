#include "jinja/base/Unicode.h"

#include "jinja/base/WorkMeter.h"
#include "platform/text/Normalization.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <functional>

namespace jinja::unicode {

namespace {

// Calls check(piece) on pieces of the text that start and end where code
// points do, charging each, while it holds.
template <class Check> bool holdsInPieces(std::string_view text, Check check) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + work::kTextPiece);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        if (!check(text.substr(at, end - at))) return false;
        work::chargeText(end - at);
        at = end;
    }
    return true;
}

} // namespace

bool isAsciiText(std::string_view text) {
    return holdsInPieces(text, platform::text::isAscii);
}

bool isValidText(std::string_view text) {
    return holdsInPieces(text, platform::text::isValidUtf8);
}

std::string toNFC(std::string_view text) {
    return platform::text::normalize(text, platform::text::NormalizationForm::nfc);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAsciiText(a) && isAsciiText(b)) return false;
    return toNFC(a) == toNFC(b);
}

int compareCanonical(std::string_view a, std::string_view b) {
    int order;
    if (isAsciiText(a) && isAsciiText(b)) {
        order = a.compare(b);
    } else {
        // UTF-8 byte order is code point order.
        order = toNFC(a).compare(toNFC(b));
    }
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::size_t canonicalHash(std::string_view text) noexcept {
    try {
        if (isAsciiText(text)) return std::hash<std::string_view>{}(text);
        return std::hash<std::string>{}(toNFC(text));
    } catch (...) {
        // A limit's error stays with the render's meter (work::checkNotFailed).
        return 0;
    }
}

} // namespace jinja::unicode
