#pragma once

#include "capture/media/gifencoder.h"
#include "capture/media/videoencoder.h"
#include "platform/geometry.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QKeyEvent;
class QLabel;

namespace kelvaro {

class ToolbarIcon;

// What a finished GIF or MP4 recording review shows.
class RecordingMedia {
public:
    RecordingMedia(CapturedGIF gif) : value_(std::move(gif)) {}
    RecordingMedia(CapturedVideo video) : value_(std::move(video)) {}

    // Null when the media is of the other kind.
    const CapturedGIF* gif() const { return std::get_if<CapturedGIF>(&value_); }
    const CapturedVideo* video() const { return std::get_if<CapturedVideo>(&value_); }
    bool isGIF() const { return gif() != nullptr; }

    // "GIF" or "MP4".
    QString kind() const { return isGIF() ? QStringLiteral("GIF") : QStringLiteral("MP4"); }
    // Pixels: the poster's size for a GIF, the recorded size for an MP4.
    QSize pixelSize() const;
    double duration() const;
    // The size line of the header: "4.0 秒 · 640 × 360".
    QString summary() const;

private:
    std::variant<CapturedGIF, CapturedVideo> value_;
};

// The user's choices in a recording review, answered by the shell.
enum class RecordingReviewAction { cancel, copy, save };

// What the shell reports back to the review: a save in progress and the last failure.
class RecordingReviewState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A save is in progress: the save and copy buttons are disabled.
    bool busy() const { return busy_; }
    void setBusy(bool busy);
    // The last failure, shown in red under the media until a newer one replaces it.
    const std::optional<QString>& message() const { return message_; }
    void setMessage(std::optional<QString> message);

signals:
    void busyChanged(bool busy);
    void messageChanged();

private:
    bool busy_ = false;
    std::optional<QString> message_;
};

// The floating, frameless window of a recording review. It takes the keyboard so that its
// keys work: Escape cancels, Return and Enter copy a GIF or save an MP4, Ctrl+C copies a GIF,
// Ctrl+S saves.
class RecordingReviewPanel : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(RecordingReviewAction)>;

    // `frame`: global points.
    explicit RecordingReviewPanel(const QRect& frame, QWidget* parent = nullptr);

    // Where key commands go; without one the panel's own keys are swallowed.
    Action action;
    // Whether Ctrl+C and Return mean copy (a GIF) rather than nothing and save (an MP4).
    bool canCopy = false;

    // The panel's keys; true when the key was consumed.
    bool handleKey(const QKeyEvent* event);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The header's grip: dragging it moves the whole panel, kept inside the visible area (inset
// by 10) of the screen under the pointer.
class RecordingPreviewDragView : public QWidget {
    Q_OBJECT
public:
    struct DragStart {
        QPoint point; // the pointer at the press, global points
        QRect frame;  // the window's frame at the press
        bool operator==(const DragStart&) const = default;
    };

    explicit RecordingPreviewDragView(QWidget* parent = nullptr);

    // Set while a drag runs.
    std::optional<DragStart> dragStart;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The panel's content: header with the kind and size line, the playing media, the failure
// message and the buttons. Every button reports through `action`.
class RecordingReviewView : public QWidget {
    Q_OBJECT
public:
    RecordingReviewView(const RecordingMedia& media, RecordingReviewState* state,
                        std::function<void(RecordingReviewAction)> action, QWidget* parent = nullptr);

    ToolbarIcon* cancelButton() const { return cancel_; }
    ToolbarIcon* saveButton() const { return save_; }
    // Null for an MP4.
    ToolbarIcon* copyButton() const { return copy_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* summaryLabel() const { return summary_; }
    QLabel* messageLabel() const { return message_; }
    RecordingPreviewDragView* dragHandle() const { return drag_; }
    // The AnimatedGIFView or VideoPlaybackView.
    QWidget* mediaView() const { return mediaView_; }

    // Stops a playing movie (the review is going away).
    void stopPlayback();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyState();

    QPointer<RecordingReviewState> state_;
    std::function<void(RecordingReviewAction)> action_;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* mediaView_ = nullptr;
    RecordingPreviewDragView* drag_ = nullptr;
    ToolbarIcon* cancel_ = nullptr;
    ToolbarIcon* save_ = nullptr;
    ToolbarIcon* copy_ = nullptr;
};

// The review of one finished GIF or MP4 recording: a small floating panel beside the recorded
// region that plays it and offers cancel, save and (GIF only) copy. It performs nothing itself:
// every choice goes out through actionRequested(), and the shell reports back through state()
// and by hiding and showing the panel again. Releasing the review releases the media, and with
// it a temporary MP4 file.
class RecordingReview : public QObject {
    Q_OBJECT
public:
    static constexpr QSize panelSize{395, 293};

    // `selection`: the recorded region in points relative to `recordingScreen`'s top-left
    // corner. `source`: the application the capture came from, for the history record.
    // Builds the panel beside the region without showing it.
    RecordingReview(RecordingMedia media, std::optional<QString> source, QScreen* recordingScreen,
                    Rect selection, QObject* parent = nullptr);
    ~RecordingReview() override;

    const RecordingMedia& media() const { return media_; }
    const std::optional<QString>& source() const { return source_; }
    QScreen* recordingScreen() const { return recordingScreen_; }
    const Rect& selection() const { return selection_; }
    RecordingReviewPanel* panel() const { return panel_; }
    RecordingReviewState* state() const { return state_; }
    RecordingReviewView* view() const { return view_; }

    // Brings the panel to the front with the keyboard: where it is when that lies wholly inside
    // a screen's available area (so a dragged panel comes back where it was), else beside the
    // region on the recording screen (or the screen under the pointer when that is gone).
    void show();
    // Takes the panel off the screen (while a save dialog is up); show() brings it back.
    void hide();

    // The panel's frame in global points for a region on a screen.
    static QRect frame(QScreen* screen, const Rect& selection);
    // The same from the screen's geometry and available area, both in global points.
    static QRect frame(const QRect& screenGeometry, const QRect& available, const Rect& selection);

signals:
    // A key or button of the panel asked for an action.
    void actionRequested(kelvaro::RecordingReviewAction action);

private:
    RecordingMedia media_;
    std::optional<QString> source_;
    QPointer<QScreen> recordingScreen_;
    QString recordingScreenName_;
    Rect selection_;
    RecordingReviewState* state_ = nullptr;
    QPointer<RecordingReviewPanel> panel_;
    QPointer<RecordingReviewView> view_;
};

} // namespace kelvaro
