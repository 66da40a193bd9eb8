#pragma once

#include "review/quickcapturedamage.h"
#include "review/quickcapturedraft.h"
#include "review/quickcapturegesture.h"
#include "review/quickcapturemodel.h"
#include "review/quickcapturepainter.h"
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

// The content of the review surface: the draft and its selection, the marks, the in-place text
// field and the message pill, painted over the frozen picture. Its mouse events go to a
// QuickCaptureGesture, and it repaints what the gesture reports. View points with the origin at
// the screen's top-left corner. Its state lies in a QuickCaptureModel, its painting in a
// QuickCapturePainter on a layer over it, what a change repaints in a QuickCaptureDamage.
class QuickCaptureCanvas : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QuickCaptureAction)>;
    using TextInput = QuickCaptureModel::TextInput;

    QuickCaptureCanvas(QuickCaptureDraft draft, Size displaySize, Rect safeArea,
                       std::optional<MarkupTool> startingTool, Action action, QWidget* parent = nullptr);
    ~QuickCaptureCanvas() override;

    const QuickCaptureDraft& draft() const { return draft_; }
    Rect safeArea() const { return safeArea_; }
    QuickCaptureBar* toolbar() const { return toolbar_; }
    QuickCaptureLayer* layer() const { return layer_; }
    QuickCaptureModel& model() { return model_; }
    MarkupOptionsStore& toolOptions() { return model_.toolOptions(); }
    QWidget* optionsBar() const { return optionsBar_; }
    const QuickCaptureGesture& gesture() const { return gesture_; }
    std::optional<MarkupTool> tool() const { return gesture_.tool(); }
    const MarkupHistory& history() const { return model_.history(); }
    std::optional<std::size_t> selectedMark() const { return gesture_.selectedMark(); }
    const std::optional<Markup>& inProgress() const { return gesture_.inProgress(); }
    // The mark in progress as it is shown and committed (see QuickCaptureGesture).
    std::optional<Markup> previewMark() const { return gesture_.previewMark(); }
    const StepPathDrawing& stepPath() const { return gesture_.stepPath(); }
    const std::optional<TextInput>& textInput() const { return model_.textInput(); }
    std::optional<QString> message() const { return model_.message(); }
    QUuid messageID() const { return model_.messageID(); }

    bool isBusy() const { return model_.isBusy(); }
    void setBusy(bool busy) { model_.setBusy(busy); }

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
    void showError(const QString& text) { model_.showError(text); }
    // Clears the message when `token` is still the current one (the message timer's step).
    void expireMessage(const QUuid& token) { model_.expireMessage(token); }
    int messageDuration() const { return model_.messageDuration(); }
    void setMessageDuration(int milliseconds) { model_.setMessageDuration(milliseconds); }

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
    Rect sizeLabelFrame() const { return painter_.sizeLabelFrame(); }
    bool sizeLabelShown() const { return painter_.sizeLabelShown(); }
    QString sizeLabelText() const { return painter_.sizeLabelText(); }
    Rect messageFrame() const { return painter_.messageFrame(); }
    reviewlayout::Cursor cursorAt(Point p) const;

    // Paints the part `region` of the canvas.
    void paint(QPainter& painter, const QRegion& region) { painter_.paint(painter, region); }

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
    // What the gesture shows in place of a history's mark (QuickCaptureGesture::replacedIndex)
    // or as a new mark: the mark in progress, else the history's mark it replaces.
    std::optional<Markup> shownMark() const;
    QuickCaptureDamage::Painted paintedNow() const;

    QImage blurSource() const;
    // Where the frozen picture lies in the window, for the frosted bars' blur.
    QRectF blurFrame() const;

    QuickCaptureDraft draft_;
    Rect safeArea_;
    Action action_;
    QuickCaptureModel model_;
    QuickCaptureGesture gesture_;
    QuickCaptureLayer* layer_ = nullptr;
    QuickCapturePainter painter_;
    QuickCaptureDamage damage_;
    QuickCaptureBar* toolbar_ = nullptr;
    QPointer<QWidget> optionsBar_;
    // blurSource(), made once for the toolbar and every options bar.
    QImage blurImage_;
};

} // namespace kelvaro
