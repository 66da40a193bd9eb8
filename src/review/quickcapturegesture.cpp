/*
 * Runs a pointer gesture as press, moves and release, and applies it to the selection or the
 * marks. press() decides what was hit and stores it as the drag, with the starting values; move()
 * recomputes the result from those; release() applies a last move, commits or reverts, and clears
 * the drag. The selection is written to the draft while the pointer moves, whereas a drawn or
 * moved mark waits in inProgress_ and enters the history on release. Mark boxes are cached for hit
 * tests, so a change of the history must be followed by marksChanged().
 */
#include "review/quickcapturegesture.h"

#include "capture/captureplacement.h"
#include "documents/markupgeometry.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

Rect spanned(Point a, Point b)
{
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

} // namespace

QuickCaptureGesture::QuickCaptureGesture(QuickCaptureDraft& draft, MarkupHistory& history,
                                         const MarkupOptionsStore& options)
    : draft_(draft), history_(history), options_(options)
{
}

void QuickCaptureGesture::setTool(std::optional<MarkupTool> tool)
{
    selectedMark_.reset();
    stepPath_.active.reset();
    tool_ = tool;
}

QuickCaptureGesture::Pressed QuickCaptureGesture::press(Point p, bool shiftHeld, bool doubleClick)
{
    // Whatever an earlier gesture left behind (a release that never came) is dropped.
    drag_.reset();
    inProgress_.reset();
    appended_ = false;

    Pressed pressed;
    const Rect sel = draft_.selection;
    const bool region = draft_.mode == CaptureMode::region;
    if (region) {
        // Grips come first, so the selection can be resized even with a tool chosen or a mark
        // beneath.
        if (const auto grip = capturegrip::nearby(p, sel)) {
            selectedMark_.reset();
            drag_ = Drag{Drag::Resize{*grip, p, sel}};
            return pressed;
        }
    }
    if (!tool_) {
        // A press that hits no mark clears the selected one and, in region mode, goes on to move
        // or redraw the selection below.
        selectedMark_ = markAt(p);
        if (selectedMark_) {
            const auto& marks = history_.marks();
            if (marks[*selectedMark_].tool == MarkupTool::text && doubleClick) {
                // Returning without a drag keeps the coming release from moving the text.
                pressed.editText = selectedMark_;
                return pressed;
            }
            // The grab works in image pixels: at a scale of 2 the slack of 5 points is 10 pixels.
            // The press itself stays in view points for move().
            drag_ = Drag{Drag::MoveMark{MarkupSelection::grabbed(marks, *selectedMark_, draft_.imagePoint(p),
                                                                 draft_.pixelRect(),
                                                                 hitTolerance * draft_.pixelScale()),
                                        p}};
            return pressed;
        }
    } else if (sel.contains(p)) {
        const Point q = draft_.imagePoint(p);
        selectedMark_.reset();
        switch (*tool_) {
        case MarkupTool::stepPath:
            drag_ = Drag{Drag::StepPath{q}};
            // Builds the preview right away, before the pointer moves.
            move(p, false);
            break;
        case MarkupTool::step:
            // A badge is added on the press and no drag starts, so later moves and the release do
            // nothing.
            add(newMark(MarkupTool::step, q, options_[MarkupTool::step], draft_.pixelScale(),
                        history_.marks()));
            pressed.marksChanged = true;
            break;
        case MarkupTool::text:
            // The search is limited to text marks, so a mark of another kind lying on top does not
            // hide one.
            if (const auto i = markAt(p, MarkupTool::text))
                pressed.editText = i;
            else
                pressed.newText = p;
            break;
        default:
            inProgress_ = newMark(*tool_, q, options_[*tool_], draft_.pixelScale(), history_.marks());
            drag_ = Drag{Drag::Annotate{shiftHeld}};
            break;
        }
        return pressed;
    }
    const Rect area = draft_.imageFrame.intersected(Rect(Point(0, 0), view_));
    if (region && !tool_ && area.contains(p)) {
        if (sel.contains(p))
            drag_ = Drag{Drag::Move{p, sel}};
        else
            drag_ = Drag{Drag::Redraw{p, sel}};
    }
    return pressed;
}

