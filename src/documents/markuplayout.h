#pragma once

#include "documents/markup.h"
#include "documents/textline.h"

#include <QPainterPath>

#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

// Derived shapes of marks, shared by drawing, hit tests and moving so that all of them agree
// to the pixel. Coordinates are image pixels, origin top left; `bounds` is the image
// rectangle. Paths use the non-zero winding rule.

// An empty path with the non-zero winding rule.
QPainterPath windingPath();

// The rectangle between a mark's first and last points, standardized. The mark has points.
Rect spannedRect(const Markup& mark);

// The pen width of a highlighter stroke of mark width `width`.
inline double highlighterWidth(double width)
{
    return 4.5 * width;
}

// Adds a badge outline: the frame itself when `square`, else the ellipse inscribed in it.
void addBadge(QPainterPath& path, const Rect& frame, bool square);

// An arrow's shaft and its one or two heads; `filled` heads are closed triangles.
struct MarkupArrow {
    QPainterPath shaft;
    std::vector<QPainterPath> heads;
    bool filled = false;

    // None when the arrow is 1 pixel long or shorter. The head kind comes from an
    // `arrow` style; any other style (or none) gives an open head.
    static std::optional<MarkupArrow> make(Point from, Point to, double width,
                                           const std::optional<MarkupStyle>& style);
};

// The square frame of the step badge at point `index`: 9 × width across (at least 18, at
// most the bounds' sides), centred on the point and pushed inside the bounds. None without
// a positive step number or when the point lies outside the bounds (right and bottom edges
// excluded).
std::optional<Rect> badgeFrame(const Markup& mark, std::size_t index, const Rect& bounds);

// Where and how large a text mark is drawn. The text keeps its font size unless it would
// not fit the image, in which case it is shrunk (never enlarged) and pulled inside.
struct MarkupTextLayout {
    std::shared_ptr<const TextLine> line; // at `fontSize`; not to be shared across threads
    double fontSize = 12;
    Point baseline;     // where the line's origin is drawn
    double scale = 1;   // at most 1, applied to the line when drawn
    double padding = 0; // 0 without a background plate
    Rect frame;         // the padded box of the scaled text
    Point anchor;       // the drawn position of the mark's first point

    static std::optional<MarkupTextLayout> make(const Markup& mark, const Rect& bounds,
                                                const TextShaper& shaper = TextShaper::standard());
    // max(6.8 × width, 12), clamped to sizes a font can take.
    static double fontSizeFor(double width);
};

// The badges of a step path and the solid arrows that join consecutive ones.
struct StepPathLayout {
    std::vector<std::optional<Rect>> badgeFrames; // one per point
    std::vector<MarkupArrow> arrows;              // in stop order
    double lineWidth = 1;

    StepPathLayout(const Markup& mark, const Rect& bounds);
};

// Whether badges of this mark are squares rather than circles.
bool hasSquareBadges(const Markup& mark);

} // namespace kelvaro
