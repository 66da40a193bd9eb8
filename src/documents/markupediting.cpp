/*
 * Creates, moves, constrains, finds and numbers marks without painting them. newMark gives the
 * mark a drag begins with, drawTo extends it in place, and constrainedForDrag returns its Shift
 * form. markAt finds a mark under a point, and MarkupSelection then moves either the whole mark or
 * one stop of a step path. StepPathDrawing proposes a path with its next stop added. Moves and
 * constrained ends are worked out against the image bounds, and step numbers go on from the
 * highest one in the list.
 */
#include "documents/markupediting.h"

#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"
#include "platform/numeric.h"

#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace kelvaro {

namespace {

// Tangent of 22.5°, half the 45° between neighbouring snap directions, so a drag goes to the
// direction nearest to it.
constexpr double tan22_5 = 0.4142135623730951;
constexpr std::int64_t largestStep = std::numeric_limits<std::int64_t>::max();

// Zero movement is always allowed; beyond that the delta may only bring the box's edges to
// the bounds' edges (or, for a box already outside, move it back inward).
double clampedAxis(double delta, double lo, double hi)
{
    if (!std::isfinite(delta) || !std::isfinite(lo) || !std::isfinite(hi))
        return 0;
    // Including 0 on both sides keeps standing still allowed, and min and max keep the limits in
    // order even when the box is larger than the bounds. A box from 10 to 30 in bounds 0 to 100
    // has lo -10 and hi 70, so a delta of -25 becomes -10.
    return std::clamp(delta, std::min({lo, hi, 0.0}), std::max({lo, hi, 0.0}));
}

bool isZero(Size delta)
{
    return delta.width == 0 && delta.height == 0;
}

Markup withPoints(const Markup& mark, std::vector<Point> points)
{
    Markup out = mark;
    out.points = std::move(points);
    return out;
}

bool startsWithRegionalIndicator(QStringView cluster)
{
    if (cluster.size() < 2)
        return false;
    const char32_t c = QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return QChar::isHighSurrogate(cluster[0].unicode()) && c >= 0x1F1E6 && c <= 0x1F1FF;
}

} // namespace

// The movement is limited by the box of the drawn geometry rather than by the stored points. Each
// axis is clamped by itself, so a mark stopped at one edge can still slide along it.
Markup moved(const Markup& mark, Size delta, const Rect& bounds, const TextShaper& shaper)
{
    if (isZero(delta) || mark.points.empty())
        return mark;
    const auto g = geometry(mark, bounds, shaper);
    if (!g)
        return mark;
    const Rect box = g->box();
    if (box.isNull())
        return mark;
    const double dx = clampedAxis(delta.width, bounds.minX() - box.minX(), bounds.maxX() - box.maxX());
    const double dy = clampedAxis(delta.height, bounds.minY() - box.minY(), bounds.maxY() - box.maxY());
    if (dx == 0 && dy == 0)
        return mark;

    // Text and step marks move from where they are drawn, which may differ from the
    // stored point when the layout pulled them inside the image.
    const Point first = mark.points.front();
    const Point reference = g->anchor.value_or(first);
    std::vector<Point> points = mark.points;
    for (Point& p : points) {
        // With x stored at 95 but drawn at 90, a dx of -10 gives 95 - 10 - 5 = 80, ten left of the
        // drawn place. An axis that doesn't move keeps its stored value, without the correction.
        if (dx != 0)
            p.x += dx + (reference.x - first.x);
        if (dy != 0)
            p.y += dy + (reference.y - first.y);
    }
    return withPoints(mark, std::move(points));
}

MarkupSelection MarkupSelection::grabbed(const std::vector<Markup>& marks, std::size_t index, Point point,
                                         const Rect& bounds, double tolerance)
{
    const Markup& mark = marks.at(index);
    return MarkupSelection{index, mark, stepPathStop(mark, point, bounds, tolerance)};
}

