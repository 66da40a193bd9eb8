#pragma once

#include <QColor>
#include <QString>

class QPainter;

namespace kelvaro {
struct MarkupTextLayout;
}

namespace kelvaro::textsprite {

// Draws a text mark's line in `ink` at its layout position, over a soft dark shadow when
// `shadow` is set. The result (shadow and glyphs) is kept as a device-pixel image, so a view
// that repaints unchanged marks on every pointer event pays for shaping, glyphs and blur
// once. `text` and `shaper` identify the line; a null `shaper` draws directly. Safe on any
// thread.
void draw(QPainter& painter, const MarkupTextLayout& layout, const QString& text, const QColor& ink, bool shadow,
          const void* shaper);

} // namespace kelvaro::textsprite
