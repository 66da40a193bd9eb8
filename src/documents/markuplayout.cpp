/*
 * Computes the drawn shapes of arrows, badges, text and step paths from a mark and the image
 * bounds. StepPathLayout builds on the other helpers: it frames each stop with badgeFrame() and
 * joins neighbouring frames with MarkupArrow::make(). MarkupTextLayout::make() shapes the text
 * once at its font size, then derives padding, scale and position from the measured line.
 */
#include "documents/markuplayout.h"

#include "documents/markupmath.h"

#include <cmath>

namespace kelvaro {

using markupmath::atLeast;
using markupmath::atMost;

namespace {

constexpr double headAngle = M_PI / 6; // 30°

// A head whose tip is `tip`, pointing along `angle`.
QPainterPath head(Point tip, double angle, double length, bool closed)
{
    // Runs from one barb through the tip to the other, so the tip is a joined corner. With angle 0
    // and length 10 the barbs end about 8.66 pixels left of the tip, 5 above and 5 below it.
    QPainterPath path = windingPath();
    path.moveTo(tip.x - length * std::cos(angle - headAngle), tip.y - length * std::sin(angle - headAngle));
    path.lineTo(tip.x, tip.y);
    path.lineTo(tip.x - length * std::cos(angle + headAngle), tip.y - length * std::sin(angle + headAngle));
    if (closed)
        path.closeSubpath();
    return path;
}

} // namespace

QPainterPath windingPath()
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    return path;
}

Rect spannedRect(const Markup& mark)
{
    const Point s = mark.points.front();
    const Point e = mark.points.back();
    // A drag up or to the left gives negative sizes, which standardized() turns around: (10, 10)
    // to (4, 6) starts out as -6 by -4.
    return Rect(s.x, s.y, e.x - s.x, e.y - s.y).standardized();
}

void addBadge(QPainterPath& path, const Rect& frame, bool square)
{
    if (square)
        path.addRect(frame.toQt());
    else
        path.addEllipse(frame.toQt());
}

std::optional<MarkupArrow> MarkupArrow::make(Point from, Point to, double width,
                                             const std::optional<MarkupStyle>& style)
{
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    // The negated comparison also rejects a NaN length.
    if (!(length > 1) || !std::isfinite(length))
        return std::nullopt;
    // The head length below is 4.8 widths, but at most 0.45 of the arrow, so two facing heads
    // cannot meet. Width 3 gives 14.4 on an arrow of length 100, but 9 on one of length 20.
    const double angle = std::atan2(dy, dx);
    // A negative width from a damaged record must not turn the heads around.
    const double h = atLeast(atMost(4.8 * width, 0.45 * length), 0);

    const MarkupStyle::Arrow* arrowStyle = style ? style->as<MarkupStyle::Arrow>() : nullptr;
    const ArrowHead kind = arrowStyle ? arrowStyle->head : ArrowHead::open;

    MarkupArrow arrow;
    arrow.shaft = windingPath();
    arrow.shaft.moveTo(from.toQt());
    arrow.shaft.lineTo(to.toQt());
    arrow.filled = kind == ArrowHead::solid;
    arrow.heads.push_back(head(to, angle, h, arrow.filled));
    if (kind == ArrowHead::doubleEnded)
        arrow.heads.push_back(head(from, angle + M_PI, h, false));
    return arrow;
}

std::optional<Rect> badgeFrame(const Markup& mark, std::size_t index, const Rect& bounds)
{
    if (index >= mark.points.size() || !mark.stepNumber || *mark.stepNumber < 1)
        return std::nullopt;
    const Point p = mark.points[index];
    if (!bounds.contains(p))
        return std::nullopt;
    // Width 3 gives 27, width 1 is raised to 18, and an image only 12 pixels high reduces either
    // to 12.
    const double d = std::min({atLeast(9 * mark.width, 18), bounds.width(), bounds.height()});
    // With a badge of 18 in bounds from 0 to 100, a point at x = 95 asks for a left edge of 86 and
    // gets 82. Both edges can be kept because d is no larger than either side.
    const double x = std::max(bounds.minX(), std::min(bounds.maxX() - d, p.x - d / 2));
    const double y = std::max(bounds.minY(), std::min(bounds.maxY() - d, p.y - d / 2));
    return Rect(x, y, d, d);
}

double MarkupTextLayout::fontSizeFor(double width)
{
    return TextShaper::clampedSize(atLeast(6.8 * width, 12));
}