void QuickCaptureGesture::move(Point p, bool shiftHeld)
{
    appended_ = false;
    if (!drag_)
        return;
    const Rect limit = draft_.imageFrame.intersected(Rect(Point(0, 0), view_));
    // Moving and resizing both apply the whole distance from the press to the initial rectangle,
    // so a limit met on the way leaves no lasting shift when the pointer comes back.
    if (const auto* move = drag_->as<Drag::Move>()) {
        draft_.selection =
            CapturePlacement::moved(move->initial, Size(p.x - move->start.x, p.y - move->start.y), limit);
    } else if (const auto* resize = drag_->as<Drag::Resize>()) {
        draft_.selection = capturegrip::resize(resize->grip, resize->initial,
                                               Size(p.x - resize->start.x, p.y - resize->start.y), limit);
    } else if (const auto* redraw = drag_->as<Drag::Redraw>()) {
        const Rect r = spanned(redraw->start, p).intersected(limit);
        // A zero-sized rectangle keeps the selection from turning null, which imagePoint() would
        // treat as no limit at all.
        draft_.selection = r.isNull() ? Rect(redraw->start, Size(0, 0)) : r;
    } else if (const auto* moving = drag_->as<Drag::MoveMark>()) {
        // The distance is scaled per axis rather than taken from imagePoint(), which would stop at
        // the selection's edge; 10 points at a scale of 2 are 20 pixels.
        const Size d((p.x - moving->start.x) * draft_.scaleX(), (p.y - moving->start.y) * draft_.scaleY());
        inProgress_ = moving->selection.moved(d, draft_.pixelRect());
    } else if (const auto* steps = drag_->as<Drag::StepPath>()) {
        inProgress_ =
            stepPath_.preview(steps->start, draft_.imagePoint(p), draft_.pixelRect(), history_.marks(),
                              options_[MarkupTool::stepPath], draft_.pixelScale());
    } else if (auto* annotate = std::get_if<Drag::Annotate>(&drag_->value); annotate && inProgress_) {
        annotate->shiftHeld = shiftHeld;
        const Point q = draft_.imagePoint(p);
        const auto& points = inProgress_->points;
        // A stroke keeps each distinct point the pointer passes, up to its limit.
        if (markuptool::followsPointer(inProgress_->tool)) {
            if ((!points.empty() && points.back() == q) || points.size() >= maxPoints(inProgress_->tool))
                return;
            appended_ = true;
        }
        drawTo(*inProgress_, q);
    }
}

QuickCaptureGesture::Released QuickCaptureGesture::release(Point p, bool shiftHeld)
{
    // Takes in the release position too, as the pointer may have travelled since the last move().
    move(p, shiftHeld);
    appended_ = false;
    Released ended;
    if (!drag_)
        return ended;
    if (const auto* redraw = drag_->as<Drag::Redraw>()) {
        const Rect s = draft_.selection;
        if (s.isNull() || s.width() < capturegrip::minimumSide || s.height() < capturegrip::minimumSide)
            draft_.selection = redraw->initial;
    } else if (drag_->as<Drag::StepPath>() && inProgress_) {
        if (const auto extended = stepPath_.selection(history_.marks())) {
            ended.marksChanged = history_.replace(extended->index, extended->original, *inProgress_);
        } else {
            // The count before add() is the index the new mark gets, so this must come first: with
            // three marks it is 3.
            stepPath_.active = StepPathDrawing::Active{history_.marks().size(), draft_.pixelScale()};
            add(*inProgress_);
            ended.marksChanged = true;
        }
    } else if (drag_->as<Drag::Annotate>()) {
        // A mark is kept once it has three points or its ends lie more than a pixel apart.
        if (auto m = previewMark(); m && !m->points.empty()) {
            const Point a = m->points.front();
            const Point b = m->points.back();
            if (m->points.size() > 2 || std::hypot(b.x - a.x, b.y - a.y) > 1) {
                add(std::move(*m));
                ended.marksChanged = true;
            } else {
                ended.dropped = std::move(m);
            }
        }
    } else if (const auto* moving = drag_->as<Drag::MoveMark>()) {
        if (inProgress_)
            ended.marksChanged =
                history_.replace(moving->selection.index, moving->selection.original, *inProgress_);
        if (!ended.marksChanged) {
            ended.dropped = inProgress_;
            ended.unmoved = moving->selection;
        }
    }
    // Cleared only now, because previewMark() and the branches above still read both.
    drag_.reset();
    inProgress_.reset();
    // add() has already dropped the cached boxes, but the history's replace() does not.
    if (ended.marksChanged)
        marksChanged();
    return ended;
}

