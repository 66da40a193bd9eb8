#pragma once

#include "documents/textrecognizer.h"

#include <atomic>

namespace kelvaro {

// A rest clock that moves only when the test says: a rest is tested without waiting for one.
class ManualRestClock : public RestClock {
public:
    bool waitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds period, const std::function<bool()>& ready) override
    {
        std::chrono::milliseconds start;
        {
            // The start is fixed before the test can see the wait, so a later advance counts.
            std::lock_guard own(mutex_);
            wake_ = &wake;
            waitMutex_ = lock.mutex();
            start = now_;
            ++waits_;
        }
        wake.wait(lock, [&] { return ready() || elapsedSince(start) >= period; });
        return ready();
    }

    // Moves the clock on and wakes the waiting worker.
    void advance(std::chrono::milliseconds step)
    {
        std::mutex* waitMutex = nullptr;
        std::condition_variable* wake = nullptr;
        {
            std::lock_guard own(mutex_);
            now_ += step;
            waitMutex = waitMutex_;
            wake = wake_;
        }
        if (!waitMutex)
            return;
        // Taking the worker's mutex orders the change before its next look at the clock.
        {
            std::lock_guard worker(*waitMutex);
        }
        wake->notify_all();
    }

    // How many timed waits the worker has begun.
    int waits() const
    {
        std::lock_guard own(mutex_);
        return waits_;
    }

private:
    std::chrono::milliseconds elapsedSince(std::chrono::milliseconds start) const
    {
        std::lock_guard own(mutex_);
        return now_ - start;
    }

    mutable std::mutex mutex_;
    std::chrono::milliseconds now_{0};
    std::condition_variable* wake_ = nullptr;
    std::mutex* waitMutex_ = nullptr;
    int waits_ = 0;
};

} // namespace kelvaro
