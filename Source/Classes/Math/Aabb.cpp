#include "Math/Aabb.h"

#include <cstdint>
#include <limits>

#include "Core/String.h"

namespace Veltrane
{
    namespace AabbDetail
    {
        // Entering and leaving parameters of one slab for the line
        // p0 + s (p0 - p1), r being 1 / (p0 - p1) on that axis. A segment
        // parallel to the slab lies inside it (the early rejection saw to
        // that), so it never bounds s; computing it would give 0 * inf.
        inline void SlabRange(float lo, float hi, float origin, float delta, float& enter, float& leave)
        {
            if (delta == 0.0f)
            {
                enter = -std::numeric_limits<float>::infinity();
                leave = std::numeric_limits<float>::infinity();
                return;
            }
            float r = 1.0f / delta;
            if (r >= 0.0f)
            {
                enter = (lo - origin) * r;
                leave = (hi - origin) * r;
            }
            else
            {
                enter = (hi - origin) * r;
                leave = (lo - origin) * r;
            }
        }
    }

    Aabb::Aabb(float x0, float y0, float z0, float x1, float y1, float z1)
    {
        min = Vec3(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, z0 < z1 ? z0 : z1);
        max = Vec3(x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0, z0 < z1 ? z1 : z0);
        Update();
    }

    void Aabb::Merge(const Aabb& other)
    {
        min = Vec3(other.min.x < min.x ? other.min.x : min.x, other.min.y < min.y ? other.min.y : min.y,
                   other.min.z < min.z ? other.min.z : min.z);
        max = Vec3(other.max.x > max.x ? other.max.x : max.x, other.max.y > max.y ? other.max.y : max.y,
                   other.max.z > max.z ? other.max.z : max.z);
        Update();
    }

    bool Aabb::IntersectsLine(const Vec3& p0, const Vec3& p1, float margin) const
    {
        Vec3 lo = min - Vec3(margin), hi = max + Vec3(margin);

        // A segment that stops short of the box has both end points beyond
        // the face through which its line would enter.
        if ((p0.x > hi.x && p1.x > hi.x) || (p0.x < lo.x && p1.x < lo.x)) return false;
        if ((p0.y > hi.y && p1.y > hi.y) || (p0.y < lo.y && p1.y < lo.y)) return false;
        if ((p0.z > hi.z && p1.z > hi.z) || (p0.z < lo.z && p1.z < lo.z)) return false;

        Vec3 delta = p0 - p1;
        float enterX, leaveX, enterY, leaveY, enterZ, leaveZ;
        AabbDetail::SlabRange(lo.x, hi.x, p0.x, delta.x, enterX, leaveX);
        AabbDetail::SlabRange(lo.y, hi.y, p0.y, delta.y, enterY, leaveY);
        if (enterX > leaveY || leaveX < enterY) return false;
        AabbDetail::SlabRange(lo.z, hi.z, p0.z, delta.z, enterZ, leaveZ);
        float enter = enterX > enterY ? enterX : enterY;
        float leave = leaveX < leaveY ? leaveX : leaveY;
        return !(enter > leaveZ || leave < enterZ);
    }

    float Aabb::DistanceToPoint(const Vec3& p, float r) const
    {
        Vec3 q(p.x < min.x ? min.x : p.x > max.x ? max.x : p.x, p.y < min.y ? min.y : p.y > max.y ? max.y : p.y,
               p.z < min.z ? min.z : p.z > max.z ? max.z : p.z);
        float d = (q - p).Length() - r;
        return d > 0.0f ? d : 0.0f;
    }
}
