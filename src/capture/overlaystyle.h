#pragma once

#include <QFont>
#include <QFontMetricsF>

namespace kelvaro::overlaystyle {

// The fonts the overlays draw their pills, badges and cards with. Sizes are in points, which
// are Qt's logical pixels.
QFont interfaceFont(double size, QFont::Weight weight);
QFont monospacedFont(double size, QFont::Weight weight);

// A font together with its metrics, for text drawn or measured on every pointer move.
struct MeasuredFont {
    QFont font;
    QFontMetricsF metrics;
};

// Built once on first use, which must come after the application object exists.
const MeasuredFont& pillFont();       // size and prompt pills
const MeasuredFont& colorBadgeFont(); // the colour value beside the pointer
const MeasuredFont& loupeFont();      // the colour value under the loupe

} // namespace kelvaro::overlaystyle
