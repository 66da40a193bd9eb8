#include "platform/repaintwatch.h"

#include "platform/windowlist.h"
#include "platform/windowtree.h"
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
        QRegion region(windowtree::outerRect(*g));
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
                region -= windowtree::outerRect(*ag);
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
        x11::roundTrip(c);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            std::free(e);
        clock.start();
    }

    // Forgotten when no grab comes soon after the last window went: the watch would collect
    // every paint. A window noted later (a menu closed, then a panel) keeps it.
    void stopWhenIdle()
    {
        since.start();
        QTimer::singleShot(2000, QCoreApplication::instance(), [] {
            if (RepaintWatch* watch = RepaintWatch::shared();
                watch && watch->d_->damage && watch->d_->since.hasExpired(1500))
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
        x11::roundTrip(c);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            std::free(e);
        expected = QRegion();
        painted = QRegion();
        leaving.clear();
        listeners.clear();
        caughtUp = false;
    }

    // Listens for the exposures of the windows that others draw and that meet `area`.
    void listenBelow(const QRegion& area, const std::set<xcb_window_t>& ours)
    {
        // Ids of the application's connection: its windows.
        xcb_connection_t* app = x11::connection();
        const std::uint32_t ownBase = app ? xcb_get_setup(app)->resource_id_base : 0;
        const std::uint32_t ownMask = app ? xcb_get_setup(app)->resource_id_mask : 0xFFFFFFFF;
        windowtree::walk(
            c, root, [&](xcb_window_t w) { return ours.count(w) > 0; },
            [&](const windowtree::Viewable& w) {
                if (!area.intersects(QRect(w.origin, QSize(w.geometry.width, w.geometry.height))))
                    return false;
                // The program's own windows paint from the event loop this wait holds up.
                if (!((w.attributes.all_event_masks & ~w.attributes.your_event_mask) &
                      XCB_EVENT_MASK_EXPOSURE) ||
                    listeners.count(w.window) || (w.window & ~ownMask) == ownBase)
                    return true;
                const std::uint32_t mask = w.attributes.your_event_mask | XCB_EVENT_MASK_EXPOSURE;
                xcb_change_window_attributes(c, w.window, XCB_CW_EVENT_MASK, &mask);
                listeners[w.window].origin = w.origin;
                return true;
            });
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

    // The last paint since `since` of a window listened to whose program made `window`; -1 for
    // none. A program's windows share the high bits of their ids.
    qint64 paintedSince(xcb_window_t window, qint64 since) const
    {
        const std::uint32_t program = window & ~xcb_get_setup(c)->resource_id_mask;
        qint64 last = -1;
        for (const auto& [other, listener] : listeners) {
            if ((other & ~xcb_get_setup(c)->resource_id_mask) == program && listener.paintedAt >= since)
                last = std::max(last, listener.paintedAt);
        }
        return last;
    }

    // Reads every event the server has sent up to now.
    void catchUp()
    {
        x11::roundTrip(c);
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
    d_->stopWhenIdle();
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        d_->take(e);
        std::free(e);
    }
    const std::vector<xcb_window_t> frames = windowlist::topLevels(c, windowtree::xids(windows));
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (const xcb_window_t frame : frames)
        attributes.push_back(xcb_get_window_attributes(c, frame));
    const std::vector<xcb_window_t> children = windowtree::rootChildren(c);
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
    x11::roundTrip(c);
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
            // A toolkit's container (xmessage's form around its text and buttons) hears of its
            // exposure and paints nothing: its background is all it shows. Its program, painting
            // its other windows since, is not hung.
            const qint64 programPaintedAt = d_->paintedSince(window, listener.exposedAt);
            const qint64 lastPaint = listener.paintedAt >= 0 ? listener.paintedAt : programPaintedAt;
            // Still painting when the time is up: what it shows is its own picture.
            const bool done = outOfTime || (lastPaint >= 0 && now - lastPaint >= quietMs);
            if (!done) {
                owed = true;
                continue;
            }
            // One whose program has painted nothing since it was told: hung, or far too slow.
            if (lastPaint < 0)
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
