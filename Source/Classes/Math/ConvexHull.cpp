#include "Math/ConvexHull.h"

#include <cmath>
#include <limits>

#include "Brushes/Edge.h"
#include "Brushes/Face.h"
#include "Core/Print.h"
#include "Math/dAabb.h"
#include "Math/dVec3.h"

namespace Veltrane
{
    namespace HullDetail
    {
        inline Vec3 BoxCorner(const Aabb& box, int corner)
        {
            return Vec3((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                        (corner & 4) ? box.max.z : box.min.z);
        }

        // The twelve edges of a box as pairs of corner numbers (bit 0 x,
        // bit 1 y, bit 2 z): corners that differ in one bit.
        constexpr int BoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                         {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

        inline void AddFaceWithCorners(Core::ConvexHull& hull, std::initializer_list<int> corners)
        {
            auto face = hull.AddFace();
            for (int corner : corners)
                face->AddIndice(corner);
        }
    }

    namespace Core
    {
        ConvexHull::~ConvexHull()
        {
            for (auto& face : faces)
            {
                if (!face) continue;
                face->materialmeshindex = -1;
                face->materialmeshvertex = -1;
            }
        }

        std::shared_ptr<Face> ConvexHull::GetFace(int index)
        {
            if (index < 0 || static_cast<size_t>(index) >= faces.size()) RuntimeError(WString("Face index out of range."));
            return faces[static_cast<size_t>(index)];
        }

        std::shared_ptr<ConvexHull> ConvexHull::Copy()
        {
            auto copy = std::make_shared<ConvexHull>();
            copy->bounds = bounds;
            copy->points = points;
            copy->faces.reserve(faces.size());
            for (const auto& face : faces)
            {
                auto duplicate = face->Copy();
                duplicate->hull = copy;
                copy->faces.push_back(duplicate);
            }
            copy->edges.reserve(edges.size());
            for (const auto& edge : edges)
            {
                auto duplicate = edge->Copy();
                for (auto& face : duplicate->face)
                {
                    if (!face) continue;
                    std::shared_ptr<Face> relinked;
                    for (size_t n = 0; n < faces.size(); ++n)
                        if (faces[n] == face) relinked = copy->faces[n];
                    face = relinked;
                }
                copy->edges.push_back(duplicate);
            }
            return copy;
        }

        bool ConvexHull::SegmentMeetsFaces(const Vec3& p0, const Vec3& p1, float tolerance) const
        {
            // The crossing must lie on the segment whatever the tolerance. With
            // a tolerance, a crossing in either direction counts, so a segment
            // that starts inside the hull's skin and leaves is still seen.
            bool anyDirection = tolerance != 0.0f;
            for (size_t n = 0; n < faces.size(); ++n)
            {
                Vec3 hit;
                if (!faces[n]->plane.IntersectsLine(p0, p1, hit, anyDirection, false, 0.0f)) continue;
                bool inside = true;
                for (size_t m = 0; m < faces.size() && inside; ++m)
                    if (m != n && faces[m]->plane.DistanceToPoint(hit) > tolerance) inside = false;
                if (inside) return true;
            }
            return false;
        }

        bool ConvexHull::IntersectsLine(const Vec3& p0, const Vec3& p1, float tolerance)
        {
            if (!bounds.IntersectsLine(p0, p1, -tolerance)) return false;
            if (IntersectsPoint(p0, -tolerance) || IntersectsPoint(p1, -tolerance)) return true;
            return SegmentMeetsFaces(p0, p1, tolerance);
        }

        int ConvexHull::AddVertex(float x, float y, float z)
        {
            points.emplace_back(x, y, z);
            for (auto& face : faces)
                face->positions.push_back(-1);
            return static_cast<int>(points.size()) - 1;
        }

        void ConvexHull::SetVertexPosition(int index, const Vec3& position, bool update)
        {
            if (index < 0 || static_cast<size_t>(index) >= points.size()) Detail::ThrowIndexOutOfRange();
            points[static_cast<size_t>(index)] = position;
        }

        void ConvexHull::SetVertexPosition(int index, float x, float y, float z, bool update)
        {
            SetVertexPosition(index, Vec3(x, y, z), update);
        }

        Vec3 ConvexHull::GetVertexPosition(int index)
        {
            if (index < 0 || static_cast<size_t>(index) >= points.size()) Detail::ThrowIndexOutOfRange();
            return points[static_cast<size_t>(index)];
        }

        void ConvexHull::Translate(float x, float y, float z)
        {
            Vec3 offset(x, y, z);
            for (auto& p : points)
                p += offset;
            bounds.min += offset;
            bounds.max += offset;
            bounds.center += offset;
        }

        void ConvexHull::Scale(float x, float y, float z)
        {
            Vec3 center = bounds.center, factor(x, y, z);
            for (size_t n = 0; n < points.size(); ++n)
                SetVertexPosition(static_cast<int>(n), (points[n] - center) * factor + center, true);
            UpdateBounds();
        }

        void ConvexHull::UpdateBounds()
        {
            if (points.empty()) return;
            Vec3 lo = points[0], hi = points[0];
            for (const auto& p : points)
            {
                lo = Vec3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
                hi = Vec3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
            }
            bounds.min = lo;
            bounds.max = hi;
            bounds.Update();
        }

        void ConvexHull::UpdatePlanes()
        {
            for (auto& face : faces)
                face->UpdatePlane();
        }

        void ConvexHull::Update()
        {
            if (edges.empty()) BuildEdges();
            UpdatePlanes();
            UpdateBounds();
        }

        int ConvexHull::CountFaces()
        {
            return static_cast<int>(faces.size());
        }

        bool ConvexHull::IntersectsPoint(float x, float y, float z, float radius)
        {
            return IntersectsPoint(Vec3(x, y, z), radius);
        }

        bool ConvexHull::IntersectsPoint(const Vec3& p, float radius)
        {
            for (const auto& face : faces)
                if (face->plane.DistanceToPoint(p) > radius) return false;
            return true;
        }

        bool ConvexHull::IntersectsPoint(const Vec3& p)
        {
            return IntersectsPoint(p, 0.0f);
        }

        bool ConvexHull::IntersectsPoint(const dVec3& p, double radius)
        {
            return IntersectsPoint(Vec3(float(p.x), float(p.y), float(p.z)), float(radius));
        }

        bool ConvexHull::ContainsAabb(const Aabb& box)
        {
            for (int corner = 0; corner < 8; ++corner)
                if (!IntersectsPoint(HullDetail::BoxCorner(box, corner), 0.0f)) return false;
            return true;
        }

        bool ConvexHull::ContainsAabb(const dAabb& box)
        {
            for (int corner = 0; corner < 8; ++corner)
            {
                dVec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                        (corner & 4) ? box.max.z : box.min.z);
                if (!IntersectsPoint(p, 0.0)) return false;
            }
            return true;
        }

        bool ConvexHull::IntersectsPlane(const Plane& plane, float tolerance)
        {
            bool behind = false, front = false;
            for (const auto& p : points)
            {
                float d = plane.DistanceToPoint(p);
                if (d < -tolerance) behind = true;
                if (d > tolerance) front = true;
                if (behind && front) return true;
            }
            return false;
        }

        bool ConvexHull::IntersectsAabb(const Aabb& box)
        {
            using HullDetail::BoxCorner;
            // Far boxes go at the bounds; most others are decided by the
            // box's bounding sphere and its centre.
            if (!bounds.IntersectsAabb(box, 0.0f)) return false;
            // The sphere test (radius) and the centre test (0) in one pass
            // over the faces: the centre's largest distance decides both.
            float farthest = -std::numeric_limits<float>::infinity();
            for (const auto& face : faces)
            {
                float d = face->plane.DistanceToPoint(box.center);
                if (d > box.radius) return false;
                farthest = d > farthest ? d : farthest;
            }
            if (farthest <= 0.0f) return true;
            for (int corner = 0; corner < 8; ++corner)
                if (IntersectsPoint(BoxCorner(box, corner), 0.0f)) return true;
            for (const auto& p : points)
                if (box.IntersectsPoint(p, 0.0f)) return true;
            for (const auto& edge : HullDetail::BoxEdges)
                if (IntersectsLine(BoxCorner(box, edge[0]), BoxCorner(box, edge[1]), 0.001f)) return true;
            for (const auto& edge : edges)
                if (box.IntersectsLine(points[static_cast<size_t>(edge->a)], points[static_cast<size_t>(edge->b)], 0.0f))
                    return true;
            return false;
        }

        void ConvexHull::OrientFaces()
        {
            for (auto& face : faces)
                face->Orient();
        }

        void ConvexHull::BuildEdges()
        {
            edges.clear();
            int count = static_cast<int>(points.size());
            for (const auto& face : faces)
            {
                const auto& corners = face->indices;
                size_t n = corners.size();
                if (n < 2) continue;
                for (size_t k = 0; k < n; ++k)
                {
                    int c = corners[k], d = corners[(k + 1) % n];
                    Assert(c >= 0 && c < count && d >= 0 && d < count);
                    if (auto edge = FindEdge(c, d)) edge->face[1] = face;
                    else edges.push_back(std::make_shared<Edge>(c, d, face));
                }
            }
        }

        std::shared_ptr<Face> ConvexHull::AddFace()
        {
            auto face = std::make_shared<Face>();
            face->hull = std::static_pointer_cast<ConvexHull>(weak_from_this().lock());
            face->positions.assign(points.size(), -1);
            faces.push_back(face);
            return face;
        }

        std::shared_ptr<Edge> ConvexHull::FindEdge(int a, int b)
        {
            for (const auto& edge : edges)
                if ((edge->a == a && edge->b == b) || (edge->a == b && edge->b == a)) return edge;
            return nullptr;
        }

        bool ConvexHull::IntersectsHull(const std::shared_ptr<ConvexHull>& other, float tolerance)
        {
            if (!other || !bounds.IntersectsAabb(other->bounds, 0.0f)) return false;
            for (const auto& p : points)
                if (other->IntersectsPoint(p, -tolerance)) return true;
            for (const auto& p : other->points)
                if (IntersectsPoint(p, -tolerance)) return true;
            for (const auto& edge : edges)
                if (other->IntersectsLine(points[static_cast<size_t>(edge->a)], points[static_cast<size_t>(edge->b)],
                                          tolerance))
                    return true;
            for (const auto& edge : other->edges)
                if (IntersectsLine(other->points[static_cast<size_t>(edge->a)],
                                   other->points[static_cast<size_t>(edge->b)], tolerance))
                    return true;
            return false;
        }
    }

