#pragma once

#include "platform/geometry.h"

namespace kelvaro {

// Geometry shared by overlays and floating bars. Every rectangle is in one space chosen by the
// caller; nothing is converted.
namespace CapturePlacement {

// `rect` moved by `delta` and kept inside `bounds`; a rectangle larger than the bounds ends at
// their far edge and overhangs the near one. The size never changes.
Rect moved(const Rect& rect, Size delta, const Rect& bounds);

// A bar of `size` beside `rect` within `area` inset by 10: past the rectangle's max-Y edge
// when there is room, else before its min-Y edge, else at the far end of the area;
// right-aligned with the rectangle; whole-number coordinates.
Rect toolbar(Size size, const Rect& beside, const Rect& within);

// A card of `size` `gap` below and to the right of `point`, on the other side along an axis
// where it would pass `area`'s edge, then kept inside `area` (unless that is null).
Rect besidePointer(Point point, Size size, double gap, const Rect& area);

} // namespace CapturePlacement

} // namespace kelvaro
