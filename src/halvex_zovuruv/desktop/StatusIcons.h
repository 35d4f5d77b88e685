#pragma once
// The status icon of each dictation state, drawn here so that the tray needs
// no icon theme: a microphone outline (idle), the microphone with its
// capsule filled red (recording), a waveform (transcribing) and sparkles
// (AI processing).
//
// The glyphs are drawn in the colour of the text on the surface they sit
// on, when that colour is known (the stand-in window's palette, or a tray
// that publishes its colours). A tray that tells nothing may be dark, light
// or anything between: there the glyph is light with a dark outline, one of
// which stands out on any grey. The recording icon's red sits inside those
// lines, never alone against the panel.

#include "halvex_zovuruv/core/DictationState.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <optional>

namespace halvex {

struct StatusIcon {
    QIcon icon;
    /// What the icon says to screen readers and in its tooltip.
    QString description;
    /// False only for recording, whose icon keeps its own red; the others
    /// are the colour of their surface's text alone.
    bool isTemplate = true;
};

/// `textColor`: the colour of the text where the icon is shown, when known;
/// without it the outlined glyph is drawn.
StatusIcon statusIcon(DictationState state, std::optional<QColor> textColor);

/// The red of the recording icon.
QColor recordingRed();

/// The two inks of the outlined glyph.
QColor outlinedGlyphFill();
QColor outlinedGlyphOutline();

} // namespace halvex
