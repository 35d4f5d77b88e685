// Each state's tray icon stands out on a dark and on a light panel: painted
// over the panel's colour, an ink of its glyph contrasts with the panel by at
// least 3:1 (the contrast asked of graphics that carry meaning), and that
// ink traces the glyph's whole outline.

#include "halvex_zovuruv/desktop/StatusIcons.h"

#include "halvex_zovuruv/desktop/TestApplication.h"
#include "support/Contrast.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace halvex;

namespace {

using zvtest::contrast;

struct Visibility {
    /// The contrast with the panel of the glyph's ink that stands out most
    /// (of those that cover a tenth of it at least).
    double contrast = 0;
    /// Pixels of the glyph's edge with no pixel of 3:1 contrast within two
    /// pixels: places where the panel swallows the glyph's outline.
    int lost = 0;
    int edge = 0;
    int solid = 0;
};

/// Paints the icon `size` pixels large over `panel` and measures how its
/// glyph stands out.
Visibility visibility(const QIcon& icon, QColor panel, int size) {
    const QImage glyph = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage painted(glyph.size(), QImage::Format_RGB32);
    painted.fill(panel);
    QPainter(&painted).drawImage(0, 0, glyph);

    const int w = glyph.width(), h = glyph.height();
    const auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
    const auto isSolid = [&](int x, int y) {
        return inside(x, y) && qAlpha(glyph.pixel(x, y)) >= 230;
    };
    const auto stands = [&](int x, int y) {
        return inside(x, y) && contrast(painted.pixel(x, y), panel.rgb()) >= 3.0;
    };
    Visibility v;
    std::map<QRgb, int> inks;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!isSolid(x, y)) continue;
            ++v.solid;
            ++inks[painted.pixel(x, y)];
            const bool onEdge = !isSolid(x - 1, y) || !isSolid(x + 1, y) || !isSolid(x, y - 1) ||
                                !isSolid(x, y + 1);
            if (!onEdge) continue;
            ++v.edge;
            bool traced = false;
            for (int dy = -2; dy <= 2 && !traced; ++dy)
                for (int dx = -2; dx <= 2 && !traced; ++dx)
                    traced = stands(x + dx, y + dy);
            v.lost += !traced;
        }
    }
    for (const auto& [ink, count] : inks)
        if (count * 10 >= v.solid) v.contrast = std::max(v.contrast, contrast(ink, panel.rgb()));
    return v;
}

std::string name(DictationState state) {
    return std::string(toString(state));
}

constexpr DictationState kStates[] = {DictationState::idle, DictationState::recording,
                                      DictationState::transcribing, DictationState::processing};

TEST(StatusIcons, EveryStateStandsOutOnADarkAndALightPanelThatTellsNoColour) {
    zvtest::application();
    for (DictationState state : kStates) {
        const QIcon icon = statusIcon(state, std::nullopt).icon;
        for (const QColor panel : {QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xf0, 0xf0)}) {
            for (int size : {16, 22, 24, 32}) {
                SCOPED_TRACE(name(state) + " on " + panel.name().toStdString() + " at " +
                             std::to_string(size) + " px");
                const Visibility v = visibility(icon, panel, size);
                // The figures for the record: printed at the tray's usual size.
                if (size == 22)
                    std::printf("%-12s on %s: contrast %.1f:1\n", name(state).c_str(),
                                panel.name().toStdString().c_str(), v.contrast);
                ASSERT_GT(v.solid, size * size / 20) << "the glyph is nearly empty";
                EXPECT_GE(v.contrast, 3.0);
                EXPECT_EQ(v.lost, 0) << "of " << v.edge << " pixels of its edge";
            }
        }
    }
}

TEST(StatusIcons, ThePanelsTextColourInksTheGlyphAndRecordingStaysRed) {
    zvtest::application();
    const QColor text(0x33, 0x99, 0xcc);
    for (DictationState state : kStates) {
        SCOPED_TRACE(name(state));
        const StatusIcon icon = statusIcon(state, text);
        const QColor want = state == DictationState::recording ? recordingRed() : text;
        EXPECT_EQ(icon.isTemplate, state != DictationState::recording);
        const QImage image =
            icon.icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        int solid = 0, other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) < 255) continue;
                ++solid;
                other += QColor(p).rgb() != want.rgb();
            }
        EXPECT_GT(solid, 40);
        EXPECT_EQ(other, 0);
    }
}

} // namespace
