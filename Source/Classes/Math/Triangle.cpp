#include "Math/Triangle.h"

#include <cmath>

namespace Veltrane
{
    namespace TriangleDetail
    {
        // Sign of a corner against a cutting plane: 0 within epsilon.
        inline int CornerSide(const Plane& cut, const Vec3& p, float epsilon)
        {
            float distance = cut.DistanceToPoint(p);
            if (std::fabs(distance) < epsilon) return 0;
            return distance >= 0.0f ? 1 : -1;
        }

        // Where the edge from a to b, whose ends lie on opposite sides,
        // crosses the cutting plane. The plane intersection counts edges
        // shorter than its parallel tolerance along the normal as parallel;
        // such an edge is cut where its end distances interpolate to zero.
        inline Vec3 CutEdge(const Plane& cut, const Vec3& a, const Vec3& b)
        {
            Vec3 hit;
            if (cut.IntersectsLine(a, b, hit, true, false, 0.0f)) return hit;
            float da = cut.DistanceToPoint(a), db = cut.DistanceToPoint(b);
            return a + (b - a) * (da / (da - db));
        }

        inline void SetCorners(Triangle& t, const Vec3& a, const Vec3& b, const Vec3& c)
        {
            t.p0 = a;
            t.p1 = b;
            t.p2 = c;
        }

        // Earliest s in [0, 1] at which |m + s d| = r, the sphere centre
        // start + s d meeting a sphere of radius r about the corner
        // (m = start - corner).
        inline bool SweepCorner(const Vec3& m, const Vec3& d, float r, float& s)
        {
            float a = d.Dot(d), b = 2.0f * m.Dot(d), c = m.Dot(m) - r * r;
            if (a == 0.0f) return false;
            float discriminant = b * b - 4.0f * a * c;
            if (discriminant < 0.0f) return false;
            float root = (-b - std::sqrt(discriminant)) / (2.0f * a);
            if (root < 0.0f || root > 1.0f) return false;
            s = root;
            return true;
        }

        // Earliest s in [0, 1] at which the centre start + s d comes within r
        // of the edge from a to b at a point between its ends (m = start - a,
        // e = b - a). Contacts beyond the ends belong to the corners.
        inline bool SweepEdge(const Vec3& m, const Vec3& d, const Vec3& e, float r, float& s)
        {
            float ee = e.Dot(e), me = m.Dot(e), de = d.Dot(e);
            float a = d.Dot(d) * ee - de * de;
            float b = 2.0f * (m.Dot(d) * ee - me * de);
            float c = (m.Dot(m) - r * r) * ee - me * me;
            // Moving along the edge: only its ends can be met first.
            if (ee == 0.0f || std::fabs(a) <= 1e-12f * ee * d.Dot(d)) return false;
            float discriminant = b * b - 4.0f * a * c;
            if (discriminant < 0.0f) return false;
            float root = (-b - std::sqrt(discriminant)) / (2.0f * a);
            if (root < 0.0f || root > 1.0f) return false;
            float along = (me + root * de) / ee;
            if (along < 0.0f || along > 1.0f) return false;
            s = root;
            return true;
        }
    }

    void Triangle::Update()
    {
        bounds.min = Vec3(std::fmin(p0.x, std::fmin(p1.x, p2.x)), std::fmin(p0.y, std::fmin(p1.y, p2.y)),
                          std::fmin(p0.z, std::fmin(p1.z, p2.z)));
        bounds.max = Vec3(std::fmax(p0.x, std::fmax(p1.x, p2.x)), std::fmax(p0.y, std::fmax(p1.y, p2.y)),
                          std::fmax(p0.z, std::fmax(p1.z, p2.z)));
        bounds.Update();
        plane = Plane(p0, p1, p2);
    }

