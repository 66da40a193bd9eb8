/*
 * Copies rectangles of the X root window into images over one XCB connection, and also lists
 * monitors and reads the pixmap of a single window. A grab clips each rectangle to the root,
 * fetches the pixels, then paints the parent's background over our embedded windows so that they
 * do not show. Hiding windows has a fixed order: willHide notes them, the caller hides them,
 * waitUntilHidden waits for what lies below, and the next grabRootEach marks the rectangles that
 * stayed unpainted as failed. The connection is either opened by connect and closed with the
 * grabber, or the application's own; RepaintWatch serves only the latter.
 */
#include "platform/screengrabber.h"

#include "platform/pixeltransfer.h"
#include "platform/repaintwatch.h"
#include "platform/x11.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace kelvaro {

ScreenGrabError::ScreenGrabError(const QString& description) : std::runtime_error(description.toStdString())
{
}

namespace screengrab {

ScreenGrabError outsideScreen()
{
    return ScreenGrabError(QStringLiteral("截图范围不在屏幕上。"));
}

} // namespace screengrab

namespace {

// For a rectangle that meets the area the last wait left unpainted; grabRootEach sets it on that
// result alone, so the other rectangles still succeed.
ScreenGrabError notRepainted()
{
    return ScreenGrabError(QStringLiteral("其他程序的窗口没有及时重绘，屏幕画面不完整，请稍后重试。"));
}

} // namespace

// The grabber's screen and what it learns of the server, over the transfer of its pixels.
struct X11ScreenGrabber::Private : screengrab::PixelTransfer {
    // True only for a grabber made by connect. It decides whether the destructor closes the
    // connection, and it keeps RepaintWatch out, which watches DISPLAY's server and not
    // necessarily this one.
    bool owned = false;
    // Null when the server's setup lists no screen; root() is 0 then, which rootSize and monitors
    // test before they ask the server anything.
    const xcb_screen_t* screen = nullptr;
    // Whether the server offers RandR 1.5 monitors; asked once (again while it gives no answer).
    std::optional<bool> randrMonitors;
    // What the windows below had not painted again when the last wait for them ran out; the
    // next grab's pictures that meet it are not complete.
    QRegion unpainted;
    // Windows of ours embedded elsewhere, and what lies under each where it was last seen.
    std::vector<xcb_window_t> embedded;
    // One cached reading. A null `background` records that the reading failed, so that the failure
    // is kept as long as a success would be.
    struct Underneath {
        QRect rect; // root pixels
        QImage background;
        std::chrono::steady_clock::time_point readAt;
    };
    // Keyed by window and read only for those in `embedded`. setEmbedded leaves it alone, so a
    // window set again soon after, in the same place, needs no new reading.
    std::map<xcb_window_t, Underneath> underneath;

    xcb_window_t root() const { return screen ? screen->root : 0; }

    // What lies under the embedded windows that meet `rects`, each with its rectangle.
    std::vector<Underneath> backgroundsUnder(const std::vector<std::optional<QRect>>& rects);
    // The background of `window`'s parent where the window lies, read from the window cleared
    // to it for an instant; none when it cannot take it.
    std::optional<QImage> readBackground(xcb_window_t window, std::uint8_t depth, QSize size);

    bool randrMonitorsAvailable()
    {
        // The answer is cached by XCB and belongs to the connection: it must not be freed.
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (!ext || !ext->present)
            return false;
        if (randrMonitors)
            return *randrMonitors;
        const auto version = x11::reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
        if (!version)
            return false;
        // The server answers with the version it will speak: 1.4 gives false, 1.5 gives true, and
        // a major version of 2 gives true whatever its minor one.
        randrMonitors = version->major_version > 1 || version->minor_version >= 5;
        return *randrMonitors;
    }
};

