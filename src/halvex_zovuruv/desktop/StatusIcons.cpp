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

/// The capsule of the microphone, the part the recording icon fills red.
QPainterPath capsule() {
    QPainterPath path;
    path.addRoundedRect(QRectF(22, 6, 20, 34), 10, 10);
    return path;
}

/// The glyphs, as the areas they cover on the 64-unit square.
QPainterPath microphone() {
    QPainterPath strokes = capsule();
    QPainterPath cup;
    cup.moveTo(13, 30);
    cup.cubicTo(13, 56, 51, 56, 51, 30);
    strokes.addPath(cup);
    strokes.addPath(line({32, 50}, {32, 58}));
    strokes.addPath(line({22, 58}, {42, 58}));
    return stroked(strokes, kStroke).simplified();
}

/// Four bars, 12 units apart: closer bars run into one grey blot at 16
/// pixels, where their outlines meet, and these fall on the middles of
/// pixels there, so that each keeps a column of its full light.
QPainterPath waveform() {
    const double heights[] = {22, 46, 32, 14};
    QPainterPath strokes;
    for (int i = 0; i < 4; ++i) {
        const double x = 14 + i * 12;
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

/// How a glyph is inked: in one colour, or light inside a dark outline;
/// `inside`, when given, is filled with `insideColour` within the glyph's
/// lines, so that it is framed by them and their outline on any panel.
struct Ink {
    QColor fill;
    std::optional<QColor> outline;
    std::optional<QPainterPath> inside = std::nullopt;
    QColor insideColour = {};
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
    if (ink.inside) {
        p.setBrush(ink.insideColour);
        p.drawPath(*ink.inside);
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
        glyph = microphone();
        result.description = "Halvex Zovuruv";
        break;
    case DictationState::recording:
        // The idle microphone, inked and outlined as the other states are,
        // with its capsule filled red: red alone would vanish on a panel of
        // its own lightness (a mid grey) and for eyes that do not see red.
        glyph = microphone();
        ink.inside = capsule();
        ink.insideColour = recordingRed();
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
