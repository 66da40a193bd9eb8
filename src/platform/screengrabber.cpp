#include "platform/screengrabber.h"

#include "platform/parallel.h"
#include "platform/x11.h"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvaro {

ScreenGrabError::ScreenGrabError(const QString& description)
    : std::runtime_error(description.toStdString())
{
}

namespace screengrab {

ScreenGrabError outsideScreen()
{
    return ScreenGrabError(QStringLiteral("截图范围不在屏幕上。"));
}

namespace {

std::atomic<bool> shmDisabled{false};

const xcb_visualtype_t* visualOf(const xcb_screen_t* screen, xcb_visualid_t id)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == id)
                return v.data;
        }
    }
    return nullptr;
}

// How the server lays out the pixels of one depth in a ZPixmap.
struct Layout {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool valid() const { return bitsPerPixel > 0 && scanlinePad > 0; }
};

Layout layoutFor(xcb_connection_t* c, std::uint8_t depth)
{
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return {it.data->bits_per_pixel, it.data->scanline_pad};
    }
    return {};
}

int bytesPerLine(const Layout& l, int width)
{
    const qint64 bits = qint64(width) * l.bitsPerPixel;
    const qint64 padded = (bits + l.scanlinePad - 1) / l.scanlinePad * l.scanlinePad;
    return int(padded / 8);
}

ScreenGrabError unsupportedFormat()
{
    return ScreenGrabError(QStringLiteral("不支持这个显示器的像素格式。"));
}

ScreenGrabError serverRefused()
{
    return ScreenGrabError(QStringLiteral("X 服务器没有交出屏幕画面，请稍后重试。"));
}

// What one grab needs to know about the pixels it gets back.
struct PixelFormat {
    std::uint8_t depth = 0;
    Layout layout;
    bool standardMasks = true; // red 0xff0000, green 0xff00, blue 0xff (or 10-bit for depth 30)
};

PixelFormat rootFormat(xcb_connection_t* c)
{
    const xcb_screen_t* screen = x11::defaultScreen(c);
    if (!screen)
        throw serverRefused();
    PixelFormat f;
    f.depth = screen->root_depth;
    f.layout = layoutFor(c, f.depth);
    if (const xcb_visualtype_t* v = visualOf(screen, screen->root_visual)) {
        if (f.depth == 24 || f.depth == 32)
            f.standardMasks = v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
        else if (f.depth == 30)
            f.standardMasks = v->red_mask == 0x3ff00000 && v->green_mask == 0xffc00 && v->blue_mask == 0x3ff;
        else if (f.depth == 16)
            f.standardMasks = v->red_mask == 0xf800 && v->green_mask == 0x7e0 && v->blue_mask == 0x1f;
    }
    return f;
}

