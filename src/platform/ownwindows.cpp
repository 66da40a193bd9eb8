#include "platform/ownwindows.h"

#include "platform/windowlist.h"
#include "platform/x11.h"

#include <xcb/damage.h>
#include <xcb/shape.h>

#include <poll.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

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

std::vector<xcb_window_t> xids(const std::vector<quintptr>& windows)
{
    std::vector<xcb_window_t> ids;
    for (quintptr w : windows)
        ids.push_back(xcb_window_t(w));
    return ids;
}

// The root's children, bottom to top.
std::vector<xcb_window_t> rootChildren(xcb_connection_t* c)
{
    const auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, x11::rootWindow(c)));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

QRect outerRect(const xcb_get_geometry_reply_t& g)
{
    return QRect(g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width);
}

} // namespace

namespace ownwindows {

std::vector<quintptr> inPicture(const std::vector<quintptr>& windows, const std::vector<QRect>& rects)
{
    xcb_connection_t* c = x11::connection();
    if (!c || windows.empty())
        return windows;
    const std::vector<xcb_window_t> clients = xids(windows);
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
        const QRect frame = outerRect(*g);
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
    d_->windows = xids(windows);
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
    d_->children = rootChildren(c);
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

struct RepaintWatch::Private {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::uint8_t damageEvent = 0;
    bool shape = false;
    xcb_damage_damage_t damage = 0;
    QRegion expected;
    QRegion painted;
    // Our windows not yet off the screen, with what they show: paint there before that is
    // their own frame's background, not the windows below.
    std::map<xcb_window_t, QRegion> leaving;
    QElapsedTimer since;
    // The windows below whose programs repaint what is uncovered (they listen for exposures).
    // The server fills an uncovered area with the window's background before it tells the
    // program, and that fill is a paint as the damage counts: only what is painted after the
    // window heard of its exposure is its picture. Their exposures reach the watch too.
    struct Listener {
        QPoint origin;         // of the window's inside, in root pixels
        QRegion owed;          // exposed, in root pixels
        qint64 exposedAt = -1; // on `clock`
        qint64 paintedAt = -1; // the last paint in `owed` after the exposure
    };
    std::map<xcb_window_t, Listener> listeners;
    QElapsedTimer clock;
    // Whether every event the withdrawal caused has been read since the last window went.
    bool caughtUp = false;

    // What `frame` (a child of the root) shows now: its shape less the windows above it.
    QRegion visible(xcb_window_t frame, const std::vector<xcb_window_t>& children)
    {
        const auto it = std::find(children.begin(), children.end(), frame);
        if (it == children.end())
            return {};
        // Asked together: one round trip.
        const xcb_get_geometry_cookie_t frameGeometry = xcb_get_geometry(c, frame);
        std::optional<xcb_shape_get_rectangles_cookie_t> shaping;
        if (shape)
            shaping = xcb_shape_get_rectangles(c, frame, XCB_SHAPE_SK_BOUNDING);
        const auto g = x11::reply(c, xcb_get_geometry_reply, frameGeometry);
        const auto r = shaping ? x11::reply(c, xcb_shape_get_rectangles_reply, *shaping) : nullptr;
        if (!g)
            return {};
        QRegion region(outerRect(*g));
        if (r) {
            QRegion shaped;
            const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r.get());
            const QPoint origin(g->x + g->border_width, g->y + g->border_width);
            for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r.get()); ++i)
                shaped +=
                    QRect(origin.x() + rects[i].x, origin.y() + rects[i].y, rects[i].width, rects[i].height);
            region &= shaped;
        }
        std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> above;
        for (auto a = it + 1; a != children.end(); ++a)
            above.emplace_back(xcb_get_window_attributes(c, *a), xcb_get_geometry(c, *a));
        for (const auto& [attributes, geometry] : above) {
            const auto a = x11::reply(c, xcb_get_window_attributes_reply, attributes);
            const auto ag = x11::reply(c, xcb_get_geometry_reply, geometry);
            if (a && ag && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
                region -= outerRect(*ag);
        }
        return region;
    }

    void start()
    {
        if (damage)
            return;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        damage = xcb_generate_id(c);
        // Every paint is reported, even where the area counts as damaged already.
        xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // A new damage object reports the whole window at once: not a paint.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            std::free(e);
        since.start();
        clock.start();
        // Forgotten when no grab comes to wait for it: the watch would collect every paint.
        QTimer::singleShot(2000, QCoreApplication::instance(), [] {
            if (RepaintWatch* watch = RepaintWatch::shared(); watch && watch->d_->since.hasExpired(1500))
                watch->d_->stop();
        });
    }

