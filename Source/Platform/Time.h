#pragma once

#include <cstdint>

namespace Veltrane::Platform
{
    // Nanoseconds of the monotonic clock, from an arbitrary start.
    int64_t MonotonicNanoseconds();

    // Sleeps until the monotonic clock has advanced by the time, resuming
    // after signals; returns at once for 0 or less.
    void SleepNanoseconds(int64_t nanoseconds);
}
