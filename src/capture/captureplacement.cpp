/*
 * Clamps rectangles into an area. toolbar() and besidePointer() first choose a side with room and
 * then limit the result; y grows downwards in their wording of below.
 */
#include "capture/captureplacement.h"

#include <algorithm>

namespace kelvaro::CapturePlacement {

Rect moved(const Rect& rect, Size delta, const Rect& bounds)
{
    const Rect r = rect.standardized();
    const Rect b = bounds.standardized();
    // The outer min lets the far edge win: 120 wide in 0 to 100 gives x = -20.
    const double x = std::min(b.maxX() - r.width(), std::max(b.minX(), r.minX() + delta.width));
    const double y = std::min(b.maxY() - r.height(), std::max(b.minY(), r.minY() + delta.height));
    return Rect(x, y, r.width(), r.height());
}

Rect toolbar(Size size, const Rect& beside, const Rect& within)
{
    constexpr double inset = 10;
    constexpr double gap = 11;
    const Rect w = within.standardized();
    // An area too small to inset keeps a zero-size inset area at its centre.
    const Rect a =
        w.insetBy(inset, inset).isNull() ? Rect(w.midX(), w.midY(), 0, 0) : w.insetBy(inset, inset);
    const Rect r = beside.standardized();
    const double h = std::min(std::max(a.height(), 1.0), size.height);
    const double bw = std::min(std::max(a.width(), 1.0), size.width);
    double y;
    // With the area ending at 790 and a height of 40, a rectangle ending at 700 puts the bar at
    // 711; one from 100 to 760 puts it at 49.
    if (a.maxY() >= r.maxY() + gap + h) {
        y = std::max(a.minY(), r.maxY() + gap);
    } else {
        y = r.minY() - gap - h;
        if (y < a.minY())
            y = a.maxY() - h;
    }
    const double x = std::min(a.maxX() - bw, std::max(a.minX(), r.maxX() - bw));
    return Rect(x, y, bw, h).integral();
}

Rect besidePointer(Point point, Size size, double gap, const Rect& area)
{
    const double x = point.x + gap + size.width <= area.maxX() ? point.x + gap : point.x - gap - size.width;
    const double y = point.y + gap + size.height <= area.maxY() ? point.y + gap : point.y - gap - size.height;
    const Rect wanted(x, y, size.width, size.height);
    // A zero delta makes moved() a pure clamp.
    return area.isNull() ? wanted : moved(wanted, {}, area);
}

} // namespace kelvaro::CapturePlacement