std::vector<X11ScreenGrabber::Private::Underneath>
X11ScreenGrabber::Private::backgroundsUnder(const std::vector<std::optional<QRect>>& rects)
{
    // The panel's background changes seldom (a new wallpaper under a see-through panel).
    constexpr std::chrono::seconds kFresh(1);
    std::vector<Underneath> found;
    if (embedded.empty())
        return found;
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    // All requests go out before the first reply is read, so the number of windows does not
    // multiply the round trips.
    std::vector<Asked> asked;
    for (const xcb_window_t w : embedded)
        asked.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                         xcb_translate_coordinates(c, w, root(), 0, 0)});
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < embedded.size(); ++i) {
        const xcb_window_t w = embedded[i];
        const auto a = x11::reply(c, xcb_get_window_attributes_reply, asked[i].attributes);
        const auto g = x11::reply(c, xcb_get_geometry_reply, asked[i].geometry);
        const auto o = x11::reply(c, xcb_translate_coordinates_reply, asked[i].origin);
        if (!a || !g || !o || a->map_state != XCB_MAP_STATE_VIEWABLE) {
            // Gone or unmapped: what was read may no longer fit when the window is shown again, so
            // it is read afresh then.
            underneath.erase(w);
            continue;
        }
        // Both the translated origin and the size leave out the window's border, so this is the
        // inside of the window, the same area readBackground reads.
        const QRect rect(o->dst_x, o->dst_y, g->width, g->height);
        // Tested before any reading, because a reading blinks the window: one that no rectangle
        // touches is left in peace. Rectangles off the screen are empty optionals and never match.
        if (std::none_of(rects.begin(), rects.end(), [&](const auto& r) { return r && r->intersects(rect); }))
            continue;
        const auto kept = underneath.find(w);
        // Read again after a move, a resize or a full second. A background read at 10.0 s still
        // serves a grab at 10.4 s; at 11.0 s it is read anew.
        if (kept == underneath.end() || kept->second.rect != rect || now - kept->second.readAt >= kFresh) {
            // One that cannot be read is tried again no sooner either: each try blinks it.
            underneath[w] =
                Underneath{rect, readBackground(w, g->depth, rect.size()).value_or(QImage()), now};
        }
        // Without a background the window is not reported, and the grab keeps the pixels it shows.
        if (!underneath[w].background.isNull())
            found.push_back(underneath[w]);
    }
    return found;
}

std::optional<QImage> X11ScreenGrabber::Private::readBackground(xcb_window_t window, std::uint8_t depth,
                                                                QSize size)
{
    const auto width = std::uint16_t(size.width());
    const auto height = std::uint16_t(size.height());
    // Its own pixels, to put back.
    const xcb_get_image_cookie_t own =
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u);
    // What an embedded window shows where it paints nothing; a window deeper than its parent
    // cannot have it (BadMatch), and stays as it is.
    const std::uint32_t parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
    // The server handles one connection's requests in order, so the window's own pixels, asked for
    // above, are taken before this change and the clearing. Checked, so that a refusal comes back
    // to xcb_request_check below and not as an event in the connection's queue.
    const xcb_void_cookie_t made =
        xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &parentRelative);
    // Zero width and height reach to the window's far edges; the first 0 asks for no exposure
    // events, as one is sent by hand below.
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    screengrab::PixelFormat f = screengrab::rootFormat(c, screen);
    // The root's format serves only a window of the same depth. A 32-bit window on a 24-bit root,
    // for example, gets a layout looked up for depth 32.
    if (f.depth != depth || !f.layout.valid()) {
        f = screengrab::PixelFormat{};
        f.depth = depth;
        f.layout = screengrab::layoutFor(c, depth);
    }
    GrabResult cleared = std::move(grab(window, {QRect(QPoint(0, 0), size)}, f).front());
    // When its own pixels could not be read there is nothing to put back, and the exposure sent
    // below is what brings its picture back.
    if (const auto pixels = x11::reply(c, xcb_get_image_reply, own)) {
        // Made on the window itself, since a graphics context can only draw on drawables of its
        // own root and depth.
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, height, 0, 0, 0, pixels->depth,
                      std::uint32_t(xcb_get_image_data_length(pixels.get())),
                      xcb_get_image_data(pixels.get()));
        xcb_free_gc(c, gc);
    }
    // Its program may have painted between the two: it paints again from what it holds.
    xcb_expose_event_t expose{};
    // The fields not set stay zero: the area starts at the window's corner, and a count of 0 says
    // that no further exposure follows, so the program repaints the whole window at once.
    expose.response_type = XCB_EXPOSE;
    expose.window = window;
    expose.width = width;
    expose.height = height;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
    xcb_flush(c);
    // Looked at only after the window is restored, so a refused change also leaves it as it was.
    // The clearing then used its former background, so the pixels read are not the parent's and
    // are dropped.
    if (xcb_generic_error_t* error = xcb_request_check(c, made)) {
        std::free(error);
        return std::nullopt;
    }
    if (cleared.error)
        return std::nullopt;
    return std::move(cleared.image);
}

