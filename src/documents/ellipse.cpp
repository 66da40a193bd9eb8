#include "documents/ellipse.h"

#include "documents/clipping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace kelvaro::ellipse {

namespace {

constexpr double quarterTurn = std::numbers::pi / 2;
constexpr double eighthTurn = std::numbers::pi / 4;
// Halving an eighth of a turn this often gives steps far below what any finite ellipse over an
// image needs; it only bounds the work for absurd sizes.
constexpr int maxDepth = 60;

double squared(double v)
{
    return v * v;
}

// The cosine or sine of an angle with 1 − value and 1 + value, each computed without
// cancellation, so a point near a tip of a huge ellipse keeps its precision.
struct Unit {
    double value;
    double oneMinus;
    double onePlus;
};

// sign × cos v.
Unit cosineOf(double v, double sign)
{
    const double c = std::cos(v);
    const double towardOne = 2 * squared(std::sin(v / 2)); // 1 − cos v
    const double towardTwo = 2 * squared(std::cos(v / 2)); // 1 + cos v
    return sign > 0 ? Unit{c, towardOne, towardTwo} : Unit{-c, towardTwo, towardOne};
}

// sign × sin v, for v up to an eighth of a turn: 1 ± sin v cannot cancel there.
Unit sineOf(double v, double sign)
{
    const double s = sign * std::sin(v);
    return Unit{s, 1 - s, 1 + s};
}

struct Shape {
    double minX, maxX, minY, maxY;
    double halfWidth, halfHeight, midX, midY;

    explicit Shape(const Rect& r)
        : minX(r.minX()), maxX(r.maxX()), minY(r.minY()), maxY(r.maxY()), halfWidth(maxX / 2 - minX / 2),
          halfHeight(maxY / 2 - minY / 2), midX(minX / 2 + maxX / 2), midY(minY / 2 + maxY / 2)
    {
    }

    // min … max at the unit value: from the centre or from the nearer edge, whichever adds the
    // smaller numbers.
    static double along(double min, double max, double mid, double half, const Unit& u)
    {
        const std::array<std::pair<double, double>, 3> forms = {
            {{mid, half * u.value}, {max, -half * u.oneMinus}, {min, half * u.onePlus}}};
        const auto size = [](const std::pair<double, double>& f) {
            return std::max(std::abs(f.first), std::abs(f.second));
        };
        const auto best = std::min_element(forms.begin(), forms.end(),
                                           [&](const auto& a, const auto& b) { return size(a) < size(b); });
        return best->first + best->second;
    }

    // The point at angle t = tip × a quarter turn + side × v (t = 0 is the rightmost point,
    // a quarter turn the lowest, since y grows downward).
    QPointF at(int tip, double side, double v) const
    {
        Unit c{}, s{};
        switch (tip) {
        case 0:
            c = cosineOf(v, 1);
            s = sineOf(v, side);
            break;
        case 1:
            c = sineOf(v, -side);
            s = cosineOf(v, 1);
            break;
        case 2:
            c = cosineOf(v, -1);
            s = sineOf(v, -side);
            break;
        default:
            c = sineOf(v, side);
            s = cosineOf(v, -1);
            break;
        }
        return {along(minX, maxX, midX, halfWidth, c), along(minY, maxY, midY, halfHeight, s)};
    }
};

// The part of the segment inside the box (Liang–Barsky).
// Splits the outline until each chord lies within the tolerance of its arc, skipping every
// arc that cannot reach the box.
class Flattener {
public:
    Flattener(const Shape& shape, const Rect& box, double tolerance)
        : shape_(shape), box_(box), tolerance_(tolerance), reach_(std::max(shape.halfWidth, shape.halfHeight))
    {
    }

    std::vector<std::vector<QPointF>> run()
    {
        // Eight arcs, each measured from the tip it touches, in the order of the outline.
        struct Arc {
            int tip;
            double side;
            bool towardTip;
        };
        constexpr Arc arcs[] = {{0, 1, false}, {1, -1, true}, {1, 1, false}, {2, -1, true},
                                {2, 1, false}, {3, -1, true}, {3, 1, false}, {0, -1, true}};
        const QPointF first = shape_.at(0, 1, 0);
        QPointF start = first;
        for (std::size_t i = 0; i < std::size(arcs); ++i) {
            const Arc& arc = arcs[i];
            const double v0 = arc.towardTip ? eighthTurn : 0;
            const double v1 = arc.towardTip ? 0 : eighthTurn;
            // Neighbouring arcs share their ends exactly, so the pieces join.
            const QPointF end = i + 1 == std::size(arcs) ? first : shape_.at(arc.tip, arc.side, v1);
            split(arc.tip, arc.side, v0, start, v1, end, 0);
            start = end;
        }
        // A piece that runs through the rightmost point was begun at the start and ended at the
        // end of the walk: make it one.
        if (pieces_.size() > 1 && pieces_.front().front() == first && pieces_.back().back() == first) {
            std::vector<QPointF>& last = pieces_.back();
            last.insert(last.end(), pieces_.front().begin() + 1, pieces_.front().end());
            pieces_.erase(pieces_.begin());
        }
        return std::move(pieces_);
    }

private:
    void split(int tip, double side, double v0, QPointF p0, double v1, QPointF p1, int depth)
    {
        // The arc lies within this distance of its chord (the sagitta of the circle it is
        // an affine image of, scaled by the longer half axis).
        const double sagitta = reach_ * 2 * squared(std::sin(std::abs(v1 - v0) / 4));
        if (std::min(p0.x(), p1.x()) - sagitta > box_.maxX() ||
            std::max(p0.x(), p1.x()) + sagitta < box_.minX() ||
            std::min(p0.y(), p1.y()) - sagitta > box_.maxY() ||
            std::max(p0.y(), p1.y()) + sagitta < box_.minY()) {
            open_ = false;
            return;
        }
        if (sagitta <= tolerance_ || depth >= maxDepth) {
            chord(p0, p1);
            return;
        }
        const double vm = (v0 + v1) / 2;
        const QPointF pm = shape_.at(tip, side, vm);
        split(tip, side, v0, p0, vm, pm, depth + 1);
        split(tip, side, vm, pm, v1, p1, depth + 1);
    }

