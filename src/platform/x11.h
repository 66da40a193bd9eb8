#pragma once

#include <xcb/xcb.h>

#include <QByteArray>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kelvaro::x11 {

// The application's own X connection (Qt's), or nullptr when the program does not run on
// the xcb platform (offscreen tests, Wayland without XWayland).
xcb_connection_t* connection();

// The screen of `c` that DISPLAY names (Qt's screen), or nullptr.
const xcb_screen_t* defaultScreen(xcb_connection_t* c);

// The root window of that screen, or 0.
xcb_window_t rootWindow(xcb_connection_t* c);

// Interns an atom on `c`; 0 when the server does not answer. Results are cached per
// connection and name.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name);
// Interns several atoms on `c` with one round trip for those not cached yet; in the order of
// `names`, 0 where the server does not answer.
std::vector<xcb_atom_t> atoms(xcb_connection_t* c, const std::vector<QByteArray>& names);

// The manager selection `prefix`<screen> of the screen Qt uses ("_NET_SYSTEM_TRAY_S0"); 0
// when the server does not answer.
xcb_atom_t managerSelection(xcb_connection_t* c, const QByteArray& prefix);

// Sends a client message about `window` to the root window, as the window manager expects
// requests to reach it.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data);

// Whether a compositing manager owns _NET_WM_CM_S<screen> on `c`.
bool compositorRunning(xcb_connection_t* c);

// Waits until the server has handled every request sent on `c` so far: the events they caused
// are queued by then.
void roundTrip(xcb_connection_t* c);

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
// A reply of libxcb, which the caller frees with free().
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Waits for the reply to `cookie`: `read` is the request's xcb_*_reply function. An error
// (a window gone meanwhile, say) gives no reply; it is freed here instead of reaching the
// event queue, where Qt would log it.
template <typename T, typename Cookie>
Reply<T> reply(xcb_connection_t* c, T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
               Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    Reply<T> r(read(c, cookie, &error));
    std::free(error);
    return r;
}

} // namespace kelvaro::x11
