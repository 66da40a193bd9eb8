#pragma once

#include "platform/geometry.h"

#include <optional>

namespace kelvaro {

// The part of a segment inside a box.
struct ClippedSegment {
    Point from;
    Point to;
    double startFraction = 0; // of the segment cut away at its start
};

// Liang–Barsky. An end inside the box comes back exactly as given, so polylines cut piece by
// piece still join (and close) where they did.
std::optional<ClippedSegment> clipSegment(Point a, Point b, const Rect& box);

} // namespace kelvaro
