#pragma once

namespace Veltrane::Detail
{
    // Component index of a swizzle letter: x/r 0, y/g 1, z/b 2, w/a 3.
    constexpr int SwizzleIndex(char letter)
    {
        switch (letter)
        {
        case 'x':
        case 'r': return 0;
        case 'y':
        case 'g': return 1;
        case 'z':
        case 'b': return 2;
        default: return 3;
        }
    }
}
