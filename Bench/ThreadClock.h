#pragma once

// The calling thread's CPU time in seconds: what a main-thread step costs,
// without the time other threads (the render thread, a paced sleep) take.

#include <time.h>

namespace VeltraneBench
{
    inline double ThreadSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
}
