#pragma once

#include "Math/Vec3.h"

namespace Veltrane
{
    class LuaReference;
    class Triangle;

    // The infinite plane of points p with n.p + d = 0, n = (x, y, z). The
    // signed distance n.p + d is positive on the side n points to, and a true
    // distance only while n has unit length.
    class Plane
    {
    public:
        float x = 0.0f, y = 0.0f, z = 0.0f, d = 0.0f;

        constexpr Plane() = default;
        constexpr Plane(float x, float y, float z, float d) : x(x), y(y), z(z), d(d) {}
        // The normal is kept as given (not normalised).
        constexpr Plane(const Vec3& point, const Vec3& normal)
            : x(normal.x), y(normal.y), z(normal.z), d(-(point.Dot(normal)))
        {
        }
        // Through three points: corners running counter-clockwise seen from
        // the front give the normal; it has unit length (zero for a
        // degenerate triangle).
        Plane(const Vec3& p0, const Vec3& p1, const Vec3& p2)
        {
            Vec3 n = (p2 - p1).Cross(p0 - p1).Normalize();
            x = n.x;
            y = n.y;
            z = n.z;
            d = -(n.Dot(p1));
        }
        // The three-point plane of the triangle's corners in order.
        explicit Plane(const Triangle& triangle);

        constexpr bool operator==(const Plane& p) const { return x == p.x && y == p.y && z == p.z && d == p.d; }
        constexpr bool operator!=(const Plane& p) const { return !(*this == p); }

        constexpr float DistanceToPoint(const Vec3& p) const { return x * p.x + y * p.y + z * p.z + d; }
        constexpr float DistanceToPoint(float px, float py, float pz) const { return x * px + y * py + z * pz + d; }
        constexpr Vec3 GetNormal() const { return {x, y, z}; }

        // The same plane facing the other way.
        constexpr Plane Inverse() const { return {-x, -y, -z, -d}; }
        constexpr void Flip() { *this = Inverse(); }
        // Scales the normal to unit length and leaves d as it is, so the
        // plane moves unless n was a unit vector already. A zero normal gives
        // non-finite components.
        void Normalize()
        {
            float r = 1.0f / GetNormal().Length();
            x *= r;
            y *= r;
            z *= r;
        }

        // Where the line through p0 and p1 meets the plane, written to result.
        // Unless skipSideTest is set, a segment must run from the front
        // (n.p0 + d >= epsilon) to the back (n.p1 + d <= -epsilon); unless
        // unbounded is set, the crossing must lie between epsilon and
        // 1 - epsilon along the segment. A direction whose extent along n is
        // below 0.0001 counts as parallel: no crossing.
        bool IntersectsLine(const Vec3& p0, const Vec3& p1, Vec3& result, bool skipSideTest = false,
                            bool unbounded = false, float epsilon = 0.0f) const
        {
            if (!skipSideTest && !unbounded)
            {
                if (!(DistanceToPoint(p0) >= epsilon && DistanceToPoint(p1) <= -epsilon)) return false;
            }
            Vec3 delta = p1 - p0;
            float h = x * delta.x + y * delta.y + z * delta.z;
            if (h > -0.0001f && h < 0.0001f) return false;
            float s = -DistanceToPoint(p0) / h;
            if (!unbounded && !(s >= epsilon && s <= 1.0f - epsilon)) return false;
            result = p0 + delta * s;
            return true;
        }
    };
}
