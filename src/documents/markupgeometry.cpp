/*
 * Turns a mark into an outline path with a stroke width and a filled flag, then answers box and
 * hit questions from that result. geometry() chooses the shape by tool and takes arrows, text
 * frames and badges from the layout helpers. box() and hits() read only the finished struct, so
 * one geometry can serve many points. hits() rejects by box first, then tests the interior of
 * filled shapes, then the distance to the outline; ovals take their own branch through the ellipse
 * functions.
 */
#include "documents/markupgeometry.h"

#include "documents/ellipse.h"
#include "documents/markuplayout.h"
#include "documents/markupmath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvaro {

using markupmath::squaredDistanceToSegment;

namespace {

// Reads the first point unchecked, so the list must not be empty; geometry() returns earlier for a
// mark without points.
QPainterPath polyline(const std::vector<Point>& points)
{
    QPainterPath path = windingPath();
    path.moveTo(points.front().toQt());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].toQt());
    return path;
}

void addArrow(QPainterPath& path, const MarkupArrow& arrow)
{
    path.addPath(arrow.shaft);
    for (const QPainterPath& head : arrow.heads)
        path.addPath(head);
}

bool hasCurves(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).isCurveTo())
            return true;
    }
    return false;
}

// Distance test against every segment of the outline. Straight paths are walked in place;
// curved ones (ellipses) are flattened first.
bool nearOutline(const QPainterPath& path, QPointF p, double radius)
{
    // Squared once, because the helper returns squared distances and no root is then needed per
    // segment.
    const double limit = radius * radius;
    if (hasCurves(path)) {
        for (const QPolygonF& polygon : path.toSubpathPolygons()) {
            for (qsizetype i = 1; i < polygon.size(); ++i) {
                if (squaredDistanceToSegment(p.x(), p.y(), polygon[i - 1], polygon[i]) <= limit)
                    return true;
            }
        }
        return false;
    }
    QPointF previous;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF current(e.x, e.y);
        // A move element only updates `previous`, so the jump from an arrow's shaft to its head is
        // not measured as a segment.
        if (e.isLineTo() && squaredDistanceToSegment(p.x(), p.y(), previous, current) <= limit)
            return true;
        previous = current;
    }
    return false;
}

} // namespace

Rect MarkupGeometry::box() const
{
    return Rect::fromQt(path.boundingRect()).insetBy(-stroke / 2, -stroke / 2);
}

bool MarkupGeometry::hits(Point point, double tolerance) const
{
    const Rect grown = box().insetBy(-tolerance, -tolerance);
    if (grown.isNull() || point.x < grown.minX() || point.x > grown.maxX() || point.y < grown.minY() ||
        point.y > grown.maxY())
        return false;
    // With stroke 4 and tolerance 3 the width is 10, so the outline is hit from up to 5 pixels
    // away. That is the same reach by which the box above was grown (2 for the stroke, then 3).
    const double width = stroke + 2 * tolerance;
    if (oval) {
        if (filled && ellipse::contains(*oval, point))
            return true;
        // A filled oval tested without tolerance has no band around its outline, so only its
        // interior counts. The negated comparison also turns away NaN.
        if (!(width > 0))
            return false;
        // Only the outline near the point is flattened, as finely as the drawing flattens it
        // (more coarsely for absurd widths, where a thousandth of the reach cannot be seen).
        const double radius = width / 2;
        const double limit = radius * radius;
        const Rect near(point.x - radius - 1, point.y - radius - 1, 2 * radius + 2, 2 * radius + 2);
        // The flattening step stays at 0.1 until the radius passes 100: radius 5 gives 0.1, radius
        // 500 gives 0.5.
        for (const auto& piece : ellipse::outline(*oval, near, std::max(0.1, radius / 1000))) {
            for (std::size_t i = 1; i < piece.size(); ++i) {
                if (squaredDistanceToSegment(point.x, point.y, piece[i - 1], piece[i]) <= limit)
                    return true;
            }
        }
        return false;
    }
    if (filled && path.contains(point.toQt()))
        return true;
    return width > 0 && nearOutline(path, point.toQt(), width / 2);
}

std::optional<MarkupGeometry> geometry(const Markup& mark, const Rect& bounds, const TextShaper& shaper)
{
    if (mark.points.empty())
        return std::nullopt;
    const Point s = mark.points.front();
    const Point e = mark.points.back();
    const Rect spanned = spannedRect(mark);
    const double w = mark.width;

    MarkupGeometry g;
    g.path = windingPath();
    switch (mark.tool) {
    case MarkupTool::rectangle: {
        // Without a Shape style the mark is a plain, unfilled rectangle. A filled shape gets
        // stroke 0, so its box is not grown.
        const MarkupStyle::Shape* shape = mark.styleAs<MarkupStyle::Shape>();
        if (shape && shape->shape == MarkupShape::oval) {
            g.path.addEllipse(spanned.toQt());
            g.oval = spanned;
        } else
            g.path.addRect(spanned.toQt());
        g.filled = shape && shape->filled;
        g.stroke = g.filled ? 0 : w;
        break;
    }
    case MarkupTool::arrow: {
        const auto arrow = MarkupArrow::make(s, e, w, mark.style);
        if (!arrow)
            return std::nullopt;
        addArrow(g.path, *arrow);
        g.stroke = w;
        // Only solid heads enclose an area. The shaft is a single line without an interior and is
        // still found by its distance from the point.
        g.filled = arrow->filled;
        break;
    }
    case MarkupTool::line:
        g.path.moveTo(s.toQt());
        g.path.lineTo(e.toQt());
        g.stroke = w;
        break;
    case MarkupTool::pen:
    case MarkupTool::highlight:
        g.path = polyline(mark.points);
        g.stroke = mark.tool == MarkupTool::highlight ? highlighterWidth(w) : w;
        break;
    case MarkupTool::mosaic:
        g.path.addRect(spanned.integral().toQt());
        g.filled = true;
        break;
    case MarkupTool::text: {
        const auto layout = MarkupTextLayout::make(mark, bounds, shaper);
        if (!layout)
            return std::nullopt;
        g.path.addRect(layout->frame.toQt());
        g.filled = true;
        // The layout may have pulled the text away from the stored first point, so moving has to
        // start from this drawn position.
        g.anchor = layout->anchor;
        break;
    }
    case MarkupTool::step: {
        const auto frame = badgeFrame(mark, 0, bounds);
        if (!frame)
            return std::nullopt;
        addBadge(g.path, *frame, hasSquareBadges(mark));
        g.filled = true;
        // The badge may have been pushed inside the bounds, so its drawn centre can differ from
        // the stored point.
        g.anchor = frame->center();
        break;
    }
    case MarkupTool::stepPath: {
        const StepPathLayout layout(mark, bounds);
        const bool square = hasSquareBadges(mark);
        // Stops without a frame are skipped; the mark has no geometry only when neither a badge
        // nor an arrow remains.
        for (const auto& frame : layout.badgeFrames) {
            if (frame)
                addBadge(g.path, *frame, square);
        }
        for (const MarkupArrow& arrow : layout.arrows)
            addArrow(g.path, arrow);
        if (g.path.isEmpty())
            return std::nullopt;
        // The path holds badges and arrows together, so this stroke also widens the hit area of
        // the badges by half a line width.
        g.stroke = layout.lineWidth;
        g.filled = true;
        break;
    }
    }
    return g;
}

} // namespace kelvaro