// Sets the padding byte of 24-bit pixels to opaque: 16 bytes at a time, and on large images in
// a few threads, since on a 4K screen this pass costs about as much as the server's copy.
void makeOpaqueRange(std::uint32_t* p, std::size_t n)
{
    typedef std::uint32_t Vec __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 15); ++i)
        p[i] |= 0xff000000u;
    const Vec alpha = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    for (; i + 4 <= n; i += 4) {
        Vec v;
        std::memcpy(&v, p + i, sizeof v);
        v |= alpha;
        std::memcpy(p + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        p[i] |= 0xff000000u;
}

void makeOpaque(std::uint32_t* p, std::size_t n)
{
    constexpr std::size_t kPerThread = 1u << 20;
    const std::size_t parts = std::min<std::size_t>(4, std::max<std::size_t>(1, n / kPerThread));
    const std::size_t chunk = (n + parts - 1) / parts;
    parallel::forEachIndex(parts, unsigned(parts), [&](std::size_t k) {
        const std::size_t begin = k * chunk;
        makeOpaqueRange(p + begin, std::min(chunk, n - begin));
    });
}

// Server pixels as an ARGB32 premultiplied image. `data` is owned by `cleanup`; the common
// 24-bit case keeps the server's buffer and only sets the padding byte to opaque.
QImage toImage(xcb_connection_t* c, uchar* data, QSize size, int bpl, const PixelFormat& f,
               QImageCleanupFunction cleanup, void* cleanupInfo)
{
    const bool serverLittle = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const bool orderMatches = serverLittle == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    auto release = [&] { cleanup(cleanupInfo); };
    if (!orderMatches || !f.standardMasks) {
        release();
        throw unsupportedFormat();
    }
    const int bpp = f.layout.bitsPerPixel;
    if (bpp == 32 && (f.depth == 24 || f.depth == 32)) {
        if (f.depth == 24) {
            // 32-bit pixels with 32-bit padding are contiguous across rows.
            makeOpaque(reinterpret_cast<std::uint32_t*>(data),
                       std::size_t(bpl / 4) * std::size_t(size.height()));
        }
        return QImage(data, size.width(), size.height(), bpl, QImage::Format_ARGB32_Premultiplied, cleanup,
                      cleanupInfo);
    }
    QImage::Format source = QImage::Format_Invalid;
    if (bpp == 32 && f.depth == 30)
        source = QImage::Format_RGB30;
    else if (bpp == 16 && f.depth == 16)
        source = QImage::Format_RGB16;
    if (source == QImage::Format_Invalid) {
        release();
        throw unsupportedFormat();
    }
    QImage converted = QImage(data, size.width(), size.height(), bpl, source)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    release();
    return converted;
}

void freeReply(void* reply)
{
    std::free(reply);
}

QImage plainGrab(xcb_connection_t* c, xcb_drawable_t drawable, const QRect& r, const PixelFormat& f)
{
    auto reply = x11::reply(c, xcb_get_image_reply,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(r.x()),
                                          std::int16_t(r.y()), std::uint16_t(r.width()),
                                          std::uint16_t(r.height()), ~0u));
    if (!reply)
        throw serverRefused();
    const int bpl = bytesPerLine(f.layout, r.width());
    if (qint64(xcb_get_image_data_length(reply.get())) < qint64(bpl) * r.height())
        throw serverRefused();
    uchar* data = xcb_get_image_data(reply.get());
    return toImage(c, data, r.size(), bpl, f, &freeReply, reply.release());
}

// A shared-memory segment attached by us and by the server. Segments are kept in a small pool
// and reused: on a fresh segment both processes take a page fault per 4 KiB page, which costs
// more than the copy itself on a 4K screen.
struct Segment {
    xcb_connection_t* connection = nullptr;
    int shmId = -1;
    void* address = nullptr;
    std::size_t size = 0;
    xcb_shm_seg_t seg = 0;
    bool serverAttached = false;
    qint64 returnedAt = 0;
};

class SegmentPool {
public:
    static SegmentPool& instance()
    {
        static SegmentPool* pool = new SegmentPool; // never destroyed: images may outlive main()
        return *pool;
    }

    // A segment of at least `size` bytes for `c`; the attach is sent but not yet confirmed.
    Segment* take(xcb_connection_t* c, std::size_t size)
    {
        {
            std::lock_guard lock(mutex_);
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if ((*it)->connection == c && (*it)->size >= size && (*it)->size <= size + size / 4 &&
                    (best == free_.end() || (*it)->size < (*best)->size))
                    best = it;
            }
            if (best != free_.end()) {
                Segment* s = *best;
                free_.erase(best);
                return s;
            }
        }
        auto s = std::make_unique<Segment>();
        s->connection = c;
        s->size = size;
        s->shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (s->shmId < 0)
            return nullptr;
        s->address = shmat(s->shmId, nullptr, 0);
        if (s->address == reinterpret_cast<void*>(-1)) {
            shmctl(s->shmId, IPC_RMID, nullptr);
            return nullptr;
        }
        s->seg = xcb_generate_id(c);
        return s.release();
    }

    // Back into the pool once its image is gone; idle segments are freed after a while.
    void give(Segment* s)
    {
        std::lock_guard lock(mutex_);
        s->returnedAt = QDateTime::currentMSecsSinceEpoch();
        free_.push_back(s);
        while (free_.size() > kMaxIdle) {
            destroy(free_.front());
            free_.erase(free_.begin());
        }
        if (!trimScheduled_ && QCoreApplication::instance()) {
            trimScheduled_ = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { QTimer::singleShot(kIdleMs, [this] { trim(); }); },
                Qt::QueuedConnection);
        }
    }

    // A segment the server could not attach is not reused.
    void discard(Segment* s)
    {
        std::lock_guard lock(mutex_);
        destroy(s);
    }