    void chord(QPointF a, QPointF b)
    {
        const auto inside = clipSegment(Point::fromQt(a), Point::fromQt(b), box_);
        if (!inside) {
            open_ = false;
            return;
        }
        const QPointF from = inside->from.toQt();
        if (!open_ || from != last_)
            pieces_.push_back({from});
        last_ = inside->to.toQt();
        pieces_.back().push_back(last_);
        open_ = true;
    }

    const Shape& shape_;
    Rect box_;
    double tolerance_;
    double reach_;
    std::vector<std::vector<QPointF>> pieces_;
    bool open_ = false;
    QPointF last_;
};

bool isFinite(const Rect& r)
{
    return std::isfinite(r.minX()) && std::isfinite(r.maxX()) && std::isfinite(r.minY()) &&
           std::isfinite(r.maxY());
}

// Where a point on the box's edge lies along its perimeter, walked from the top left corner
// in the outline's direction (right along the top, down the right side, …).
double perimeterPosition(const Rect& box, QPointF p)
{
    const double w = box.width();
    const double h = box.height();
    const double distances[] = {std::abs(p.y() - box.minY()), std::abs(p.x() - box.maxX()),
                                std::abs(p.y() - box.maxY()), std::abs(p.x() - box.minX())};
    switch (std::min_element(std::begin(distances), std::end(distances)) - std::begin(distances)) {
    case 0:
        return std::clamp(p.x() - box.minX(), 0.0, w);
    case 1:
        return w + std::clamp(p.y() - box.minY(), 0.0, h);
    case 2:
        return w + h + std::clamp(box.maxX() - p.x(), 0.0, w);
    default:
        return 2 * w + h + std::clamp(box.maxY() - p.y(), 0.0, h);
    }
}

} // namespace

std::vector<std::vector<QPointF>> outline(const Rect& rect, const Rect& box, double tolerance)
{
    // The outline lies within its rectangle.
    if (!isFinite(rect) || box.isNull() || !isFinite(box) || rect.minX() > box.maxX() ||
        rect.maxX() < box.minX() || rect.minY() > box.maxY() || rect.maxY() < box.minY())
        return {};
    const Shape shape(rect);
    return Flattener(shape, box, tolerance > 1e-9 ? tolerance : 1e-9).run();
}

QPolygonF area(const Rect& rect, const Rect& box, double tolerance)
{
    if (!isFinite(rect) || box.isEmpty() || !isFinite(box) || rect.width() == 0 || rect.height() == 0)
        return {};
    const std::vector<std::vector<QPointF>> pieces = outline(rect, box, tolerance);
    const QPointF corners[] = {{box.minX(), box.minY()},
                               {box.maxX(), box.minY()},
                               {box.maxX(), box.maxY()},
                               {box.minX(), box.maxY()}};
    if (pieces.empty()) {
        // The outline misses the box: the box lies wholly inside the ellipse or wholly outside.
        if (!contains(rect, Point(box.midX(), box.midY())))
            return {};
        return QPolygonF(std::begin(corners), std::end(corners));
    }
    if (pieces.size() == 1 && pieces.front().front() == pieces.front().back())
        return QPolygonF(pieces.front().begin(), pieces.front().end());

    // The cut area is convex: its edge follows the outline inside the box and the box's own
    // edge between the points where the outline leaves it and comes back, through the box's
    // corners that lie inside the ellipse.
    const double perimeter = 2 * (box.width() + box.height());
    const double cornerPositions[] = {0, box.width(), box.width() + box.height(),
                                      2 * box.width() + box.height()};
    QPolygonF polygon;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        polygon.append(QPolygonF(pieces[i].begin(), pieces[i].end()));
        const double leave = perimeterPosition(box, pieces[i].back());
        const double back = perimeterPosition(box, pieces[(i + 1) % pieces.size()].front());
        double gap = back - leave;
        if (gap < 0)
            gap += perimeter;
        std::vector<std::pair<double, QPointF>> passed;
        for (int c = 0; c < 4; ++c) {
            double at = cornerPositions[c] - leave;
            if (at <= 0)
                at += perimeter;
            if (at < gap && contains(rect, Point::fromQt(corners[c])))
                passed.emplace_back(at, corners[c]);
        }
        std::sort(passed.begin(), passed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& corner : passed)
            polygon.append(corner.second);
    }
    return polygon;
}

bool contains(const Rect& rect, Point point)
{
    if (!isFinite(rect))
        return false;
    const Shape s(rect);
    if (!(s.halfWidth > 0) || !(s.halfHeight > 0))
        return false;
    // With p the point's fraction across the width and q down the height, the ellipse is
    // p(1 − p) + q(1 − q) ≥ 1/4; each factor is measured from its own edge, so a point near
    // an edge of a huge ellipse is still judged exactly.
    const double across = (point.x - s.minX) / s.halfWidth * ((s.maxX - point.x) / s.halfWidth);
    const double down = (point.y - s.minY) / s.halfHeight * ((s.maxY - point.y) / s.halfHeight);
    return across + down >= 1;
}

} // namespace kelvaro::ellipse
