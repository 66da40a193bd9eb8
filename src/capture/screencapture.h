#pragma once

#include "platform/geometry.h"
#include "platform/screengrabber.h"
#include "platform/windowlist.h"

#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace kelvaro {

// A window that can be captured, as the window list found it.
struct SelectableWindow {
    std::uint32_t windowId = 0;
    Rect frame;                             // global points, decorations included
    QString ownTitle;                       // the window's own title, untrimmed
    std::optional<QString> applicationName; // none when no owning application is known
    std::optional<std::uint32_t> pid;
    // Where its pixels live: the manager's frame window and its rectangle in root pixels.
    std::uint32_t frameWindow = 0;
    QRect framePixels;
    std::uint8_t depth = 24;

    // The trimmed own title, else the application's name as given, else "窗口".
    QString title() const;

    bool operator==(const SelectableWindow&) const = default;
};

// A frozen picture of one screen that an overlay shows instead of the live screen.
struct CaptureBackdrop {
    QPointer<QScreen> screen;
    QImage image; // device pixels
    Rect frame;   // where it is drawn in the overlay, in view points
};

class ScreenCaptureError : public std::runtime_error {
public:
    enum class Code { displayUnavailable, selectionOverlayUnavailable };

    explicit ScreenCaptureError(Code code);
    Code code() const { return code_; }
    QString description() const;

private:
    Code code_;
};

// What a display capture covers: one screen, its pixels on the root, its scale.
struct DisplayFilter {
    QPointer<QScreen> screen;
    QRect pixels;     // the screen's monitor on the root window
    double scale = 1; // device pixels per point
    bool includesOwnWindows = false;
};

// The one place that asks the X server about screens and windows and takes still pictures.
// Everything runs on the GUI thread; grabs take a few milliseconds through MIT-SHM. Failures
// throw ScreenCaptureError or the grab layer's ScreenGrabError.
class ScreenCapture {
public:
    // Screen recording needs no permission on X11; kept so every flow asks the same way.
    static void prepareSelection() {}

    // Capturable application windows, front to back.
    static std::vector<SelectableWindow> windows();

    // One frozen picture per screen, all requested at once. The program's own windows on the
    // screen are hidden for the instant of the grab. A screen whose picture fails is left out; with no
    // picture at all, the first failure is thrown (displayUnavailable when there was none).
    static std::vector<CaptureBackdrop> selectionBackdrops();
    static std::vector<CaptureBackdrop> selectionBackdrops(ScreenGrabber& grabber);

    static DisplayFilter displayFilter(QScreen* screen, bool includesOwnWindows);
    // The screen's RandR monitor (its name atom), or none when it cannot be matched.
    static std::optional<std::uint32_t> displayID(QScreen* screen);
    // The screen under the pointer, else the primary screen.
    static QScreen* currentScreen();
    static QScreen* screenAt(Point global);

    // The picture of one window by itself: through XComposite when a compositing manager
    // runs, else its rectangle taken from the root.
    static QImage window(const SelectableWindow& window);

    // A still picture of `size` points of a display (from `sourceRect`'s origin, in points
    // relative to the screen, when given).
    static QImage snapshot(const DisplayFilter& filter, Size size, double fallbackScale,
                           std::optional<Rect> sourceRect = std::nullopt);

    // max(1, points × scale rounded half away from zero).
    static int pixelLength(double points, double scale);
    static QSize pixelSize(Size points, double scale);

    // The window list's rules over raw records: normal and dialog windows on the current
    // desktop, mapped, at least 48 × 40 points, not owned by `ownPid`, front to back.
    static std::vector<SelectableWindow> selectWindows(const WindowListing& listing, std::uint32_t ownPid,
                                                       const std::function<Rect(QRect)>& toPoints);

    // Notes what these windows of ours show now, just before they are hidden: the next grab
    // waits (briefly) until the windows below have painted it again.
    static void willHide(const std::vector<QWidget*>& windows);

    // The program's windows embedded in another program's (its tray icon in the desktop's
    // panel): never hidden, they are painted over with what lies under them in every grab.
    static std::vector<quintptr> embeddedWindows();

    // Root pixels to global points through the screen that holds the rectangle's centre.
    static Rect pointsFromPixels(const QRect& pixels);
};

} // namespace kelvaro
