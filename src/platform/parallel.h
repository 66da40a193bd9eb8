#pragma once

// Splitting one piece of CPU work over a few threads started for it. Every failure stays on
// the calling thread: a thread that cannot be started leaves its share to the others, and an
// exception thrown by the work is rethrown by the caller once every thread has ended.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvaro::parallel {

// Runs `work()` on `threads` threads at once, the calling thread included, and returns when
// every run has ended. Runs whose thread cannot be started are left out; the calling thread's
// always happens, so work that claims its items from a shared counter is always finished.
// The first exception of any run is rethrown.
template <class Work> void runOnThreads(unsigned threads, Work work)
{
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            helpers.reserve(threads > 1 ? threads - 1 : 0);
            for (unsigned t = 1; t < threads; ++t)
                helpers.emplace_back(guarded);
        } catch (...) {
            // No thread to spare: those running and the calling thread do the work.
        }
        guarded();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Calls `job(i)` for every i in [0, count), each index claimed once by one of up to `threads`
// threads (the calling thread included). After an exception the remaining indices are
// skipped and the first exception is rethrown.
template <class Job> void forEachIndex(std::size_t count, unsigned threads, Job job)
{
    if (count == 0)
        return;
    std::atomic<std::size_t> next{0};
    runOnThreads(unsigned(std::min<std::size_t>(threads, count)), [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                job(i);
        } catch (...) {
            next = count;
            throw;
        }
    });
}

} // namespace kelvaro::parallel