// The result is worked out from original on every call, so delta is the whole distance since the
// grab, not the step since the last call.
Markup MarkupSelection::moved(Size delta, const Rect& bounds, const TextShaper& shaper) const
{
    if (isZero(delta))
        return original;
    const std::optional<Rect> frame = stopIndex ? badgeFrame(original, *stopIndex, bounds) : std::nullopt;
    if (!frame)
        return kelvaro::moved(original, delta, bounds, shaper);

    // Insetting by half the badge gives the range for its centre: a badge 20 wide in bounds 0 to
    // 100 stays between 10 and 90.
    const Rect limit = bounds.standardized().insetBy(frame->width() / 2, frame->height() / 2);
    if (limit.isNull())
        return original;
    Markup out = original;
    Point& stop = out.points[*stopIndex];
    if (delta.width != 0)
        stop.x = clampFinite(frame->midX() + delta.width, limit.minX(), limit.maxX());
    if (delta.height != 0)
        stop.y = clampFinite(frame->midY() + delta.height, limit.minY(), limit.maxY());
    return out;
}

// Keeps the start and returns two points, which turns a stroke into a straight segment. With room
// enough, a line from (0,0) to (100,30) becomes (100,0), as 30 is below 41.4, while (100,60) takes
// side 80 and ends at (80,80). Rectangles take the longer side, so 30 by 50 becomes 50 by 50.
Markup constrainedForDrag(const Markup& mark, const Rect& bounds)
{
    if (!markuptool::supportsShiftConstraint(mark.tool) || mark.points.size() < 2)
        return mark;
    const Point s = mark.points.front();
    const Point e = mark.points.back();
    const double dx = e.x - s.x;
    const double dy = e.y - s.y;

    Markup out = mark;
    double side = 0;
    if (mark.tool == MarkupTool::rectangle) {
        side = std::max(std::abs(dx), std::abs(dy));
    } else if (std::abs(dy) <= tan22_5 * std::abs(dx)) {
        out.points = {s, Point(e.x, s.y)};
        return out;
    } else if (std::abs(dx) <= tan22_5 * std::abs(dy)) {
        out.points = {s, Point(s.x, e.y)};
        return out;
    } else {
        side = (std::abs(dx) + std::abs(dy)) / 2;
    }

    // The diagonal end stays inside the image: the side shrinks to the room left.
    const bool left = dx < 0 || (dx == 0 && s.x >= bounds.maxX());
    // A drag with no vertical part goes down unless the start is on the bottom edge, where only
    // upward leaves room; x is treated the same way.
    const bool up = dy < 0 || (dy == 0 && s.y >= bounds.maxY());
    const double roomX = left ? s.x - bounds.minX() : bounds.maxX() - s.x;
    const double roomY = up ? s.y - bounds.minY() : bounds.maxY() - s.y;
    const double length = std::max(0.0, std::min({side, roomX, roomY}));
    out.points = {s, Point(s.x + (left ? -length : length), s.y + (up ? -length : length))};
    return out;
}

std::optional<std::size_t> stepPathStop(const Markup& mark, Point point, const Rect& bounds, double tolerance)
{
    if (mark.tool != MarkupTool::stepPath)
        return std::nullopt;
    const bool square = hasSquareBadges(mark);
    // Counting down lets the later stop win where badges overlap.
    for (std::size_t i = mark.points.size(); i-- > 0;) {
        const auto frame = badgeFrame(mark, i, bounds);
        if (!frame)
            continue;
        const Rect grown = frame->insetBy(-tolerance, -tolerance);
        if (grown.isNull())
            continue;
        QPainterPath shape = windingPath();
        addBadge(shape, grown, square);
        if (shape.contains(point.toQt()))
            return i;
    }
    return std::nullopt;
}

