#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvaro::bench {

// Runs the rest of the program on `cores` processors, as on a small machine: the process is
// pinned to the first `cores` processors it may use, and, because OpenMP sizes its thread
// pool when it is loaded, the program starts itself again once with OMP_NUM_THREADS set.
// Returns the processors now in use. Call it first in main().
inline int limitToCores(int cores, char** argv)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        }
        if (sched_setaffinity(0, sizeof chosen, &chosen) != 0)
            std::perror("sched_setaffinity");
    }
    const std::string wanted = std::to_string(cores);
    const char* current = std::getenv("OMP_NUM_THREADS");
    if (!current || wanted != current) {
        setenv("OMP_NUM_THREADS", wanted.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
    }
    cpu_set_t now;
    CPU_ZERO(&now);
    sched_getaffinity(0, sizeof now, &now);
    return CPU_COUNT(&now);
}

} // namespace kelvaro::bench
