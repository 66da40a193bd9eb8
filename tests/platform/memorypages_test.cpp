#include "platform/memorypages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

using namespace kelvaro;

namespace {

const std::size_t kPage = std::size_t(sysconf(_SC_PAGESIZE));
constexpr std::size_t kPages = 8;

bool resident(unsigned char* page)
{
    unsigned char state = 0;
    return mincore(page, kPage, &state) == 0 && (state & 1);
}

} // namespace

// A hidden window's store is shared with the X server: its pages must leave the shared object
// itself, not only this process's view of it, or the memory stays taken (mincore reports the
// shared object's pages, whoever maps them).
TEST(MemoryPages, ReleaseFreesTheWholePagesInsideTheRangeOfSharedAndPrivateMemory)
{
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "private");
        const int fd = shared ? memfd_create("store", 0) : -1;
        if (shared) {
            ASSERT_EQ(ftruncate(fd, off_t(kPages * kPage)), 0);
        }
        auto* bytes =
            static_cast<unsigned char*>(mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE,
                                             shared ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS, fd, 0));
        ASSERT_NE(bytes, MAP_FAILED);
        std::memset(bytes, 0xab, kPages * kPage);

        // From the middle of page 0 to the middle of page 6: pages 1 to 5 go, the edges stay.
        releasePages(bytes + kPage / 2, 6 * kPage);
        for (std::size_t page = 0; page < kPages; ++page) {
            const bool released = page >= 1 && page <= 5;
            EXPECT_EQ(resident(bytes + page * kPage), !released) << "page " << page;
            EXPECT_EQ(bytes[page * kPage + 7], released ? 0 : 0xab) << "page " << page;
        }
        // Taken again before use, as they were: zeros where released.
        populatePages(bytes, kPages * kPage);
        for (std::size_t page = 0; page < kPages; ++page) {
            EXPECT_TRUE(resident(bytes + page * kPage)) << "page " << page;
            EXPECT_EQ(bytes[page * kPage], page >= 1 && page <= 5 ? 0 : 0xab) << "page " << page;
        }
        munmap(bytes, kPages * kPage);
        if (shared)
            close(fd);
    }
}

// A screenful of private memory comes on 2 MiB boundaries (where huge pages can back it), every
// page already there and zero, and goes whole; a size off the boundaries gets them too.
TEST(MemoryPages, LargePagesComeAlignedPresentAndZeroAndGoWhole)
{
    EXPECT_EQ(allocateLargePages(0), nullptr);
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    const std::size_t size = 3840 * 2160 * 4 + 12;
    auto* bytes = static_cast<unsigned char*>(allocateLargePages(size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % kHuge, 0u);
    for (std::size_t offset = 0; offset < size; offset += kPage) {
        ASSERT_TRUE(resident(bytes + offset)) << "offset " << offset;
        ASSERT_EQ(bytes[offset], 0) << "offset " << offset;
    }
    bytes[size - 1] = 0x7f;
    freeLargePages(bytes, size);
    unsigned char state = 0;
    EXPECT_NE(mincore(bytes, kPage, &state), 0) << "unmapped";
    EXPECT_NE(mincore(bytes + size - 1 - (size - 1) % kPage, kPage, &state), 0) << "unmapped to the end";
}