// All or nothing: the first failed rectangle throws its error and the images already collected are
// lost. Callers that want the others use grabRootEach.
std::vector<QImage> ScreenGrabber::grabRoot(const std::vector<QRect>& rects)
{
    std::vector<GrabResult> results = grabRootEach(rects);
    std::vector<QImage> images;
    images.reserve(results.size());
    for (GrabResult& r : results) {
        if (r.error)
            throw *r.error;
        images.push_back(std::move(r.image));
    }
    return images;
}

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<Private> d) : d_(std::move(d)) {}

X11ScreenGrabber::~X11ScreenGrabber()
{
    // Closed before the connection goes, since the segments were attached to the server over it.
    d_->pool->close();
    if (d_->owned)
        xcb_disconnect(d_->c);
}

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::connect(const QByteArray& display)
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        // xcb_connect never answers null; a failed connection is an object too and has to be
        // released.
        xcb_disconnect(c);
        throw ScreenGrabError(QStringLiteral("无法连接到 X 服务器。"));
    }
    auto d = std::make_unique<Private>();
    d->c = c;
    d->owned = true;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display name chose: ":0.1" gives 1 and one step. It stops at the
    // last screen, so a number of 2 with two screens ends on the second.
    for (int i = screenNumber; i > 0 && it.rem > 1; --i)
        xcb_screen_next(&it);
    d->screen = it.rem ? it.data : nullptr;
    d->pool = std::make_shared<screengrab::SegmentPool>(c, [] { return true; });
    return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(d)));
}

X11ScreenGrabber* X11ScreenGrabber::application()
{
    // Never destroyed: images may outlive main(). A new application connection (tests make
    // one application after another) gets a new grabber.
    static X11ScreenGrabber* grabber = nullptr;
    xcb_connection_t* c = x11::connection();
    if (!c)
        return nullptr;
    if (!grabber || grabber->d_->c != c) {
        auto d = std::make_unique<Private>();
        d->c = c;
        d->screen = x11::defaultScreen(c);
        // The pool's check compares the connection it was made for with the application's present
        // one, and so turns false once that has been replaced. A grabber with its own connection
        // answers true throughout.
        d->pool = std::make_shared<screengrab::SegmentPool>(c, [c] { return x11::connection() == c; });
        d->largeIntoPrivate = true;
        grabber = new X11ScreenGrabber(std::move(d));
    }
    return grabber;
}

void X11ScreenGrabber::releaseIdleSegments()
{
    d_->pool->releaseIdle();
}

// May answer fewer blocks than `count`, or none, so callers go by the size of the result. Each
// block is taken from the pool until it is handed back through giveSharedBlocks.
std::vector<X11ScreenGrabber::SharedBlock> X11ScreenGrabber::takeSharedBlocks(std::size_t size, int count)
{
    std::vector<SharedBlock> blocks;
    if (!d_->shmUsable())
        return blocks;
    xcb_connection_t* c = d_->c;
    for (int i = 0; i < count; ++i) {
        screengrab::Segment* s = d_->pool->take(size);
        if (!s)
            break;
        // A segment that comes back from the pool may be attached already; attaching and marking
        // it for removal happen once in its life.
        if (!s->serverAttached) {
            // The last 0 lets the server write into the segment. The check costs a round trip but
            // shows at once a server that cannot reach this machine's memory.
            if (xcb_generic_error_t* error =
                    xcb_request_check(c, xcb_shm_attach_checked(c, s->seg, std::uint32_t(s->shmId), 0))) {
                std::free(error);
                d_->shmWorks.store(0);
                // Marked for removal on failure too, or the segment would outlive the process in
                // the system.
                shmctl(s->shmId, IPC_RMID, nullptr);
                d_->pool->discard(s);
                break;
            }
            s->serverAttached = true;
            // Only after the server has attached: outside Linux, a segment marked for removal may
            // refuse new attachments.
            shmctl(s->shmId, IPC_RMID, nullptr); // gone with the last detach
            d_->shmWorks.store(1);
        }
        blocks.push_back({s->address, s->seg, s});
    }
    return blocks;
}