std::optional<MarkupTextLayout> MarkupTextLayout::make(const Markup& mark, const Rect& bounds,
                                                       const TextShaper& shaper)
{
    if (mark.points.empty() || !mark.text || mark.text->isEmpty() || bounds.isEmpty())
        return std::nullopt;

    MarkupTextLayout layout;
    const double fs = fontSizeFor(mark.width);
    layout.fontSize = fs;
    layout.line = shaper.line(*mark.text, TextFace::regular, fs);
    const double tw = layout.line->width();
    const double a = layout.line->ascent();
    const double d = layout.line->descent();

    const MarkupStyle::Text* textStyle = mark.styleAs<MarkupStyle::Text>();
    // A font size of 20 gives a padding of 4.4; the quarter-side cap lowers it to 2.5 in an image
    // 10 pixels high.
    const double p = textStyle && textStyle->background
                         ? std::min({std::max(0.22 * fs, 3.0), bounds.width() / 4, bounds.height() / 4})
                         : 0;
    // Without padding, text 200 wide in an image 104 wide is scaled by (104 - 4) / 200 = 0.5. The
    // inner floors of 1 keep the available space positive and the width divisor away from zero.
    const double s = std::min({1.0, std::max(bounds.width() - 4 - 2 * p, 1.0) / std::max(tw, 1.0),
                               std::max(bounds.height() - 4 - 2 * p, 1.0) / (fs + d)});

    const Point first = mark.points.front();
    const Point wanted(first.x + p, first.y + fs * s + p);
    // The furthest baseline that leaves a 2-pixel margin at the right and bottom. Unpadded text 40
    // wide in an image 100 wide starts at x = 58 at the latest.
    const Point upper(bounds.maxX() - s * tw - p - 2, bounds.maxY() - s * d - p - 2);
    const Point lower(bounds.minX() + p, bounds.minY());
    layout.baseline =
        Point(std::min(wanted.x, std::max(lower.x, upper.x)), std::min(wanted.y, std::max(lower.y, upper.y)));
    layout.scale = s;
    layout.padding = p;
    layout.frame =
        Rect(layout.baseline.x - p, layout.baseline.y - s * a - p, s * tw + 2 * p, s * (a + d) + 2 * p);
    // Undoes the offsets that built `wanted`, so the anchor equals the first point unless the text
    // was pulled in.
    layout.anchor = Point(layout.baseline.x - p, layout.baseline.y - fs * s - p);
    return layout;
}

bool hasSquareBadges(const Markup& mark)
{
    const MarkupStyle::Badge* badge = mark.styleAs<MarkupStyle::Badge>();
    return badge && badge->shape == MarkupShape::rectangle;
}

StepPathLayout::StepPathLayout(const Markup& mark, const Rect& bounds)
{
    badgeFrames.reserve(mark.points.size());
    for (std::size_t i = 0; i < mark.points.size(); ++i)
        badgeFrames.push_back(badgeFrame(mark, i, bounds));
    lineWidth = atLeast(1.3 * mark.width, 1);
    const double gap = std::max(0.65 * lineWidth, 1.0);
    const bool square = hasSquareBadges(mark);
    const std::optional<MarkupStyle> solid = MarkupStyle::arrow(ArrowHead::solid);

    // A stop without a frame gets no arrow on either side; its neighbours are not joined across
    // it. Writing k + 1 on the left avoids the unsigned wrap of size() - 1 on an empty list.
    for (std::size_t k = 0; k + 1 < badgeFrames.size(); ++k) {
        if (!badgeFrames[k] || !badgeFrames[k + 1])
            continue;
        const Rect& a = *badgeFrames[k];
        const Rect& b = *badgeFrames[k + 1];
        const Point ca = a.center();
        const Point cb = b.center();
        const Point v = cb - ca;
        const double length = std::hypot(v.x, v.y);
        if (length == 0)
            continue;
        const Point u = v * (1 / length);
        // Gives the distance from a square's centre to its edge along u. On a diagonal f is about
        // 0.707, so a badge 18 wide reaches about 12.7 pixels instead of a circle's 9.
        const double f = square ? std::max(std::abs(u.x), std::abs(u.y)) : 1;
        const double ra = a.width() / (2 * f) + gap;
        const double rb = b.width() / (2 * f) + gap;
        // Badges that leave a pixel or less between their gaps get no arrow.
        if (!(length > ra + rb + 1))
            continue;
        if (auto arrow = MarkupArrow::make(ca + u * ra, cb - u * rb, lineWidth, solid))
            arrows.push_back(std::move(*arrow));
    }
}

} // namespace kelvaro
