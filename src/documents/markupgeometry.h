#pragma once

#include "documents/markup.h"
#include "documents/textline.h"

#include <QPainterPath>

#include <optional>

namespace kelvaro {

// The outline of a mark for hit tests, the selection frame and moving.
struct MarkupGeometry {
    QPainterPath path;           // non-zero winding
    double stroke = 0;           // width of the stroke along the path; 0 when filled
    bool filled = false;         // the interior counts
    std::optional<Point> anchor; // text: the drawn first point; step: the badge centre
    // An oval: the rectangle its ellipse is inscribed in. It is hit-tested against the true
    // ellipse, as it is drawn, rather than against the path's curves.
    std::optional<Rect> oval;

    // The path's bounding box grown by half the stroke on every side.
    Rect box() const;

    // Whether `point` hits the mark with `tolerance` pixels of slack: inside a filled path,
    // or within (stroke + 2 × tolerance) / 2 of the outline, which is what stroking the path
    // with round caps and joins covers.
    bool hits(Point point, double tolerance) const;
};

// None for a mark without points or without a visible shape (a short arrow, an empty
// text, a badge without a frame).
std::optional<MarkupGeometry> geometry(const Markup& mark, const Rect& bounds,
                                       const TextShaper& shaper = TextShaper::standard());

} // namespace kelvaro
