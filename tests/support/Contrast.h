#pragma once
// The contrast of two colours as screens show them: the ratio of their
// relative luminances, each plus 0.05, from 1 (the same) to 21 (black on
// white). Graphics that carry meaning want 3:1 against what is around them.

#include <QRgb>
#include <algorithm>
#include <cmath>

namespace zvtest {

/// The relative luminance of a colour, 0 for black and 1 for white.
inline double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

inline double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace zvtest
