#pragma once

#include "Math/Aabb.h"
#include "Math/Plane.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    // One triangle with its plane and bounds: face normals, areas, ray and
    // swept-sphere hits, and cuts by a plane. The plane and the bounds follow
    // the corners only through Update.
    class Triangle
    {
    public:
        // The corners in winding order.
        Vec3 p0, p1, p2;
        Plane plane;
        Aabb bounds;

        Triangle() = default;
        Triangle(const Vec3& a, const Vec3& b, const Vec3& c) : p0(a), p1(b), p2(c) { Update(); }
        virtual ~Triangle() = default;
        Triangle(const Triangle&) = default;
        Triangle& operator=(const Triangle&) = default;

        // Recomputes the bounds and the plane from the corners.
        virtual void Update();

        // Cuts the triangle by the plane into pieces written to o1, o2 and o3
        // (facing as this triangle does; their planes and bounds are not
        // updated). Corners within epsilon of the plane count as on it.
        // Returns 2 or -2 when nothing is cut (no corner behind the plane, or
        // some corner behind it with none in front), 0 for two pieces (a
        // corner on the plane), and for three pieces the side (1 front,
        // -1 back) that holds two corners.
        virtual int Slice(const Plane& cut, Triangle& o1, Triangle& o2, Triangle& o3, float epsilon);

        // A segment, or with a radius a sphere moving from start to end,
        // against the front of the triangle. hit receives the crossing of the
        // plane (radius 0) or the centre of the sphere at first contact.
        virtual bool IntersectsLine(const Vec3& start, const Vec3& end, Vec3& hit, float radius = 0.0f);

        // 1 gives p1, 2 gives p2, any other index p0.
        virtual Vec3& GetVertex(int index);
        // From the current corners, not the stored plane.
        virtual Vec3 GetNormal() const;
        // Heron's formula, evaluated in double precision.
        virtual float GetArea() const;
        // Swaps p0 and p1; the plane and bounds are left as they are.
        virtual void Flip();

    private:
        bool IntersectsSphere(const Vec3& start, const Vec3& end, Vec3& hit, float radius);
    };
}
