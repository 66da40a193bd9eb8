#include "platform/screengrabber.h"

#include "platform/memorypages.h"
#include "platform/ownwindows.h"
#include "platform/parallel.h"
#include "platform/x11.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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

ScreenGrabError notRepainted()
{
    return ScreenGrabError(QStringLiteral("其他程序的窗口没有及时重绘，屏幕画面不完整，请稍后重试。"));
}

// What one grab needs to know about the pixels it gets back.
struct PixelFormat {
    std::uint8_t depth = 0;
    Layout layout;
    bool standardMasks = true; // red 0xff0000, green 0xff00, blue 0xff (or 10-bit for depth 30)
};

PixelFormat rootFormat(xcb_connection_t* c, const xcb_screen_t* screen)
{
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

// Copies n 24-bit pixels with their padding byte set to opaque, 16 bytes at a time; `to` may be
// `from`.
void copyOpaque(std::uint32_t* to, const std::uint32_t* from, std::size_t n)
{
    typedef std::uint32_t Vec __attribute__((vector_size(16)));
    const Vec alpha = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Vec v;
        std::memcpy(&v, from + i, sizeof v);
        v |= alpha;
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        to[i] = from[i] | 0xff000000u;
}

// Sets the padding byte of 24-bit pixels to opaque; on large images in a few threads, since on
// a 4K screen this pass costs about as much as the server's copy.
void makeOpaque(std::uint32_t* p, std::size_t n)
{
    constexpr std::size_t kPerThread = 1u << 20;
    const std::size_t parts = std::min<std::size_t>(4, std::max<std::size_t>(1, n / kPerThread));
    const std::size_t chunk = (n + parts - 1) / parts;
    parallel::forEachIndex(parts, unsigned(parts), [&](std::size_t k) {
        const std::size_t begin = k * chunk;
        copyOpaque(p + begin, p + begin, std::min(chunk, n - begin));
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

class SegmentPool;

// A shared-memory segment attached by us and by the server, or a block of private memory that
// pixels are copied into from the socket. Both are kept in a small pool per connection and
// reused: on fresh memory the process takes a page fault per page, which costs more than the
// copy itself on a 4K screen.
struct Segment {
    // Its pool, gone once the grabber is: the server side went with the connection then.
    std::weak_ptr<SegmentPool> pool;
    int shmId = -1;
    void* address = nullptr;
    std::size_t size = 0;
    xcb_shm_seg_t seg = 0;
    bool serverAttached = false;
    bool priv = false; // private memory (allocateLargePages), no segment
    qint64 returnedAt = 0;
};

void freeSegmentMemory(Segment* s)
{
    if (s->priv)
        freeLargePages(s->address, s->size);
    else
        shmdt(s->address);
    delete s;
}

// The segments of one connection, owned by its grabber. Images hand their segments back from
// any thread, possibly after the grabber has gone; then they are only freed.
class SegmentPool : public std::enable_shared_from_this<SegmentPool> {
public:
    // `open` tells whether the connection is still there (Qt's closes without telling us).
    SegmentPool(xcb_connection_t* c, std::function<bool()> open) : c_(c), open_(std::move(open)) {}
    ~SegmentPool() { close(); }

    // A segment of at least `size` bytes, or private memory with `priv`; a new segment is not
    // attached yet.
    Segment* take(std::size_t size, bool priv = false)
    {
        {
            std::lock_guard lock(mutex_);
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if ((*it)->priv == priv && (*it)->size >= size && (*it)->size <= size + size / 4 &&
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
        s->pool = weak_from_this();
        s->size = size;
        if (priv) {
            s->priv = true;
            s->address = allocateLargePages(size);
            return s->address ? s.release() : nullptr;
        }
        s->shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (s->shmId < 0)
            return nullptr;
        s->address = shmat(s->shmId, nullptr, 0);
        if (s->address == reinterpret_cast<void*>(-1)) {
            shmctl(s->shmId, IPC_RMID, nullptr);
            return nullptr;
        }
        s->seg = xcb_generate_id(c_);
        return s.release();
    }

    // Back into the pool once its image is gone; idle segments are freed after a while.
    void give(Segment* s)
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            destroy(s);
            return;
        }
        s->returnedAt = QDateTime::currentMSecsSinceEpoch();
        free_.push_back(s);
        while (free_.size() > kMaxIdle) {
            destroy(free_.front());
            free_.erase(free_.begin());
        }
        scheduleTrim(kIdleMs);
    }

    // A segment the server could not attach is not reused.
    void discard(Segment* s)
    {
        std::lock_guard lock(mutex_);
        destroy(s);
    }

    // Frees every idle segment now.
    void releaseIdle()
    {
        std::lock_guard lock(mutex_);
        for (Segment* s : free_)
            destroy(s);
        free_.clear();
    }

    // Frees every idle segment and lets later returns only free theirs; called before the
    // connection closes.
    void close()
    {
        std::lock_guard lock(mutex_);
        for (Segment* s : free_)
            destroy(s);
        free_.clear();
        closed_ = true;
    }

private:
    static constexpr std::size_t kMaxIdle = 4;
    // As long as the selection overlay keeps its surfaces (two minutes): a grab into a fresh
    // segment makes the X server and us fault in a screenful, 0.3-0.6 s at 3840x2160 on a
    // loaded virtual machine against 8 ms into a kept one.
    static constexpr int kIdleMs = 120000;

    // Called with the mutex held. The timer runs on the application's thread; it holds the
    // pool weakly, so a pool that goes meanwhile is not kept for it.
    void scheduleTrim(qint64 delayMs)
    {
        if (trimScheduled_ || !QCoreApplication::instance())
            return;
        trimScheduled_ = true;
        std::weak_ptr<SegmentPool> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, delayMs] {
                QTimer::singleShot(std::chrono::milliseconds(delayMs), QCoreApplication::instance(), [weak] {
                    if (const auto pool = weak.lock())
                        pool->trim();
                });
            },
            Qt::QueuedConnection);
    }

    void trim()
    {
        std::lock_guard lock(mutex_);
        trimScheduled_ = false;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qint64 oldest = now;
        for (auto it = free_.begin(); it != free_.end();) {
            if (now - (*it)->returnedAt >= kIdleMs) {
                destroy(*it);
                it = free_.erase(it);
            } else {
                oldest = std::min(oldest, (*it)->returnedAt);
                ++it;
            }
        }
        // Again when the oldest one left has been idle long enough, not a whole period later.
        if (!free_.empty())
            scheduleTrim(oldest + kIdleMs - now);
    }

    // Called with the mutex held.
    void destroy(Segment* s)
    {
        // The server side goes with the connection when that has closed already.
        if (s->serverAttached && !closed_ && open_()) {
            xcb_shm_detach(c_, s->seg);
            xcb_flush(c_);
        }
        freeSegmentMemory(s);
    }

    xcb_connection_t* c_;
    std::function<bool()> open_;
    std::mutex mutex_;
    std::vector<Segment*> free_;
    bool trimScheduled_ = false;
    bool closed_ = false;
};

void returnSegment(void* segment)
{
    auto* s = static_cast<Segment*>(segment);
    if (const std::shared_ptr<SegmentPool> pool = s->pool.lock()) {
        pool->give(s);
        return;
    }
    freeSegmentMemory(s);
}

struct ShmRequest {
    QRect rect;
    Segment* segment = nullptr;
    xcb_void_cookie_t attach{}; // sent when the segment was not attached yet
    xcb_shm_get_image_cookie_t image{};
};

} // namespace

struct X11ScreenGrabber::Private {
    xcb_connection_t* c = nullptr;
    bool owned = false;
    const xcb_screen_t* screen = nullptr;
    std::shared_ptr<SegmentPool> pool;
    // Large pictures go into private memory instead of a full-size shared-memory segment.
    bool largeIntoPrivate = false;
    std::atomic<bool> shmDisabled{false};
    // Whether the server can attach our segments; learned from the first try.
    std::atomic<int> shmWorks{-1};
    // Whether the server offers RandR 1.5 monitors; asked once (again while it gives no answer).
    std::optional<bool> randrMonitors;
    // What the windows below had not painted again when the last wait for them ran out; the
    // next grab's pictures that meet it are not complete.
    QRegion unpainted;

    bool shmUsable() const
    {
        if (shmDisabled.load() || shmWorks.load() == 0)
            return false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        return ext && ext->present;
    }

    xcb_window_t root() const { return screen ? screen->root : 0; }

    // Starts one shared-memory grab; the request's segment stays null when none could be had.
    // With `segmentSize`, a segment of that size is taken (a chunk of a larger grab).
    void startShm(xcb_drawable_t drawable, ShmRequest& req, const PixelFormat& f, std::size_t segmentSize = 0)
    {
        const int bpl = bytesPerLine(f.layout, req.rect.width());
        req.segment =
            pool->take(segmentSize ? segmentSize : std::size_t(bpl) * std::size_t(req.rect.height()));
        if (!req.segment)
            return;
        if (!req.segment->serverAttached)
            req.attach = xcb_shm_attach_checked(c, req.segment->seg, std::uint32_t(req.segment->shmId), 0);
        req.image = xcb_shm_get_image(c, drawable, std::int16_t(req.rect.x()), std::int16_t(req.rect.y()),
                                      std::uint16_t(req.rect.width()), std::uint16_t(req.rect.height()), ~0u,
                                      XCB_IMAGE_FORMAT_Z_PIXMAP, req.segment->seg, 0);
    }

    // Collects one shared-memory grab; a null image when the server could not attach or fill it.
    QImage finishShm(ShmRequest& req, const PixelFormat& f)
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
                pool->discard(segment);
                return {};
            }
            segment->serverAttached = true;
            // Marked for removal once both sides hold it: it goes away with the last detach,
            // even if the program crashes.
            shmctl(segment->shmId, IPC_RMID, nullptr);
        }
        if (!x11::reply(c, xcb_shm_get_image_reply, req.image)) {
            pool->give(segment);
            return {};
        }
        shmWorks.store(1);
        const int bpl = bytesPerLine(f.layout, req.rect.width());
        return toImage(c, static_cast<uchar*>(segment->address), req.rect.size(), bpl, f, &returnSegment,
                       segment);
    }

    // Whether `r` goes into private memory (chunkGrab, else stripGrab): a large picture of the
    // common 32-bit layout on a grabber that wants it. After a rest a screenful of fresh shared
    // memory costs the server and us a page fault per 4 KiB page (0.2 s at 3840x2160 on a
    // virtual machine); private memory takes 2 MiB pages, and the chunks' segments and the
    // strips' replies are small blocks that stay warm.
    bool intoPrivate(const QRect& r, const PixelFormat& f) const
    {
        constexpr qint64 kLarge = qint64(2) << 20;
        const bool serverLittle = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        return largeIntoPrivate && f.layout.bitsPerPixel == 32 && (f.depth == 24 || f.depth == 32) &&
               f.standardMasks && serverLittle == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) &&
               qint64(r.width()) * r.height() * 4 >= kLarge;
    }

    // A grab in chunks of rows through two small shared-memory segments, copied into private
    // memory: a copy fewer than through the socket; null when a segment could not be had.
    QImage chunkGrab(xcb_drawable_t drawable, const QRect& r, const PixelFormat& f)
    {
        constexpr int kRows = 64;
        const int bpl = r.width() * 4;
        const std::size_t chunkBytes = std::size_t(bpl) * kRows;
        const int chunks = (r.height() + kRows - 1) / kRows;
        std::vector<ShmRequest> requests(static_cast<std::size_t>(chunks));
        const auto start = [&](int i) {
            const int y = r.y() + i * kRows;
            requests[std::size_t(i)].rect = QRect(r.x(), y, r.width(), std::min(kRows, r.bottom() + 1 - y));
            startShm(drawable, requests[std::size_t(i)], f, chunkBytes);
            xcb_flush(c);
        };
        start(0);
        if (chunks > 1)
            start(1);
        Segment* block = pool->take(std::size_t(bpl) * std::size_t(r.height()), true);
        bool complete = block != nullptr;
        for (int i = 0; i < chunks; ++i) {
            ShmRequest& req = requests[std::size_t(i)];
            QImage chunk = req.segment ? finishShm(req, f) : QImage();
            if (chunk.isNull())
                complete = false;
            else if (complete)
                std::memcpy(static_cast<uchar*>(block->address) + std::size_t(i) * chunkBytes,
                            chunk.constBits(), std::size_t(chunk.sizeInBytes()));
            chunk = QImage(); // its segment back for the next chunk
            if (i + 2 < chunks)
                start(i + 2);
        }
        if (!complete) {
            if (block)
                pool->give(block);
            return {};
        }
        return QImage(static_cast<uchar*>(block->address), r.width(), r.height(), bpl,
                      QImage::Format_ARGB32_Premultiplied, &returnSegment, block);
    }

    // A grab through GetImage in strips of rows, a few requests ahead of the replies, into
    // private memory taken while the server answers the first ones.
    QImage stripGrab(xcb_drawable_t drawable, const QRect& r, const PixelFormat& f)
    {
        constexpr int kRows = 16;
        constexpr int kAhead = 8;
        const int bpl = r.width() * 4;
        const int strips = (r.height() + kRows - 1) / kRows;
        std::vector<xcb_get_image_cookie_t> cookies(static_cast<std::size_t>(strips),
                                                    xcb_get_image_cookie_t{});
        int sent = 0;
        const auto sendUpTo = [&](int limit) {
            for (; sent < std::min(limit, strips); ++sent) {
                const int y = r.y() + sent * kRows;
                cookies[std::size_t(sent)] = xcb_get_image(
                    c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(r.x()), std::int16_t(y),
                    std::uint16_t(r.width()), std::uint16_t(std::min(kRows, r.bottom() + 1 - y)), ~0u);
            }
            xcb_flush(c);
        };
        sendUpTo(kAhead);
        Segment* block = pool->take(std::size_t(bpl) * std::size_t(r.height()), true);
        bool complete = block != nullptr;
        for (int i = 0; i < strips; ++i) {
            sendUpTo(i + kAhead);
            const auto reply = x11::reply(c, xcb_get_image_reply, cookies[std::size_t(i)]);
            const int rows = std::min(kRows, r.height() - i * kRows);
            const std::size_t bytes = std::size_t(bpl) * std::size_t(rows);
            if (!complete || !reply || std::size_t(xcb_get_image_data_length(reply.get())) < bytes) {
                complete = false;
                continue; // every reply is still read
            }
            auto* to =
                static_cast<std::uint32_t*>(block->address) + std::size_t(i) * kRows * std::size_t(r.width());
            const auto* from = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get()));
            if (f.depth == 24)
                copyOpaque(to, from, bytes / 4);
            else
                std::memcpy(to, from, bytes);
        }
        if (!complete) {
            if (block)
                pool->give(block);
            throw serverRefused();
        }
        return QImage(static_cast<uchar*>(block->address), r.width(), r.height(), bpl,
                      QImage::Format_ARGB32_Premultiplied, &returnSegment, block);
    }

    std::vector<GrabResult> grab(xcb_drawable_t drawable, const std::vector<std::optional<QRect>>& rects,
                                 const PixelFormat& f)
    {
        std::vector<GrabResult> results(rects.size());
        if (!f.layout.valid()) {
            for (GrabResult& r : results)
                r.error = unsupportedFormat();
            return results;
        }
        std::vector<ShmRequest> requests(rects.size());
        const bool useShm = shmUsable();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i])
                continue;
            requests[i].rect = *rects[i];
            if (useShm && !intoPrivate(*rects[i], f))
                startShm(drawable, requests[i], f);
        }
        xcb_flush(c);
        // Every started request is collected, even after a failure, so no segment is left behind.
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i]) {
                results[i].error = screengrab::outsideScreen();
                continue;
            }
            try {
                if (requests[i].segment)
                    results[i].image = finishShm(requests[i], f);
                else if (intoPrivate(*rects[i], f)) {
                    if (useShm)
                        results[i].image = chunkGrab(drawable, *rects[i], f);
                    if (results[i].image.isNull())
                        results[i].image = stripGrab(drawable, *rects[i], f);
                }
                if (results[i].image.isNull())
                    results[i].image = plainGrab(c, drawable, *rects[i], f);
            } catch (const ScreenGrabError& e) {
                results[i].error = e;
            } catch (const std::bad_alloc&) {
                results[i].error = serverRefused();
            }
        }
        return results;
    }

    bool randrMonitorsAvailable()
    {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (!ext || !ext->present)
            return false;
        if (randrMonitors)
            return *randrMonitors;
        const auto version = x11::reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
        if (!version)
            return false;
        randrMonitors = version->major_version > 1 || version->minor_version >= 5;
        return *randrMonitors;
    }
};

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
    d_->pool->close();
    if (d_->owned)
        xcb_disconnect(d_->c);
}

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::connect(const QByteArray& display)
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw ScreenGrabError(QStringLiteral("无法连接到 X 服务器。"));
    }
    auto d = std::make_unique<Private>();
    d->c = c;
    d->owned = true;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = screenNumber; i > 0 && it.rem > 1; --i)
        xcb_screen_next(&it);
    d->screen = it.rem ? it.data : nullptr;
    d->pool = std::make_shared<SegmentPool>(c, [] { return true; });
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
        d->pool = std::make_shared<SegmentPool>(c, [c] { return x11::connection() == c; });
        d->largeIntoPrivate = true;
        grabber = new X11ScreenGrabber(std::move(d));
    }
    return grabber;
}

