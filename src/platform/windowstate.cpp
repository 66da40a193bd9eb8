/*
 * Puts window manager hints on a native window through Qt's own X connection. A mapped window's
 * state and desktop are requested from the manager by messages to the root; an unmapped one's are
 * written straight into its properties. The resize aspect is read, changed and written back with
 * the other size hints.
 */
#include "platform/windowstate.h"

#include "platform/x11.h"

#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <vector>

namespace kelvaro {
namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// A window whose attributes cannot be read counts as unmapped.
bool isMapped(xcb_connection_t* c, xcb_window_t w)
{
    auto attributes = x11::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, w));
    return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

} // namespace

void keepAboveOnAllDesktops(quintptr window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    const auto w = xcb_window_t(window);
    const std::vector<xcb_atom_t> a =
        x11::atoms(c, {"_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_DESKTOP"});
    // x11::atoms() leaves 0 for an atom it could not get; one missing atom drops the whole
    // request, so the hints are not half applied.
    if (std::find(a.begin(), a.end(), xcb_atom_t(0)) != a.end())
        return;
    const xcb_atom_t state = a[0], above = a[1], sticky = a[2], desktop = a[3];
    if (isMapped(c, w)) {
        // _NET_WM_STATE_ADD = 1, source indication 1 (a normal application).
        x11::sendToRoot(c, w, state, {1, above, sticky, 1, 0});
        x11::sendToRoot(c, w, desktop, {kAllDesktops, 1, 0, 0, 0});
    } else {
        // Merged with what is there: Qt merges its own states into the property the same way.
        std::vector<xcb_atom_t> states;
        auto current =
            x11::reply(c, xcb_get_property_reply, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024));
        if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
            // The length is in bytes: 8 bytes make two atoms.
            states.assign(values, values + xcb_get_property_value_length(current.get()) / 4);
        }
        // A state already listed is not added again, so a repeated call leaves the list as it is.
        for (xcb_atom_t s : {above, sticky})
            if (std::find(states.begin(), states.end(), s) == states.end())
                states.push_back(s);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                            std::uint32_t(states.size()), states.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    }
    xcb_flush(c);
}

void setResizeAspect(quintptr window, QSize aspect)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window || aspect.width() <= 0 || aspect.height() <= 0)
        return;
    const auto w = xcb_window_t(window);
    // Zeroed, so that when no hints can be read, only the aspect is set in what is written.
    xcb_size_hints_t hints{};
    xcb_icccm_get_wm_normal_hints_reply(c, xcb_icccm_get_wm_normal_hints(c, w), &hints, nullptr);
    // The least and the greatest ratio are the same, which pins it: 16 x 9 allows 16/9 alone.
    xcb_icccm_size_hints_set_aspect(&hints, aspect.width(), aspect.height(), aspect.width(), aspect.height());
    xcb_icccm_set_wm_normal_hints(c, w, &hints);
    xcb_flush(c);
}

} // namespace kelvaro
