/*
 * Recycles the memory that grabs are drawn into. take() hands out a kept block that fits or makes
 * a new one, and returnSegment() finds the way back to give() through the segment's weak pool
 * pointer. The mutex guards the free list and both flags, since images may die on any thread, and
 * destroy() and scheduleTrim() rely on their caller holding it. A trim on the application's thread
 * frees what stays idle.
 */
#include "platform/segmentpool.h"

#include "platform/memorypages.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace kelvaro::screengrab {
namespace {

void freeSegmentMemory(Segment* s)
{
    if (s->priv)
        freeLargePages(s->address, s->size);
    else
        shmdt(s->address);
    delete s;
}

} // namespace

Segment* SegmentPool::take(std::size_t size, bool priv)
{
    {
        std::lock_guard lock(mutex_);
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            // The smallest kept block of the same kind wins, at most a quarter larger than asked:
            // a request for 8,000,000 bytes takes one of up to 10,000,000, so a small grab does
            // not tie up a screenful.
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

void SegmentPool::give(Segment* s)
{
    std::lock_guard lock(mutex_);
    if (closed_) {
        destroy(s);
        return;
    }
    s->returnedAt = QDateTime::currentMSecsSinceEpoch();
    free_.push_back(s);
    // Returns append, so the front is the one idle longest; a fifth return frees it.
    while (free_.size() > kMaxIdle) {
        destroy(free_.front());
        free_.erase(free_.begin());
    }
    scheduleTrim(kIdleMs);
}

void SegmentPool::discard(Segment* s)
{
    std::lock_guard lock(mutex_);
    destroy(s);
}

void SegmentPool::releaseIdle()
{
    std::lock_guard lock(mutex_);
    for (Segment* s : free_)
        destroy(s);
    free_.clear();
}

void SegmentPool::close()
{
    std::lock_guard lock(mutex_);
    for (Segment* s : free_)
        destroy(s);
    free_.clear();
    // Set after the loop, because destroy() sends no detach once the pool counts as closed.
    closed_ = true;
}

void SegmentPool::scheduleTrim(qint64 delayMs)
{
    // One timer at a time is enough: trim() clears the flag and schedules the next itself.
    if (trimScheduled_ || !QCoreApplication::instance())
        return;
    trimScheduled_ = true;
    std::weak_ptr<SegmentPool> weak = weak_from_this();
    // give() can run on a thread without an event loop, where a timer would not fire, so the timer
    // is started from the application's.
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

void SegmentPool::trim()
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
            // With the oldest remaining block returned 50 s ago, the next trim comes in 70 s
            // (120000 - 50000 ms).
            oldest = std::min(oldest, (*it)->returnedAt);
            ++it;
        }
    }
    // Again when the oldest one left has been idle long enough, not a whole period later.
    if (!free_.empty())
        scheduleTrim(oldest + kIdleMs - now);
}

void SegmentPool::destroy(Segment* s)
{
    // The server side goes with the connection when that has closed already.
    if (s->serverAttached && !closed_ && open_()) {
        xcb_shm_detach(c_, s->seg);
        xcb_flush(c_);
    }
    freeSegmentMemory(s);
}

void returnSegment(void* segment)
{
    auto* s = static_cast<Segment*>(segment);
    if (const std::shared_ptr<SegmentPool> pool = s->pool.lock()) {
        pool->give(s);
        return;
    }
    freeSegmentMemory(s);
}

} // namespace kelvaro::screengrab
