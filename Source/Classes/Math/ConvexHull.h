#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Plane.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Face;
    class dAabb;
    class dVec3;
    struct PickInfo;

    namespace Core
    {
        class Edge;

        // A convex polyhedron: corner points, polygonal faces indexing them,
        // the edges the faces share, and bounds. Cameras keep one as their
        // view volume, lights as their light volume, brushes as their solid.
        //
        // A hull is not built from a point cloud: its owner adds the points
        // and the faces (corners in winding order) and calls Update. Moving
        // points leaves planes and bounds stale until Update, UpdatePlanes or
        // UpdateBounds; the tests read them as they are.
        //
        // The tests run every frame in culling: they scan the faces, points
        // and edges without allocating, the bounds test first. Distances are
        // signed plane distances, positive in front of a face (outside).
        // No lock: one thread uses a hull at a time.
        class ConvexHull : public Object
        {
        public:
            ConvexHull();
            ConvexHull(const ConvexHull&) = delete;
            ConvexHull& operator=(const ConvexHull&) = delete;
            ~ConvexHull() override;

            // Read-only views; the operations below keep them consistent
            // (every face has one point-table entry per point, edges follow
            // the faces' corners).
            const Aabb& bounds;
            const std::vector<Vec3>& points;
            const std::vector<std::shared_ptr<Face>>& faces;
            const std::vector<std::shared_ptr<Edge>>& edges;

            // Raises "Face index out of range." for a bad index.
            virtual std::shared_ptr<Face> GetFace(int index);
            // Points, faces and bounds copied; edges copied and linked to the
            // new hull's faces.
            virtual std::shared_ptr<ConvexHull> Copy();
            // The first face, in face order, whose front the segment enters
            // inside the hull; fills the record's position, normal and face.
            // Faces whose material is not pickable are skipped, and with the
            // shadow flag those whose material casts no shadow. The radius and
            // closest arguments are not used. Defined with the brush records
            // (Brushes/HullPicking.cpp): it reads materials and the scene's
            // pick record, which the hull's geometry does not.
            virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f,
                              bool closest = false, bool shadow = false);
            // Whether the segment meets the hull shrunk by the tolerance.
            virtual bool IntersectsLine(const Vec3& p0, const Vec3& p1, float tolerance = 0.0f);
            // Appends a point (every face's position table grows by one -1)
            // and returns its index.
            virtual int AddVertex(float x, float y, float z);
            // Planes and bounds do not follow; the update flag is for the
            // display meshes that brushes build.
            virtual void SetVertexPosition(int index, const Vec3& position, bool update = true);
            virtual void SetVertexPosition(int index, float x, float y, float z, bool update = true);
            // Both raise "Index out of range." for an index that is no point.
            virtual Vec3 GetVertexPosition(int index);
            // Moves the points and the bounds; planes stay where they were.
            virtual void Translate(float x, float y, float z);
            // Scales the points about the bounds' centre, then UpdateBounds.
            virtual void Scale(float x, float y, float z);
            // A hull without points keeps its bounds.
            virtual void UpdateBounds();
            virtual void UpdatePlanes();
            // BuildEdges when there are no edges yet, UpdatePlanes, UpdateBounds.
            virtual void Update();
            virtual int CountFaces();
            // Inside the hull grown by the radius (a negative radius shrinks
            // it); a hull without faces holds every point.
            virtual bool IntersectsPoint(float x, float y, float z, float radius);
            virtual bool IntersectsPoint(const Vec3& p, float radius);
            virtual bool IntersectsPoint(const Vec3& p);
            virtual bool IntersectsPoint(const dVec3& p, double radius);
            // All eight corners inside.
            virtual bool ContainsAabb(const Aabb& box);
            virtual bool ContainsAabb(const dAabb& box);
            // Some point more than the tolerance behind the plane and some
            // more than it in front.
            virtual bool IntersectsPlane(const Plane& plane, float tolerance = 0.0f);
            virtual bool IntersectsAabb(const Aabb& box);
            virtual void OrientFaces();
            // Rebuilds the edges from the faces' corners. Raises
            // "Assert failed." for a corner that is no point of the hull.
            virtual void BuildEdges();
            virtual std::shared_ptr<Face> AddFace();
            // The first edge joining the two points in either direction, or null.
            virtual std::shared_ptr<Edge> FindEdge(int a, int b);
            // Whether the two hulls overlap by more than the tolerance.
            virtual bool IntersectsHull(const std::shared_ptr<ConvexHull>& other, float tolerance = 0.0f);

        private:
            bool SegmentMeetsFaces(const Vec3& p0, const Vec3& p1, float tolerance) const;

            Aabb bounds_;
            std::vector<Vec3> points_;
            std::vector<std::shared_ptr<Face>> faces_;
            std::vector<std::shared_ptr<Edge>> edges_;
        };
    }

    std::shared_ptr<Core::ConvexHull> CreateConvexHull();
    // The box of the given size centred on the origin.
    std::shared_ptr<Core::ConvexHull> CreateBoxConvexHull(float width, float height, float depth);
    // A cone with its apex up and a base of the given number of sides
    // inscribed in the width and depth; null for fewer than 3 sides.
    std::shared_ptr<Core::ConvexHull> CreateConeConvexHull(float width, float height, float depth, int sides);
}
