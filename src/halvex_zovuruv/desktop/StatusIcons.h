#pragma once
// The status icon of each dictation state, drawn here so that the tray needs
// no icon theme: a microphone outline (idle), a filled red microphone
// (recording), a waveform (transcribing) and sparkles (AI processing).
//
// Every state but recording is drawn in the colour of the text on the
// surface it sits on, when that colour is known (the stand-in window's
// palette, or a tray that publishes its colours). A tray that tells nothing
// may be dark or light: there the glyph is light with a dark outline, which
// stands out on either.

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
    /// False only for recording, whose icon keeps its own colour; the others
    /// follow the colour of their surface's text.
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
