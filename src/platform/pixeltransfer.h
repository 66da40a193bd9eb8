#pragma once

#include "platform/screengrabber.h"
#include "platform/segmentpool.h"
#include "platform/serverpixels.h"

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace kelvaro::screengrab {

// Pictures of drawables through one connection: MIT-SHM into the pool's segments when the
// server attaches them (learned from the first try), large pictures of the common 32-bit layout
// in chunks or strips into private memory on huge pages, plain GetImage otherwise. One thread
// at a time; the images may be freed on any.
struct PixelTransfer {
    xcb_connection_t* c = nullptr;
    std::shared_ptr<SegmentPool> pool;
    // Large pictures go into private memory instead of a full-size shared-memory segment.
    bool largeIntoPrivate = false;
    std::atomic<bool> shmDisabled{false};
    // Whether the server can attach our segments; learned from the first try.
    std::atomic<int> shmWorks{-1};

    // Whether the server offers shared memory to the connection, it works and it is not disabled.
    bool shmUsable() const;

    // One result per rectangle of `drawable`, in order; a rectangle that is none lies outside
    // the screen. Every request started is collected, even after a failure.
    std::vector<GrabResult> grab(xcb_drawable_t drawable, const std::vector<std::optional<QRect>>& rects,
                                 const PixelFormat& f);

private:
    struct ShmRequest {
        QRect rect;
        Segment* segment = nullptr;
        xcb_void_cookie_t attach{}; // sent when the segment was not attached yet
        xcb_shm_get_image_cookie_t image{};
    };

    // Starts one shared-memory grab; the request's segment stays null when none could be had.
    // With `segmentSize`, a segment of that size is taken (a chunk of a larger grab).
    void startShm(xcb_drawable_t drawable, ShmRequest& req, const PixelFormat& f,
                  std::size_t segmentSize = 0);

    // Collects one shared-memory grab; a null image when the server could not attach or fill it.
    QImage finishShm(ShmRequest& req, const PixelFormat& f);

    // Whether `r` goes into private memory (chunkGrab, else stripGrab): a large picture of the
    // common 32-bit layout on a grabber that wants it. After a rest a screenful of fresh shared
    // memory costs the server and us a page fault per 4 KiB page (0.2 s at 3840x2160 on a
    // virtual machine); private memory takes 2 MiB pages, and the chunks' segments and the
    // strips' replies are small blocks that stay warm.
    bool intoPrivate(const QRect& r, const PixelFormat& f) const;

    // A grab in chunks of rows through two small shared-memory segments, copied into private
    // memory: a copy fewer than through the socket; null when a segment could not be had.
    QImage chunkGrab(xcb_drawable_t drawable, const QRect& r, const PixelFormat& f);

    // A grab through GetImage in strips of rows, a few requests ahead of the replies, into
    // private memory taken while the server answers the first ones.
    QImage stripGrab(xcb_drawable_t drawable, const QRect& r, const PixelFormat& f);
};

} // namespace kelvaro::screengrab
