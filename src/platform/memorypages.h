#pragma once

#include <QImage>

#include <cstddef>

namespace kelvaro {

// A new image of `size` in `format` (32 bits a pixel), uninitialised. A large one is asked of
// the kernel in huge pages and handed back to it when the last copy goes: a 4K screen is 33 MB,
// and faulting that in 4 KB pages costs more than drawing it, while malloc would keep it after
// it is freed. Null when the memory cannot be had.
QImage hugePageImage(QSize size, QImage::Format format);

// Gives back to the system the whole pages that lie inside [data, data + size): their memory
// is freed, the range stays usable and reads as zeros until written again. For buffers kept
// for speed but unused for a long time (a hidden window's backing store); shared memory is
// freed too, for every process that maps it.
void releasePages(void* data, std::size_t size);

// Gives the whole pages of [data, data + size) their memory again before they are needed, on a
// few threads, so that the writes that follow do not fault them in one by one; contents stay
// as they are.
void populatePages(void* data, std::size_t size);

// Returns the free memory of the malloc heap to the system (malloc_trim).
void releaseFreeHeap();

} // namespace kelvaro
