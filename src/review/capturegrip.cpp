/*
 * Works out where the eight handles of a selection rect sit, which one a press grabs and what the
 * rect becomes when it is dragged. The functions keep no state. They rest on four edge tests: a
 * corner passes one horizontal and one vertical test, a side passes a single one. nearby()
 * measures against the points handle() gives, and the grip it finds is what resize() takes.
 */
#include "review/capturegrip.h"

#include <cmath>

namespace kelvaro {

const char* rawValue(CaptureGrip grip)
{
    switch (grip) {
    case CaptureGrip::topLeft:
        return "topLeft";
    case CaptureGrip::topRight:
        return "topRight";
    case CaptureGrip::bottomLeft:
        return "bottomLeft";
    case CaptureGrip::bottomRight:
        return "bottomRight";
    case CaptureGrip::top:
        return "top";
    case CaptureGrip::bottom:
        return "bottom";
    case CaptureGrip::left:
        return "left";
    case CaptureGrip::right:
        return "right";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new grip lacks its case.
    return "topLeft";
}

namespace capturegrip {
namespace {

bool onLeft(CaptureGrip g)
{
    return g == CaptureGrip::topLeft || g == CaptureGrip::bottomLeft || g == CaptureGrip::left;
}
bool onRight(CaptureGrip g)
{
    return g == CaptureGrip::topRight || g == CaptureGrip::bottomRight || g == CaptureGrip::right;
}
bool onTop(CaptureGrip g)
{
    return g == CaptureGrip::topLeft || g == CaptureGrip::topRight || g == CaptureGrip::top;
}
bool onBottom(CaptureGrip g)
{
    return g == CaptureGrip::bottomLeft || g == CaptureGrip::bottomRight || g == CaptureGrip::bottom;
}

} // namespace

bool isCorner(CaptureGrip grip)
{
    return (onLeft(grip) || onRight(grip)) && (onTop(grip) || onBottom(grip));
}

Point handle(CaptureGrip grip, const Rect& rect)
{
    // A grip on neither vertical edge sits halfway: top on a rect from x 0 to 100 has its handle
    // at x 50.
    const double x = onLeft(grip) ? rect.minX() : onRight(grip) ? rect.maxX() : rect.midX();
    const double y = onTop(grip) ? rect.minY() : onBottom(grip) ? rect.maxY() : rect.midY();
    return Point(x, y);
}

std::optional<CaptureGrip> nearby(Point point, const Rect& rect)
{
    if (rect.isNull())
        return std::nullopt;
    std::optional<CaptureGrip> best;
    double bestDistance = 0;
    for (CaptureGrip g : allCases<CaptureGrip>()) {
        const Point h = handle(g, rect);
        const double d = std::hypot(point.x - h.x, point.y - h.y);
        // The strict comparison keeps the earlier grip on a tie. In the middle of a 4 by 4 rect
        // the corners are 2.83 away and the sides 2, so top wins.
        if (!best || d < bestDistance) {
            best = g;
            bestDistance = d;
        }
    }
    if (best && bestDistance <= reach)
        return best;
    return std::nullopt;
}

Rect resize(CaptureGrip grip, const Rect& rect, Size delta, const Rect& limit)
{
    double minX = rect.minX();
    double maxX = rect.maxX();
    double minY = rect.minY();
    double maxY = rect.maxY();
    // The limit is applied first and the minimum side last, so the latter wins. With edges at 10
    // and 50 and a delta of 60, 70 is cut back to 46.
    if (onLeft(grip))
        minX = std::min(std::max(limit.minX(), minX + delta.width), maxX - minimumSide);
    // No grip moves both left and right, so minX is still the rect's own here.
    if (onRight(grip))
        maxX = std::max(std::min(maxX + delta.width, limit.maxX()), minX + minimumSide);
    if (onTop(grip))
        minY = std::min(std::max(limit.minY(), minY + delta.height), maxY - minimumSide);
    if (onBottom(grip))
        maxY = std::max(std::min(maxY + delta.height, limit.maxY()), minY + minimumSide);
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

} // namespace capturegrip

} // namespace kelvaro
