/*
 * Turns pointer positions on the stage, in view points, into edits of marks, in image pixels.
 * press() fixes the tool, scale and start point for the whole gesture. Until the release, changes
 * live only in the view state, as the mark in progress and the selection being moved; the release
 * then adds or replaces a mark in the model. Without a tool the path runs through
 * selectionChanged() and selectionEnded(), with one through drawChanged() and drawEnded().
 * Switching tools midway cancels the gesture.
 */
#include "review/editorgesture.h"

#include "documents/markupediting.h"
#include "documents/markupgeometry.h"
#include "review/editormodel.h"
#include "review/editorviewstate.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace editorstage {

// The tighter dimension decides. A stage of 1044 by 644 leaves 1000 by 600 inside the margins, so
// an image of 2000 by 1000 gets the smaller of 0.5 and 0.6. Nothing caps the result at 1: small
// images are enlarged.
double fitScale(Size stage, Size image)
{
    // An image without pixels has nothing to show; dividing by its size would give an
    // infinite or undefined scale.
    if (!(image.width > 0) || !(image.height > 0))
        return 0;
    const double s = std::min(std::max(stage.width - 2 * margin, 0.0) / image.width,
                              std::max(stage.height - 2 * margin, 0.0) / image.height);
    // The max() calls let infinite and undefined stage sizes through; such a scale becomes 0 here.
    return std::isfinite(s) && s >= 0 ? s : 0;
}

Point imagePoint(Point location, double scale, Size image)
{
    // Written as a negated comparison so that an undefined scale is caught too, not just 0 and
    // below.
    if (!(scale > 0))
        return Point(0, 0);
    // At scale 0.5 a location of 300 is pixel 600, -10 becomes 0, and 2000 on an image 2000 pixels
    // wide stops at 2000.
    return Point(std::max(std::min(location.x / scale, image.width), 0.0),
                 std::max(std::min(location.y / scale, image.height), 0.0));
}

} // namespace editorstage

