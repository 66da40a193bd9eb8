#pragma once

#include <cstddef>

namespace kelvaro {

// Gives back to the system the whole pages that lie inside [data, data + size): their memory
// is freed, the range stays usable and reads as zeros until written again. For buffers kept
// for speed but unused for a long time (a hidden window's backing store); shared memory is
// freed too, for every process that maps it.
void releasePages(void* data, std::size_t size);

// Gives the whole pages of [data, data + size) their memory again before they are needed, on a
// few threads, so that the writes that follow do not fault them in one by one; contents stay
// as they are.
void populatePages(void* data, std::size_t size);

// Private memory for a screenful or more, given its pages now on a few threads: 2 MiB aligned
// and advised as huge pages, whose first touch costs a fraction of 4 KiB pages' (shared memory
// gets none). Null when the system has no memory to give. Free with freeLargePages.
void* allocateLargePages(std::size_t size);
void freeLargePages(void* data, std::size_t size);

// Returns the free memory of the malloc heap to the system (malloc_trim).
void releaseFreeHeap();

} // namespace kelvaro
