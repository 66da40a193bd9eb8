#include "platform/processsetup.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// The test main sets the process up as the program's main does, before any thread starts:
// OpenMP's thread limit is in the environment, and a second call leaves it as it is.
TEST(ProcessSetup, OpenMpThreadLimitIsSetBeforeAnyThreadStarts)
{
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    ASSERT_NE(limit, nullptr);
    EXPECT_STREQ(limit, "1");
    kelvaro::setUpProcess();
    EXPECT_EQ(std::getenv("OMP_THREAD_LIMIT"), limit) << "a second call only reads";
}

// Threads that allocate at once share the one heap, whose free memory malloc_trim can give
// back whole: the free top of a thread's own arena it never gives back.
TEST(ProcessSetup, EveryThreadAllocatesFromTheOneHeap)
{
    std::barrier together(4);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&together] {
            together.arrive_and_wait();
            std::vector<void*> blocks;
            for (int i = 0; i < 64; ++i)
                blocks.push_back(std::malloc(64 * 1024));
            together.arrive_and_wait();
            for (void* b : blocks)
                std::free(b);
        });
    threads.clear();

    char* text = nullptr;
    std::size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(malloc_info(0, out), 0);
    std::fclose(out);
    const std::string info(text, length);
    std::free(text);
    std::size_t heaps = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos;
         at = info.find("<heap nr=", at + 1))
        ++heaps;
    EXPECT_EQ(heaps, 1u) << info.substr(0, 400);
}
