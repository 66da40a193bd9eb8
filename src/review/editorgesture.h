#pragma once

#include "documents/markup.h"
#include "documents/markupoptions.h"
#include "platform/geometry.h"

#include <optional>
#include <vector>

namespace kelvaro {

class EditorViewState;
class EditorModel;

namespace editorstage {

// Points of free space kept around the image on each side along the tighter dimension.
inline constexpr double margin = 22;
// Pointer slack of hit tests, in view points, at every zoom.
inline constexpr double hitTolerance = 5;

// View points per image pixel when an image of `image` pixels is fitted into a stage of
// `stage` points. Always finite: 0 when there is no room or the image has no pixels.
double fitScale(Size stage, Size image);

// A stage location (view points, origin at the image's top left) in image pixels, clamped
// into the image (0 to W, 0 to H). A scale that is not positive gives the origin.
Point imagePoint(Point location, double scale, Size image);

} // namespace editorstage

// The pointer gestures of the editor's stage, driven with stage locations (view points,
// origin at the image's top left) by the stage or by tests. With no tool: select, move and
// double-click a mark (the drag starts after 3 points). With a tool: draw it. Every press
// starts afresh: a mark left in progress by a lost release is never continued.
class EditorGesture {
public:
    static constexpr double dragThreshold = 3;   // selection drag, points
    static constexpr double clickThreshold = 2;  // a shorter drag makes no shape, points
    static constexpr double placeThreshold = 6;  // text and step are placed by shorter drags
    static constexpr double strokeSpacing = 0.7; // between kept stroke points, points

    EditorGesture(EditorModel& model, EditorViewState& viewState);

    // `scale` is the stage's scale when the press happens; it holds until the release.
    void press(Point location, double scale);
    void move(Point location);
    void release(Point location);
    // A second press in quick succession, in place of press(); its release follows.
    void doubleClick(Point location, double scale);
    // Ends the gesture without committing (the pointer was taken away).
    void cancel();

    bool active() const { return active_; }
    // Whether the last move only appended to the stroke in progress (what repaints).
    bool appendedToStroke() const { return appended_; }

private:
    void selectionChanged(Point location);
    void selectionEnded(Point location);
    void drawChanged(Point location);
    void drawEnded(Point location);
    std::optional<Markup> stepPathMark(Point location) const;
    // The topmost mark under a stage location at the press's scale, only among marks of `tool`
    // when given; none on or past the image's right or bottom edge.
    std::optional<std::size_t> hit(Point location, std::optional<MarkupTool> tool) const;
    Size imageSize() const;
    Rect bounds() const;

    EditorModel& model_;
    EditorViewState& viewState_;
    bool active_ = false;
    bool dragging_ = false; // the selection drag has passed its threshold
    bool doubleClicked_ = false;
    bool appended_ = false;
    std::optional<MarkupTool> tool_;
    double scale_ = 0;
    Point start_;
};

} // namespace kelvaro
