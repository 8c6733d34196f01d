/*
 * Stores a convex solid as points, faces that index them and edges derived from the faces, and
 * answers overlap questions from that data. Building runs in a fixed order: points, then faces
 * with their corners, then planes, then turning the faces outward, then edges. The tests work on
 * stored planes and bounds and never refresh them, so whoever moves points must update both first.
 * Most tests reject early on bounds or a single face plane and leave the costlier edge checks for
 * last. Both shapes in a test must be given in the same space, since nothing here applies a
 * transform.
 */
#include "Math/ConvexHull.h"

#include <cmath>
#include <limits>

#include "Math/Edge.h"
#include "Math/Face.h"
#include "Core/Print.h"
#include "Math/dAabb.h"
#include "Math/dVec3.h"

namespace Veltrane
{
    namespace HullDetail
    {
        // Each bit of the corner number picks max over min on one axis. Corner 5 is binary 101, so
        // it takes max x, min y and max z.
        inline Vec3 BoxCorner(const Aabb& box, int corner)
        {
            return Vec3((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                        (corner & 4) ? box.max.z : box.min.z);
        }

        // The twelve edges of a box as pairs of corner numbers (bit 0 x,
        // bit 1 y, bit 2 z): corners that differ in one bit.
        constexpr int BoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                         {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

        // The points must be in the hull before this is called, because AddIndice asserts that
        // each index names an existing point.
        inline void AddFaceWithCorners(Core::ConvexHull& hull, std::initializer_list<int> corners)
        {
            auto face = hull.AddFace();
            for (int corner : corners)
                face->AddIndice(corner);
        }
    }

    namespace Core
    {
        // The public references are bound to members declared after them. That is allowed because
        // nothing is read through them until those members are constructed.
        ConvexHull::ConvexHull() : bounds(bounds_), points(points_), faces(faces_), edges(edges_) {}

        ConvexHull::~ConvexHull()
        {
            // Faces are shared pointers and may outlive the hull, so their mesh indices are reset
            // to -1 for anyone still holding one.
            for (auto& face : faces_)
            {
                if (!face) continue;
                face->materialmeshindex_ = -1;
                face->materialmeshvertex_ = -1;
            }
        }

        std::shared_ptr<Face> ConvexHull::GetFace(int index)
        {
            // The negative check comes first because the cast would turn -1 into a huge index.
            if (index < 0 || static_cast<size_t>(index) >= faces_.size()) RuntimeError(WString("Face index out of range."));
            return faces_[static_cast<size_t>(index)];
        }

        std::shared_ptr<ConvexHull> ConvexHull::Copy()
        {
            auto copy = std::make_shared<ConvexHull>();
            copy->bounds_ = bounds_;
            copy->points_ = points_;
            copy->faces_.reserve(faces_.size());
            for (const auto& face : faces_)
            {
                // Face::Copy keeps the link to the source hull, so the duplicate is pointed at the
                // new one here. Its corner indices stay valid because the points were copied in
                // the same order.
                auto duplicate = face->Copy();
                duplicate->hull_ = copy;
                copy->faces_.push_back(duplicate);
            }
            copy->edges_.reserve(edges_.size());
            for (const auto& edge : edges_)
            {
                auto duplicate = edge->Copy();
                for (auto& face : duplicate->face_)
                {
                    if (!face) continue;
                    // Faces were copied in order, so the source face at place n corresponds to the
                    // copy's face at place n. Without this step the new edges would keep the old
                    // hull's faces alive and refer to them.
                    std::shared_ptr<Face> relinked;
                    for (size_t n = 0; n < faces_.size(); ++n)
                        if (faces_[n] == face) relinked = copy->faces_[n];
                    face = relinked;
                }
                copy->edges_.push_back(duplicate);
            }
            return copy;
        }

        bool ConvexHull::SegmentMeetsFaces(const Vec3& p0, const Vec3& p1, float tolerance) const
        {
            // The crossing must lie on the segment whatever the tolerance. With
            // a tolerance, a crossing in either direction counts, so a segment
            // that starts inside the hull's skin and leaves is still seen.
            bool anyDirection = tolerance != 0.0f;
            // Each face plane proposes one crossing point, which counts if no other plane has it
            // more than the tolerance in front. In a unit cube about the origin, a segment from x
            // -2 to 2 along the axis meets the plane x = -0.5 at (-0.5, 0, 0), which lies behind
            // the other five planes. The face's own plane is left out, since rounding could put
            // the point slightly in front of it.
            for (size_t n = 0; n < faces_.size(); ++n)
            {
                Vec3 hit;
                if (!faces_[n]->plane_.IntersectsLine(p0, p1, hit, anyDirection, false, 0.0f)) continue;
                bool inside = true;
                for (size_t m = 0; m < faces_.size() && inside; ++m)
                    if (m != n && faces_[m]->plane_.DistanceToPoint(hit) > tolerance) inside = false;
                if (inside) return true;
            }
            return false;
        }

        bool ConvexHull::IntersectsLine(const Vec3& p0, const Vec3& p1, float tolerance)
        {
            // The end points are tested before the faces because a segment wholly inside the hull
            // crosses no face and would otherwise be missed.
            if (!bounds_.IntersectsLine(p0, p1, -tolerance)) return false;
            if (IntersectsPoint(p0, -tolerance) || IntersectsPoint(p1, -tolerance)) return true;
            return SegmentMeetsFaces(p0, p1, tolerance);
        }

        int ConvexHull::AddVertex(float x, float y, float z)
        {
            // Faces that already exist get their entry here, and later ones are sized by AddFace,
            // so the tables match the point count in either order. The returned index is what
            // AddIndice expects.
            points_.emplace_back(x, y, z);
            for (auto& face : faces_)
                face->positions_.push_back(-1);
            return static_cast<int>(points_.size()) - 1;
        }

        void ConvexHull::SetVertexPosition(int index, const Vec3& position, bool update)
        {
            if (index < 0 || static_cast<size_t>(index) >= points_.size()) Detail::ThrowIndexOutOfRange();
            points_[static_cast<size_t>(index)] = position;
        }

        void ConvexHull::SetVertexPosition(int index, float x, float y, float z, bool update)
        {
            // Forwarding to the vector overload, which is virtual, lets an override of that one
            // method see both kinds of call.
            SetVertexPosition(index, Vec3(x, y, z), update);
        }

        Vec3 ConvexHull::GetVertexPosition(int index)
        {
            if (index < 0 || static_cast<size_t>(index) >= points_.size()) Detail::ThrowIndexOutOfRange();
            return points_[static_cast<size_t>(index)];
        }

        void ConvexHull::Translate(float x, float y, float z)
        {
            Vec3 offset(x, y, z);
            for (auto& p : points_)
                p += offset;
            // A shift leaves size and radius unchanged, so moving min, max and center is enough.
            bounds_.min += offset;
            bounds_.max += offset;
            bounds_.center += offset;
        }

        void ConvexHull::Scale(float x, float y, float z)
        {
            // The centre is copied so that every point is scaled about the same place. With centre
            // 1 and factor 2, a point at 3 goes to (3 - 1) * 2 + 1 = 5. Planes are not recomputed
            // here, so call UpdatePlanes before testing the scaled hull.
            Vec3 center = bounds_.center, factor(x, y, z);
            for (size_t n = 0; n < points_.size(); ++n)
                SetVertexPosition(static_cast<int>(n), (points_[n] - center) * factor + center, true);
            UpdateBounds();
        }

        void ConvexHull::UpdateBounds()
        {
            if (points_.empty()) return;
            // Starting from the first point, not from zero, keeps the origin out of the bounds of
            // a hull that lies away from it.
            Vec3 lo = points_[0], hi = points_[0];
            for (const auto& p : points_)
            {
                lo = Vec3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
                hi = Vec3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
            }
            bounds_.min = lo;
            bounds_.max = hi;
            bounds_.Update();
        }

        void ConvexHull::UpdatePlanes()
        {
            for (auto& face : faces_)
                face->UpdatePlane();
        }

        void ConvexHull::Update()
        {
            // Edges hold point indices, so moving points does not invalidate them. Adding faces to
            // a hull that already has edges does, and then BuildEdges must be called directly.
            if (edges_.empty()) BuildEdges();
            UpdatePlanes();
            UpdateBounds();
        }

        int ConvexHull::CountFaces()
        {
            return static_cast<int>(faces_.size());
        }

        bool ConvexHull::IntersectsPoint(float x, float y, float z, float radius)
        {
            return IntersectsPoint(Vec3(x, y, z), radius);
        }

        bool ConvexHull::IntersectsPoint(const Vec3& p, float radius)
        {
            // One plane with the point too far in front settles the answer. Growth is measured per
            // plane, so corners stay sharp: for a unit cube and radius 0.15, the point (0.6, 0.6,
            // 0.6) is only 0.1 in front of three faces and is accepted, though it is about 0.173
            // from the corner.
            for (const auto& face : faces_)
                if (face->plane_.DistanceToPoint(p) > radius) return false;
            return true;
        }

        bool ConvexHull::IntersectsPoint(const Vec3& p)
        {
            return IntersectsPoint(p, 0.0f);
        }

        bool ConvexHull::IntersectsPoint(const dVec3& p, double radius)
        {
            // The position is narrowed to float before the test, so coordinates far from the
            // origin are rounded first.
            return IntersectsPoint(Vec3(float(p.x), float(p.y), float(p.z)), float(radius));
        }

        bool ConvexHull::ContainsAabb(const Aabb& box)
        {
            // Because the hull is convex, eight corners inside mean the whole box is inside.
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
            // Points within the tolerance count for neither side. With tolerance 0.1 and distances
            // of -0.05 and 2 the result is false, as is the result for a hull without points.
            bool behind = false, front = false;
            for (const auto& p : points_)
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
            // Far boxes go at the bounds_; most others are decided by the
            // box's bounding sphere and its centre.
            if (!bounds_.IntersectsAabb(box, 0.0f)) return false;
            // The sphere test (radius) and the centre test (0) in one pass
            // over the faces_: the centre's largest distance decides both.
            float farthest = -std::numeric_limits<float>::infinity();
            for (const auto& face : faces_)
            {
                float d = face->plane_.DistanceToPoint(box.center);
                // The box's bounding sphere lies wholly in front of this face, so the box cannot
                // reach the hull.
                if (d > box.radius) return false;
                farthest = d > farthest ? d : farthest;
            }
            // The centre is behind every plane and therefore inside. A hull without faces also
            // returns here, since farthest is still minus infinity.
            if (farthest <= 0.0f) return true;
            for (int corner = 0; corner < 8; ++corner)
                if (IntersectsPoint(BoxCorner(box, corner), 0.0f)) return true;
            for (const auto& p : points_)
                if (box.IntersectsPoint(p, 0.0f)) return true;
            // Two solids can overlap with no corner of either inside the other, like crossed bars,
            // so edges are tried in both directions. The nonzero tolerance makes SegmentMeetsFaces
            // accept leaving crossings as well as entering ones.
            for (const auto& edge : HullDetail::BoxEdges)
                if (IntersectsLine(BoxCorner(box, edge[0]), BoxCorner(box, edge[1]), 0.001f)) return true;
            for (const auto& edge : edges_)
                if (box.IntersectsLine(points_[static_cast<size_t>(edge->a)], points_[static_cast<size_t>(edge->b)], 0.0f))
                    return true;
            return false;
        }

        void ConvexHull::OrientFaces()
        {
            // Orient reads the stored plane and does not compute it, so UpdatePlanes must have run
            // since the points or corners last changed.
            for (auto& face : faces_)
                face->Orient();
        }

        void ConvexHull::BuildEdges()
        {
            // Corners are walked as a closed loop, so a triangle 0, 1, 2 gives 0-1, 1-2 and 2-0.
            // The first face to reach a pair creates the edge and a later one fills its second
            // slot. A box yields 24 pairs from six faces, which become 12 edges.
            edges_.clear();
            int count = static_cast<int>(points_.size());
            for (const auto& face : faces_)
            {
                const auto& corners = face->indices_;
                size_t n = corners.size();
                if (n < 2) continue;
                for (size_t k = 0; k < n; ++k)
                {
                    int c = corners[k], d = corners[(k + 1) % n];
                    // The overlap tests index points_ with these numbers unchecked, so bad corners
                    // must be stopped here.
                    Assert(c >= 0 && c < count && d >= 0 && d < count);
                    if (auto edge = FindEdge(c, d)) edge->face_[1] = face;
                    else edges_.push_back(std::make_shared<Edge>(c, d, face));
                }
            }
        }

        std::shared_ptr<Face> ConvexHull::AddFace()
        {
            auto face = std::make_shared<Face>();
            // The hull must already be owned by a shared pointer. Otherwise the link stays empty
            // and AddIndice's assertion fails on the new face.
            face->hull_ = std::static_pointer_cast<ConvexHull>(weak_from_this().lock());
            face->positions_.assign(points_.size(), -1);
            faces_.push_back(face);
            return face;
        }

        std::shared_ptr<Edge> ConvexHull::FindEdge(int a, int b)
        {
            // Both directions are compared because neighbouring faces with consistent winding walk
            // their common edge in opposite directions.
            for (const auto& edge : edges_)
                if ((edge->a == a && edge->b == b) || (edge->a == b && edge->b == a)) return edge;
            return nullptr;
        }

        bool ConvexHull::IntersectsHull(const std::shared_ptr<ConvexHull>& other, float tolerance)
        {
            // Point tests come first as the cheaper ones, and the edge tests then catch hulls that
            // cross without holding each other's points. A positive tolerance asks a point to be
            // that deep inside, so light contact at a point does not count.
            if (!other || !bounds_.IntersectsAabb(other->bounds, 0.0f)) return false;
            for (const auto& p : points_)
                if (other->IntersectsPoint(p, -tolerance)) return true;
            for (const auto& p : other->points)
                if (IntersectsPoint(p, -tolerance)) return true;
            for (const auto& edge : edges_)
                if (other->IntersectsLine(points_[static_cast<size_t>(edge->a)], points_[static_cast<size_t>(edge->b)],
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
        // Shared ownership from the start is what lets AddFace link faces back to the hull.
        return std::make_shared<Core::ConvexHull>();
    }

    std::shared_ptr<Core::ConvexHull> CreateBoxConvexHull(float width, float height, float depth)
    {
        auto hull = CreateConvexHull();
        float hw = width * 0.5f, hh = height * 0.5f, hd = depth * 0.5f;
        // Points 0 to 3 go round the bottom and 4 to 7 lie directly above them. This differs from
        // the BoxCorner numbering: point 2 here is at max x, min y, max z.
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
        // Orienting needs the planes that Update computes. Update also builds edges from the
        // corner order as given, so they are rebuilt after faces may have been reversed.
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
            // Base corners are spaced evenly over a full turn. With 4 sides and width and depth 2
            // they fall at x, z of (1, 0), (0, 1), (-1, 0) and (0, -1), and the apex becomes point
            // 4.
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
            // The last side wraps back to point 0 to close the ring. Index sides is the apex,
            // added straight after the base points.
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
