#pragma once

#include "capture/regionrecording.h"
#include "documents/capturerecord.h"
#include "platform/geometry.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

class FrostedBackdrop;

// The colour of a recording's outline and status dot: the accent for long screenshots, the
// red ink for GIF and MP4.
QColor recordingColor(CaptureMode mode);

// A thin ring just outside the recorded rectangle, so it never shows in the recording, and
// only on the screen that holds the rectangle: a side that meets the screen's edge has none (it
// would lie on the neighbouring screen, or be recorded). A rectangle that fills its screen has
// no ring at all. Clicks pass through it; it never takes focus.
class RecordingOutline : public QWidget {
public:
    static constexpr int ringWidth = 2; // points

    // `recorded`: the recorded rectangle in global points; `screen`: its screen's geometry.
    RecordingOutline(const QRectF& recorded, const QRect& screen, CaptureMode mode);

    // The ring's rectangle before it is cut to the screen and the rectangle it leaves open,
    // both in global points.
    static QRect outerRect(const QRectF& recorded);
    static QRect innerRect(const QRectF& recorded);
    // What the ring covers on `screen`, in global points; empty when nothing of it is there.
    static QRegion ring(const QRectF& recorded, const QRect& screen);

    // Whether any of the ring is on the screen; an empty one is never shown.
    bool isEmpty() const { return empty_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CaptureMode mode_;
    bool empty_ = false;
};

// The floating bar beside a recording: status dot, headline, detail, cancel and done. It never
// takes focus from the application the user works in.
class RecordingControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int barWidth = 425;
    static constexpr int barHeight = 57;

    // `frame`: global points.
    RecordingControls(const QRect& frame, CaptureMode mode, std::function<void()> stop,
                      std::function<void()> cancel);

    QLabel* headline() const { return headline_; }
    QLabel* detail() const { return detail_; }
    QPushButton* done() const { return done_; }
    QPushButton* cancelButton() const { return cancel_; }

    void stopRecording();
    void cancelRecording();

    // Where a bar of `size` goes for `recorded`, on the screens whose available areas are
    // `areas` (`home` holds the recording): below or above the rectangle when there is room,
    // else beside it, else on the nearest other screen; never over the rectangle or its
    // outline, since X11 would record it. None when no screen has room. Global points.
    static std::optional<Rect> placement(Size size, const Rect& recorded, const std::vector<Rect>& areas,
                                         std::size_t home);
    // The same for `selection` (points relative to `screen`) over the program's screens.
    static std::optional<QRect> placement(QScreen* screen, const QRectF& selection);

private:
    FrostedBackdrop* backdrop_;
    QLabel* headline_;
    QLabel* detail_;
    QPushButton* cancel_;
    QPushButton* done_;
    std::function<void()> stopAction_;
    std::function<void()> cancelAction_;
};

// The outline and the bar as a recording drives them.
std::unique_ptr<RecordingPanels> makeRecordingPanels(QScreen* screen, const QRectF& selection,
                                                     CaptureMode mode, std::function<void()> stop,
                                                     std::function<void()> cancel);

} // namespace kelvaro
