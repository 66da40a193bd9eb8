#pragma once

#include "documents/markup.h"
#include "platform/focushandback.h"
#include "platform/geometry.h"
#include "review/quickcapturedraft.h"

#include <QObject>
#include <QPointer>
#include <QScreen>

#include <functional>
#include <optional>

class QKeyEvent;

namespace kelvaro {

class CaptureSurface;
class QuickCaptureCanvas;

// The quick review of one capture: a full-screen activating surface on the capture's screen
// showing the frozen picture, the selection, the marks and the toolbar. It performs nothing
// itself: every choice goes to the shell through the action callback.
class QuickCaptureReview : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(QuickCaptureAction)>;

    // Builds the surface and the canvas without showing them. `focus` finds and hands back
    // the frontmost application.
    QuickCaptureReview(QScreen* screen, QuickCaptureDraft draft, std::optional<MarkupTool> startingTool,
                       Action action, FocusHandback& focus = FocusHandback::system(),
                       QObject* parent = nullptr);
    ~QuickCaptureReview() override;

    QScreen* screen() const { return screen_; }
    const std::optional<QString>& source() const { return source_; }
    CaptureSurface* surface() const { return surface_; }
    QuickCaptureCanvas* canvas() const { return canvas_; }

    // The application that was frontmost when the review was shown; the shell takes it when
    // the capture closes.
    std::optional<FrontApplication> previousApplication;
    std::optional<FrontApplication> takePreviousApplication();

    // Remembers the frontmost application (unless it is this program), brings the surface to
    // the front with the keyboard, then focuses the text field or the canvas.
    void show();
    // When the surface is visible: takes the keyboard again and focuses the text field or the
    // canvas.
    void focusIfVisible();

    // The screen's usable part (without panels and docks) in the canvas's coordinates.
    static Rect safeArea(QScreen* screen);

    // The review's keys; true when the key was consumed.
    bool handleKey(const QKeyEvent* event);
    // Where typed keys go instead of the key table: the focused control of the options bar,
    // else the open text field; none when the canvas takes them.
    QWidget* keyTarget() const;
    // Escape and the surface's cancel: closes an open text field, else reports cancel.
    void cancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QScreen> screen_;
    std::optional<QString> source_;
    CaptureSurface* surface_ = nullptr;
    QPointer<QuickCaptureCanvas> canvas_;
    Action action_;
    FocusHandback& focus_;
    // The field or control a key is being handed to.
    QPointer<QWidget> routing_;
};

} // namespace kelvaro
