#pragma once

#include "documents/markupediting.h"
#include "documents/markuphistory.h"
#include "documents/markupoptions.h"
#include "documents/strokechunks.h"
#include "review/quickcapturedraft.h"
#include "review/quickcapturegesture.h"
#include "review/reviewlayout.h"

#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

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

// The content of the review surface: the draft and its selection, the marks, the in-place text
// field and the message pill, painted over the frozen picture. Its mouse events go to a
// QuickCaptureGesture, and it repaints what the gesture reports. View points with the origin at
// the screen's top-left corner.
class QuickCaptureCanvas : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QuickCaptureAction)>;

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
    const QuickCaptureGesture& gesture() const { return gesture_; }
    std::optional<MarkupTool> tool() const { return gesture_.tool(); }
    const MarkupHistory& history() const { return history_; }
    std::optional<std::size_t> selectedMark() const { return gesture_.selectedMark(); }
    const std::optional<Markup>& inProgress() const { return gesture_.inProgress(); }
    // The mark in progress as it is shown and committed (see QuickCaptureGesture).
    std::optional<Markup> previewMark() const { return gesture_.previewMark(); }
    const StepPathDrawing& stepPath() const { return gesture_.stepPath(); }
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
    std::optional<std::size_t> markAt(Point p, std::optional<MarkupTool> tool = std::nullopt) const
    {
        return gesture_.markAt(p, tool);
    }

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
    // The box the selected mark's dashed frame surrounds (image pixels), only the held stop's
    // when given, and the part of the view the frame covers.
    std::optional<Rect> frameBox(const Markup& mark, std::optional<std::size_t> stop) const;
    Rect frameViewBox(const Markup& mark, std::optional<std::size_t> stop) const;
    // What the gesture shows in place of a history's mark (QuickCaptureGesture::replacedIndex)
    // or as a new mark: the mark in progress, else the history's mark it replaces.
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

    QuickCaptureDraft draft_;
    Rect safeArea_;
    Action action_;
    QuickCaptureShade* shade_ = nullptr;
    QuickCaptureBar* toolbar_ = nullptr;
    MarkupOptionsStore toolOptions_;
    QPointer<QWidget> optionsBar_;
    MarkupHistory history_;
    QuickCaptureGesture gesture_;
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
    // The bounds of the stroke in progress, extended as it grows.
    const std::vector<Rect>& strokeChunks() const;
    mutable StrokeChunks strokeChunks_;
};

} // namespace kelvaro