private:
    static constexpr std::size_t kMaxIdle = 4;
    static constexpr int kIdleMs = 30000;

    void trim()
    {
        std::lock_guard lock(mutex_);
        trimScheduled_ = false;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = free_.begin(); it != free_.end();) {
            if (now - (*it)->returnedAt >= kIdleMs) {
                destroy(*it);
                it = free_.erase(it);
            } else {
                ++it;
            }
        }
        if (!free_.empty()) {
            trimScheduled_ = true;
            QTimer::singleShot(kIdleMs, [this] { trim(); });
        }
    }

    static void destroy(Segment* s)
    {
        // The server side goes with the connection when that has closed already.
        if (s->serverAttached && s->connection == x11::connection())
            xcb_shm_detach(s->connection, s->seg);
        shmdt(s->address);
        delete s;
    }

    std::mutex mutex_;
    std::vector<Segment*> free_;
    bool trimScheduled_ = false;
};

void returnSegment(void* segment)
{
    SegmentPool::instance().give(static_cast<Segment*>(segment));
}

struct ShmRequest {
    QRect rect;
    Segment* segment = nullptr;
    xcb_void_cookie_t attach{}; // sent when the segment was not attached yet
    xcb_shm_get_image_cookie_t image{};
};

// Whether the server can attach our segments; learned from the first try.
std::atomic<int> shmWorks{-1};

bool shmUsable(xcb_connection_t* c)
{
    if (shmDisabled.load() || shmWorks.load() == 0)
        return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    return ext && ext->present;
}

// Starts one shared-memory grab; the request's segment stays null when none could be had.
void startShm(xcb_connection_t* c, xcb_drawable_t drawable, ShmRequest& req, const PixelFormat& f)
{
    const int bpl = bytesPerLine(f.layout, req.rect.width());
    req.segment = SegmentPool::instance().take(c, std::size_t(bpl) * std::size_t(req.rect.height()));
    if (!req.segment)
        return;
    if (!req.segment->serverAttached)
        req.attach = xcb_shm_attach_checked(c, req.segment->seg, std::uint32_t(req.segment->shmId), 0);
    req.image = xcb_shm_get_image(c, drawable, std::int16_t(req.rect.x()), std::int16_t(req.rect.y()),
                                  std::uint16_t(req.rect.width()), std::uint16_t(req.rect.height()), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, req.segment->seg, 0);
}

// Collects one shared-memory grab; a null image when the server could not attach or fill it.
QImage finishShm(xcb_connection_t* c, ShmRequest& req, const PixelFormat& f)
{
    Segment* segment = req.segment;
    // The segment belongs to this request alone, so it is still unattached exactly when
    // startShm sent the attach.
    if (!segment->serverAttached) {
        if (xcb_generic_error_t* error = xcb_request_check(c, req.attach)) {
            std::free(error);
            x11::reply(c, xcb_shm_get_image_reply, req.image); // refused as well: collected, dropped
            shmWorks.store(0);
            shmctl(segment->shmId, IPC_RMID, nullptr);
            SegmentPool::instance().discard(segment);
            return {};
        }
        segment->serverAttached = true;
        // Marked for removal once both sides hold it: it goes away with the last detach,
        // even if the program crashes.
        shmctl(segment->shmId, IPC_RMID, nullptr);
    }
    if (!x11::reply(c, xcb_shm_get_image_reply, req.image)) {
        SegmentPool::instance().give(segment);
        return {};
    }
    shmWorks.store(1);
    const int bpl = bytesPerLine(f.layout, req.rect.width());
    return toImage(c, static_cast<uchar*>(segment->address), req.rect.size(), bpl, f, &returnSegment,
                   segment);
}

