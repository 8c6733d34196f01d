#pragma once

#include "Math/dVec3.h"

namespace Veltrane
{
    class LuaReference;

    // The double-precision Aabb. centre, size and radius follow min and max
    // only through Update.
    class dAabb
    {
    public:
        dVec3 min, max;
        dVec3 center, size;
        double radius = 0.0;

        constexpr dAabb() = default;
        // The corners as given, not sorted.
        dAabb(const dVec3& min, const dVec3& max) : min(min), max(max) { Update(); }
        // Sorted per axis.
        dAabb(double x0, double y0, double z0, double x1, double y1, double z1)
            : min(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, z0 < z1 ? z0 : z1),
              max(x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0, z0 < z1 ? z1 : z0)
        {
            Update();
        }

        void Update()
        {
            size = max - min;
            center = min + size * 0.5;
            radius = size.Length() * 0.5;
        }
    };
}
