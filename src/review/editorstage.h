#pragma once

#include "capture/photocanvas.h"
#include "review/editorgesture.h"

#include <QWidget>

namespace kelvaro {

class EditorViewState;
class EditorModel;

// The middle of the editor window: the capture fitted into the widget with 22 points around
// it, drawn as a card with its marks and the dashed frame of the selected mark, and the
// pointer gestures that select, move and draw marks. One painting widget.
class EditorStage : public QWidget {
    Q_OBJECT

public:
    EditorStage(EditorModel& model, EditorViewState& viewState, QWidget* parent = nullptr);
    ~EditorStage() override;

    // View points per image pixel at the current size; 0 when the image does not fit at all.
    double scale() const;
    // Where the image is shown, in widget points; empty when the scale is 0.
    QRectF imageFrame() const;
    // A widget position as a stage location (points, origin at the image's top left).
    Point stageLocation(QPointF position) const;

    // The marks as the stage shows them: the history with the mark in progress in place of
    // the mark it moves or extends, or on top, Shift-constrained while drawing with Shift held.
    std::vector<Markup> shownMarks() const;
    // The topmost mark under a stage location at the current scale (see markAt in markupediting).
    std::optional<std::size_t> markAt(Point location, std::optional<MarkupTool> tool) const;

    EditorGesture& gesture() { return gesture_; }
    PhotoCanvas& canvas() { return canvas_; }

    // Paints the part `region` of the stage, as a paint event does.
    void paint(QPainter& painter, const QRegion& region);

    // While held, a card at a new size is not made yet: the kept one stands in, so that the
    // frames of an animation beside the stage (the text-recognition pane sliding) do not share
    // the processor with it. Made once released.
    void holdSettling(bool held);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The selected mark, and the grabbed stop while one is dragged.
    std::optional<PhotoCanvas::Selection> selection() const;
    // Repaints after a pointer event: only the new piece of a growing stroke, else the card.
    void repaintAfter(const std::optional<QRectF>& strokePiece);
    // Makes the card at the current size on a copy of the canvas off the GUI thread, and
    // takes it over when done. One at a time: a size reached meanwhile is made next.
    void settle();
    // Whether `canvas` holds the card for the stage's size, frame and marks now.
    bool fitsNow(const PhotoCanvas& canvas) const;

    EditorModel& model_;
    EditorViewState& viewState_;
    EditorGesture gesture_;
    PhotoCanvas canvas_;
    // The canvas at the size before the last one made: a pane toggled back finds its card.
    PhotoCanvas previous_;
    // Set while the stage's own gesture changes the view state, which then repaints itself.
    bool gestureRunning_ = false;
    // Set while a copy of the canvas makes the card at a new size; stopped when the stage goes.
    bool settling_ = false;
    std::stop_source settlingStop_;
    bool settlingHeld_ = false;
    // A new size met while held.
    bool settleWanted_ = false;
};

} // namespace kelvaro
