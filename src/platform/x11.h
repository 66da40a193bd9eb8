#pragma once

#include <xcb/xcb.h>

#include <QByteArray>

#include <cstdlib>
#include <memory>

namespace kelvaro::x11 {

// An xcb reply, freed with std::free when it goes out of scope.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// The application's own X connection (Qt's), or nullptr when the program does not run on
// the xcb platform (offscreen tests, Wayland without XWayland).
xcb_connection_t* connection();

// The first screen of `c`, or nullptr.
const xcb_screen_t* defaultScreen(xcb_connection_t* c);

// The root window of the default screen of `c`, or 0.
xcb_window_t rootWindow(xcb_connection_t* c);

// Interns an atom on `c`; 0 when the server does not answer. Results are cached per
// connection and name.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name);

// Whether a compositing manager owns _NET_WM_CM_S<screen> on `c`.
bool compositorRunning(xcb_connection_t* c);

} // namespace kelvaro::x11
