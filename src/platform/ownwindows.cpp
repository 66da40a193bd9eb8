#include "platform/ownwindows.h"

#include "platform/windowlist.h"
#include "platform/windowtree.h"
#include "platform/x11.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace kelvaro {
namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// A property of 32-bit values, asked for now and read later: several ask in one round trip.
struct PendingCardinals {
    xcb_get_property_cookie_t cookie{};
    xcb_atom_t type = 0;
    bool asked = false;

    PendingCardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
        : type(type), asked(property != 0)
    {
        if (asked)
            cookie = xcb_get_property(c, 0, window, property, type, 0, 4096);
    }

    std::vector<std::uint32_t> read(xcb_connection_t* c) const
    {
        std::vector<std::uint32_t> values;
        if (!asked)
            return values;
        const auto r = x11::reply(c, xcb_get_property_reply, cookie);
        if (!r || r->format != 32 || r->type != type)
            return values;
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        values.assign(data, data + xcb_get_property_value_length(r.get()) / 4);
        return values;
    }
};

std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type)
{
    return PendingCardinals(c, window, property, type).read(c);
}

} // namespace

namespace ownwindows {

std::vector<quintptr> inPicture(const std::vector<quintptr>& windows, const std::vector<QRect>& rects)
{
    xcb_connection_t* c = x11::connection();
    if (!c || windows.empty())
        return windows;
    const std::vector<xcb_window_t> clients = windowtree::xids(windows);
    const std::vector<xcb_window_t> frames = windowlist::topLevels(c, clients);
    const auto names = x11::atoms(c, {"_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP"});
    const std::vector<std::uint32_t> current = cardinals(c, x11::rootWindow(c), names[1], XCB_ATOM_CARDINAL);
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    std::vector<PendingCardinals> desktops;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        attributes.push_back(xcb_get_window_attributes(c, clients[i]));
        geometries.push_back(xcb_get_geometry(c, frames[i]));
        desktops.emplace_back(c, clients[i], names[0], XCB_ATOM_CARDINAL);
    }
    std::vector<quintptr> shown;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto a = x11::reply(c, xcb_get_window_attributes_reply, attributes[i]);
        const auto g = x11::reply(c, xcb_get_geometry_reply, geometries[i]);
        const auto desktop = desktops[i].read(c);
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // A manager that leaves other desktops' windows mapped (off screen) still names them.
        if (!desktop.empty() && !current.empty() && desktop.front() != kAllDesktops &&
            desktop.front() != current.front())
            continue;
        const QRect frame = windowtree::outerRect(*g);
        if (std::any_of(rects.begin(), rects.end(), [&](const QRect& r) { return r.intersects(frame); }))
            shown.push_back(windows[i]);
    }
    return shown;
}

struct Places::Private {
    xcb_connection_t* c = nullptr;
    std::vector<xcb_window_t> windows;
    std::set<xcb_window_t> withdrawn; // clients and their frames
    std::map<xcb_window_t, bool> managed;
    std::map<xcb_window_t, std::vector<std::uint32_t>> desktops, states;
    // Where the toolkit keeps each window's time of the last user action, if not on the window.
    std::map<xcb_window_t, xcb_window_t> userTimeWindow;
    std::vector<xcb_window_t> clientStacking; // bottom to top
    std::vector<xcb_window_t> children;       // the root's, bottom to top
    std::map<xcb_window_t, xcb_window_t> frameOf;
    xcb_window_t active = 0;
    xcb_atom_t desktop = 0, state = 0, restack = 0, activeWindow = 0, userTime = 0;

    // The nearest window in `order` above `w` that stays on the screen.
    std::optional<xcb_window_t> above(const std::vector<xcb_window_t>& order, xcb_window_t w) const
    {
        auto it = std::find(order.begin(), order.end(), w);
        if (it == order.end())
            return std::nullopt;
        for (++it; it != order.end(); ++it) {
            if (!withdrawn.count(*it))
                return *it;
        }
        return std::nullopt;
    }
};

Places::Places(const std::vector<quintptr>& windows) : d_(std::make_unique<Private>())
{
    xcb_connection_t* c = x11::connection();
    if (!c || windows.empty())
        return;
    d_->c = c;
    d_->windows = windowtree::xids(windows);
    const auto names =
        x11::atoms(c, {"_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_RESTACK_WINDOW", "_NET_ACTIVE_WINDOW",
                       "_NET_CLIENT_LIST_STACKING", "_NET_WM_USER_TIME", "_NET_WM_USER_TIME_WINDOW"});
    d_->desktop = names[0];
    d_->state = names[1];
    d_->restack = names[2];
    d_->activeWindow = names[3];
    d_->userTime = names[5];
    const xcb_window_t root = x11::rootWindow(c);
    // All asked at once, then read: one round trip, not one per window and property.
    const PendingCardinals active(c, root, d_->activeWindow, XCB_ATOM_WINDOW);
    const PendingCardinals stacking(c, root, names[4], XCB_ATOM_WINDOW);
    std::vector<PendingCardinals> desktops, states, userTimeWindows;
    for (const xcb_window_t w : d_->windows) {
        desktops.emplace_back(c, w, d_->desktop, XCB_ATOM_CARDINAL);
        states.emplace_back(c, w, d_->state, XCB_ATOM_ATOM);
        userTimeWindows.emplace_back(c, w, names[6], XCB_ATOM_WINDOW);
    }
    const std::vector<xcb_window_t> frames = windowlist::topLevels(c, d_->windows);
    d_->children = windowtree::rootChildren(c);
    const auto activeNow = active.read(c);
    d_->active = activeNow.empty() ? 0 : activeNow.front();
    d_->clientStacking = stacking.read(c);
    for (std::size_t i = 0; i < d_->windows.size(); ++i) {
        const xcb_window_t w = d_->windows[i];
        d_->frameOf[w] = frames[i];
        d_->managed[w] = frames[i] != w;
        d_->withdrawn.insert(w);
        d_->withdrawn.insert(frames[i]);
        d_->desktops[w] = desktops[i].read(c);
        d_->states[w] = states[i].read(c);
        const auto timeWindow = userTimeWindows[i].read(c);
        d_->userTimeWindow[w] = timeWindow.empty() ? w : timeWindow.front();
    }
}

