#include "platform/x11.h"

#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kelvaro::x11 {

xcb_connection_t* connection()
{
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    if (auto* native = app->nativeInterface<QNativeInterface::QX11Application>())
        return native->connection();
    return nullptr;
}

namespace {

// The screen that DISPLAY names (":0.1" is screen 1), the one Qt connects to; 0 by default.
int screenNumber()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        return 0;
    std::free(host);
    return screen;
}

} // namespace

const xcb_screen_t* defaultScreen(xcb_connection_t* c)
{
    if (!c)
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = screenNumber(); i > 0 && it.rem > 1; --i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c)
{
    const xcb_screen_t* screen = defaultScreen(c);
    return screen ? screen->root : 0;
}

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name)
{
    return atoms(c, {name}).front();
}

std::vector<xcb_atom_t> atoms(xcb_connection_t* c, const std::vector<QByteArray>& names)
{
    std::vector<xcb_atom_t> result(names.size(), 0);
    if (!c)
        return result;
    static QMutex mutex;
    static QHash<QPair<quintptr, QByteArray>, xcb_atom_t> cache;
    const auto key = [c](const QByteArray& name) { return qMakePair(reinterpret_cast<quintptr>(c), name); };
    {
        QMutexLocker lock(&mutex);
        for (std::size_t i = 0; i < names.size(); ++i)
            result[i] = cache.value(key(names[i]), 0);
    }
    // Every missing atom is asked for before the first answer is read.
    std::vector<std::pair<std::size_t, xcb_intern_atom_cookie_t>> asked;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!result[i])
            asked.emplace_back(i, xcb_intern_atom(c, 0, uint16_t(names[i].size()), names[i].constData()));
    }
    for (const auto& [i, cookie] : asked) {
        const auto r = reply(c, xcb_intern_atom_reply, cookie);
        if (!r)
            continue;
        result[i] = r->atom;
        QMutexLocker lock(&mutex);
        cache.insert(key(names[i]), r->atom);
    }
    return result;
}

bool compositorRunning(xcb_connection_t* c)
{
    if (!c)
        return false;
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(screenNumber()));
    if (!selection)
        return false;
    const auto owner = reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, selection));
    return owner && owner->owner != XCB_NONE;
}

void showOnAllDesktops(xcb_connection_t* c, xcb_window_t window)
{
    if (!c || !window)
        return;
    const std::vector<xcb_atom_t> names =
        atoms(c, {"_NET_WM_STATE", "_NET_WM_STATE_STICKY", "_NET_WM_DESKTOP"});
    const xcb_atom_t state = names[0];
    const xcb_atom_t sticky = names[1];
    const xcb_atom_t desktop = names[2];
    const xcb_window_t root = rootWindow(c);
    if (!state || !sticky || !desktop || !root)
        return;
    constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

    // Read by the manager when it maps the window. Qt keeps atoms of _NET_WM_STATE it does not
    // set itself.
    const auto current =
        reply(c, xcb_get_property_reply, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024));
    bool present = false;
    if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
        const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        const auto* last = first + xcb_get_property_value_length(current.get()) / 4;
        present = std::find(first, last, sticky) != last;
    }
    if (!present)
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);

    // For a manager that manages the window already. Some (Openbox) know only the desktop.
    auto send = [&](xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        message.data.data32[0] = d0;
        message.data.data32[1] = d1;
        message.data.data32[2] = d2;
        message.data.data32[3] = d3;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    };
    send(state, 1 /* add */, sticky, 0, 1 /* source: an application */);
    send(desktop, allDesktops, 1 /* source: an application */, 0, 0);
    xcb_flush(c);
}

} // namespace kelvaro::x11
