#include "platform/memorypages.h"

#include "platform/parallel.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kelvaro {

QImage hugePageImage(QSize size, QImage::Format format)
{
    constexpr std::size_t hugePage = 2 * 1024 * 1024;
    const auto bytesPerLine = qsizetype(size.width()) * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(std::max(size.height(), 0));
    // (Sizes beyond any screen, whose byte count might wrap, are left to QImage.) Small images
    // stay with malloc, whose own mapping threshold keeps them out of its heap from 32 MB on.
    if (size.width() > 0 && size.width() < (1 << 20) && size.height() < (1 << 20) && bytes >= 8 * hugePage) {
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        if (void* memory = std::aligned_alloc(hugePage, rounded)) {
            madvise(memory, rounded, MADV_HUGEPAGE); // a hint: without it, ordinary pages
            QImage image(
                static_cast<uchar*>(memory), size.width(), size.height(), bytesPerLine, format,
                [](void* p) { std::free(p); }, memory);
            if (!image.isNull())
                return image;
            std::free(memory);
        }
    }
    return QImage(size, format);
}

namespace {

// The whole pages inside [data, data + size); empty when there are none.
std::pair<void*, std::size_t> wholePages(void* data, std::size_t size)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + size) & ~(page - 1);
    if (end <= begin)
        return {nullptr, 0};
    return {reinterpret_cast<void*>(begin), end - begin};
}

} // namespace

void releasePages(void* data, std::size_t size)
{
    const auto [begin, length] = wholePages(data, size);
    if (length == 0)
        return;
    // Shared memory (an X11 shared-memory backing store) keeps its pages for MADV_DONTNEED;
    // MADV_REMOVE frees them. Private memory refuses MADV_REMOVE and is freed by MADV_DONTNEED.
    if (madvise(begin, length, MADV_REMOVE) != 0)
        madvise(begin, length, MADV_DONTNEED);
}

void populatePages(void* data, std::size_t size)
{
    const auto [begin, length] = wholePages(data, size);
    if (length == 0)
        return;
    // Where a page's first touch is dear (a virtual machine that traps it), faulting in a
    // full-screen store page by page took longer than the paint itself: the pages are taken in
    // one call per slice, touched once, and the slices spread over a few threads.
    constexpr std::size_t kSlice = std::size_t(4) << 20;
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    auto* bytes = static_cast<unsigned char*>(begin);
    const std::size_t slices = (length + kSlice - 1) / kSlice;
    parallel::forEachIndex(slices, 4, [&](std::size_t i) {
        unsigned char* slice = bytes + i * kSlice;
        const std::size_t sliceLength = std::min(kSlice, length - i * kSlice);
        madvise(slice, sliceLength, MADV_POPULATE_WRITE);
        for (std::size_t offset = 0; offset < sliceLength; offset += page) {
            auto* pixel = reinterpret_cast<volatile unsigned char*>(slice + offset);
            *pixel = *pixel;
        }
    });
}

void releaseFreeHeap()
{
    malloc_trim(0);
}

} // namespace kelvaro