void X11ScreenGrabber::giveSharedBlocks(const std::vector<SharedBlock>& blocks)
{
    // `owner` is the pool's segment as takeSharedBlocks stored it, so only blocks from this same
    // grabber may come back here.
    for (const SharedBlock& b : blocks)
        d_->pool->give(static_cast<screengrab::Segment*>(b.owner));
}

void X11ScreenGrabber::setSharedMemoryDisabled(bool disabled)
{
    d_->shmDisabled.store(disabled);
}

bool X11ScreenGrabber::sharedMemoryAvailable() const
{
    return d_->shmUsable();
}

// Asks the server each time: the size in the connection's setup dates from connecting and does not
// follow a later change of resolution.
QSize X11ScreenGrabber::rootSize()
{
    const xcb_window_t root = d_->root();
    if (!root)
        return {};
    const auto geometry = x11::reply(d_->c, xcb_get_geometry_reply, xcb_get_geometry(d_->c, root));
    if (!geometry)
        return {};
    return {geometry->width, geometry->height};
}

std::vector<Monitor> X11ScreenGrabber::monitors()
{
    xcb_connection_t* c = d_->c;
    std::vector<Monitor> result;
    const xcb_window_t root = d_->root();
    if (!root)
        return result;
    if (d_->randrMonitorsAvailable()) {
        // The 1 asks for active monitors only.
        const auto reply = x11::reply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, root, 1));
        if (reply) {
            std::vector<xcb_get_atom_name_cookie_t> names;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                Monitor monitor;
                monitor.nameAtom = m->name;
                monitor.pixels = QRect(m->x, m->y, m->width, m->height);
                monitor.primary = m->primary;
                result.push_back(monitor);
                // Pushed in step with `result`, so names[i] belongs to result[i]. The names are
                // read after the loop, which lets all the requests share the wait.
                names.push_back(xcb_get_atom_name(c, m->name));
            }
            for (std::size_t i = 0; i < names.size(); ++i) {
                // Without an answer the monitor stays in the list with an empty name and its atom.
                // The text has no terminating zero, hence the length.
                if (const auto name = x11::reply(c, xcb_get_atom_name_reply, names[i]))
                    result[i].name = QByteArray(xcb_get_atom_name_name(name.get()),
                                                xcb_get_atom_name_name_length(name.get()));
            }
        }
    }
    // Reached without RandR 1.5, without a reply and with an empty list alike: the whole root then
    // counts as one nameless primary monitor.
    if (result.empty()) {
        const QSize size = rootSize();
        if (!size.isEmpty())
            result.push_back(Monitor{QByteArray(), 0, QRect(QPoint(0, 0), size), true});
    }
    return result;
}

// Result i belongs to rects[i], and failures are reported in the results and not thrown.
std::vector<GrabResult> X11ScreenGrabber::grabRootEach(const std::vector<QRect>& rects)
{
    const QRect root(QPoint(0, 0), rootSize());
    std::vector<std::optional<QRect>> clipped;
    clipped.reserve(rects.size());
    for (const QRect& r : rects) {
        // On a 1920x1080 root, a 100x50 rectangle at (1900, 0) becomes 20x50, and the image covers
        // that part only. One wholly outside becomes an empty optional, which keeps its place in
        // the list.
        const QRect inside = r.intersected(root);
        clipped.push_back(inside.isEmpty() ? std::nullopt : std::optional<QRect>(inside));
    }
    // Only the grab just after the wait holds what it left unpainted.
    const QRegion unpainted = std::exchange(d_->unpainted, QRegion());
    try {
        // Comes before the grab, because a reading clears the window for an instant and puts it
        // back; the other way round would gain nothing and the grab below must find it restored.
        const std::vector<Private::Underneath> under = d_->backgroundsUnder(clipped);
        std::vector<GrabResult> results =
            d_->grab(d_->root(), clipped, screengrab::rootFormat(d_->c, d_->screen));
        for (std::size_t i = 0; i < results.size(); ++i) {
            // An error the grab itself reported is kept, as it says more about why the picture is
            // missing.
            if (!results[i].error && clipped[i] && unpainted.intersects(*clipped[i]))
                results[i].error = notRepainted();
            if (results[i].image.isNull() || !clipped[i])
                continue;
            for (const Private::Underneath& u : under) {
                if (!u.rect.intersects(*clipped[i]))
                    continue;
                QPainter painter(&results[i].image);
                // Replaces the pixels, alpha included; the default mode would blend a see-through
                // background with the window it is meant to cover.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                // From root to image pixels: a window at (1800, 1050) in a picture starting at
                // (1700, 1000) is drawn at (100, 50). A negative offset is fine, as the painter
                // cuts off what lies outside.
                painter.drawImage(u.rect.topLeft() - clipped[i]->topLeft(), u.background);
            }
        }
        return results;
    } catch (const ScreenGrabError& e) {
        // One thrown error fails every rectangle, with one result for each, so callers can still
        // match them by index.
        std::vector<GrabResult> failed(rects.size());
        for (GrabResult& r : failed)
            r.error = e;
        return failed;
    }
}