bool QuickCaptureGesture::setShiftHeld(bool shiftHeld)
{
    auto* annotate = drag_ ? std::get_if<Drag::Annotate>(&drag_->value) : nullptr;
    if (!annotate || !inProgress_ || !markuptool::supportsShiftConstraint(inProgress_->tool) ||
        annotate->shiftHeld == shiftHeld)
        return false;
    // Only the flag changes; inProgress_ keeps its free points, so letting go of Shift brings the
    // unconstrained shape back.
    annotate->shiftHeld = shiftHeld;
    return true;
}

std::optional<Markup> QuickCaptureGesture::previewMark() const
{
    if (inProgress_ && drag_) {
        if (const auto* annotate = drag_->as<Drag::Annotate>(); annotate && annotate->shiftHeld)
            return constrainedForDrag(*inProgress_, draft_.pixelRect());
    }
    return inProgress_;
}

bool QuickCaptureGesture::drawingStroke() const
{
    if (!inProgress_ || !drag_ || !markuptool::followsPointer(inProgress_->tool))
        return false;
    const auto* annotate = drag_->as<Drag::Annotate>();
    return annotate && !annotate->shiftHeld;
}

bool QuickCaptureGesture::grabbing() const
{
    return drag_ && (drag_->as<Drag::Move>() || drag_->as<Drag::MoveMark>());
}

std::optional<std::size_t> QuickCaptureGesture::replacedIndex() const
{
    if (!drag_)
        return std::nullopt;
    if (const auto* moving = drag_->as<Drag::MoveMark>())
        return moving->selection.index;
    // A path not yet in the history replaces nothing, so its preview is shown on its own.
    if (drag_->as<Drag::StepPath>())
        if (const auto s = stepPath_.selection(history_.marks()))
            return s->index;
    return std::nullopt;
}

std::optional<std::size_t> QuickCaptureGesture::heldStop() const
{
    if (const auto* moving = drag_ ? drag_->as<Drag::MoveMark>() : nullptr)
        return moving->selection.stopIndex;
    return std::nullopt;
}

std::optional<std::size_t> QuickCaptureGesture::markAt(Point p, std::optional<MarkupTool> tool) const
{
    const auto& marks = history_.marks();
    // imagePoint() clamps into the selection, so without this test a press outside could hit a
    // mark at the edge.
    if (marks.empty() || !draft_.selection.contains(p))
        return std::nullopt;
    return kelvaro::markAt(marks, draft_.imagePoint(p), draft_.pixelRect(),
                           hitTolerance * draft_.pixelScale(), tool, markBoxes());
}

const std::vector<Rect>& QuickCaptureGesture::markBoxes() const
{
    // Geometry is taken against the whole image and not the reviewed pixels, so moving the
    // selection leaves the cache valid.
    if (!markBoxesValid_) {
        markBoxes_.clear();
        const Rect bounds(0, 0, draft_.image.width(), draft_.image.height());
        for (const Markup& m : history_.marks()) {
            const auto g = geometry(m, bounds);
            // Room for antialiasing and for what a style draws past its outline.
            const double grow = 2 * std::max(m.width, 1.0) + 4;
            // One box per mark in the same order, since markAt() passes them along with the marks;
            // a mark without geometry gets the whole image.
            markBoxes_.push_back(g ? g->box().insetBy(-grow, -grow) : bounds);
        }
        markBoxesValid_ = true;
    }
    return markBoxes_;
}

void QuickCaptureGesture::add(Markup mark)
{
    history_.add(std::move(mark));
    marksChanged();
}

} // namespace kelvaro
