#include "platform/processsetup.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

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
    // glibc gives each thread that allocates a heap of its own (up to eight per processor);
    // memory freed in those heaps mostly stays with the process even after malloc_trim. The
    // text recognizers' workers allocate some 400 MB in them, and a rested PP-OCR engine kept
    // 90 MB of it; with two heaps shared by all threads it keeps 7 MB.
    mallopt(M_ARENA_MAX, 2);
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
