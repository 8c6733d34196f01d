#pragma once

#include <cstdint>
#include <cstring>

// Unaligned reads and writes of the values that make up pixels.
namespace Veltrane::PixelValues
{
    template <class T>
    T Read(const uint8_t* p)
    {
        T value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }

    template <class T>
    void Write(uint8_t* p, T value)
    {
        std::memcpy(p, &value, sizeof value);
    }
}
