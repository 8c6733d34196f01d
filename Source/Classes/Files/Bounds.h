#pragma once

#include <cstdint>

namespace Veltrane::Core
{
    // True when the range [offset, offset + count) does not lie within `size`
    // bytes. Written so that no sum can wrap: a huge offset or count (a -1
    // from a script, a count read from a file) is refused, never let through.
    inline bool RangeOutside(uint64_t offset, uint64_t count, uint64_t size)
    {
        return offset > size || count > size - offset;
    }
}