    void stop()
    {
        const std::uint32_t none = 0;
        if (damage) {
            xcb_damage_destroy(c, damage);
            xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &none);
            damage = 0;
        }
        for (const auto& [window, listener] : listeners)
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
        forget();
    }

    // Reads what the server sent up to now and drops it with what was expected.
    void forget()
    {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            std::free(e);
        expected = QRegion();
        painted = QRegion();
        leaving.clear();
        listeners.clear();
        caughtUp = false;
    }

    // Listens for the exposures of the windows that others draw and that meet `area`, all the
    // way down the tree: toolkits draw into windows inside the ones the manager frames.
    void listenBelow(const QRegion& area, const std::set<xcb_window_t>& ours)
    {
        // Ids of the application's connection: its windows.
        xcb_connection_t* app = x11::connection();
        const std::uint32_t ownBase = app ? xcb_get_setup(app)->resource_id_base : 0;
        const std::uint32_t ownMask = app ? xcb_get_setup(app)->resource_id_mask : 0xFFFFFFFF;
        struct Level {
            xcb_window_t window;
            QPoint origin;
        };
        std::vector<Level> parents{{root, QPoint(0, 0)}};
        while (!parents.empty()) {
            std::vector<xcb_query_tree_cookie_t> trees;
            for (const Level& p : parents)
                trees.push_back(xcb_query_tree(c, p.window));
            struct Child {
                xcb_window_t window;
                QPoint parentOrigin;
                xcb_get_window_attributes_cookie_t attributes;
                xcb_get_geometry_cookie_t geometry;
            };
            std::vector<Child> children;
            for (std::size_t i = 0; i < parents.size(); ++i) {
                const auto tree = x11::reply(c, xcb_query_tree_reply, trees[i]);
                if (!tree)
                    continue;
                const xcb_window_t* ids = xcb_query_tree_children(tree.get());
                for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k)
                    if (!ours.count(ids[k]))
                        children.push_back({ids[k], parents[i].origin, xcb_get_window_attributes(c, ids[k]),
                                            xcb_get_geometry(c, ids[k])});
            }
            parents.clear();
            for (const Child& child : children) {
                const auto a = x11::reply(c, xcb_get_window_attributes_reply, child.attributes);
                const auto g = x11::reply(c, xcb_get_geometry_reply, child.geometry);
                if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                    a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                    continue;
                const QPoint origin =
                    child.parentOrigin + QPoint(g->x + g->border_width, g->y + g->border_width);
                if (!area.intersects(QRect(origin, QSize(g->width, g->height))))
                    continue;
                parents.push_back({child.window, origin});
                // The program's own windows paint from the event loop this wait holds up.
                if (!((a->all_event_masks & ~a->your_event_mask) & XCB_EVENT_MASK_EXPOSURE) ||
                    listeners.count(child.window) || (child.window & ~ownMask) == ownBase)
                    continue;
                const std::uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_EXPOSURE;
                xcb_change_window_attributes(c, child.window, XCB_CW_EVENT_MASK, &mask);
                listeners[child.window].origin = origin;
            }
        }
    }

    void take(const xcb_generic_event_t* e)
    {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_UNMAP_NOTIFY) {
            leaving.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window);
        } else if (type == XCB_DESTROY_NOTIFY) {
            leaving.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        } else if (type == XCB_EXPOSE) {
            const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
            const auto it = listeners.find(x->window);
            if (it == listeners.end())
                return;
            // What was filled there so far is the background, not yet the window's picture.
            const QRect area = QRect(x->x, x->y, x->width, x->height).translated(it->second.origin);
            it->second.owed += area;
            it->second.exposedAt = clock.elapsed();
            it->second.paintedAt = -1;
            painted -= area;
        } else if (damageEvent && type == damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e);
            QRegion area(QRect(d->area.x, d->area.y, d->area.width, d->area.height));
            for (const auto& [frame, region] : leaving)
                area -= region;
            painted += area;
            for (auto& [window, listener] : listeners)
                if (listener.exposedAt >= 0 && listener.owed.intersects(area))
                    listener.paintedAt = clock.elapsed();
        }
    }

    // Reads every event the server has sent up to now.
    void catchUp()
    {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            take(e);
            std::free(e);
        }
    }
};

RepaintWatch::RepaintWatch(std::unique_ptr<Private> d) : d_(std::move(d)) {}

RepaintWatch::~RepaintWatch()
{
    xcb_disconnect(d_->c);
}

