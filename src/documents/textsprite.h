#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QPainter;

namespace kelvaro {
struct MarkupTextLayout;
}

namespace kelvaro::textsprite {

// Draws a text mark's line in `ink` at its layout position, over its rounded `plate` when
// it has one, else over a soft dark shadow. The result is kept as a device-pixel image, so a view
// that repaints unchanged marks on every pointer event pays for shaping, glyphs and blur
// once. `text` and `shaper` identify the line; a null `shaper` draws directly. Safe on any
// thread.
void draw(QPainter& painter, const MarkupTextLayout& layout, const QString& text, const QColor& ink,
          const std::optional<QColor>& plate, const void* shaper);

} // namespace kelvaro::textsprite
