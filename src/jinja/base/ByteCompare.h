#pragma once
// Equality of short byte strings without a library call: names and keys are
// a few bytes long, where calling memcmp costs more than comparing.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace jinja {

inline bool sameBytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
        if (n > 16) return std::memcmp(x, y, n) == 0;
        // Two eight-byte words that overlap when n < 16.
        std::uint64_t x0, y0, x1, y1;
        std::memcpy(&x0, x, 8);
        std::memcpy(&y0, y, 8);
        std::memcpy(&x1, x + n - 8, 8);
        std::memcpy(&y1, y + n - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, x, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&x1, x + n - 4, 4);
        std::memcpy(&y1, y + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// The first eight bytes of a text, zero-padded: two texts of up to eight
// bytes are equal exactly when their lengths and heads are. Byte i is bits
// 8i to 8i+7.
constexpr std::uint64_t textHead(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < n && i < 8; ++i)
            head |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
        return head;
    }
    const char* p = text.data();
    if (n >= 8) {
        std::uint64_t head;
        std::memcpy(&head, p, 8);
        return head;
    }
    if (n >= 4) {
        // Two four-byte words that overlap when n < 8.
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | (std::uint64_t{high} << (8 * (n - 4)));
    }
    if (n == 0) return 0;
    return std::uint64_t{static_cast<unsigned char>(p[0])} |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2)) |
           std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1));
}

// sameBytes for texts whose heads are known: texts of up to eight bytes are
// compared without reading them.
inline bool sameBytes(const std::string& a, std::uint64_t aHead, std::string_view b,
                      std::uint64_t bHead) noexcept {
    return aHead == bHead && a.size() == b.size() && (b.size() <= 8 || sameBytes(a, b));
}

} // namespace jinja
