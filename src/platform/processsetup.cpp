#include "platform/processsetup.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvaro {

// Kept apart from the Tesseract engine, which is a library of its own: every program and test
// sets its process up, and only some of them link Tesseract.
void limitOcrThreads()
{
    // libgomp reads OMP_THREAD_LIMIT when it is loaded, which is before main() when Tesseract
    // is linked in, so the limit setUpProcess puts in the environment cannot reach it. Zero
    // active levels makes every parallel region of this thread run on this thread alone.
    using SetLevels = void (*)(int);
    static const auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set)
        set(0);
}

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
    // Tesseract's OpenMP loops run on the thread that reads the image: every thread that
    // reads calls limitOcrThreads, the main thread here. A thread limit of one keeps any
    // OpenMP runtime loaded later, and child processes, the same way.
    limitOcrThreads();
    // A second call only reads.
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    if (!limit || std::strcmp(limit, "1") != 0)
        setenv("OMP_THREAD_LIMIT", "1", 1);
}

} // namespace kelvaro