Places::~Places() = default;

void Places::beforeShow(quintptr window) const
{
    xcb_connection_t* c = d_->c;
    const auto w = xcb_window_t(window);
    if (!c || !d_->managed.count(w) || x11::connection() != c)
        return;
    // Qt merges its own states into what it finds; the manager reads both when it maps.
    const std::vector<std::uint32_t>& states = d_->states.at(w);
    if (d_->state && !states.empty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, d_->state, XCB_ATOM_ATOM, 32,
                            std::uint32_t(states.size()), states.data());
    const std::vector<std::uint32_t>& desktop = d_->desktops.at(w);
    if (d_->desktop && !desktop.empty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, d_->desktop, XCB_ATOM_CARDINAL, 32, 1,
                            desktop.data());
}

void Places::withdraw(const std::vector<quintptr>& windows) const
{
    xcb_connection_t* c = d_->c;
    if (!c || x11::connection() != c)
        return;
    const xcb_window_t root = x11::rootWindow(c);
    for (const quintptr window : windows) {
        const auto w = xcb_window_t(window);
        if (!d_->managed.count(w))
            continue;
        xcb_unmap_window(c, w);
        // The synthetic notice that withdraws a window from its manager.
        xcb_unmap_notify_event_t notice{};
        notice.response_type = XCB_UNMAP_NOTIFY;
        notice.event = root;
        notice.window = w;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&notice));
    }
    xcb_flush(c);
}

void Places::show(const std::vector<quintptr>& windows) const
{
    xcb_connection_t* c = d_->c;
    if (!c || x11::connection() != c)
        return;
    waitUntilWithdrawn(windows);
    for (const quintptr window : windows) {
        const auto w = xcb_window_t(window);
        if (!d_->managed.count(w))
            continue;
        beforeShow(window);
        // A window mapped with no user action since takes no focus.
        const std::uint32_t never = 0;
        if (d_->userTime)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, d_->userTimeWindow.at(w), d_->userTime,
                                XCB_ATOM_CARDINAL, 32, 1, &never);
        xcb_map_window(c, w);
    }
    xcb_flush(c);
}

void Places::waitUntilWithdrawn(const std::vector<quintptr>& windows) const
{
    // A busy manager may lag well behind; one that never answers costs this much at most.
    constexpr std::chrono::milliseconds kBound(4000), kPoll(5);
    xcb_connection_t* c = d_->c;
    const xcb_atom_t wmState = x11::atom(c, "WM_STATE");
    if (!wmState)
        return;
    std::vector<xcb_window_t> pending;
    for (const quintptr window : windows)
        if (d_->managed.count(xcb_window_t(window)) && d_->managed.at(xcb_window_t(window)))
            pending.push_back(xcb_window_t(window));
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!pending.empty()) {
        std::vector<PendingCardinals> states;
        for (const xcb_window_t w : pending)
            states.emplace_back(c, w, wmState, wmState);
        std::vector<xcb_window_t> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            // Gone, or withdrawn (0): the manager has let the window go.
            const auto state = states[i].read(c);
            if (!state.empty() && state.front() != 0)
                still.push_back(pending[i]);
        }
        pending = std::move(still);
        if (pending.empty() || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(kPoll);
    }
}

void Places::afterShow() const
{
    xcb_connection_t* c = d_->c;
    if (!c || x11::connection() != c)
        return;
    // Bottom to top, each below the window that was above it: a later one then lands above
    // an earlier one, as they were.
    std::vector<xcb_window_t> order = d_->windows;
    std::sort(order.begin(), order.end(), [&](xcb_window_t a, xcb_window_t b) {
        const auto at = [&](xcb_window_t w) {
            return std::find(d_->children.begin(), d_->children.end(), d_->frameOf.at(w)) -
                   d_->children.begin();
        };
        return at(a) < at(b);
    });
    for (const xcb_window_t w : order) {
        if (d_->managed.at(w)) {
            // The manager stacks the frames it makes; it is asked as a pager asks (source 2).
            if (const auto sibling = d_->above(d_->clientStacking, w); sibling && d_->restack)
                x11::sendToRoot(c, w, d_->restack, {2, *sibling, XCB_STACK_MODE_BELOW, 0, 0});
        } else if (const auto sibling = d_->above(d_->children, w)) {
            const std::uint32_t values[] = {*sibling, XCB_STACK_MODE_BELOW};
            // A sibling gone meanwhile: the window stays on top.
            std::free(xcb_request_check(
                c, xcb_configure_window_checked(
                       c, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values)));
        }
    }
    // A window of ours that was active lost the focus when it was withdrawn.
    if (d_->active && d_->managed.count(d_->active) && d_->activeWindow)
        x11::sendToRoot(c, d_->active, d_->activeWindow, {2, XCB_CURRENT_TIME, 0, 0, 0});
    xcb_flush(c);
}

} // namespace ownwindows

} // namespace kelvaro
