#pragma once

#include <QPointF>

#include <algorithm>

// Small comparisons that treat NaN as "no value": mark widths and sizes come from files
// a user can edit, and std::max/std::min pass NaN through depending on argument order.

namespace kelvaro::markupmath {

// `value` when it is at least `low`, else `low` (NaN gives `low`).
inline double atLeast(double value, double low)
{
    return value >= low ? value : low;
}

// `value` when it is at most `high`, else `high` (NaN gives `high`).
inline double atMost(double value, double high)
{
    return value <= high ? value : high;
}

// The squared distance from (px, py) to the segment from `a` to `b`.
inline double squaredDistanceToSegment(double px, double py, QPointF a, QPointF b)
{
    const double vx = b.x() - a.x();
    const double vy = b.y() - a.y();
    const double lengthSquared = vx * vx + vy * vy;
    double t = 0;
    if (lengthSquared > 0)
        t = std::clamp(((px - a.x()) * vx + (py - a.y()) * vy) / lengthSquared, 0.0, 1.0);
    const double ex = a.x() + t * vx - px;
    const double ey = a.y() + t * vy - py;
    return ex * ex + ey * ey;
}

} // namespace kelvaro::markupmath
