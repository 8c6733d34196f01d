#include "Platform/Time.h"

#include <time.h>

#include <cerrno>

namespace Veltrane::Platform
{
    int64_t MonotonicNanoseconds()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void SleepNanoseconds(int64_t nanoseconds)
    {
        if (nanoseconds <= 0) return;
        // An absolute deadline, so a signal that interrupts the wait does not
        // stretch the total time when the wait is resumed.
        int64_t deadline = MonotonicNanoseconds() + nanoseconds;
        timespec until;
        until.tv_sec = static_cast<time_t>(deadline / 1000000000);
        until.tv_nsec = static_cast<long>(deadline % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        {
        }
    }
}
