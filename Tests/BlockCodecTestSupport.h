#pragma once

#include <cstdint>

namespace VeltraneTest
{
    // A decoder of several same-sized images, for one image: the form the
    // tables of decoders share.
    template <bool (*Decode)(const uint8_t*, uint8_t*, int, int, int)>
    void OneImage(const uint8_t* blocks, uint8_t* rgba, int width, int height)
    {
        Decode(blocks, rgba, width, height, 1);
    }
}
