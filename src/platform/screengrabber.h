#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelvaro {

// A failure of the X server to hand out pixels, with its user-facing description.
class ScreenGrabError : public std::runtime_error {
public:
    explicit ScreenGrabError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

// One RandR monitor: a rectangle of the root window in pixels.
struct Monitor {
    QByteArray name;
    std::uint32_t nameAtom = 0;
    QRect pixels;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// Still pictures of the X server's screen content. Pixels travel through MIT-SHM when the
// server offers it (a 4K screen in a few milliseconds, no copy through the socket) and through
// a plain GetImage otherwise. Every image is Format_ARGB32_Premultiplied in device pixels.
namespace screengrab {

// The failure of a grab whose rectangle lies wholly outside the screen.
ScreenGrabError outsideScreen();

// RandR 1.5 monitors (xrandr --setmonitor included); without RandR, the whole root.
std::vector<Monitor> monitors(xcb_connection_t* c);

// The root window's size in pixels.
QSize rootSize(xcb_connection_t* c);

// Grabs rectangles of the root window, all requests sent before the first answer is read.
// Rectangles are clipped to the root; one that lies wholly outside fails the call.
std::vector<QImage> grabRoot(xcb_connection_t* c, const std::vector<QRect>& rects);

// A drawable's full content (a window or a composite pixmap) of the given depth.
QImage grabDrawable(xcb_connection_t* c, xcb_drawable_t drawable, QSize size, std::uint8_t depth);

// Whether the server offers shared-memory images to this client.
bool sharedMemoryAvailable(xcb_connection_t* c);

// For benchmarks and tests: forces plain GetImage even when MIT-SHM is there.
void setSharedMemoryDisabled(bool disabled);

} // namespace screengrab

} // namespace kelvaro
