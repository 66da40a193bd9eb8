#pragma once

#include "documents/markup.h"
#include "platform/geometry.h"
#include "review/quickcapturedraft.h"

#include <optional>
#include <vector>

class QWidget;

namespace kelvaro {

class QuickCaptureGesture;

// What a change of the quick review repaints, in view points: a mark's box where it was and
// where it is, and what a change of the selection touches (the two selections' difference and
// edges, the size label, the message pill, the marks the reviewed pixels no longer hold alike).
// Every repaint is asked of the painting layer.
class QuickCaptureDamage {
public:
    // The part of the painting that follows the selection.
    struct Painted {
        Rect selection = Rect::null();
        Rect pixelRect = Rect::null();
        Rect label = Rect::null();
        bool labelShown = false;
        Rect message = Rect::null();
    };

    QuickCaptureDamage(const QuickCaptureDraft& draft, QWidget& layer);

    // A rectangle of image pixels in view points.
    Rect viewRect(const Rect& pixels) const;
    // What a mark may touch: its outline grown by its stroke (and by a block for a mosaic).
    Rect viewBox(const Markup& mark) const;
    // What the dashed frame of a selected mark covers, around the held stop alone when given.
    Rect frameViewBox(const Markup& mark, std::optional<std::size_t> stop) const;

    void invalidate(const Rect& r);
    // Repaints what differs between the painting last reported and `now`, and keeps `now`.
    void update(const Painted& now, const QuickCaptureGesture& gesture);

private:
    const QuickCaptureDraft& draft_;
    QWidget& layer_;
    Painted painted_;
};

} // namespace kelvaro
