// Each state's tray icon stands out on any grey panel from black to white:
// painted over the panel's colour, an ink of its glyph contrasts with the
// panel by at least 3:1 (the contrast asked of graphics that carry meaning),
// and that ink traces the glyph's whole outline.

#include "halvex_zovuruv/desktop/StatusIcons.h"

#include "halvex_zovuruv/desktop/TestApplication.h"
#include "support/Contrast.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace halvex;

namespace {

using zvtest::contrast;

struct Visibility {
    /// The contrast with the panel that a tenth of the glyph's pixels reach
    /// at least: how far its most visible ink stands out, smoothed edges and
    /// all.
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
    std::vector<double> contrasts;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!isSolid(x, y)) continue;
            ++v.solid;
            contrasts.push_back(contrast(painted.pixel(x, y), panel.rgb()));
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
    if (!contrasts.empty()) {
        std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
        v.contrast = contrasts[(contrasts.size() - 1) / 10];
    }
    return v;
}

std::string name(DictationState state) {
    return std::string(toString(state));
}

constexpr DictationState kStates[] = {DictationState::idle, DictationState::recording,
                                      DictationState::transcribing, DictationState::processing};

TEST(StatusIcons, EveryStateStandsOutOnEveryGreyPanelThatTellsNoColour) {
    zvtest::application();
    // Greys from black to white, with the dark and light panels of the
    // usual trays among them.
    std::vector<int> greys;
    for (int level = 0; level <= 255; level += 5)
        greys.push_back(level);
    for (int level : {0x20, 0x80, 0xe0})
        greys.push_back(level);
    for (DictationState state : kStates) {
        const QIcon icon = statusIcon(state, std::nullopt).icon;
        double least = 21;
        int leastGrey = 0;
        for (int level : greys) {
            const QColor panel(level, level, level);
            for (int size : {16, 22, 24, 32}) {
                SCOPED_TRACE(name(state) + " on " + panel.name().toStdString() + " at " +
                             std::to_string(size) + " px");
                const Visibility v = visibility(icon, panel, size);
                ASSERT_GT(v.solid, size * size / 20) << "the glyph is nearly empty";
                EXPECT_GE(v.contrast, 3.0);
                EXPECT_EQ(v.lost, 0) << "of " << v.edge << " pixels of its edge";
                if (size == 22 && v.contrast < least) {
                    least = v.contrast;
                    leastGrey = level;
                }
            }
        }
        // The figures for the record, at the tray's usual size.
        std::printf("%-12s at least %.1f:1 on every grey (least on #%02x%02x%02x)\n",
                    name(state).c_str(), least, leastGrey, leastGrey, leastGrey);
    }
}

TEST(StatusIcons, ThePanelsTextColourInksTheGlyphAndRecordingFillsItsCapsuleRed) {
    zvtest::application();
    const QColor text(0x33, 0x99, 0xcc);
    const QColor red = recordingRed();
    // Whether `c` lies between the text colour and the red, as the
    // smoothed border between the two does.
    const auto between = [&](QColor c) {
        const auto within = [](int v, int a, int b) {
            return v >= std::min(a, b) && v <= std::max(a, b);
        };
        return within(c.red(), text.red(), red.red()) &&
               within(c.green(), text.green(), red.green()) &&
               within(c.blue(), text.blue(), red.blue());
    };
    for (DictationState state : kStates) {
        SCOPED_TRACE(name(state));
        const StatusIcon icon = statusIcon(state, text);
        const bool recording = state == DictationState::recording;
        EXPECT_EQ(icon.isTemplate, !recording);
        const QImage image =
            icon.icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        int inText = 0, inRed = 0, other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) < 255) continue;
                const QColor c(p);
                if (c.rgb() == text.rgb())
                    ++inText;
                else if (c.rgb() == red.rgb())
                    ++inRed;
                else
                    other += !(recording && between(c));
            }
        EXPECT_GT(inText, 40);
        if (recording)
            EXPECT_GT(inRed, 20);
        else
            EXPECT_EQ(inRed, 0);
        EXPECT_EQ(other, 0);
    }
}

} // namespace
