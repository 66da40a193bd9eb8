#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>

namespace kelvaro {

// Paints the whole of an X window straight into the X server, past the toolkit's backing
// store: `paint` draws each strip of rows (in device pixels) into one of two small blocks of
// shared memory the server then writes into the window's pixels on the screen (through the
// socket where there is no shared memory). For a first frame whose backing store is fresh
// after a rest: the server's and our first touch of a fresh shared-memory screenful cost far
// more than painting it strip by strip.
//
// `paint` gets a window-sized image of which only the strip's rows are in memory, and must
// paint inside them alone (clipped to `rows`): painted in its place this way, rather than into
// a small image shifted up, antialiased edges come out exactly as the toolkit paints them into
// its window-sized store.
//
// False, with nothing sent, where the window's pixels are not 32-bit with 24 bits of depth in
// our byte order (or there is no X connection); the caller paints the usual way then.
bool drawWindowDirectly(quintptr window, QSize pixels,
                        const std::function<void(QImage& strip, const QRect& rows)>& paint);
// Whether the program runs on an X server at all (else nothing is ever drawn directly).
bool windowsDrawnDirectly();

// Whether an expose of `window` that the toolkit delivers now answers an event the server sent
// before it drew the last frame drawWindowDirectly sent (the map's MapNotify and Expose): that
// frame covers it, and nothing must be copied over it. Each such expose is answered once.
// GUI thread only.
bool exposeCoveredByDirectFrame(quintptr window);

} // namespace kelvaro
