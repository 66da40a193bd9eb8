#pragma once

#include "capture/capturesurface.h"
#include "capture/screencapture.h"
#include "capture/screenpixelcolor.h"
#include "capture/selectionresult.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kelvaro {

class SelectionView;

// The selection overlay: one surface with a selection view per screen. The user drags a region
// (or clicks a highlighted window in window mode), copies the colour under the crosshair with
// Ctrl+C, switches the colour notation with Shift, or cancels with Escape or a right click; the
// controller hands one result to the caller's completion. After a region or window result the
// overlay stays frozen until the caller dismisses it; Escape then still reports cancelled.
class CaptureSelection : public QObject {
    Q_OBJECT
public:
    using Result = CaptureSelectionResult;
    using Completion = std::function<void(const Result&)>;

    explicit CaptureSelection(QObject* parent = nullptr);
    ~CaptureSelection() override;

    // `windows` present means window mode (candidates front to back). `backdrops` present gives
    // one panel per backdrop; without them every screen's picture is grabbed here first, since
    // without a compositing manager an overlay cannot show the live screen through itself, and
    // each screen with a picture gets a panel. No panel at all reports failed at once, with
    // the grab's reason.
    void show(std::optional<std::vector<SelectableWindow>> windows, std::optional<QString> prompt,
              std::optional<std::vector<CaptureBackdrop>> backdrops, Completion completion);
    // Closes the overlay without calling the completion. Its surfaces stay, hidden and empty, for
    // the next show() on the same screens: creating a full-screen window and faulting in its
    // backing store is most of the time from the hot key to the first paint. After
    // surfaceRest() without a show() they give back their backing stores (8 MB for a 1080p
    // screen, 33 MB at 4K) and keep their windows.
    void dismiss();

    static constexpr std::chrono::milliseconds defaultSurfaceRest{120000};
    std::chrono::milliseconds surfaceRest() const { return surfaceRest_; }
    void setSurfaceRest(std::chrono::milliseconds rest);
    // The hidden surfaces kept for the next show().
    std::size_t keptSurfaces() const { return idle_.size(); }

    // Where the pictures come from when show() is given none, where the pointer is, and which
    // modifiers are down.
    void setBackdropSource(std::function<std::vector<CaptureBackdrop>()> source);
    void setPointerSource(std::function<Point()> source);
    void setModifierSource(std::function<Qt::KeyboardModifiers()> source);

    const std::vector<QPointer<CaptureSurface>>& panels() const { return panels_; }
    SelectionView* viewOf(const CaptureSurface* panel) const;
    bool waiting() const { return waiting_; }
    ScreenPixelColor::Format colorFormat() const { return colorFormat_; }

private:
    SelectionView* currentView() const;
    CaptureSurface* panelUnderPointer() const;
    void cancelRule();
    // Accepts the key it consumes.
    void copyColorRule(QKeyEvent* event);
    void notationRule(Qt::KeyboardModifiers modifiers);
    void resolveRule(const Result& result);
    // Closes the overlay, then reports the result to the completion.
    void finish(const Result& result);
    // A hidden surface kept for `screen`, taken out of the pool, or a new one.
    CaptureSurface* surfaceFor(QScreen* screen);

    std::vector<QPointer<CaptureSurface>> panels_;
    std::vector<QPointer<CaptureSurface>> idle_; // hidden, at most one per screen
    std::chrono::milliseconds surfaceRest_ = defaultSurfaceRest;
    QTimer rest_;
    Completion completion_;
    bool waiting_ = false;
    ScreenPixelColor::Format colorFormat_ = ScreenPixelColor::Format::hex;
    bool shiftDown_ = false;
    std::function<std::vector<CaptureBackdrop>()> backdropSource_;
    std::function<Point()> pointerSource_;
    std::function<Qt::KeyboardModifiers()> modifierSource_;
};

} // namespace kelvaro
