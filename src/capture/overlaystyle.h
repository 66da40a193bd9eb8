#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QRgb>

#include <cstddef>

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

// Rows of a frozen picture painted onto opaque pixels, as QPainter::drawImage paints them
// (`to` holds what lies below, which a translucent source pixel is blended onto) ...
void paintPicture(QRgb* to, const QRgb* from, std::size_t n);
// ... and the same with a translucent fill of `dim` (premultiplied) painted over them, as
// QPainter::fillRect paints it, in one pass: byte for byte the painter's result, at the cost of
// a copy. The fill's alpha must be below 255.
void paintDimmedPicture(QRgb* to, const QRgb* from, std::size_t n, QRgb dim);

} // namespace kelvaro::overlaystyle
