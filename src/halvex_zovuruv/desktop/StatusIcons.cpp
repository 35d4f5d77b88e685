#include "halvex_zovuruv/desktop/StatusIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <algorithm>

namespace halvex {

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

/// The width of the strokes, in units of the 64-unit square the glyphs are
/// drawn on, and of the outline on each side of them: 3.5 units (a little
/// over a pixel at the 22 pixels of a usual tray), never under 1.3 pixels so
/// that it stays solid on the smallest icons.
constexpr double kStroke = 5;
constexpr double kOutline = 3.5;
constexpr double kOutlinePixels = 1.3;

/// The area of `path` drawn with a round pen `width` wide.
QPainterPath stroked(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath line(QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

/// The glyphs, as the areas they cover on the 64-unit square.
QPainterPath microphone(bool filled) {
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(22, 6, 20, 34), 10, 10);
    QPainterPath cup;
    cup.moveTo(13, 30);
    cup.cubicTo(13, 56, 51, 56, 51, 30);
    QPainterPath strokes = capsule;
    strokes.addPath(cup);
    strokes.addPath(line({32, 50}, {32, 58}));
    strokes.addPath(line({22, 58}, {42, 58}));
    QPainterPath area = stroked(strokes, kStroke);
    if (filled) area.addPath(capsule);
    return area.simplified();
}

QPainterPath waveform() {
    const double heights[] = {10, 24, 40, 28, 16, 34, 12};
    QPainterPath strokes;
    for (int i = 0; i < 7; ++i) {
        const double x = 8 + i * 8;
        strokes.addPath(line({x, 32 - heights[i] / 2}, {x, 32 + heights[i] / 2}));
    }
    return stroked(strokes, kStroke).simplified();
}

QPainterPath sparkle(QPointF centre, double radius) {
    QPainterPath star;
    const double waist = radius * 0.22;
    star.moveTo(centre.x(), centre.y() - radius);
    star.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    star.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    star.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    star.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    star.closeSubpath();
    return star;
}

/// Three four-pointed stars. Their outline is stroked too, so that the points
/// are as wide as the other glyphs' lines and keep their outline's rim.
QPainterPath sparkles() {
    QPainterPath stars;
    stars.setFillRule(Qt::WindingFill);
    stars.addPath(sparkle({27, 37}, 19));
    stars.addPath(sparkle({49, 15}, 7));
    stars.addPath(sparkle({50, 50}, 6));
    QPainterPath area = stroked(stars, kStroke);
    area.addPath(stars);
    area.setFillRule(Qt::WindingFill);
    return area.simplified();
}

/// How a glyph is inked: in one colour, or light inside a dark outline.
struct Ink {
    QColor fill;
    std::optional<QColor> outline;
};

QPixmap draw(int size, const QPainterPath& glyph, const Ink& ink) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    if (ink.outline) {
        // The outline is the glyph grown on every side; the glyph covers
        // its middle, so the dark shows only as a rim.
        p.setBrush(*ink.outline);
        p.drawPath(stroked(glyph, 2 * std::max(kOutline, kOutlinePixels * 64.0 / size)));
        p.drawPath(glyph);
    }
    p.setBrush(ink.fill);
    p.drawPath(glyph);
    return pixmap;
}

} // namespace

QColor recordingRed() {
    return QColor(0xff, 0x3b, 0x30);
}

QColor outlinedGlyphFill() {
    return QColor(0xf8, 0xf8, 0xf8);
}

QColor outlinedGlyphOutline() {
    return QColor(0x14, 0x14, 0x14);
}

StatusIcon statusIcon(DictationState state, std::optional<QColor> textColor) {
    Ink ink = textColor ? Ink{*textColor, std::nullopt}
                        : Ink{outlinedGlyphFill(), outlinedGlyphOutline()};
    QPainterPath glyph;
    StatusIcon result;
    switch (state) {
    case DictationState::idle:
        glyph = microphone(false);
        result.description = "Halvex Zovuruv";
        break;
    case DictationState::recording:
        glyph = microphone(true);
        ink = {recordingRed(), std::nullopt};
        result.description = "Идёт запись";
        result.isTemplate = false;
        break;
    case DictationState::transcribing:
        glyph = waveform();
        result.description = "Расшифровка";
        break;
    case DictationState::processing:
        glyph = sparkles();
        result.description = "ИИ-обработка";
        break;
    }
    for (int size : kSizes)
        result.icon.addPixmap(draw(size, glyph, ink));
    return result;
}

} // namespace halvex
