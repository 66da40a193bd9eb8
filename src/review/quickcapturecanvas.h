#pragma once

#include "documents/markupediting.h"
#include "documents/markuphistory.h"
#include "documents/markupoptions.h"
#include "documents/strokechunks.h"
#include "review/capturegrip.h"
#include "review/quickcapturedraft.h"
#include "review/reviewlayout.h"

#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QLineEdit;

namespace kelvaro {

class QuickCaptureBar;

// The painting layer over the whole canvas: the frozen picture, the dimming, the marks, the
// selection with its grips and the pills. It never takes clicks.
class QuickCaptureShade : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRegion&)>;
    explicit QuickCaptureShade(QWidget* parent = nullptr);
    Paint paint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The content of the review surface: the draft and its selection, the marks, the current tool,
// the gesture in progress, the in-place text field and the message pill. View points with
// the origin at the screen's top-left corner.
class QuickCaptureCanvas : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QuickCaptureAction)>;

    // The pointer gesture in progress. Points are view points, except StepPath's (image pixels).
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

    // The in-place text field, the mark it writes and, when it edits one, that mark's index.
    struct TextInput {
        QPointer<QLineEdit> field;
        Markup mark;
        std::optional<std::size_t> index;
    };

    QuickCaptureCanvas(QuickCaptureDraft draft, Size displaySize, Rect safeArea,
                       std::optional<MarkupTool> startingTool, Action action, QWidget* parent = nullptr);
    ~QuickCaptureCanvas() override;

    const QuickCaptureDraft& draft() const { return draft_; }
    Rect safeArea() const { return safeArea_; }
    QuickCaptureBar* toolbar() const { return toolbar_; }
    QuickCaptureShade* shade() const { return shade_; }
    MarkupOptionsStore& toolOptions() { return toolOptions_; }
    QWidget* optionsBar() const { return optionsBar_; }
    std::optional<MarkupTool> tool() const { return tool_; }
    const std::optional<Drag>& drag() const { return drag_; }
    const MarkupHistory& history() const { return history_; }
    std::optional<std::size_t> selectedMark() const { return selectedMark_; }
    const std::optional<Markup>& inProgress() const { return inProgress_; }
    // The mark in progress as it is shown and committed: Shift-constrained while a drawing
    // drag holds Shift.
    std::optional<Markup> previewMark() const;
    const StepPathDrawing& stepPath() const { return stepPath_; }
    const std::optional<TextInput>& textInput() const { return textInput_; }
    std::optional<QString> message() const { return message_; }
    QUuid messageID() const { return messageID_; }

    bool isBusy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }

    // Reports an action to the shell. Guarded ones do nothing while busy and commit an open
    // text field first; cancel always goes through.
    void applyAction(QuickCaptureAction action);
    void guardedAction(QuickCaptureAction action);

    // The tool (none: the selection mode); commits an open text field first.
    void select(std::optional<MarkupTool> tool);
    void undo();
    void redo();
    // Adds a finished mark as one undo step.
    void append(Markup mark);

    // A new text mark at a view point, with a field to type it.
    void beginText(Point p);
    // Opens the field over the existing text mark at `index`.
    void editText(std::size_t index);
    // Opens the single-line text field for `mark` with its top left at `point` (view points);
    // `index` when it edits an existing mark.
    void openTextField(const Markup& mark, Point point, std::optional<std::size_t> index);
    // Turns the open field into a mark (nothing when none is open or the text is blank).
    void commitText();
    // Closes the open field without keeping its text; true when one was open.
    bool cancelTextEdit();

    // Shows `text` in the message pill for messageDuration(); a newer message keeps its own time.
    void showError(const QString& text);
    // Clears the message when `token` is still the current one (the message timer's step).
    void expireMessage(const QUuid& token);
    int messageDuration() const { return messageDuration_; }
    void setMessageDuration(int milliseconds) { messageDuration_ = milliseconds; }

    // Places the toolbar (and options bar) beside the selection and repaints what changed.
    void refreshSelection();
    // Advances the gesture in progress to `p` (view points).
    void updateDrag(Point p, bool shiftHeld);
    // A change of the modifiers while a gesture runs.
    void modifiersChanged(Qt::KeyboardModifiers modifiers);

    // The index of the topmost mark under a view point, only among marks of `tool` when given.
    std::optional<std::size_t> markAt(Point p, std::optional<MarkupTool> tool = std::nullopt) const;
    // The mark that `tool` starts at image point `q`, with the current options.
    Markup newMark(MarkupTool tool, Point q) const;

    // What the painting shows, for placement and hit checks.
    Rect barsFrame() const;
    Rect sizeLabelFrame() const;
    bool sizeLabelShown() const;
    QString sizeLabelText() const;
    Rect messageFrame() const;
    reviewlayout::Cursor cursorAt(Point p) const;

    // Paints the part `region` of the canvas.
    void paint(QPainter& painter, const QRegion& region);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void installToolbar();
    Point location(QPointF position) const;
    void updateCursor(Point p);
    void markChanged();
    // Repaints where the mark in progress was (`before`, as shownMark() gave it) and is now.
    void invalidatePreview(const std::optional<Markup>& before);
    Rect viewBox(const Markup& mark) const;
    Rect viewRect(const Rect& pixels) const;
    // The stop of a step path that a move holds.
    std::optional<std::size_t> heldStop() const;
    // The box the selected mark's dashed frame surrounds (image pixels), and the part of the
    // view the frame covers.
    std::optional<Rect> frameBox(const Markup& mark) const;
    Rect frameViewBox(const Markup& mark) const;
    // The mark of the history that the gesture's mark is painted in place of: the moved mark,
    // or the step path being extended.
    std::optional<std::size_t> replacedIndex() const;
    // What the gesture shows in that place or as a new mark: the mark in progress, else the
    // history's mark it replaces.
    std::optional<Markup> shownMark() const;
    void paintMarks(QPainter& painter, const QRegion& region);
    void paintPill(QPainter& painter, const QString& text, const QFont& font, const QColor& color, Point at,
                   double margin) const;
    // The part of the canvas that shows the selection's frame, grips and pills, for repainting
    // only what a selection change touches.
    struct Painted {
        Rect selection = Rect::null();
        Rect pixelRect = Rect::null();
        Rect label = Rect::null();
        bool labelShown = false;
        Rect message = Rect::null();
    };
    Painted paintedNow() const;
    void invalidateChange(const Painted& before, const Painted& after);
    void invalidate(const Rect& r);
    // The marks' unconfined boxes in image pixels, made when the marks change.
    const std::vector<Rect>& markBoxes() const;

    QuickCaptureDraft draft_;
    Rect safeArea_;
    Action action_;
    QuickCaptureShade* shade_ = nullptr;
    QuickCaptureBar* toolbar_ = nullptr;
    MarkupOptionsStore toolOptions_;
    QPointer<QWidget> optionsBar_;
    std::optional<MarkupTool> tool_;
    std::optional<Drag> drag_;
    MarkupHistory history_;
    StepPathDrawing stepPath_;
    std::optional<std::size_t> selectedMark_;
    std::optional<Markup> inProgress_;
    std::optional<TextInput> textInput_;
    std::optional<QString> message_;
    QUuid messageID_ = QUuid::createUuid();
    bool busy_ = false;
    int messageDuration_ = 3000;

    // The frozen picture over black, and the same dimmed, in the window buffer's format: made
    // once, so that every repaint is a plain copy.
    void preparePictures(QImage::Format format);
    QImage blurSource() const;
    // Where the frozen picture lies in the window, for the frosted bars' blur.
    QRectF blurFrame() const;
    // blurSource(), made once for the toolbar and every options bar.
    QImage blurImage_;
    QImage picture_;
    QImage dimmed_;
    Painted painted_;
    mutable std::vector<Rect> markBoxes_;
    mutable bool markBoxesValid_ = false;
    // A pointer-following stroke is being drawn unconstrained.
    bool drawingStroke() const;
    // The bounds of the stroke in progress, extended as it grows.
    const std::vector<Rect>& strokeChunks() const;
    mutable StrokeChunks strokeChunks_;
};

} // namespace kelvaro
