#pragma once

#include "documents/markup.h"
#include "documents/markupoptions.h"
#include "documents/textline.h"

#include <optional>
#include <span>
#include <vector>

namespace kelvaro {

// Pure edits shared by the review overlay and the editor. Coordinates are image pixels,
// origin top left; `bounds` is the image rectangle. Nothing here records undo steps.

// The mark shifted by `delta`, limited so that a mark inside the image stops at its edge
// and a mark already sticking out is only ever moved back inward. Text and step marks move
// from where they are drawn.
Markup moved(const Markup& mark, Size delta, const Rect& bounds,
             const TextShaper& shaper = TextShaper::standard());

// The mark as a Shift-drag makes it: a square (or circle) for rectangles, eight directions
// for the line tools; pen and highlight strokes become a straight segment. A diagonal end
// never leaves the bounds.
Markup constrainedForDrag(const Markup& mark, const Rect& bounds);

// The topmost stop of a step path whose badge, grown by `tolerance`, holds `point`.
std::optional<std::size_t> stepPathStop(const Markup& mark, Point point, const Rect& bounds,
                                        double tolerance);

// The number of the next step badge: one past the highest in use, else `startingAt` (at
// least 1).
std::int64_t nextStep(const std::vector<Markup>& marks, std::int64_t startingAt);

// The new mark `tool` starts at `start` with the tool's options: widths are the options' sizes
// in points at `pixelScale` image pixels per point, and a step badge takes the next number.
Markup newMark(MarkupTool tool, Point start, const MarkupOptions& options, double pixelScale,
               const std::vector<Markup>& marks);

// A mark being drawn carried on to `to`: a pen or highlighter stroke gains the point (until it
// holds maxStrokePoints), any other mark ends there.
void drawTo(Markup& mark, Point to);

// The index of the topmost mark that `point` hits with `tolerance` pixels of slack, only
// among marks of `tool` when given. None when the point lies outside the half-open bounds or
// the tolerance is not a finite number of at least 0. `boxes`, when given, holds one box per
// mark that contains what the mark draws: a mark whose box, grown by the tolerance, misses
// the point is passed over without being laid out.
std::optional<std::size_t> markAt(const std::vector<Markup>& marks, Point point, const Rect& bounds,
                                  double tolerance, std::optional<MarkupTool> tool = std::nullopt,
                                  std::span<const Rect> boxes = {});

// Annotation text as one trimmed line of at most 180 characters; none when nothing is left.
std::optional<QString> normalizedText(const QString& text);

inline constexpr qsizetype longestAnnotationText = 180;

// A grabbed mark, or one grabbed stop of a step path. Moves are computed from `original`.
struct MarkupSelection {
    std::size_t index = 0;
    Markup original;
    std::optional<std::size_t> stopIndex;

    // The mark at `index` as a press at `point` grabs it: a step path by the stop under the
    // point (within `tolerance`), any other mark whole.
    static MarkupSelection grabbed(const std::vector<Markup>& marks, std::size_t index, Point point,
                                   const Rect& bounds, double tolerance);

    Markup moved(Size delta, const Rect& bounds, const TextShaper& shaper = TextShaper::standard()) const;

    bool operator==(const MarkupSelection&) const = default;
};

// The step path being extended by clicks and drags, if any.
struct StepPathDrawing {
    struct Active {
        std::size_t index = 0;
        double pixelScale = 1; // image pixels per view point when the path was started
        bool operator==(const Active&) const = default;
    };
    std::optional<Active> active;

    // The active path, while it takes more stops (fewer than maxStepPathStops).
    std::optional<MarkupSelection> selection(const std::vector<Markup>& marks) const;

    // The step path a gesture from `from` to `to` would give: the active path with one more
    // stop, or a new path. None for empty bounds or while the pointer is still on the last
    // stop.
    std::optional<Markup> preview(Point from, Point to, const Rect& bounds, const std::vector<Markup>& marks,
                                  const MarkupOptions& options, double pixelScale) const;

    // The point moved inside the half-open bounds.
    static Point clamped(Point point, const Rect& bounds);

    bool operator==(const StepPathDrawing&) const = default;
};

} // namespace kelvaro
