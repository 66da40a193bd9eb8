/*
 * Builds a listing of the X server's windows: names, process, class, kind, desktop, outer
 * rectangle, stacking order and top-level frame. list() takes the window ids from the window
 * manager's root properties, or from the root's children when no manager confirms itself. It then
 * sends the requests for every window with request() before collect() reads the first reply, so
 * the wait is not repeated for each window. Last, topLevels() finds the frame around each client.
 * Windows can vanish at any moment, so a missing reply is treated as an ordinary result.
 */
#include "platform/windowlist.h"

#include "platform/x11.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace kelvaro::windowlist {
namespace {

// Only sends the request; the cookie has to be redeemed later with answer(). `length` counts units
// of four bytes, so the default reads at most 4096 bytes of the property.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, const char* name,
                              std::uint32_t length = 1024)
{
    return xcb_get_property(c, 0, w, x11::atom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, length);
}

// Gives null both when the request failed, as for a destroyed window, and when the property is not
// set, which the server reports as a successful reply of type None. Callers need only one test.
x11::Reply<xcb_get_property_reply_t> answer(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    auto r = x11::reply(c, xcb_get_property_reply, cookie);
    if (r && r->type == XCB_NONE)
        r.reset();
    return r;
}

// An absent property and one of another format both give an empty list. The value length is in
// bytes, hence the division: 12 bytes are three values.
std::vector<std::uint32_t> values32(const xcb_get_property_reply_t* r)
{
    if (!r || r->format != 32)
        return {};
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    return std::vector<std::uint32_t>(v, v + xcb_get_property_value_length(r) / 4);
}

std::optional<QString> text(const xcb_get_property_reply_t* r)
{
    if (!r || r->format != 8)
        return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(r));
    const int length = xcb_get_property_value_length(r);
    // STRING is Latin-1; UTF8_STRING and the common COMPOUND_TEXT of ASCII titles read as UTF-8.
    if (r->type == XCB_ATOM_STRING)
        return QString::fromLatin1(data, length);
    return QString::fromUtf8(data, length);
}

// A property that lists windows.
xcb_get_property_cookie_t askWindows(xcb_connection_t* c, xcb_window_t w, const char* name)
{
    // 65536 units of four bytes, so up to 65536 window ids are read.
    return ask(c, w, name, 1u << 16);
}

// Unlike values32(), this keeps "absent or not a list of windows" (nullopt) apart from a list that
// is present but empty.
std::optional<std::vector<std::uint32_t>> windowArray(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    auto r = answer(c, cookie);
    if (!r || r->type != XCB_ATOM_WINDOW)
        return std::nullopt;
    return values32(r.get());
}

// Whether the root's _NET_SUPPORTING_WM_CHECK (`check`) names a live manager's window.
bool managerConfirms(xcb_connection_t* c, const std::optional<std::vector<std::uint32_t>>& check)
{
    if (!check || check->empty())
        return false;
    // A stale property outlives a crashed manager; the child must point at itself.
    const auto self = windowArray(c, askWindows(c, check->front(), "_NET_SUPPORTING_WM_CHECK"));
    // If the named window no longer exists, the request for its property fails, `self` is nullopt
    // and the manager counts as absent.
    return self && !self->empty() && self->front() == check->front();
}

// The requests sent for one window whose replies have not been read. collect() redeems each cookie
// once; a cookie added here needs its request in request() and its reply taken in collect().
struct Pending {
    xcb_window_t id;
    xcb_get_property_cookie_t netName, name, pid, wmClass, type, transient, desktop, state, extents;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_window_attributes_cookie_t attributes;
};

Pending request(xcb_connection_t* c, xcb_window_t root, xcb_window_t w)
{
    Pending p{};
    p.id = w;
    p.netName = ask(c, w, "_NET_WM_NAME");
    p.name = ask(c, w, "WM_NAME");
    p.pid = ask(c, w, "_NET_WM_PID");
    p.wmClass = ask(c, w, "WM_CLASS");
    p.type = ask(c, w, "_NET_WM_WINDOW_TYPE");
    p.transient = ask(c, w, "WM_TRANSIENT_FOR");
    p.desktop = ask(c, w, "_NET_WM_DESKTOP");
    p.state = ask(c, w, "_NET_WM_STATE");
    p.extents = ask(c, w, "_NET_FRAME_EXTENTS");
    p.geometry = xcb_get_geometry(c, w);
    // The window's own geometry is relative to its parent, which is the frame under a manager that
    // reparents. Translating its corner (0, 0) to the root gives the position on the screen.
    p.position = xcb_translate_coordinates(c, w, root, 0, 0);
    p.attributes = xcb_get_window_attributes(c, w);
    return p;
}

