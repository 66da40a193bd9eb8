#include "platform/processsetup.h"

#include "platform/ocrtesseract.h"

#include <cstdlib>
#include <cstring>

namespace kelvaro {

void setUpProcess()
{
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
