#pragma once

#include "Math/Vec3.h"

namespace Veltrane
{
    class LuaReference;

    // An axis-aligned box. centre, size and radius are derived from min and
    // max and are brought up to date only by Update (every constructor and
    // Merge call it). The default box is a point at the origin, not an empty
    // box: merging into it always takes in the origin.
    class Aabb
    {
    public:
        Vec3 min, max;
        Vec3 center, size;
        // Half the length of size: the sphere about center that holds the box.
        float radius = 0.0f;

        constexpr Aabb() = default;
        // The corners as given, not sorted.
        Aabb(const Vec3& min, const Vec3& max) : min(min), max(max) { Update(); }
        // Sorted per axis.
        Aabb(float x0, float y0, float z0, float x1, float y1, float z1);

        void Update()
        {
            size = max - min;
            center = min + size * 0.5f;
            radius = size.Length() * 0.5f;
        }

        // Grows this box to hold the other.
        void Merge(const Aabb& other);
        Aabb Union(const Aabb& other) const
        {
            Aabb result = *this;
            result.Merge(other);
            return result;
        }

        // Touching faces count as contained.
        bool ContainsAabb(const Aabb& other) const
        {
            return min.x <= other.min.x && min.y <= other.min.y && min.z <= other.min.z && max.x >= other.max.x &&
                   max.y >= other.max.y && max.z >= other.max.z;
        }

        // Overlap with this box grown by the margin on every side; touching counts.
        bool IntersectsAabb(const Aabb& other, float margin = 0.0f) const
        {
            return other.min.x <= max.x + margin && other.max.x >= min.x - margin && other.min.y <= max.y + margin &&
                   other.max.y >= min.y - margin && other.min.z <= max.z + margin && other.max.z >= min.z - margin;
        }

        bool IntersectsPoint(const Vec3& p, float margin = 0.0f) const
        {
            return p.x >= min.x - margin && p.x <= max.x + margin && p.y >= min.y - margin && p.y <= max.y + margin &&
                   p.z >= min.z - margin && p.z <= max.z + margin;
        }

        // Whether the segment from p0 to p1 meets the box grown by the margin.
        bool IntersectsLine(const Vec3& p0, const Vec3& p1, float margin = 0.0f) const;

        // Distance from the box to a sphere of the radius about p; 0 when they overlap.
        float DistanceToPoint(const Vec3& p, float radius = 0.0f) const;
    };
}
