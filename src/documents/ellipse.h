#pragma once

#include "platform/geometry.h"

#include <QPointF>
#include <QPolygonF>

#include <vector>

// The ellipse inscribed in a rectangle, flattened only where it meets a box. Marks come from
// files a user can edit, so an oval may be far larger than the image it is drawn on; Qt's own
// curves would then be flattened into chords that miss the image by many pixels, or meet
// coordinates its rasteriser cannot hold. Points are computed from the nearest edge of the
// rectangle, so the part over the image is exact whatever the size of the rest.
namespace kelvaro::ellipse {

// The outline, within `tolerance` of the true curve, cut to `box`: polylines in the order of
// the outline (from the rightmost point, down, left, up). An outline wholly inside the box is
// one polyline whose last point is its first. Nothing for a rectangle that is not finite.
std::vector<std::vector<QPointF>> outline(const Rect& rect, const Rect& box, double tolerance);

// The interior cut to `box`, as a convex polygon; empty when they do not meet.
QPolygonF area(const Rect& rect, const Rect& box, double tolerance);

// Whether `point` lies inside the ellipse or on its outline.
bool contains(const Rect& rect, Point point);

} // namespace kelvaro::ellipse
