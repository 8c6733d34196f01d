#pragma once

#include <cstdint>

namespace Veltrane
{
    class LuaReference;

    // What a physics step measured; times in whole milliseconds.
    struct PhysicsStats
    {
        int32_t physicstime = 0;
        int32_t substeps = 0;
        int32_t iterations = 0;
        int32_t collisions = 0;
        int32_t activebodies = 0;
        int32_t activejoints = 0;
        int32_t particletime = 0;
        int32_t particles = 0;
        int32_t threads = 0;

        void Reset();
    };
}
