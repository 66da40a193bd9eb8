#pragma once

#include <QSize>
#include <QtGlobal>

namespace kelvaro {

// Window manager hints that Qt's window flags do not carry. `window` is a native X11 window id
// (QWidget::winId()); on another platform, or without an X connection, nothing happens.

// Keeps the window above normal windows and on every desktop (_NET_WM_STATE_ABOVE and
// _NET_WM_STATE_STICKY, _NET_WM_DESKTOP all). Before the window is mapped the states go into
// its property, which the manager reads when it maps the window; once mapped, they are asked
// of the manager.
void keepAboveOnAllDesktops(quintptr window);

// Asks the window manager to keep `aspect` (width : height) when the user resizes the window
// (the aspect fields of WM_NORMAL_HINTS, merged into the hints Qt wrote). Qt rewrites the
// hints when the program changes the window's size limits: call it again after such a change.
void setResizeAspect(quintptr window, QSize aspect);

} // namespace kelvaro
