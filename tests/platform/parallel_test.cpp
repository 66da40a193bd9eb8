/*
 * Checks the two helpers of parallel: one calls a function with each index below a count, the
 * other runs one function on a number of threads. The calls may overlap, so they are counted in
 * atomics, and an exception thrown in one of them has to come out of the helper in the calling
 * thread.
 */
#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvaro;

namespace {

TEST(ParallelTest, EveryIndexRunsExactlyOnce)
{
    // No items must mean no calls; 1 and 3 are fewer than the four threads asked for, 1000 far
    // more.
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(1000)}) {
        std::vector<std::atomic<int>> calls(count);
        parallel::forEachIndex(count, 4, [&](std::size_t i) { ++calls[i]; });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
    }
}

// A failure on a helper thread must reach the caller, not end the process.
TEST(ParallelTest, ExceptionOfAHelperThreadIsRethrownToTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> runs{0};
    EXPECT_THROW(parallel::runOnThreads(4,
                                        [&] {
                                            ++runs;
                                            if (std::this_thread::get_id() != caller)
                                                throw std::runtime_error("helper failed");
                                        }),
                 std::runtime_error);
    // A throwing call does not keep the others from running.
    EXPECT_EQ(runs.load(), 4);

    EXPECT_THROW(parallel::forEachIndex(100, 3,
                                        [&](std::size_t i) {
                                            if (i == 10)
                                                throw std::runtime_error("item failed");
                                        }),
                 std::runtime_error);
}

} // namespace
