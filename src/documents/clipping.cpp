/*
 * Cuts a segment to a box by narrowing the range t0 to t1 along it, one side at a time.
 */
#include "documents/clipping.h"

#include <algorithm>

namespace kelvaro {

std::optional<ClippedSegment> clipSegment(Point a, Point b, const Rect& box)
{
    double t0 = 0;
    double t1 = 1;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {a.x - box.minX(), box.maxX() - a.x, a.y - box.minY(), box.maxY() - a.y};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this side: wholly beyond it nothing remains, otherwise it sets no limit.
        if (p[i] == 0) {
            if (q[i] < 0)
                return std::nullopt;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    // For x from -10 to 10 and a box from 0 to 5, t0 is 0.5 and t1 0.75.
    if (!(t0 <= t1))
        return std::nullopt;
    const Point from = t0 == 0 ? a : Point(a.x + t0 * dx, a.y + t0 * dy);
    const Point to = t1 == 1 ? b : Point(a.x + t1 * dx, a.y + t1 * dy);
    return ClippedSegment{from, to, t0};
}

} // namespace kelvaro