std::vector<QImage> grab(xcb_connection_t* c, xcb_drawable_t drawable, const std::vector<QRect>& rects,
                         const PixelFormat& f)
{
    if (!f.layout.valid())
        throw unsupportedFormat();
    std::vector<ShmRequest> requests(rects.size());
    const bool useShm = shmUsable(c);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        requests[i].rect = rects[i];
        if (useShm)
            startShm(c, drawable, requests[i], f);
    }
    xcb_flush(c);
    std::vector<QImage> images(rects.size());
    std::exception_ptr failure;
    // Every started request is collected, even after a failure, so no segment is left behind.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        try {
            if (requests[i].segment)
                images[i] = finishShm(c, requests[i], f);
            if (images[i].isNull())
                images[i] = plainGrab(c, drawable, rects[i], f);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return images;
}

// Whether the server of `c` offers RandR 1.5 monitors; asked once per connection (again while
// the server gives no answer).
bool randrMonitorsAvailable(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return false;
    static QMutex mutex;
    static QHash<quintptr, bool> known;
    const auto key = quintptr(c);
    {
        QMutexLocker lock(&mutex);
        if (const auto it = known.constFind(key); it != known.constEnd())
            return *it;
    }
    const auto version = x11::reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
    if (!version)
        return false;
    const bool available = version->major_version > 1 || version->minor_version >= 5;
    QMutexLocker lock(&mutex);
    known.insert(key, available);
    return available;
}

} // namespace

void setSharedMemoryDisabled(bool disabled)
{
    shmDisabled.store(disabled);
}

bool sharedMemoryAvailable(xcb_connection_t* c)
{
    return c && shmUsable(c);
}

QSize rootSize(xcb_connection_t* c)
{
    const xcb_window_t root = x11::rootWindow(c);
    if (!root)
        return {};
    const auto geometry = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, root));
    if (!geometry)
        return {};
    return {geometry->width, geometry->height};
}

std::vector<Monitor> monitors(xcb_connection_t* c)
{
    std::vector<Monitor> result;
    const xcb_window_t root = x11::rootWindow(c);
    if (!root)
        return result;
    if (randrMonitorsAvailable(c)) {
        const auto reply =
            x11::reply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, root, 1));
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
                names.push_back(xcb_get_atom_name(c, m->name));
            }
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (const auto name = x11::reply(c, xcb_get_atom_name_reply, names[i]))
                    result[i].name = QByteArray(xcb_get_atom_name_name(name.get()),
                                                xcb_get_atom_name_name_length(name.get()));
            }
        }
    }
    if (result.empty()) {
        const QSize size = rootSize(c);
        if (!size.isEmpty())
            result.push_back(Monitor{QByteArray(), 0, QRect(QPoint(0, 0), size), true});
    }
    return result;
}

std::vector<QImage> grabRoot(xcb_connection_t* c, const std::vector<QRect>& rects)
{
    if (!c)
        throw serverRefused();
    const QRect root(QPoint(0, 0), rootSize(c));
    std::vector<QRect> clipped;
    clipped.reserve(rects.size());
    for (const QRect& r : rects) {
        const QRect inside = r.intersected(root);
        if (inside.isEmpty())
            throw outsideScreen();
        clipped.push_back(inside);
    }
    return grab(c, x11::rootWindow(c), clipped, rootFormat(c));
}

QImage grabDrawable(xcb_connection_t* c, xcb_drawable_t drawable, QSize size, std::uint8_t depth)
{
    if (!c || size.isEmpty())
        throw serverRefused();
    PixelFormat f = rootFormat(c);
    if (f.depth != depth || !f.layout.valid()) {
        f = PixelFormat{};
        f.depth = depth;
        f.layout = layoutFor(c, depth);
    }
    return grab(c, drawable, {QRect(QPoint(0, 0), size)}, f).front();
}

} // namespace screengrab
} // namespace kelvaro
