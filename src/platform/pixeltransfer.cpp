/*
 * Copies rectangles of an X drawable into QImages, choosing a transfer route for each. Small or
 * unusual ones go through a shared memory segment that the image then uses as its pixels. Large
 * ones in a plain 32-bit format are gathered piece by piece into one block from the pool, by
 * shared memory when usable, else over the connection. A plain grab is the last resort for the
 * first kind. Requests are sent ahead of the replies being read, so each started request has to be
 * collected later, and segments travel from the pool through a request or image and back.
 */
#include "platform/pixeltransfer.h"

#include "platform/x11.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kelvaro::screengrab {

bool PixelTransfer::shmUsable() const
{
    // A refused attach stores 0 in shmWorks, so while that stands no further grab starts down this
    // route.
    if (shmDisabled.load() || shmWorks.load() == 0)
        return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    return ext && ext->present;
}

// Sends the requests without waiting for an answer; finishShm must follow for each request that
// got a segment. When the pool has none, req.segment stays null and the caller takes another
// route. A segmentSize of 0 means just the bytes the rectangle needs.
void PixelTransfer::startShm(xcb_drawable_t drawable, ShmRequest& req, const PixelFormat& f,
                             std::size_t segmentSize)
{
    const int bpl = bytesPerLine(f.layout, req.rect.width());
    req.segment = pool->take(segmentSize ? segmentSize : std::size_t(bpl) * std::size_t(req.rect.height()));
    if (!req.segment)
        return;
    // The server handles requests in order, so the image request can follow at once. The final 0
    // leaves the attachment writable, as the server has to write the pixels into it.
    if (!req.segment->serverAttached)
        req.attach = xcb_shm_attach_checked(c, req.segment->seg, std::uint32_t(req.segment->shmId), 0);
    req.image = xcb_shm_get_image(c, drawable, std::int16_t(req.rect.x()), std::int16_t(req.rect.y()),
                                  std::uint16_t(req.rect.width()), std::uint16_t(req.rect.height()), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, req.segment->seg, 0);
}

QImage PixelTransfer::finishShm(ShmRequest& req, const PixelFormat& f)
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
    // The attach succeeded and only this image was refused, so the segment goes back to the pool
    // for reuse instead of being discarded.
    if (!x11::reply(c, xcb_shm_get_image_reply, req.image)) {
        pool->give(segment);
        return {};
    }
    shmWorks.store(1);
    const int bpl = bytesPerLine(f.layout, req.rect.width());
    return toImage(c, static_cast<uchar*>(segment->address), req.rect.size(), bpl, f, &returnSegment,
                   segment);
}

// The large routes copy pixels as they arrive, so 32 bits per pixel, standard masks and a byte
// order equal to this machine's are all required. The size limit is 2 MiB: 1024 x 512 pixels at 4
// bytes just reach it. The product is taken in 64 bits so that it cannot overflow an int.
bool PixelTransfer::intoPrivate(const QRect& r, const PixelFormat& f) const
{
    constexpr qint64 kLarge = qint64(2) << 20;
    const bool serverLittle = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    return largeIntoPrivate && f.layout.bitsPerPixel == 32 && (f.depth == 24 || f.depth == 32) &&
           f.standardMasks && serverLittle == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) &&
           qint64(r.width()) * r.height() * 4 >= kLarge;
}

// Reads bands of 64 rows with at most two in flight, so one can be filled while the other is
// copied. A height of 150 gives three bands, the last of 22 rows. Any failure gives a null image,
// but only after the remaining bands have been collected, and the caller then tries strips.
QImage PixelTransfer::chunkGrab(xcb_drawable_t drawable, const QRect& r, const PixelFormat& f)
{
    constexpr int kRows = 64;
    const int bpl = r.width() * 4;
    const std::size_t chunkBytes = std::size_t(bpl) * kRows;
    const int chunks = (r.height() + kRows - 1) / kRows;
    std::vector<ShmRequest> requests(static_cast<std::size_t>(chunks));
    const auto start = [&](int i) {
        const int y = r.y() + i * kRows;
        requests[std::size_t(i)].rect = QRect(r.x(), y, r.width(), std::min(kRows, r.bottom() + 1 - y));
        // Even a short last band asks for a full band's bytes, so a segment released by an earlier
        // one fits it.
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
            std::memcpy(static_cast<uchar*>(block->address) + std::size_t(i) * chunkBytes, chunk.constBits(),
                        std::size_t(chunk.sizeInBytes()));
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

// Keeps up to eight strips of 16 rows requested ahead, so the connection stays busy without the
// whole picture queuing up in replies. Unlike chunkGrab it throws on failure, which ends the
// attempts for this rectangle.
QImage PixelTransfer::stripGrab(xcb_drawable_t drawable, const QRect& r, const PixelFormat& f)
{
    constexpr int kRows = 16;
    constexpr int kAhead = 8;
    const int bpl = r.width() * 4;
    const int strips = (r.height() + kRows - 1) / kRows;
    std::vector<xcb_get_image_cookie_t> cookies(static_cast<std::size_t>(strips), xcb_get_image_cookie_t{});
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
        // Before strip i is read, strips up to i + 7 have been asked for: reading strip 1 first
        // sends strip 8.
        sendUpTo(i + kAhead);
        const auto reply = x11::reply(c, xcb_get_image_reply, cookies[std::size_t(i)]);
        const int rows = std::min(kRows, r.height() - i * kRows);
        const std::size_t bytes = std::size_t(bpl) * std::size_t(rows);
        if (!complete || !reply || std::size_t(xcb_get_image_data_length(reply.get())) < bytes) {
            complete = false;
            continue; // every reply is still read
        }
        // Counted in pixels, not bytes: at a width of 1920, strip 2 starts at pixel 2 * 16 * 1920
        // = 61440.
        auto* to =
            static_cast<std::uint32_t*>(block->address) + std::size_t(i) * kRows * std::size_t(r.width());
        const auto* from = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get()));
        // At depth 24 the fourth byte carries no colour, yet the result's format reads it as
        // alpha.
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
    // Qt calls returnSegment with the block once the last copy of the image is gone, so the block
    // stays out of the pool until then.
    return QImage(static_cast<uchar*>(block->address), r.width(), r.height(), bpl,
                  QImage::Format_ARGB32_Premultiplied, &returnSegment, block);
}

std::vector<GrabResult> PixelTransfer::grab(xcb_drawable_t drawable,
                                            const std::vector<std::optional<QRect>>& rects,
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
    // The shared memory requests for all rectangles go out before any reply is awaited; large
    // rectangles wait for their turn in the second loop.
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
            results[i].error = outsideScreen();
            continue;
        }
        // Failures are caught per rectangle, so one that fails leaves its error at its own index
        // and the rest are still read.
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

} // namespace kelvaro::screengrab
