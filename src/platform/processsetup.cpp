#include "platform/processsetup.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvaro {

namespace {

// The OpenMP loops of the libraries the program links (libimagequant's, and those of FFmpeg's
// codec libraries) run on the thread that calls them: their worker threads would compete with the interface
// for the processors, and the program splits its own work (parallel.h).
void keepOpenMpOnCallingThread()
{
    // libgomp reads OMP_THREAD_LIMIT when it is loaded, which is before main() for a library
    // linked in, so the limit put in the environment below cannot reach it. Zero active levels
    // make every parallel region run on the thread that starts it.
    using SetLevels = void (*)(int);
    static const auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set)
        set(0);
}

} // namespace

void setUpProcess()
{
    // One malloc heap for every thread, given back only when the program rests (malloc_trim).
    // A thread's own arena keeps its free top for good: malloc_trim cannot give it back, and
    // after five 4K captures a recognizer or pool thread's arena held a freed screenful. Blocks
    // up to 256 MB come from the heap, whose free top is not given back as blocks are freed: a
    // fresh 4K block costs some 50 ms of page faults on a virtual machine, the same few
    // screenfuls are freed and asked for again with every capture, and a recognition network
    // sets itself up for each new input size in the buffers its last setup freed (mapped anew,
    // a detection network's first tile took 170 ms longer).
    // Recognition, the one allocation-heavy work on several threads, runs as fast with one heap.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    // A thread limit of one keeps any OpenMP runtime loaded later, and child processes, the
    // same way.
    keepOpenMpOnCallingThread();
    // A second call only reads.
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    if (!limit || std::strcmp(limit, "1") != 0)
        setenv("OMP_THREAD_LIMIT", "1", 1);
}

} // namespace kelvaro
