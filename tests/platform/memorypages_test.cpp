#include "platform/memorypages.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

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

// A screenful made and dropped again and again (the overlay's dimmed picture) leaves nothing in
// malloc's heap: malloc raises its mapping threshold after the first such free and would keep
// every later one there.
TEST(MemoryPages, ScreenfulImagesLeaveNothingInTheHeap)
{
    const QSize screen(3840, 2160);
    const std::size_t before = mallinfo2().arena;
    for (int round = 0; round < 3; ++round) {
        QImage image = hugePageImage(screen, QImage::Format_RGB32);
        ASSERT_EQ(image.size(), screen);
        ASSERT_EQ(image.bytesPerLine(), screen.width() * 4);
        image.fill(Qt::red);
        EXPECT_EQ(image.pixel(screen.width() - 1, screen.height() - 1), QColor(Qt::red).rgb());
    }
    EXPECT_LT(mallinfo2().arena, before + 8 * 1024 * 1024);
}
