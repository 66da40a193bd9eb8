#include "platform/memorypages.h"

#include "platform/parallel.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kelvaro {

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

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t largeLength(std::size_t size)
{
    return (size + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* allocateLargePages(std::size_t size)
{
    if (size == 0)
        return nullptr;
    const std::size_t length = largeLength(size);
    // Mapped a huge page longer, then cut to the 2 MiB boundaries inside.
    void* mapped =
        mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto* raw = static_cast<unsigned char*>(mapped);
    auto* begin = reinterpret_cast<unsigned char*>((std::uintptr_t(raw) + kHugePage - 1) & ~(kHugePage - 1));
    if (begin > raw)
        munmap(raw, std::size_t(begin - raw));
    if (raw + kHugePage > begin)
        munmap(begin + length, std::size_t(raw + kHugePage - begin));
    madvise(begin, length, MADV_HUGEPAGE);
    // Memory given back a while ago costs the most at its first touch on a virtual machine
    // (the host takes it back): a few threads share that wait.
    populatePages(begin, length);
    return begin;
}

void freeLargePages(void* data, std::size_t size)
{
    if (data)
        munmap(data, largeLength(size));
}

void releaseFreeHeap()
{
    malloc_trim(0);
}

} // namespace kelvaro
