#include "platform/windowpicture.h"

#include "platform/serverpixels.h"
#include "platform/windowtree.h"
#include "platform/x11.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <QRegion>

#include <cstdlib>
#include <map>
#include <vector>

namespace kelvaro {

namespace {

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension)
{
    const xcb_query_extension_reply_t* e = xcb_get_extension_data(c, extension);
    return e && e->present;
}

} // namespace

struct WindowPicture::Private {
    xcb_connection_t* c = nullptr;
    xcb_window_t frame = 0;
    QSize size;
    screengrab::PixelFormat format;
    std::uint8_t damageEvent = 0;
    xcb_damage_damage_t damage = 0;
    bool redirected = false;
    QElapsedTimer clock;

    // The windows in the tree whose programs repaint what is uncovered (they listen for
    // exposures). The server fills an uncovered area with the window's background before it
    // tells the program; only what is painted after the program heard of it is its picture.
    struct Listener {
        QPoint origin;         // of the window's inside, in the frame's pixels
        QRegion owed;          // exposed and not yet painted, in the frame's pixels
        qint64 exposedAt = -1; // on `clock`
        qint64 paintedAt = -1; // the last paint in what was exposed, after the exposure
    };
    std::map<xcb_window_t, Listener> listeners;

    ~Private()
    {
        if (!c)
            return;
        if (redirected)
            xcb_composite_unredirect_window(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (damage)
            xcb_damage_destroy(c, damage);
        const std::uint32_t none = 0;
        for (const auto& [window, listener] : listeners)
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
        // Done before the connection goes: its end would undo it too, but only once the
        // server notices.
        x11::roundTrip(c);
        xcb_disconnect(c);
    }

    // Listens for the exposures of the windows in the frame's tree that others draw.
    void listenInside()
    {
        windowtree::walk(c, frame, {}, [&](const windowtree::Viewable& w) {
            if ((w.attributes.all_event_masks & ~w.attributes.your_event_mask) & XCB_EVENT_MASK_EXPOSURE) {
                const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
                xcb_change_window_attributes(c, w.window, XCB_CW_EVENT_MASK, &mask);
                listeners[w.window].origin = w.origin;
            }
            return true;
        });
    }

    void take(const xcb_generic_event_t* e)
    {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_EXPOSE) {
            const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
            const auto it = listeners.find(x->window);
            if (it == listeners.end())
                return;
            it->second.owed += QRect(x->x, x->y, x->width, x->height).translated(it->second.origin);
            it->second.exposedAt = clock.elapsed();
            it->second.paintedAt = -1;
        } else if (type == damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e);
            const QRect area(d->area.x, d->area.y, d->area.width, d->area.height);
            for (auto& [window, listener] : listeners) {
                if (listener.exposedAt < 0 || !listener.owed.intersects(area))
                    continue;
                listener.owed -= area;
                listener.paintedAt = clock.elapsed();
            }
        }
    }

    void readEvents()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            take(e);
            std::free(e);
        }
    }

    // Whether what was uncovered has been painted: wholly, or in part and then nothing more
    // for a while; or the programs have had all the time they get.
    bool settled() const
    {
        const qint64 now = clock.elapsed();
        if (now >= patience.count())
            return true;
        for (const auto& [window, listener] : listeners) {
            if (listener.exposedAt < 0 || listener.owed.isEmpty())
                continue;
            if (listener.paintedAt < 0 || now - listener.paintedAt < quiet.count())
                return false;
        }
        return true;
    }

    std::optional<QImage> read()
    {
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, frame, pixmap);
        std::optional<QImage> picture;
        try {
            picture = screengrab::plainGrab(c, pixmap, QRect(QPoint(0, 0), size), format);
        } catch (const ScreenGrabError&) {
        }
        xcb_free_pixmap(c, pixmap);
        return picture;
    }
};

WindowPicture::WindowPicture()
{
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &WindowPicture::poll);
}

WindowPicture::~WindowPicture() = default;

bool WindowPicture::available()
{
    xcb_connection_t* c = x11::connection();
    if (!c || !extensionPresent(c, &xcb_composite_id) || !extensionPresent(c, &xcb_damage_id))
        return false;
    const auto version =
        x11::reply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
    return version && (version->major_version > 0 || version->minor_version >= 2);
}

bool WindowPicture::start(std::uint32_t frameWindow, Done done)
{
    cancel();
    if (!frameWindow || !available())
        return false;
    auto d = std::make_unique<Private>();
    d->c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(d->c) || !extensionPresent(d->c, &xcb_composite_id) ||
        !extensionPresent(d->c, &xcb_damage_id))
        return false;
    d->frame = frameWindow;
    d->damageEvent = xcb_get_extension_data(d->c, &xcb_damage_id)->first_event;
    // Each extension answers this connection only once it has been asked for its version.
    const auto composite =
        x11::reply(d->c, xcb_composite_query_version_reply, xcb_composite_query_version(d->c, 0, 4));
    const auto damage =
        x11::reply(d->c, xcb_damage_query_version_reply, xcb_damage_query_version(d->c, 1, 1));
    const auto attributes =
        x11::reply(d->c, xcb_get_window_attributes_reply, xcb_get_window_attributes(d->c, frameWindow));
    const auto geometry = x11::reply(d->c, xcb_get_geometry_reply, xcb_get_geometry(d->c, frameWindow));
    if (!composite || !damage || !attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    d->format = screengrab::formatOf(d->c, geometry->depth, attributes->visual);
    if (!d->format.layout.valid() || !d->format.standardMasks)
        return false;
    d->size =
        QSize(geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width);

    d->listenInside();
    d->damage = xcb_generate_id(d->c);
    // Every paint is reported, even where the area counts as damaged already.
    xcb_damage_create(d->c, d->damage, frameWindow, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // The window's tree into a pixmap of its own; what others covered is exposed now.
    if (xcb_generic_error_t* error = xcb_request_check(
            d->c,
            xcb_composite_redirect_window_checked(d->c, frameWindow, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
        std::free(error);
        return false;
    }
    d->redirected = true;
    d->clock.start();
    // Every exposure the redirection caused has come before this answer.
    x11::roundTrip(d->c);
    d->readEvents();
    d_ = std::move(d);
    done_ = std::move(done);
    poll_.start();
    // From the event loop, even when nothing was covered.
    QTimer::singleShot(0, this, &WindowPicture::poll);
    return true;
}

void WindowPicture::poll()
{
    if (!d_)
        return;
    d_->readEvents();
    if (xcb_connection_has_error(d_->c)) {
        finish(std::nullopt);
        return;
    }
    if (d_->settled())
        finish(d_->read());
}

void WindowPicture::finish(std::optional<QImage> picture)
{
    Done done = std::exchange(done_, nullptr);
    cancel();
    if (done)
        done(std::move(picture));
}

void WindowPicture::cancel()
{
    poll_.stop();
    done_ = nullptr;
    d_.reset();
}

} // namespace kelvaro
