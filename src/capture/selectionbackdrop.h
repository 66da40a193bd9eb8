#pragma once

#include "platform/geometry.h"

#include <QImage>
#include <QRect>

#include <optional>

class QPainter;

namespace kelvaro {

// Paints the background of the selection overlay into one rectangle of a repaint: the frozen
// picture dimmed everywhere but inside the hole, black beyond the picture's frame; without a
// picture, black dimmed the same way. Where the painter writes straight into an image at the
// picture's scale, the pixels are written directly in one pass, a whole screen's in bands
// shared with the application's thread pool; elsewhere the painter draws them.
class SelectionBackdrop {
public:
    // `picture` (device pixels, none or null for no picture) shows in `frame` (view points); it
    // must outlive this.
    SelectionBackdrop(const QImage* picture, const Rect& frame) : picture_(picture), frame_(frame) {}

    // Paints `dirty` (view points) with `hole`, when there is one, undimmed.
    void paint(QPainter& p, const QRect& dirty, const std::optional<Rect>& hole) const;

private:
    // Paints `target` of the picture, dimmed but for `inside` (part of the hole or null),
    // straight into the painter's image in one pass; false, with nothing painted, where the
    // painter must do it.
    bool paintPixels(QPainter& p, const Rect& target, const Rect& inside) const;

    const QImage* picture_;
    Rect frame_;
};

} // namespace kelvaro
