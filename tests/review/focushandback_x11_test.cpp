/*
 * Checks over real X11 connections that the focus code reads the front window and its pid from
 * root and window properties, tells own from foreign processes, and asks for activation by
 * message. One connection publishes the state and the code under test reads it back, so each
 * change must reach the server before the next check. The test skips without an xcb connection or
 * when a window manager is already running.
 */
#include "platform/focushandback.h"
#include "platform/x11.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

using namespace kelvaro;

namespace {

// A client of its own, standing in for the window manager and for another application.
struct Peer {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = 0;

    Peer() { root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    ~Peer() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name)
    {
        const auto r =
            x11::reply(c, xcb_intern_atom_reply, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
        return r ? r->atom : 0;
    }
    xcb_window_t window(std::uint32_t pid)
    {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        // Flushing only sends the requests. The round trip in setActive, on the same connection,
        // makes sure the window and its pid exist before they are read.
        xcb_flush(c);
        return w;
    }
    void setActive(xcb_window_t w)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &w);
        xcb_aux_sync();
    }
    // The server handles one client's requests in order, so once this reply arrives, every earlier
    // request on c has taken effect for other connections too.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

} // namespace

TEST(X11FocusHandback, FindsChecksAndActivatesTheFrontApplication)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs the xcb platform";
    Peer peer;
    ASSERT_FALSE(xcb_connection_has_error(peer.c));
    X11FocusHandback focus;
    const xcb_window_t other = peer.window(4242);
    peer.setActive(other);
    const auto front = focus.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->window, other);
    EXPECT_EQ(front->pid, 4242u);
    EXPECT_FALSE(focus.isOwn(*front));
    EXPECT_TRUE(focus.isRunning(*front));
    EXPECT_TRUE(focus.isOwn(FrontApplication{1, std::uint32_t(QCoreApplication::applicationPid()), std::nullopt}));

    // The hand-back is the client message a window manager acts on.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // Only one client at a time may select substructure redirect on the root, so an error here
    // means another holds it.
    const auto* error = xcb_request_check(
        peer.c, xcb_change_window_attributes_checked(peer.c, peer.root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        free(const_cast<xcb_generic_error_t*>(error));
        GTEST_SKIP() << "a window manager runs";
    }
    focus.activate(*front);
    xcb_generic_event_t* event = nullptr;
    while ((event = xcb_wait_for_event(peer.c))) {
        // The top bit marks events sent by a client: a client message, 33, arrives as 161, and 161
        // & 0x7f is 33.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
            break;
        free(event);
    }
    ASSERT_TRUE(event);
    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
    EXPECT_EQ(message->window, other);
    EXPECT_EQ(message->type, peer.atom("_NET_ACTIVE_WINDOW"));
    EXPECT_EQ(message->data.data32[0], 2u);
    free(event);

    xcb_destroy_window(peer.c, other);
    peer.xcb_aux_sync();
    EXPECT_FALSE(focus.isRunning(*front));
    // The property stays present but holds window 0, which must read as no front application.
    peer.setActive(XCB_NONE);
    EXPECT_FALSE(focus.frontmost());
}