std::optional<WindowRecord> collect(xcb_connection_t* c, const Pending& p,
                                    std::optional<std::uint32_t> currentDesktop)
{
    // Every reply is taken before the first return, even for a window that is gone, so none stays
    // queued in the connection unclaimed.
    const auto geometry = x11::reply(c, xcb_get_geometry_reply, p.geometry);
    const auto position = x11::reply(c, xcb_translate_coordinates_reply, p.position);
    const auto attributes = x11::reply(c, xcb_get_window_attributes_reply, p.attributes);
    auto netName = answer(c, p.netName);
    auto name = answer(c, p.name);
    auto pid = answer(c, p.pid);
    auto wmClass = answer(c, p.wmClass);
    auto type = answer(c, p.type);
    auto transient = answer(c, p.transient);
    auto desktop = answer(c, p.desktop);
    auto state = answer(c, p.state);
    auto extents = answer(c, p.extents);
    if (!geometry || !position || !attributes)
        return std::nullopt; // gone meanwhile

    WindowRecord r;
    r.id = p.id;
    r.netWmName = text(netName.get());
    r.wmName = text(name.get());
    if (const auto v = values32(pid.get()); !v.empty())
        r.pid = v.front();
    if (wmClass && wmClass->format == 8) {
        // "instance\0class\0"
        const char* data = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        const int length = xcb_get_property_value_length(wmClass.get());
        const char* end = data + length;
        const char* split = static_cast<const char*>(std::memchr(data, 0, std::size_t(length)));
        // The class is what follows the first zero byte: "term\0Term\0" gives "Term". A value with
        // no zero byte, or with nothing after it, leaves wmClass unset, and a missing final zero
        // is tolerated.
        if (split && split + 1 < end) {
            const char* cls = split + 1;
            const char* clsEnd = static_cast<const char*>(std::memchr(cls, 0, std::size_t(end - cls)));
            r.wmClass = QString::fromLatin1(cls, int((clsEnd ? clsEnd : end) - cls));
        }
    }

    const auto types = values32(type.get());
    if (types.empty()) {
        // Without a declared type, a window that is transient for another one counts as a dialog
        // and the rest as normal.
        r.kind = values32(transient.get()).empty() ? WindowRecord::Kind::normal : WindowRecord::Kind::dialog;
    } else {
        // Stays when the program lists types but neither of the two known below, as a dock or a
        // menu does.
        r.kind = WindowRecord::Kind::other;
        // The first type the program lists that we know decides.
        for (std::uint32_t t : types) {
            if (t == x11::atom(c, "_NET_WM_WINDOW_TYPE_NORMAL")) {
                r.kind = WindowRecord::Kind::normal;
                break;
            }
            if (t == x11::atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")) {
                r.kind = WindowRecord::Kind::dialog;
                break;
            }
        }
    }

    const auto states = values32(state.get());
    const bool hidden =
        std::find(states.begin(), states.end(), x11::atom(c, "_NET_WM_STATE_HIDDEN")) != states.end();
    // A minimised window may remain mapped under some managers, so the hidden state is checked as
    // well as the map state.
    r.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;

    // 0xffffffff marks a window shown on all desktops. When the window's desktop or the current
    // one is unknown, the record keeps its default.
    if (const auto d = values32(desktop.get()); !d.empty() && currentDesktop)
        r.onCurrentDesktop = d.front() == 0xffffffffu || d.front() == *currentDesktop;

    int left = 0, right = 0, top = 0, bottom = 0;
    if (const auto e = values32(extents.get()); e.size() >= 4) {
        // The extents come as left, right, top, bottom, and any client can set them. The cap keeps
        // an absurd value from turning negative as an int or overflowing the sums below.
        left = int(std::min<std::uint32_t>(e[0], 4096));
        right = int(std::min<std::uint32_t>(e[1], 4096));
        top = int(std::min<std::uint32_t>(e[2], 4096));
        bottom = int(std::min<std::uint32_t>(e[3], 4096));
    }
    // A client at (105, 130) of 800 by 600 with extents 5, 5, 30, 5 gives a rectangle at (100,
    // 100) of 810 by 635.
    r.frameRect = QRect(position->dst_x - left, position->dst_y - top, geometry->width + left + right,
                        geometry->height + top + bottom);
    r.frame = p.id; // until the frames are known
    r.depth = geometry->depth;
    return r;
}

} // namespace

bool windowManagerRunning(xcb_connection_t* c)
{
    const xcb_window_t root = x11::rootWindow(c);
    if (!root)
        return false;
    return managerConfirms(c, windowArray(c, askWindows(c, root, "_NET_SUPPORTING_WM_CHECK")));
}

