#pragma once

#include <cstdint>

#include "Math/Mat4.h"
#include "Math/Quat.h"

namespace Veltrane::Animation
{
    // The number of animation thread indices, 0 to 63.
    constexpr int ThreadCount = 64;

    // What belongs to one animation thread index: the start of the thread's
    // current pass, which the bones' fade-in reads, and scratch space for
    // posing and bone data, so that threads never allocate or share. Each
    // index sits on cache lines of its own.
    struct alignas(64) ThreadSpace
    {
        // Engine milliseconds when the current pass began.
        uint64_t passstart = 0;
        Mat4 matrix;
        Quat rotation;
        Quat keyrotation;
    };

    // Raises "Index out of range." for an index outside 0 to 63.
    ThreadSpace& GetThreadSpace(int index);
}
