#pragma once

#include "platform/screengrabber.h"

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>

// The X server's pixel layouts, and its pixels turned into the grabber's images. Inside
// platform only, like segmentpool.h and pixeltransfer.h.
namespace kelvaro::screengrab {

// A layout or byte order the grabber cannot read.
ScreenGrabError unsupportedFormat();
// No answer, or one too short, to a request for pixels.
ScreenGrabError serverRefused();

// How the server lays out the pixels of one depth in a ZPixmap.
struct Layout {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool valid() const { return bitsPerPixel > 0 && scanlinePad > 0; }
};

// The layout of `depth` on `c`; invalid when the server names none.
Layout layoutFor(xcb_connection_t* c, std::uint8_t depth);
// The length of a row of `width` pixels, padded as the server pads it.
int bytesPerLine(const Layout& l, int width);

// What one grab needs to know about the pixels it gets back.
struct PixelFormat {
    std::uint8_t depth = 0;
    Layout layout;
    bool standardMasks = true; // red 0xff0000, green 0xff00, blue 0xff (or 10-bit for depth 30)
};

// The root window's pixels on `screen`; throws serverRefused() without a screen.
PixelFormat rootFormat(xcb_connection_t* c, const xcb_screen_t* screen);
// The pixels of a drawable of `depth` and `visual`, on any screen of `c`.
PixelFormat formatOf(xcb_connection_t* c, std::uint8_t depth, xcb_visualid_t visual);

// Copies n 24-bit pixels with their padding byte set to opaque, 16 bytes at a time; `to` may be
// `from`.
void copyOpaque(std::uint32_t* to, const std::uint32_t* from, std::size_t n);

// Server pixels as an ARGB32 premultiplied image. `data` is owned by `cleanup`, which runs when
// the image is gone or at once when it is converted; the common 24-bit case keeps the server's
// buffer and only sets the padding byte to opaque. Throws unsupportedFormat() for a layout or
// byte order it cannot read (after the cleanup).
QImage toImage(xcb_connection_t* c, uchar* data, QSize size, int bpl, const PixelFormat& f,
               QImageCleanupFunction cleanup, void* cleanupInfo);

// `r` of `drawable` through one plain GetImage; throws serverRefused() without an answer.
QImage plainGrab(xcb_connection_t* c, xcb_drawable_t drawable, const QRect& r, const PixelFormat& f);

} // namespace kelvaro::screengrab