WindowListing list(xcb_connection_t* c)
{
    WindowListing listing;
    const xcb_window_t root = x11::rootWindow(c);
    if (!root)
        return listing;

    // Every atom the listing uses in one round trip; ask() then finds them cached.
    x11::atoms(c, {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
                   "_NET_CURRENT_DESKTOP", "_NET_WM_NAME", "WM_NAME", "_NET_WM_PID", "WM_CLASS",
                   "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_DESKTOP", "_NET_WM_STATE",
                   "_NET_FRAME_EXTENTS", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                   "_NET_WM_STATE_HIDDEN"});
    // The root's properties are asked for together, in one round trip; the client lists count
    // only when a manager confirms it keeps them.
    const auto checkCookie = askWindows(c, root, "_NET_SUPPORTING_WM_CHECK");
    const auto clientsCookie = askWindows(c, root, "_NET_CLIENT_LIST");
    const auto stackingCookie = askWindows(c, root, "_NET_CLIENT_LIST_STACKING");
    const auto desktopCookie = ask(c, root, "_NET_CURRENT_DESKTOP");

    std::vector<std::uint32_t> ids;
    // Both lists are read whether or not a manager confirms itself, since their requests are
    // already sent and the replies must be claimed.
    auto clientList = windowArray(c, clientsCookie);
    auto stacking = windowArray(c, stackingCookie);
    if (managerConfirms(c, windowArray(c, checkCookie))) {
        ids = std::move(clientList).value_or(std::vector<std::uint32_t>{});
        if (stacking) {
            // The manager lists the stacking from bottom to top, while the listing wants the front
            // window first.
            std::reverse(stacking->begin(), stacking->end());
            listing.frontToBack = std::move(*stacking);
        }
    } else {
        // No manager: the root's mapped, managed-looking children, bottom to top.
        const auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, root));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            std::vector<xcb_get_window_attributes_cookie_t> cookies;
            for (int i = 0; i < count; ++i)
                cookies.push_back(xcb_get_window_attributes(c, children[i]));
            // Override-redirect windows, such as menus and tooltips, are skipped because a manager
            // would not list them either; input-only windows have no picture.
            for (int i = 0; i < count; ++i) {
                const auto a = x11::reply(c, xcb_get_window_attributes_reply, cookies[std::size_t(i)]);
                if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect &&
                    a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
                    ids.push_back(children[i]);
            }
            listing.frontToBack = std::vector<std::uint32_t>(ids.rbegin(), ids.rend());
        }
    }

    std::optional<std::uint32_t> currentDesktop;
    if (const auto d = values32(answer(c, desktopCookie).get()); !d.empty())
        currentDesktop = d.front();

    std::vector<Pending> pending;
    pending.reserve(ids.size());
    // All requests go out in this loop and the replies are read in the next. Joining the two loops
    // would cost a round trip for each window.
    for (std::uint32_t id : ids)
        pending.push_back(request(c, root, id));
    for (const Pending& p : pending) {
        // Windows that vanished are left out here, though frontToBack may still name them.
        if (auto r = collect(c, p, currentDesktop))
            listing.windows.push_back(std::move(*r));
    }

    // Composite pictures come from the frames, so their depth is the one that counts.
    std::vector<xcb_window_t> clients;
    for (const WindowRecord& r : listing.windows)
        clients.push_back(r.id);
    const std::vector<xcb_window_t> frames = topLevels(c, clients);
    std::vector<std::optional<xcb_get_geometry_cookie_t>> frameGeometry(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // topLevels() answers in the order of its input, and `clients` was filled from
        // listing.windows, so index i means the same window in all three.
        listing.windows[i].frame = frames[i];
        // A window that is its own top level already has the right depth from collect().
        if (frames[i] != clients[i])
            frameGeometry[i] = xcb_get_geometry(c, frames[i]);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frameGeometry[i]) {
            // If the frame is gone by now, the client's depth stays.
            if (const auto g = x11::reply(c, xcb_get_geometry_reply, *frameGeometry[i]))
                listing.windows[i].depth = g->depth;
        }
    }
    return listing;
}

// Climbs from each window to the ancestor directly below the root and returns one result per
// input, in the same order. For a client inside a frame on the root, the first pass moves the
// result to the frame; the second finds that the frame's parent is the root and stops.
std::vector<xcb_window_t> topLevels(xcb_connection_t* c, const std::vector<xcb_window_t>& windows)
{
    std::vector<xcb_window_t> result = windows;
    const xcb_window_t root = x11::rootWindow(c);
    if (!root)
        return result;
    // One level of every window per round trip, so the wait does not grow with the count.
    std::vector<std::size_t> climbing(windows.size());
    std::iota(climbing.begin(), climbing.end(), std::size_t(0));
    // `climbing` holds the indexes of windows that may still have a parent to move to. The limit
    // of 16 levels bounds the loop; a window nested deeper ends at its sixteenth ancestor.
    for (int depth = 0; depth < 16 && !climbing.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(climbing.size());
        for (const std::size_t i : climbing)
            cookies.push_back(xcb_query_tree(c, result[i]));
        std::vector<std::size_t> next;
        for (std::size_t k = 0; k < climbing.size(); ++k) {
            const auto tree = x11::reply(c, xcb_query_tree_reply, cookies[k]);
            // When the query fails, the result stays at the last window reached, which is the
            // input itself if the first query failed.
            if (!tree || tree->parent == root || tree->parent == XCB_NONE)
                continue;
            result[climbing[k]] = tree->parent;
            next.push_back(climbing[k]);
        }
        climbing = std::move(next);
    }
    return result;
}

} // namespace kelvaro::windowlist
