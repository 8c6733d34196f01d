#pragma once

#include <cstddef>

namespace Veltrane::Core
{
    // Asks for every cache line of the bytes ahead of their use, so that a
    // walk over objects scattered on the heap overlaps its memory waits
    // instead of taking them one by one. Changes nothing the program sees.
    inline void PrefetchBytes(const void* start, std::size_t bytes)
    {
        const char* p = static_cast<const char*>(start);
        for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(p + offset);
    }
}