void X11ScreenGrabber::releaseIdleSegments()
{
    d_->pool->releaseIdle();
}

std::vector<X11ScreenGrabber::SharedBlock> X11ScreenGrabber::takeSharedBlocks(std::size_t size, int count)
{
    std::vector<SharedBlock> blocks;
    if (!d_->shmUsable())
        return blocks;
    xcb_connection_t* c = d_->c;
    for (int i = 0; i < count; ++i) {
        Segment* s = d_->pool->take(size);
        if (!s)
            break;
        if (!s->serverAttached) {
            if (xcb_generic_error_t* error =
                    xcb_request_check(c, xcb_shm_attach_checked(c, s->seg, std::uint32_t(s->shmId), 0))) {
                std::free(error);
                d_->shmWorks.store(0);
                shmctl(s->shmId, IPC_RMID, nullptr);
                d_->pool->discard(s);
                break;
            }
            s->serverAttached = true;
            shmctl(s->shmId, IPC_RMID, nullptr); // gone with the last detach
            d_->shmWorks.store(1);
        }
        blocks.push_back({s->address, s->seg, s});
    }
    return blocks;
}

void X11ScreenGrabber::giveSharedBlocks(const std::vector<SharedBlock>& blocks)
{
    for (const SharedBlock& b : blocks)
        d_->pool->give(static_cast<Segment*>(b.owner));
}