// A step path stores only its first number and uses one per point, so a path starting at 4 with 3
// stops reaches 6 and the next step is 7. When the highest number is missing, below 1 or already
// the largest possible, startingAt is used, raised to 1 if lower.
std::int64_t nextStep(const std::vector<Markup>& marks, std::int64_t startingAt)
{
    std::optional<std::int64_t> highest;
    for (const Markup& m : marks) {
        if (!m.stepNumber)
            continue;
        std::int64_t number = *m.stepNumber;
        if (m.tool == MarkupTool::stepPath && !m.points.empty()) {
            const auto extra =
                std::int64_t(std::min<std::size_t>(m.points.size() - 1, std::size_t(largestStep)));
            // A stored number near the 64-bit limit would overflow, which is undefined for signed
            // integers; the sum is held at largestStep instead.
            if (__builtin_add_overflow(number, extra, &number))
                number = largestStep;
        }
        highest = highest ? std::max(*highest, number) : number;
    }
    if (highest && *highest >= 1 && *highest < largestStep)
        return *highest + 1;
    return std::max<std::int64_t>(startingAt, 1);
}

Markup newMark(MarkupTool tool, Point start, const MarkupOptions& options, double pixelScale,
               const std::vector<Markup>& marks)
{
    // Widths are fractions of this one size: at scale 2 and options.size 18 it is 36, giving a
    // highlighter 8 wide and a step 4 wide.
    const double size = pixelScale * options.size;
    Markup m;
    m.tool = tool;
    m.ink = options.ink;
    m.width = size;
    m.points = {start, start};
    switch (tool) {
    case MarkupTool::rectangle:
        m.style = MarkupStyle::shape(options.shape, options.filled);
        break;
    case MarkupTool::arrow:
        m.style = MarkupStyle::arrow(options.arrow);
        break;
    case MarkupTool::line:
        m.style = MarkupStyle::line(options.dashed);
        break;
    case MarkupTool::pen:
        break;
    case MarkupTool::highlight:
        m.width = size / 4.5;
        m.style = MarkupStyle::highlighter(options.opacity / 100);
        break;
    case MarkupTool::mosaic:
        m.width = size / 5;
        m.style = options.cover ? MarkupStyle::cover() : MarkupStyle::pixelation(size);
        break;
    case MarkupTool::text:
        m.width = size / 6.8;
        m.points = {start};
        m.style = MarkupStyle::text(options.textBackground);
        break;
    case MarkupTool::step:
    case MarkupTool::stepPath:
        m.width = size / 9;
        m.points = {start};
        m.style = MarkupStyle::badge(options.shape);
        m.stepNumber = nextStep(marks, options.startingNumber);
        break;
    }
    return m;
}

void drawTo(Markup& mark, Point to)
{
    if (markuptool::followsPointer(mark.tool)) {
        if (mark.points.size() < maxPoints(mark.tool))
            mark.points.push_back(to);
        return;
    }
    // Gives a one-point mark its second point and cuts a longer one to two, so only the first
    // point is kept as it was.
    mark.points.resize(2, to);
    mark.points[1] = to;
}

std::optional<std::size_t> markAt(const std::vector<Markup>& marks, Point point, const Rect& bounds,
                                  double tolerance, std::optional<MarkupTool> tool,
                                  std::span<const Rect> boxes)
{
    if (!std::isfinite(tolerance) || !(tolerance >= 0) || !bounds.contains(point))
        return std::nullopt;
    // Goes from the last mark to the first, so a later mark wins. The cheap box test comes before
    // geometry is built; boxes[i] has to belong to marks[i], and marks past the end of the span go
    // straight to the geometry test.
    for (std::size_t i = marks.size(); i-- > 0;) {
        if (tool && marks[i].tool != *tool)
            continue;
        if (i < boxes.size() && !boxes[i].insetBy(-tolerance, -tolerance).contains(point))
            continue;
        // The grown box is half-open, as every rectangle here: a point on its far edges misses.
        const auto g = geometry(marks[i], bounds);
        if (g && g->box().insetBy(-tolerance, -tolerance).contains(point) && g->hits(point, tolerance))
            return i;
    }
    return std::nullopt;
}

