#pragma once

#include <cstdint>

namespace Veltrane
{
    // Milliseconds since the first call, on the monotonic clock; safe from
    // any thread.
    uint64_t Millisecs();
    // Blocks the calling thread; 0 or less returns at once.
    void Sleep(int milliseconds);
}
