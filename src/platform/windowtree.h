#pragma once

#include <xcb/xcb.h>

#include <QRect>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace kelvaro::windowtree {

// Native ids as the toolkit hands them out (QWidget::winId()) as X11 windows.
std::vector<xcb_window_t> xids(const std::vector<quintptr>& windows);

// The root's children, bottom to top: the stacking order of the top-level windows.
std::vector<xcb_window_t> rootChildren(xcb_connection_t* c);

// A window's rectangle in its parent, its border included.
QRect outerRect(const xcb_get_geometry_reply_t& g);

// A viewable input-output window met by walk(), with its inside's origin in the top's
// coordinates.
struct Viewable {
    xcb_window_t window;
    QPoint origin;
    const xcb_get_window_attributes_reply_t& attributes;
    const xcb_get_geometry_reply_t& geometry;
};

// Walks the viewable input-output windows inside `top`, all the way down (toolkits draw into
// windows inside the ones the manager frames), one round trip per level. `skip` leaves a
// window and its tree out before anything is asked of it; `visit` answers whether to go below
// the window it is given.
void walk(xcb_connection_t* c, xcb_window_t top, const std::function<bool(xcb_window_t)>& skip,
          const std::function<bool(const Viewable&)>& visit);

} // namespace kelvaro::windowtree