    std::shared_ptr<Core::ConvexHull> CreateConvexHull()
    {
        return std::make_shared<Core::ConvexHull>();
    }

    std::shared_ptr<Core::ConvexHull> CreateBoxConvexHull(float width, float height, float depth)
    {
        auto hull = CreateConvexHull();
        float hw = width * 0.5f, hh = height * 0.5f, hd = depth * 0.5f;
        hull->AddVertex(-hw, -hh, -hd);
        hull->AddVertex(hw, -hh, -hd);
        hull->AddVertex(hw, -hh, hd);
        hull->AddVertex(-hw, -hh, hd);
        hull->AddVertex(-hw, hh, -hd);
        hull->AddVertex(hw, hh, -hd);
        hull->AddVertex(hw, hh, hd);
        hull->AddVertex(-hw, hh, hd);
        HullDetail::AddFaceWithCorners(*hull, {3, 2, 1, 0});
        HullDetail::AddFaceWithCorners(*hull, {4, 5, 6, 7});
        HullDetail::AddFaceWithCorners(*hull, {0, 3, 7, 4});
        HullDetail::AddFaceWithCorners(*hull, {1, 2, 6, 5});
        HullDetail::AddFaceWithCorners(*hull, {0, 1, 5, 4});
        HullDetail::AddFaceWithCorners(*hull, {6, 7, 3, 2});
        hull->Update();
        hull->OrientFaces();
        hull->BuildEdges();
        return hull;
    }

    std::shared_ptr<Core::ConvexHull> CreateConeConvexHull(float width, float height, float depth, int sides)
    {
        if (sides < 3) return nullptr;
        auto hull = CreateConvexHull();
        for (int n = 0; n < sides; ++n)
        {
            float theta = (1.0f / static_cast<float>(sides)) * static_cast<float>(n) * 6.2831855f;
            hull->AddVertex(std::cos(theta) * width * 0.5f, -height * 0.5f, std::sin(theta) * depth * 0.5f);
        }
        hull->AddVertex(0.0f, height * 0.5f, 0.0f);
        auto base = hull->AddFace();
        for (int n = 0; n < sides; ++n)
            base->AddIndice(n);
        for (int n = 0; n < sides; ++n)
        {
            auto side = hull->AddFace();
            side->AddIndice(n);
            side->AddIndice(n + 1 < sides ? n + 1 : 0);
            side->AddIndice(sides);
            side->SetSmoothingGroup(1);
        }
        hull->Update();
        hull->OrientFaces();
        hull->BuildEdges();
        return hull;
    }
}
