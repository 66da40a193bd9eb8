/*
 * Finds the frontmost X11 window and hands activation back to it, with a do-nothing backend for
 * when there is no X connection. system() picks between the two. A caller takes an application
 * from frontmost(), may test it with isOwn() and isRunning(), and passes it to activate() later;
 * the window id links these steps.
 */
#include "platform/focushandback.h"

#include "platform/x11.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <algorithm>

namespace kelvaro {

namespace {

// Answers as if no application were active, so callers of system() need no null check.
class NoFocusHandback final : public FocusHandback {
public:
    std::optional<FrontApplication> frontmost() override { return std::nullopt; }
    bool isOwn(const FrontApplication&) override { return false; }
    bool isRunning(const FrontApplication&) override { return false; }
    void activate(const FrontApplication&) override {}
};

// Reads one 32-bit value of the given type. If the property is unset or has another type, the
// server sends no value bytes, so the length test rejects it.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type)
{
    if (!property)
        return std::nullopt;
    const auto r =
        x11::reply(c, xcb_get_property_reply, xcb_get_property(c, 0, window, property, type, 0, 1));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
}

// WM_CLASS holds "instance\0class\0".
std::optional<QString> className(xcb_connection_t* c, xcb_window_t window)
{
    const auto r = x11::reply(c, xcb_get_property_reply,
                              xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    if (!r || r->format != 8)
        return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(r.get()));
    const QList<QByteArray> parts = QByteArray(data, xcb_get_property_value_length(r.get())).split('\0');
    // Prefers the class at index 1 and falls back to the instance: "term\0\0" splits into "term",
    // "" and "", so index 1 is empty and "term" is returned.
    for (int i = std::min<int>(1, int(parts.size()) - 1); i >= 0; --i) {
        const QString text = QString::fromLocal8Bit(parts[i]).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

} // namespace

// Both objects are static, so the returned reference stays valid, but the connection is tested
// again on every call.
FocusHandback& FocusHandback::system()
{
    static X11FocusHandback x11Handback;
    static NoFocusHandback none;
    if (x11::connection())
        return x11Handback;
    return none;
}

std::optional<FrontApplication> X11FocusHandback::frontmost()
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    if (!c || !root)
        return std::nullopt;
    // The atoms are used by position below, so the order of these names matters.
    const auto names = x11::atoms(c, {"_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
    const auto window = cardinal(c, root, names[0], XCB_ATOM_WINDOW);
    if (!window || *window == 0)
        return std::nullopt;
    FrontApplication app;
    app.window = *window;
    app.pid = cardinal(c, *window, names[1], XCB_ATOM_CARDINAL);
    app.name = className(c, *window);
    return app;
}

// A window that names no process is not counted as this program's own.
bool X11FocusHandback::isOwn(const FrontApplication& app)
{
    return app.pid && qint64(*app.pid) == QCoreApplication::applicationPid();
}

// Tests the window, not the process: a program that still runs but has closed this window gives
// false.
bool X11FocusHandback::isRunning(const FrontApplication& app)
{
    xcb_connection_t* c = x11::connection();
    if (!c || app.window == 0)
        return false;
    return bool(x11::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, app.window)));
}

void X11FocusHandback::activate(const FrontApplication& app)
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    const xcb_atom_t active = x11::atom(c, "_NET_ACTIVE_WINDOW");
    if (!c || !root || !active || app.window == 0)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = app.window;
    message.type = active;
    message.data.data32[0] = 2; // source: a pager, which managers obey without focus-stealing checks
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = 0;
    // The event goes to the root window, where the substructure masks let the window manager
    // receive it; the window to activate is named inside the message.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

// A window counts as running unless its id is listed in `gone`, even id 0, which the X11 version
// rejects.
bool FakeFocusHandback::isRunning(const FrontApplication& app)
{
    return std::find(gone.begin(), gone.end(), app.window) == gone.end();
}

} // namespace kelvaro
