// Our windows taken off the screen for a grab and shown again, beside a window manager that lags.
#include "platform/ownwindows.h"
#include "platform/x11.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using namespace kelvaro;

namespace {

std::vector<std::uint32_t> values32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    const auto r = x11::reply(c, xcb_get_property_reply, xcb_get_property(c, 0, w, property, type, 0, 64));
    if (!r || r->format != 32)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
}

void sync(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

// The manager erases a window's desktop, states and WM_STATE as it lets the window go. One that
// handles the withdrawal only after we have written them back for the next map leaves a pin on
// the current desktop alone and in the normal layer.
TEST(X11OwnWindows, AWindowShownAgainKeepsItsDesktopAndStatesBesideALateManager)
{
    xcb_connection_t* c = x11::connection();
    ASSERT_NE(c, nullptr);
    const xcb_window_t root = x11::rootWindow(c);
    const xcb_atom_t wmState = x11::atom(c, "WM_STATE"), desktop = x11::atom(c, "_NET_WM_DESKTOP"),
                     state = x11::atom(c, "_NET_WM_STATE"), above = x11::atom(c, "_NET_WM_STATE_ABOVE");

    // A client in a frame of the manager's, on every desktop and above the others.
    const xcb_window_t frame = xcb_generate_id(c), client = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, root, 10, 10, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, client, frame, 0, 0, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::uint32_t normal[] = {1, XCB_NONE}, everyDesktop = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, wmState, wmState, 32, 2, normal);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, state, XCB_ATOM_ATOM, 32, 1, &above);
    xcb_map_window(c, client);
    xcb_map_window(c, frame);
    sync(c);
    ownwindows::Places places({quintptr(client)});

    // The manager, on a connection of its own: it lets the window go on the withdrawal notice,
    // but late, once we have written to the window or after a second of nothing.
    std::promise<void> listening;
    std::thread manager([&] {
        xcb_connection_t* m = xcb_connect(nullptr, nullptr);
        const std::uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                            clientMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m, root, XCB_CW_EVENT_MASK, &rootMask);
        xcb_change_window_attributes(m, client, XCB_CW_EVENT_MASK, &clientMask);
        sync(m);
        listening.set_value();
        bool noticed = false;
        std::chrono::steady_clock::time_point late{};
        for (;;) {
            xcb_generic_event_t* e = xcb_poll_for_event(m);
            if (!e) {
                if (noticed && std::chrono::steady_clock::now() >= late)
                    break;
                if (xcb_connection_has_error(m))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const std::uint8_t type = e->response_type & 0x7f;
            if (type == XCB_UNMAP_NOTIFY && (e->response_type & 0x80) &&
                reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == client) {
                noticed = true;
                late = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            } else if (noticed && type == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->state == XCB_PROPERTY_NEW_VALUE && (p->atom == desktop || p->atom == state)) {
                    std::free(e);
                    break;
                }
            }
            std::free(e);
        }
        xcb_delete_property(m, client, desktop);
        xcb_delete_property(m, client, state);
        xcb_reparent_window(m, client, root, 10, 10);
        xcb_delete_property(m, client, wmState);
        sync(m);
        xcb_disconnect(m);
    });
    listening.get_future().wait();

    places.withdraw({quintptr(client)});
    places.show({quintptr(client)});
    manager.join();
    EXPECT_EQ(values32(c, client, desktop, XCB_ATOM_CARDINAL), std::vector<std::uint32_t>{everyDesktop});
    EXPECT_EQ(values32(c, client, state, XCB_ATOM_ATOM), std::vector<std::uint32_t>{above});
    xcb_destroy_window(c, client);
    xcb_destroy_window(c, frame);
    sync(c);
}
