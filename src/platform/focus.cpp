/*
 * Reads the active window and its owner from X11 properties and can ask the window manager to
 * activate that window again. activeApplication() gets the window from the root window, then
 * queries that window for its process and class. Its result is what isRunning() and activate()
 * take later. Nothing is kept between calls.
 */
#include "platform/focus.h"

#include "platform/x11.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>

namespace kelvaro {
namespace {

// The length counts 32-bit units, so 256 reads at most 1024 bytes. An unset property still gets a
// reply, with type XCB_NONE; it becomes null here so that callers have one case to test.
x11::Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, const char* name,
                                              std::uint32_t length)
{
    auto r = x11::reply(c, xcb_get_property_reply,
                        xcb_get_property(c, 0, w, x11::atom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, length));
    if (r && r->type == XCB_NONE)
        r.reset();
    return r;
}

std::optional<std::uint32_t> firstValue32(const xcb_get_property_reply_t* r)
{
    if (!r || r->format != 32 || xcb_get_property_value_length(r) < 4)
        return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, xcb_get_property_value(r), 4);
    return v;
}

// WM_CLASS holds "instance\0class\0".
std::optional<QString> className(const xcb_get_property_reply_t* r)
{
    if (!r || r->format != 8)
        return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(r));
    const int length = xcb_get_property_value_length(r);
    const QList<QByteArray> parts = QByteArray(data, length).split('\0');
    // Tries the class at index 1, then the instance at index 0. "a\0B\0" splits into "a", "B" and
    // "", which gives "B"; with a single part the loop starts at 0.
    for (int i = std::min<int>(1, int(parts.size()) - 1); i >= 0; --i) {
        const QString text = QString::fromLocal8Bit(parts[i]).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

} // namespace

std::optional<ForeignApplication> X11FocusLayer::activeApplication()
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = c ? x11::rootWindow(c) : 0;
    if (!root)
        return std::nullopt;
    const auto active = firstValue32(property(c, root, "_NET_ACTIVE_WINDOW", 1).get());
    // The property can be present and hold 0 when no window is active.
    if (!active || *active == 0)
        return std::nullopt;
    ForeignApplication application;
    application.window = *active;
    application.pid = firstValue32(property(c, *active, "_NET_WM_PID", 1).get());
    application.name = className(property(c, *active, "WM_CLASS", 256).get());
    return application;
}

bool X11FocusLayer::isRunning(const ForeignApplication& application)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !application.window)
        return false;
    // For a destroyed window the server answers with an error, so the reply is null.
    return bool(
        x11::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, application.window)));
}

void X11FocusLayer::activate(const ForeignApplication& application)
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = c ? x11::rootWindow(c) : 0;
    if (!root || !application.window)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = application.window;
    event.type = x11::atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // a request on the user's behalf, which managers honour
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    // XCB buffers requests; without the flush the message could wait there until something else is
    // sent.
    xcb_flush(c);
}

} // namespace kelvaro
