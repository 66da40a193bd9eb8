#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The memory grabs are drawn into. Inside platform only: it names MIT-SHM's types, which the
// folders above do not see.
namespace kelvaro::screengrab {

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

// The segments of one connection, owned by its grabber. Images hand their segments back from
// any thread, possibly after the grabber has gone; then they are only freed.
class SegmentPool : public std::enable_shared_from_this<SegmentPool> {
public:
    // `open` tells whether the connection is still there (Qt's closes without telling us).
    SegmentPool(xcb_connection_t* c, std::function<bool()> open) : c_(c), open_(std::move(open)) {}
    ~SegmentPool() { close(); }

    // A segment of at least `size` bytes, or private memory with `priv`; a new segment is not
    // attached yet.
    Segment* take(std::size_t size, bool priv = false);

    // Back into the pool once its image is gone; idle segments are freed after a while.
    void give(Segment* s);

    // A segment the server could not attach is not reused.
    void discard(Segment* s);

    // Frees every idle segment now.
    void releaseIdle();

    // Frees every idle segment and lets later returns only free theirs; called before the
    // connection closes.
    void close();

private:
    static constexpr std::size_t kMaxIdle = 4;
    // As long as the selection overlay keeps its surfaces (two minutes): a grab into a fresh
    // segment makes the X server and us fault in a screenful, 0.3-0.6 s at 3840x2160 on a
    // loaded virtual machine against 8 ms into a kept one.
    static constexpr int kIdleMs = 120000;

    // Called with the mutex held. The timer runs on the application's thread; it holds the
    // pool weakly, so a pool that goes meanwhile is not kept for it.
    void scheduleTrim(qint64 delayMs);

    void trim();

    // Called with the mutex held.
    void destroy(Segment* s);

    xcb_connection_t* c_;
    std::function<bool()> open_;
    std::mutex mutex_;
    std::vector<Segment*> free_;
    bool trimScheduled_ = false;
    bool closed_ = false;
};

// The cleanup of an image drawn in a segment: the segment back into its pool, or freed when
// the pool has gone.
void returnSegment(void* segment);

} // namespace kelvaro::screengrab