// Call just before the windows are hidden, while they still show what is to be noted. An area left
// over from an earlier wait is dropped.
void X11ScreenGrabber::willHide(const std::vector<quintptr>& windows)
{
    d_->unpainted = QRegion();
    if (RepaintWatch* watch = d_->owned ? nullptr : RepaintWatch::shared())
        watch->expect(windows);
}

// Blocks the calling thread until the watch is content or kBound has passed. What it answers is
// kept for the next grabRootEach, which takes it and clears it, so a second grab is not marked as
// failed.
void X11ScreenGrabber::waitUntilHidden(const std::vector<QRect>& rects)
{
    // A window below that has painted part of what it owes is done after this long in silence.
    constexpr std::chrono::milliseconds kQuiet(500);
    // One that paints nothing (a hung program) costs this much at most; a program slowed down
    // by a loaded machine mostly gets its picture in by then.
    constexpr std::chrono::milliseconds kBound(4000);
    xcb_flush(d_->c); // our unmaps, which the watch waits to see
    d_->unpainted = QRegion();
    if (RepaintWatch* watch = d_->owned ? nullptr : RepaintWatch::shared())
        d_->unpainted = watch->wait(rects, kQuiet, kBound);
}

// Replaces the whole list; an empty one ends the covering of embedded windows in grabs.
void X11ScreenGrabber::setEmbedded(const std::vector<quintptr>& windows)
{
    d_->embedded.clear();
    for (const quintptr w : windows)
        d_->embedded.push_back(xcb_window_t(w));
}

WindowListing X11ScreenGrabber::windows()
{
    return windowlist::list(d_->c);
}

// Reads the window's off-screen pixmap, which holds its picture even where other windows cover it.
// `size` and `depth` must be those of the pixmap. Every failure answers none, so the caller can
// fall back to another way.
std::optional<QImage> X11ScreenGrabber::compositedWindow(std::uint32_t frameWindow, QSize size,
                                                         std::uint8_t depth)
{
    xcb_connection_t* c = d_->c;
    if (!frameWindow || size.isEmpty() || !x11::compositorRunning(c))
        return std::nullopt;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (!ext || !ext->present)
        return std::nullopt;
    // The protocol wants the version exchanged before other Composite requests; the answer itself
    // is not needed.
    x11::reply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t* error =
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frameWindow, pixmap))) {
        std::free(error);
        return std::nullopt;
    }
    // Set up only once the naming has succeeded, as until then the id stands for nothing that
    // could be freed. It covers each return below; the flush sends the release now and not with
    // some later request.
    struct Free {
        xcb_connection_t* c;
        xcb_pixmap_t p;
        ~Free()
        {
            xcb_free_pixmap(c, p);
            xcb_flush(c);
        }
    } freePixmap{c, pixmap};
    screengrab::PixelFormat f = screengrab::rootFormat(c, d_->screen);
    // Windows with an alpha channel are mostly deeper than the root, so the root's format cannot
    // be taken for granted here either.
    if (f.depth != depth || !f.layout.valid()) {
        f = screengrab::PixelFormat{};
        f.depth = depth;
        f.layout = screengrab::layoutFor(c, depth);
    }
    GrabResult r = std::move(d_->grab(pixmap, {QRect(QPoint(0, 0), size)}, f).front());
    // A window gone meanwhile or an unreadable pixmap: none.
    if (r.error)
        return std::nullopt;
    return std::move(r.image);
}

} // namespace kelvaro
