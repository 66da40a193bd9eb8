/*
 * Limits the repaint of a growing stroke to the part near the dirty rectangles. StrokeChunks keeps
 * one bounding box per run of segments, and reachingRun uses those boxes to pass over distant runs
 * before it clips single segments. Both must split the points at the same indices.
 */
#include "documents/strokechunks.h"

#include "documents/clipping.h"

#include <algorithm>

namespace kelvaro {

const std::vector<Rect>& StrokeChunks::update(const std::vector<Point>& pts)
{
    // Only the count and the first point are compared, so a caller that moves points in finished
    // runs must call clear() first.
    if (pts.size() < counted_ || (!pts.empty() && !(pts.front() == start_)))
        clear();
    if (pts.empty())
        return chunks_;
    start_ = pts.front();
    std::size_t c = chunks_.empty() ? 0 : chunks_.size() - 1;
    // The last box may cover an unfinished run, so it is dropped and bounded again.
    if (!chunks_.empty())
        chunks_.pop_back();
    // Neighbouring runs share a point, so no segment falls between boxes: 33 points give one box,
    // and a 34th starts a second over points 32 and 33. A lone point gets an empty box.
    for (; c * segments + 1 < pts.size() || (c == 0 && pts.size() == 1); ++c) {
        const std::size_t end = std::min(pts.size(), (c + 1) * segments + 1);
        double x0 = pts[c * segments].x, x1 = x0, y0 = pts[c * segments].y, y1 = y0;
        for (std::size_t i = c * segments + 1; i < end; ++i) {
            x0 = std::min(x0, pts[i].x);
            x1 = std::max(x1, pts[i].x);
            y0 = std::min(y0, pts[i].y);
            y1 = std::max(y1, pts[i].y);
        }
        chunks_.push_back(Rect(x0, y0, x1 - x0, y1 - y0));
    }
    counted_ = pts.size();
    return chunks_;
}

void StrokeChunks::clear()
{
    chunks_.clear();
    counted_ = 0;
}

std::optional<Markup> reachingRun(const Markup& mark, const std::vector<Rect>& chunks,
                                  const std::vector<Rect>& dirty)
{
    constexpr std::size_t n = StrokeChunks::segments;
    const auto& pts = mark.points;
    if (pts.size() < 2)
        return mark;
    const double reach = mark.width / 2 + 2;
    std::vector<Rect> grown;
    grown.reserve(dirty.size());
    for (const Rect& d : dirty)
        grown.push_back(d.insetBy(-reach, -reach));
    auto near = [&](const Rect& box) {
        return std::any_of(grown.begin(), grown.end(), [&](const Rect& d) { return box.intersects(d); });
    };
    auto touches = [&](Point a, Point b) {
        return std::any_of(grown.begin(), grown.end(),
                           [&](const Rect& d) { return clipSegment(a, b, d).has_value(); });
    };
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t c = 0; c * n + 1 < pts.size(); ++c) {
        // Runs beyond the end of chunks have no box and are tested segment by segment.
        if (c < chunks.size() && !near(chunks[c]))
            continue;
        const std::size_t end = std::min(pts.size(), (c + 1) * n + 1);
        for (std::size_t i = c * n + 1; i < end; ++i) {
            if (!touches(pts[i - 1], pts[i]))
                continue;
            if (!first)
                first = i - 1;
            // Segments between first and last stay in even if they touch nothing, which keeps the
            // result one unbroken line.
            last = i;
        }
    }
    if (!first)
        return std::nullopt;
    if (*first == 0 && last + 1 == pts.size())
        return mark;
    Markup run{mark.tool, mark.ink, mark.width, {}, mark.text, mark.stepNumber, mark.style};
    run.points.assign(pts.begin() + std::ptrdiff_t(*first), pts.begin() + std::ptrdiff_t(last) + 1);
    return run;
}

} // namespace kelvaro