std::optional<QString> normalizedText(const QString& text)
{
    // Every line break becomes one space, blank lines included; CR LF is one break.
    QString spaced;
    spaced.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        spaced.append(isLineBreak(c) ? QChar(u' ') : text[i]);
    }
    const QString joined = spaced.trimmed();
    if (joined.isEmpty())
        return std::nullopt;

    // Qt's grapheme breaks split flags (regional indicator pairs) in two; a pair is one
    // user-perceived character, so the second half joins the first here.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, joined);
    qsizetype clusters = 0;
    bool unpairedIndicator = false;
    qsizetype clusterStart = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1;
         clusterStart = end, end = graphemes.toNextBoundary()) {
        const bool indicator =
            startsWithRegionalIndicator(QStringView(joined).mid(clusterStart, end - clusterStart));
        // The second half of a flag is skipped before the limit test, so a cut doesn't split a
        // pair: two flags hold four indicators but count as 2. A third indicator in a row opens a
        // new pair.
        if (indicator && unpairedIndicator) {
            unpairedIndicator = false;
            continue;
        }
        if (clusters == longestAnnotationText)
            return joined.left(clusterStart);
        ++clusters;
        unpairedIndicator = indicator;
    }
    return joined;
}

std::optional<MarkupSelection> StepPathDrawing::selection(const std::vector<Markup>& marks) const
{
    // A full path is not extended: the next stop starts a new one, numbered on from it.
    if (!active || active->index >= marks.size() || marks[active->index].tool != MarkupTool::stepPath ||
        marks[active->index].points.size() >= maxStepPathStops)
        return std::nullopt;
    return MarkupSelection{active->index, marks[active->index], std::nullopt};
}

// The bounds are half-open, so the largest allowed value is the double just below the far edge: in
// bounds 0 to 100, a point at 100 would lie outside. Empty bounds leave no such range, hence the
// check in preview before the call.
Point StepPathDrawing::clamped(Point point, const Rect& bounds)
{
    const double maxX = std::nextafter(bounds.maxX(), -std::numeric_limits<double>::infinity());
    const double maxY = std::nextafter(bounds.maxY(), -std::numeric_limits<double>::infinity());
    return Point(clampFinite(point.x, bounds.minX(), maxX), clampFinite(point.y, bounds.minY(), maxY));
}

std::optional<Markup> StepPathDrawing::preview(Point from, Point to, const Rect& bounds,
                                               const std::vector<Markup>& marks, const MarkupOptions& options,
                                               double pixelScale) const
{
    if (bounds.isEmpty())
        return std::nullopt;
    const Point end = clamped(to, bounds);
    auto distance = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); };

    Markup mark;
    mark.tool = MarkupTool::stepPath;
    mark.ink = options.ink;
    mark.style = MarkupStyle::badge(options.shape);

    if (const auto extending = selection(marks); extending && !extending->original.points.empty()) {
        // An end this close to the last stop adds nothing: at scale 2, the limit is 6 image
        // pixels.
        if (distance(end, extending->original.points.back()) < 3 * pixelScale)
            return std::nullopt;
        mark.width = active->pixelScale * options.size / 9;
        mark.points = extending->original.points;
        mark.points.push_back(end);
        mark.stepNumber = extending->original.stepNumber;
        return mark;
    }

    const Point start = clamped(from, bounds);
    mark.width = pixelScale * options.size / 9;
    // At scale 2 a drag of 10 pixels or more gives two stops; a shorter one counts as a click and
    // gives one, where the drag ended.
    mark.points =
        distance(start, end) >= 5 * pixelScale ? std::vector<Point>{start, end} : std::vector<Point>{end};
    mark.stepNumber = nextStep(marks, options.startingNumber);
    return mark;
}

} // namespace kelvaro