void X11ScreenGrabber::setSharedMemoryDisabled(bool disabled)
{
    d_->shmDisabled.store(disabled);
}

bool X11ScreenGrabber::sharedMemoryAvailable() const
{
    return d_->shmUsable();
}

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
        const QSize size = rootSize();
        if (!size.isEmpty())
            result.push_back(Monitor{QByteArray(), 0, QRect(QPoint(0, 0), size), true});
    }
    return result;
}

std::vector<GrabResult> X11ScreenGrabber::grabRootEach(const std::vector<QRect>& rects)
{
    const QRect root(QPoint(0, 0), rootSize());
    std::vector<std::optional<QRect>> clipped;
    clipped.reserve(rects.size());
    for (const QRect& r : rects) {
        const QRect inside = r.intersected(root);
        clipped.push_back(inside.isEmpty() ? std::nullopt : std::optional<QRect>(inside));
    }
    // Only the grab just after the wait holds what it left unpainted.
    const QRegion unpainted = std::exchange(d_->unpainted, QRegion());
    try {
        std::vector<GrabResult> results = d_->grab(d_->root(), clipped, rootFormat(d_->c, d_->screen));
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].error && clipped[i] && unpainted.intersects(*clipped[i]))
                results[i].error = notRepainted();
        }
        return results;
    } catch (const ScreenGrabError& e) {
        std::vector<GrabResult> failed(rects.size());
        for (GrabResult& r : failed)
            r.error = e;
        return failed;
    }
}