RepaintWatch* RepaintWatch::shared()
{
    // One for the application's connection (tests make one application after another); the
    // last one stays for the whole run, like the grabber on that connection.
    static RepaintWatch* watch = nullptr;
    static xcb_connection_t* owner = nullptr;
    xcb_connection_t* app = x11::connection();
    if (!app)
        return nullptr;
    if (owner == app)
        return watch;
    owner = app;
    delete watch;
    watch = nullptr;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const auto version = damage && damage->present ? x11::reply(c, xcb_damage_query_version_reply,
                                                                xcb_damage_query_version(c, 1, 1))
                                                   : nullptr;
    if (!version || !x11::rootWindow(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto d = std::make_unique<Private>();
    d->c = c;
    d->root = x11::rootWindow(c);
    d->damageEvent = damage->first_event;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    d->shape = shape && shape->present;
    watch = new RepaintWatch(std::move(d));
    return watch;
}

void RepaintWatch::expect(const std::vector<quintptr>& windows)
{
    xcb_connection_t* c = d_->c;
    if (windows.empty())
        return;
    // Watching starts before the windows go, so no paint after that is missed; what came in
    // meanwhile counts before these windows are added.
    d_->start();
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        d_->take(e);
        std::free(e);
    }
    const std::vector<xcb_window_t> frames = windowlist::topLevels(c, xids(windows));
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (const xcb_window_t frame : frames)
        attributes.push_back(xcb_get_window_attributes(c, frame));
    const std::vector<xcb_window_t> children = rootChildren(c);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const xcb_window_t frame = frames[i];
        const auto a = x11::reply(c, xcb_get_window_attributes_reply, attributes[i]);
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const QRegion shown = d_->visible(frame, children);
        d_->expected += shown;
        d_->leaving[frame] += shown;
    }
    std::set<xcb_window_t> ours(frames.begin(), frames.end());
    for (const auto& [frame, region] : d_->leaving)
        ours.insert(frame);
    d_->listenBelow(d_->expected, ours);
    // Exposures asked for before the windows go: a round trip makes sure the server has them.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QRegion RepaintWatch::wait(const std::vector<QRect>& rects, std::chrono::milliseconds quiet,
                           std::chrono::milliseconds bound)
{
    xcb_connection_t* c = d_->c;
    if (!d_->damage)
        return {};
    QRegion grabbed;
    for (const QRect& r : rects)
        grabbed += r;
    const QRegion target = d_->expected & grabbed;
    const qint64 quietMs = quiet.count();
    const qint64 boundMs = bound.count();
    const qint64 began = d_->clock.elapsed();
    QRegion unpainted;
    // Whether the picture of `target` is there. A window that has painted part of its exposed
    // area and then nothing for `quiet` is done (a program may leave its background as the
    // server filled it); one that has painted nothing since its exposure is waited for up to
    // `bound`. Area no program repaints counts once the server has filled it, or after `quiet`.
    const auto settled = [&] {
        const qint64 now = d_->clock.elapsed();
        const bool outOfTime = now - began >= boundMs;
        QRegion stillShown;
        for (const auto& [frame, region] : d_->leaving)
            stillShown += region & target;
        if (!stillShown.isEmpty()) {
            // Our own windows are still on the screen there.
            if (outOfTime)
                unpainted = stillShown;
            return outOfTime;
        }
        if (!d_->caughtUp) {
            // The fills and exposures of the last withdrawal all come before this answer.
            d_->caughtUp = true;
            d_->catchUp();
        }
        QRegion missing = target - d_->painted;
        bool owed = false;
        for (const auto& [window, listener] : d_->listeners) {
            if (listener.exposedAt < 0 || !missing.intersects(listener.owed))
                continue;
            // Still painting when the time is up: what it shows is its own picture.
            const bool done = outOfTime || (listener.paintedAt >= 0 && now - listener.paintedAt >= quietMs);
            if (!done) {
                owed = true;
                continue;
            }
            // One that has painted nothing since it was told: hung, or far too slow.
            if (listener.paintedAt < 0)
                unpainted += missing & listener.owed;
            missing -= listener.owed;
        }
        // What is left no program repaints and the server does not fill (a window without a
        // background): the screen keeps what was there.
        return outOfTime || missing.isEmpty() || (!owed && now - began >= quietMs);
    };
    xcb_flush(c);
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            d_->take(e);
            std::free(e);
        }
        if (settled() || xcb_connection_has_error(c))
            break;
        // Waits for the next event, or for the next moment a silent window may count as done.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, 10);
    }
    d_->stop();
    if (!unpainted.isEmpty())
        qWarning("A window below the program's own did not repaint within %lld ms; the picture of "
                 "that area is not complete.",
                 static_cast<long long>(boundMs));
    return unpainted;
}

QRegion RepaintWatch::expected() const
{
    return d_->expected;
}

} // namespace kelvaro
