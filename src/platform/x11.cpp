/*
 * Wraps the X requests the platform code shares: finding Qt's connection and its screen, looking
 * up atoms, messaging the window manager and waiting for the server. Apart from the lookup of Qt's
 * connection, the functions work on the connection they are given. Atoms are cached for each
 * connection behind a mutex, and the screen number taken from DISPLAY picks both the root window
 * and the per-screen selection names.
 */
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
    // Null when Qt runs on another platform than X11.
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
    // Stops at the last screen when the number is too high: number 3 with two screens gives screen
    // 1.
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

// The result keeps the order of `names`, with 0 for an atom that could not be had; without a
// connection all are 0.
std::vector<xcb_atom_t> atoms(xcb_connection_t* c, const std::vector<QByteArray>& names)
{
    std::vector<xcb_atom_t> result(names.size(), 0);
    if (!c)
        return result;
    static QMutex mutex;
    static QHash<QPair<quintptr, QByteArray>, xcb_atom_t> cache;
    const auto key = [c](const QByteArray& name) { return qMakePair(reinterpret_cast<quintptr>(c), name); };
    {
        // Held only for the lookup, not while waiting for the server. Two threads may then ask for
        // the same name, but they get the same atom.
        QMutexLocker lock(&mutex);
        for (std::size_t i = 0; i < names.size(); ++i)
            result[i] = cache.value(key(names[i]), 0);
    }
    // Every missing atom is asked for before the first answer is read.
    std::vector<std::pair<std::size_t, xcb_intern_atom_cookie_t>> asked;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The 0 has the server create an atom that does not exist yet.
        if (!result[i])
            asked.emplace_back(i, xcb_intern_atom(c, 0, uint16_t(names[i].size()), names[i].constData()));
    }
    for (const auto& [i, cookie] : asked) {
        const auto r = reply(c, xcb_intern_atom_reply, cookie);
        // A failure is not cached, so the next call asks again.
        if (!r)
            continue;
        result[i] = r->atom;
        QMutexLocker lock(&mutex);
        cache.insert(key(names[i]), r->atom);
    }
    return result;
}

// On screen 0 the prefix "_NET_WM_CM_S" becomes "_NET_WM_CM_S0".
xcb_atom_t managerSelection(xcb_connection_t* c, const QByteArray& prefix)
{
    return atom(c, prefix + QByteArray::number(screenNumber()));
}

// Only queues the event; it goes out with the caller's next flush or awaited reply.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    // The manager selects these events on the root, so the message reaches it there and not
    // through `window`.
    xcb_send_event(c, 0, rootWindow(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// The server handles a connection's requests in order, so once this answer is in, all earlier
// requests have been carried out. The focus itself is of no interest.
void roundTrip(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A compositing manager shows itself by owning its screen's selection.
bool compositorRunning(xcb_connection_t* c)
{
    if (!c)
        return false;
    const xcb_atom_t selection = managerSelection(c, "_NET_WM_CM_S");
    if (!selection)
        return false;
    const auto owner = reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, selection));
    return owner && owner->owner != XCB_NONE;
}

} // namespace kelvaro::x11