namespace {

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

EditorGesture::EditorGesture(EditorModel& model, EditorViewState& viewState)
    : model_(model), viewState_(viewState)
{
}

Size EditorGesture::imageSize() const
{
    return Size(model_.image().width(), model_.image().height());
}

Rect EditorGesture::bounds() const
{
    return Rect(Point(0, 0), imageSize());
}

void EditorGesture::press(Point location, double scale)
{
    appended_ = false;
    // Cleared before the scale is tested, so after a press at scale 0 move() and release() do
    // nothing.
    active_ = false;
    if (!(scale > 0))
        return;
    // Whatever an earlier gesture left behind (a release that never came) is dropped.
    viewState_.setInProgress(std::nullopt);
    viewState_.setMoving(std::nullopt);
    active_ = true;
    dragging_ = false;
    doubleClicked_ = false;
    tool_ = model_.tool();
    scale_ = scale;
    start_ = location;
    if (tool_)
        drawChanged(location);
}

void EditorGesture::doubleClick(Point location, double scale)
{
    press(location, scale);
    // press() may have refused the gesture, and with a tool a double click simply draws. The text
    // is opened only on release, if no drag came between.
    doubleClicked_ = active_ && !tool_;
}

void EditorGesture::move(Point location)
{
    appended_ = false;
    if (!active_)
        return;
    // A gesture belongs to the tool it started with.
    if (model_.tool() != tool_) {
        cancel();
        return;
    }
    if (tool_) {
        drawChanged(location);
        return;
    }
    // Once set, dragging_ stays set, so dragging a mark back to where it started still counts as a
    // drag and not as a click.
    if (!dragging_ && distance(location, start_) >= dragThreshold)
        dragging_ = true;
    if (dragging_)
        selectionChanged(location);
}

void EditorGesture::release(Point location)
{
    appended_ = false;
    if (!active_)
        return;
    // Tested while active_ is still true, because cancel() does nothing for an inactive gesture
    // and would leave the preview standing.
    if (model_.tool() != tool_) {
        cancel();
        return;
    }
    active_ = false;
    if (tool_) {
        drawEnded(location);
        return;
    }
    // A release can come far from the press with no move reported between; it still counts as a
    // drag.
    if (!dragging_ && distance(location, start_) >= dragThreshold) {
        dragging_ = true;
        selectionChanged(location);
    }
    if (dragging_) {
        selectionEnded(location);
        return;
    }
    // A plain click selects the mark under it, or clears the selection when there is none.
    const auto i = hit(location, std::nullopt);
    viewState_.setSelectedMark(i);
    if (doubleClicked_ && i && model_.marks()[*i].tool == MarkupTool::text)
        viewState_.editText(*i);
}

void EditorGesture::cancel()
{
    if (!active_)
        return;
    active_ = false;
    viewState_.setInProgress(std::nullopt);
    viewState_.setMoving(std::nullopt);
}

void EditorGesture::selectionChanged(Point location)
{
    if (!viewState_.moving()) {
        // The mark is looked up at the press, not at the current location, which is already at
        // least 3 points away and may lie off a small mark.
        const auto i = hit(start_, std::nullopt);
        viewState_.setSelectedMark(i);
        if (!i)
            return;
        viewState_.setMoving(MarkupSelection::grabbed(model_.marks(), *i,
                                                      editorstage::imagePoint(start_, scale_, imageSize()),
                                                      bounds(), editorstage::hitTolerance / scale_));
    }
    // The delta covers the whole way from the press, so repeated moves do not add up rounding
    // errors. At scale 0.5, 20 points are 40 pixels.
    const Size delta((location.x - start_.x) / scale_, (location.y - start_.y) / scale_);
    viewState_.setInProgress(viewState_.moving()->moved(delta, bounds()));
}

void EditorGesture::selectionEnded(Point location)
{
    selectionChanged(location);
    // Both are copied because the view state is cleared before the model is written. A drag that
    // grabbed no mark leaves them empty and replaces nothing.
    const auto moving = viewState_.moving();
    const auto moved = viewState_.inProgress();
    viewState_.setInProgress(std::nullopt);
    viewState_.setMoving(std::nullopt);
    if (moving && moved)
        model_.replace(moving->index, moving->original, *moved);
}

std::optional<std::size_t> EditorGesture::hit(Point location, std::optional<MarkupTool> tool) const
{
    // Dividing by the scale keeps the slack the same on screen: 5 points are 10 pixels at scale
    // 0.5.
    return markAt(model_.marks(), editorstage::imagePoint(location, scale_, imageSize()), bounds(),
                  editorstage::hitTolerance / scale_, tool);
}

std::optional<Markup> EditorGesture::stepPathMark(Point location) const
{
    const Size image = imageSize();
    const Point from = editorstage::imagePoint(start_, scale_, image);
    const Point to = editorstage::imagePoint(location, scale_, image);
    // Preview and commit both come through here, so the release adds the path as the same call
    // would preview it. 1 / scale_ is the number of pixels per view point.
    return viewState_.stepPath().preview(from, to, bounds(), model_.marks(),
                                         model_.toolOptions()[MarkupTool::stepPath], 1 / scale_);
}

void EditorGesture::drawChanged(Point location)
{
    const MarkupTool tool = *tool_;
    // Text and step marks have no preview; drawEnded() places them.
    if (tool == MarkupTool::text || tool == MarkupTool::step)
        return;
    if (tool == MarkupTool::stepPath) {
        viewState_.setInProgress(stepPathMark(location));
        return;
    }
    const Size image = imageSize();
    const Point current = editorstage::imagePoint(location, scale_, image);
    const auto& inProgress = viewState_.inProgress();
    if (!inProgress) {
        Markup m = newMark(tool, editorstage::imagePoint(start_, scale_, image), model_.toolOptions()[tool],
                           1 / scale_, model_.marks());
        // Shapes and strokes alike begin with exactly two points, equal when this runs from
        // press(). drawEnded() relies on that count to recognise a click.
        m.points = {m.points.front(), current};
        viewState_.setInProgress(std::move(m));
        return;
    }
    if (!markuptool::followsPointer(tool)) {
        // Beyond the image edge positions are clamped, so a moving pointer can give the same pixel
        // again; the view state is then left alone.
        if (inProgress->points.size() >= 2 && inProgress->points[1] == current)
            return;
        Markup m = *inProgress;
        drawTo(m, current);
        viewState_.setInProgress(std::move(m));
        return;
    }
    // Pen and highlighter keep a point only once the pointer has moved 0.7 points on;
    // closer events change nothing at all. A stroke stops growing at its limit.
    if (inProgress->points.size() < maxPoints(tool) &&
        (inProgress->points.empty() ||
         distance(inProgress->points.back(), current) * scale_ >= strokeSpacing)) {
        // The spacing is measured on screen: at scale 0.5, 0.7 points are 1.4 pixels.
        viewState_.appendToInProgress(current);
        appended_ = true;
    }
}

void EditorGesture::drawEnded(Point location)
{
    const MarkupTool tool = *tool_;
    const double dist = distance(location, start_);
    const MarkupOptions options = model_.toolOptions()[tool];
    const Size image = imageSize();
    const Point start = editorstage::imagePoint(start_, scale_, image);
    viewState_.setSelectedMark(std::nullopt);

    switch (tool) {
    case MarkupTool::stepPath:
        if (const auto mark = stepPathMark(location)) {
            viewState_.setInProgress(std::nullopt);
            if (const auto extended = viewState_.stepPath().selection(model_.marks())) {
                model_.replace(extended->index, extended->original, *mark);
            } else {
                // Taken before add(): with 3 marks present the count 3 is the index of one
                // appended behind them, while after it the count would be one too high.
                viewState_.stepPath().active = StepPathDrawing::Active{model_.marks().size(), 1 / scale_};
                model_.add(*mark);
            }
        }
        break;
    case MarkupTool::text:
        if (dist < placeThreshold) {
            // Only text marks count here, so a click on another kind of mark starts a new text.
            // The new mark waits in the entry and is not yet in the model.
            if (const auto i = hit(start_, MarkupTool::text))
                viewState_.editText(*i);
            else
                viewState_.setTextEntry(
                    EditorTextEntry{QUuid::createUuid(),
                                    newMark(tool, start, options, 1 / scale_, model_.marks()), std::nullopt});
        }
        break;
    case MarkupTool::step:
        if (dist < placeThreshold)
            model_.add(newMark(tool, start, options, 1 / scale_, model_.marks()));
        break;
    default: {
        if (!viewState_.inProgress())
            break;
        Markup m = *viewState_.inProgress();
        viewState_.setInProgress(std::nullopt);
        // The point count saves strokes that end near their start: a closed pen loop has a short
        // distance but more than two points.
        if (dist < clickThreshold && m.points.size() <= 2)
            break;
        const Point current = editorstage::imagePoint(location, scale_, image);
        drawTo(m, current);
        if (model_.shiftHeld() && markuptool::supportsShiftConstraint(tool)) {
            m = constrainedForDrag(m, bounds());
            // The constraint can leave a mark without points or with its ends on one spot; such a
            // mark is not added.
            if (m.points.empty() || m.points.front() == m.points.back())
                break;
        }
        model_.add(std::move(m));
        break;
    }
    }
    // Cases that break early also end here, so a drag that places nothing leaves no preview
    // behind.
    viewState_.setInProgress(std::nullopt);
    viewState_.setMoving(std::nullopt);
}

} // namespace kelvaro
