#pragma once

#include "documents/markupediting.h"
#include "documents/markuphistory.h"
#include "documents/markupoptions.h"
#include "review/capturegrip.h"
#include "review/quickcapturedraft.h"

#include <optional>
#include <variant>
#include <vector>

namespace kelvaro {

// The pointer gestures of the quick review, driven with view points (origin at the screen's
// top-left corner) by the canvas or by tests. In region mode a grip resizes the selection, a
// press inside it moves it and one beside it draws a new one (one with a side under
// capturegrip::minimumSide gives way to the old one). With no tool a press on a mark
// selects it and a drag moves it (a grabbed step-path stop alone); a double click on a text
// asks for its field. With a tool a press inside the selection draws the tool's mark, places a
// badge, grows a step path or asks for a text field. It changes the draft's selection and the
// history it is given; the canvas paints, and repaints what the gesture reports.
class QuickCaptureGesture {
public:
    // The gesture in progress. Points are view points, except StepPath's (image pixels).
    struct Drag {
        struct Move {
            Point start;
            Rect initial;
        };
        struct Resize {
            CaptureGrip grip;
            Point start;
            Rect initial;
        };
        struct Redraw {
            Point start;
            Rect initial;
        };
        struct MoveMark {
            MarkupSelection selection;
            Point start;
        };
        struct StepPath {
            Point start;
        };
        struct Annotate {
            bool shiftHeld = false;
        };
        std::variant<Move, Resize, Redraw, MoveMark, StepPath, Annotate> value;

        template <class T> const T* as() const { return std::get_if<T>(&value); }
    };

    // What a press asks of the canvas beyond repainting: the marks changed (a badge was
    // placed), or a text field opens over the text mark `editText` or for a new text at
    // `newText` (a view point).
    struct Pressed {
        bool marksChanged = false;
        std::optional<std::size_t> editText;
        std::optional<Point> newText;
    };

    // How a release ended: the marks changed, or the mark shown meanwhile is `dropped`; when
    // a mark's move is dropped, `unmoved` is its grab, so its frame shows whole again.
    struct Released {
        bool marksChanged = false;
        std::optional<Markup> dropped;
        std::optional<MarkupSelection> unmoved;
    };

    // Slack of mark hit tests, in view points.
    static constexpr double hitTolerance = 5;

    QuickCaptureGesture(QuickCaptureDraft& draft, MarkupHistory& history, const MarkupOptionsStore& options);

    // The size of the view, which limits moving and redrawing the selection.
    void setViewSize(Size size) { view_ = size; }

    std::optional<MarkupTool> tool() const { return tool_; }
    // Chooses the tool: a step path being grown ends and no mark stays selected.
    void setTool(std::optional<MarkupTool> tool);

    // A left press; a double click comes in place of the second press.
    Pressed press(Point p, bool shiftHeld, bool doubleClick = false);
    void move(Point p, bool shiftHeld);
    Released release(Point p, bool shiftHeld);
    // Shift pressed or let go while a mark is drawn; true when the mark shown changes.
    bool setShiftHeld(bool shiftHeld);

    const std::optional<Drag>& drag() const { return drag_; }
    const std::optional<Markup>& inProgress() const { return inProgress_; }
    // The mark in progress as it is shown and committed: Shift-constrained while a drawing
    // drag holds Shift.
    std::optional<Markup> previewMark() const;
    // Whether the last move only appended a point to the stroke in progress.
    bool appendedToStroke() const { return appended_; }
    // A pointer-following stroke is being drawn unconstrained.
    bool drawingStroke() const;
    // The selection or a mark is held (the closed hand shows).
    bool grabbing() const;
    const StepPathDrawing& stepPath() const { return stepPath_; }
    std::optional<std::size_t> selectedMark() const { return selectedMark_; }
    void setSelectedMark(std::optional<std::size_t> index) { selectedMark_ = index; }
    // The mark of the history that the gesture's mark is shown in place of: the moved mark,
    // or the step path being extended.
    std::optional<std::size_t> replacedIndex() const;
    // The stop of a step path that a move holds.
    std::optional<std::size_t> heldStop() const;

    // The index of the topmost mark under a view point inside the selection, only among marks
    // of `tool` when given.
    std::optional<std::size_t> markAt(Point p, std::optional<MarkupTool> tool = std::nullopt) const;
    // The marks' unconfined boxes in image pixels, grown for what their styles draw past their
    // outlines; made again after marksChanged(), which every change of the history calls.
    const std::vector<Rect>& markBoxes() const;
    void marksChanged() { markBoxesValid_ = false; }

private:
    void add(Markup mark);

    QuickCaptureDraft& draft_;
    MarkupHistory& history_;
    const MarkupOptionsStore& options_;
    Size view_;
    std::optional<MarkupTool> tool_;
    std::optional<Drag> drag_;
    std::optional<Markup> inProgress_;
    StepPathDrawing stepPath_;
    std::optional<std::size_t> selectedMark_;
    bool appended_ = false;
    mutable std::vector<Rect> markBoxes_;
    mutable bool markBoxesValid_ = false;
};

} // namespace kelvaro
