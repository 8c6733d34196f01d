/*
 * Converts between the platform layer's nanoseconds and the milliseconds callers use.
 */
#include "Core/Time.h"

#include <cmath>

#include "Platform/Time.h"

namespace Veltrane
{
    uint64_t Millisecs()
    {
        static const int64_t start = Platform::MonotonicNanoseconds();
        int64_t elapsed = Platform::MonotonicNanoseconds() - start;
        return static_cast<uint64_t>(std::llround(static_cast<double>(elapsed) / 1e6));
    }

    void Sleep(int milliseconds)
    {
        if (milliseconds <= 0) return;
        // Widened before multiplying: from 2148 ms on, the nanoseconds no longer fit 32 bits.
        Platform::SleepNanoseconds(static_cast<int64_t>(milliseconds) * 1000000);
    }
}
