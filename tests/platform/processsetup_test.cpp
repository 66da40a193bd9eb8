#include "platform/processsetup.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The test main sets the process up as the program's main does, before any thread starts:
// the thread limit is in the environment before any recognition has run, and a second call
// leaves it as it is.
TEST(ProcessSetup, OcrThreadLimitIsSetBeforeAnyThreadStarts)
{
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    ASSERT_NE(limit, nullptr);
    EXPECT_STREQ(limit, "1");
    kelvaro::setUpProcess();
    EXPECT_EQ(std::getenv("OMP_THREAD_LIMIT"), limit) << "a second call only reads";
}