    int Triangle::Slice(const Plane& cut, Triangle& o1, Triangle& o2, Triangle& o3, float epsilon)
    {
        using namespace TriangleDetail;
        // The outputs may be this triangle itself: work on copies. Slots 3
        // and 4 receive the cut points.
        Vec3 v[5] = {p0, p1, p2};
        const Vec3 normal = GetNormal();
        int side[3] = {CornerSide(cut, v[0], epsilon), CornerSide(cut, v[1], epsilon), CornerSide(cut, v[2], epsilon)};
        bool front = side[0] > 0 || side[1] > 0 || side[2] > 0, back = side[0] < 0 || side[1] < 0 || side[2] < 0;
        if (!front || !back) return back ? -2 : 2;

        Triangle* outputs[3] = {&o1, &o2, &o3};
        int pieces, result;
        if (side[0] == 0 || side[1] == 0 || side[2] == 0)
        {
            // One corner on the plane, the other two, a before b, on opposite
            // sides: the opposite edge is cut at H, and the pieces are
            // (a, on, H) and (b, on, H).
            int on = side[0] == 0 ? 0 : side[1] == 0 ? 1 : 2;
            int a = on == 0 ? 1 : 0, b = on == 2 ? 1 : 2;
            v[3] = CutEdge(cut, v[a], v[b]);
            SetCorners(o1, v[a], v[on], v[3]);
            SetCorners(o2, v[b], v[on], v[3]);
            pieces = 2;
            result = 0;
        }
        else
        {
            // One corner alone on its side. Per sign pattern: the edges cut
            // into X (slot 3) and Y (slot 4), and the corners of the three
            // pieces.
            struct Row
            {
                int s0, s1, s2;
                int x0, x1, y0, y1;
                int piece[3][3];
            };
            static constexpr Row rows[6] = {
                {-1, -1, 1, 0, 2, 1, 2, {{0, 1, 3}, {1, 3, 4}, {3, 2, 4}}},
                {1, 1, -1, 0, 2, 1, 2, {{3, 2, 4}, {0, 1, 3}, {1, 3, 4}}},
                {-1, 1, -1, 0, 1, 2, 1, {{0, 2, 3}, {2, 3, 4}, {3, 1, 4}}},
                {1, -1, 1, 0, 1, 2, 1, {{4, 1, 3}, {2, 0, 4}, {0, 3, 4}}},
                {1, -1, -1, 0, 2, 0, 1, {{3, 2, 4}, {1, 2, 4}, {0, 3, 4}}},
                {-1, 1, 1, 0, 2, 0, 1, {{0, 3, 4}, {1, 2, 4}, {3, 2, 4}}},
            };
            const Row* row = rows;
            while (row->s0 != side[0] || row->s1 != side[1] || row->s2 != side[2])
                ++row;
            v[3] = CutEdge(cut, v[row->x0], v[row->x1]);
            v[4] = CutEdge(cut, v[row->y0], v[row->y1]);
            for (int n = 0; n < 3; ++n)
                SetCorners(*outputs[n], v[row->piece[n][0]], v[row->piece[n][1]], v[row->piece[n][2]]);
            pieces = 3;
            // The sign of the side that holds two corners.
            result = side[0] == side[1] || side[0] == side[2] ? side[0] : side[1];
        }

        // The pieces keep the facing of the sliced triangle.
        for (int n = 0; n < pieces; ++n)
            if (outputs[n]->GetNormal().Dot(normal) < 0.0f) outputs[n]->Flip();
        return result;
    }

