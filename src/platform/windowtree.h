#pragma once

#include <xcb/xcb.h>

#include <QRect>
#include <QtGlobal>

#include <vector>

namespace kelvaro::windowtree {

// Native ids as the toolkit hands them out (QWidget::winId()) as X11 windows.
std::vector<xcb_window_t> xids(const std::vector<quintptr>& windows);

// The root's children, bottom to top: the stacking order of the top-level windows.
std::vector<xcb_window_t> rootChildren(xcb_connection_t* c);

// A window's rectangle in its parent, its border included.
QRect outerRect(const xcb_get_geometry_reply_t& g);

} // namespace kelvaro::windowtree