void X11ScreenGrabber::willHide(const std::vector<quintptr>& windows)
{
    d_->unpainted = QRegion();
    if (RepaintWatch* watch = d_->owned ? nullptr : RepaintWatch::shared())
        watch->expect(windows);
}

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

WindowListing X11ScreenGrabber::windows()
{
    return windowlist::list(d_->c);
}

std::optional<QImage> X11ScreenGrabber::compositedWindow(std::uint32_t frameWindow, QSize size,
                                                         std::uint8_t depth)
{
    xcb_connection_t* c = d_->c;
    if (!frameWindow || size.isEmpty() || !x11::compositorRunning(c))
        return std::nullopt;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (!ext || !ext->present)
        return std::nullopt;
    x11::reply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t* error =
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frameWindow, pixmap))) {
        std::free(error);
        return std::nullopt;
    }
    struct Free {
        xcb_connection_t* c;
        xcb_pixmap_t p;
        ~Free()
        {
            xcb_free_pixmap(c, p);
            xcb_flush(c);
        }
    } freePixmap{c, pixmap};
    PixelFormat f = rootFormat(c, d_->screen);
    if (f.depth != depth || !f.layout.valid()) {
        f = PixelFormat{};
        f.depth = depth;
        f.layout = layoutFor(c, depth);
    }
    GrabResult r = std::move(d_->grab(pixmap, {QRect(QPoint(0, 0), size)}, f).front());
    // A window gone meanwhile or an unreadable pixmap: none.
    if (r.error)
        return std::nullopt;
    return std::move(r.image);
}

} // namespace kelvaro