    bool Triangle::IntersectsLine(const Vec3& start, const Vec3& end, Vec3& hit, float radius)
    {
        if (radius != 0.0f) return IntersectsSphere(start, end, hit, radius);

        // One-sided: only a segment running from the front of the stored
        // plane to its back can hit (the plane intersection with its side
        // test and segment range, written out to share the distances).
        float front = plane.DistanceToPoint(start);
        if (front < 0.0f || plane.DistanceToPoint(end) > 0.0f) return false;
        Vec3 dir = end - start;
        float h = plane.GetNormal().Dot(dir);
        if (h > -0.0001f && h < 0.0001f) return false;
        float along = -front / h;
        if (!(along >= 0.0f && along <= 1.0f)) return false;
        hit = start + dir * along;

        Vec3 e1 = p1 - p0, e2 = p2 - p0;
        Vec3 c1 = dir.Cross(e2);
        float det = e1.Dot(c1);
        if (std::fabs(det) < 0.00001f) return false;
        float inv = 1.0f / det;
        Vec3 t = start - p0;
        float u = t.Dot(c1) * inv;
        if (u < 0.0f || u > 1.0f) return false;
        Vec3 c2 = t.Cross(e1);
        float v = dir.Dot(c2) * inv;
        return v >= 0.0f && u + v <= 1.0f;
    }

    bool Triangle::IntersectsSphere(const Vec3& start, const Vec3& end, Vec3& hit, float r)
    {
        using namespace TriangleDetail;
        if (plane.DistanceToPoint(start) < -r) return false;

        // The centre's crossing of the plane moved r to the front is where
        // the sphere first touches the plane.
        Plane moved = plane;
        moved.d -= r;
        if (!moved.IntersectsLine(start, end, hit, false, false, 0.0f)) return false;

        // Touching inside the face: the point below the centre lies within
        // all three edges (counter-clockwise seen from the front).
        Vec3 n = plane.GetNormal();
        Vec3 contact = hit - n * r;
        const Vec3* corners[3] = {&p0, &p1, &p2};
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k)
        {
            const Vec3& a = *corners[k];
            const Vec3& b = *corners[(k + 1) % 3];
            inside = (b - a).Cross(contact - a).Dot(n) >= 0.0f;
        }
        if (inside) return true;

        // Seen along the direction of travel, a centre path more than r
        // outside the plane through an edge and that direction never comes
        // near the triangle. The edge is taken where it is: measured from the
        // edge pushed r along the normal, paths that graze the edge from
        // outside would be thrown away.
        Vec3 dir = end - start;
        for (int k = 0; k < 3; ++k)
        {
            const Vec3& a = *corners[k];
            const Vec3& b = *corners[(k + 1) % 3];
            const Vec3& opposite = *corners[(k + 2) % 3];
            Vec3 side = (b - a).Cross(dir);
            float length = side.Length();
            if (length == 0.0f) continue;
            side = side * (1.0f / length);
            if (side.Dot(opposite - a) > 0.0f) side = -side;
            if (side.Dot(start - a) > r) return false;
        }

        // Otherwise the sphere may still graze an edge or a corner on its
        // way: the earliest such contact wins.
        float best = 2.0f, s = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            const Vec3& a = *corners[k];
            const Vec3& b = *corners[(k + 1) % 3];
            if (SweepEdge(start - a, dir, b - a, r, s) && s < best) best = s;
            if (SweepCorner(start - a, dir, r, s) && s < best) best = s;
        }
        if (best > 1.0f) return false;
        hit = start + dir * best;
        return true;
    }

    Vec3& Triangle::GetVertex(int index)
    {
        return index == 1 ? p1 : index == 2 ? p2 : p0;
    }

    Vec3 Triangle::GetNormal() const
    {
        return Plane(p0, p1, p2).GetNormal();
    }

    float Triangle::GetArea() const
    {
        auto length = [](const Vec3& u, const Vec3& v) {
            double dx = double(u.x) - v.x, dy = double(u.y) - v.y, dz = double(u.z) - v.z;
            return std::sqrt(dx * dx + dy * dy + dz * dz);
        };
        double a = length(p0, p1), b = length(p1, p2), c = length(p2, p0);
        double s = (a + b + c) * 0.5;
        // Rounding can take the product of a degenerate triangle below zero.
        double product = s * (s - a) * (s - b) * (s - c);
        return product > 0.0 ? float(std::sqrt(product)) : 0.0f;
    }

    void Triangle::Flip()
    {
        Vec3 t = p0;
        p0 = p1;
        p1 = t;
    }
}
