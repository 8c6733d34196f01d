#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Vec3.h"

class btCollisionShape;

namespace Veltrane
{
    namespace Physics
    {
        class PhysicsShape;
    }

    enum ColliderShape : int32_t
    {
        COLLIDER_NONE = 0,
        COLLIDER_BOX = 1,
        COLLIDER_CYLINDER = 2,
        COLLIDER_CONE = 3,
        COLLIDER_SPHERE = 4,
        COLLIDER_CAPSULE = 5,
        COLLIDER_CHAMFERCYLINDER = 6,
        COLLIDER_CONVEXHULL = 7,
        COLLIDER_MESH = 8,
        COLLIDER_COMPOUND = 9,
        COLLIDER_HEIGHTFIELD = 10,
    };

    // The collision shape of an entity, shared by every entity that uses
    // it. It keeps its description (kind, points, polygons, parts), the
    // physics record bodies are built from, and a main-thread shape of the
    // physics library that its bounds (and its queries) come from.
    //
    // Main thread only: the physics thread sees only the record.
    class Collider : public Object
    {
    public:
        // All zero until Finalize.
        Aabb bounds;
        std::shared_ptr<Physics::PhysicsShape> physicsShape;
        ColliderShape shape = COLLIDER_NONE;
        // A mesh collider's polygons as given; left empty when optimised,
        // to be filled with the optimised ones.
        std::vector<std::vector<Vec3>> faces;
        bool optimize = false;
        // A convex hull's input points, three floats each.
        std::vector<float> points;
        float tolerance = 0.001f;
        // A compound's parts.
        std::vector<std::shared_ptr<Collider>> subshapes;

        Collider();
        ~Collider() override;

        // The library shape, made on first need; null for no shape.
        virtual btCollisionShape* GetCollision();
        // bounds from the library shape under the identity matrix.
        virtual void Finalize();
        virtual Aabb GetBounds();

    private:
        struct Library;
        std::unique_ptr<Library> library;
        friend std::shared_ptr<Collider> CreateMeshCollider(const std::vector<std::vector<Vec3>>& polygons,
                                                            bool optimize);
    };

    // A static triangle mesh of the polygons (each fanned into triangles
    // from its first corner). Polygons with fewer than 3 corners, or whose
    // first three corners span less than 0.001 of area, are left out of
    // the shape; null when none is left.
    std::shared_ptr<Collider> CreateMeshCollider(const std::vector<std::vector<Vec3>>& polygons, bool optimize);
    // The colliders as parts of one (empty references skipped; a compound
    // given gives its own parts).
    std::shared_ptr<Collider> CreateCompoundCollider(const std::vector<std::shared_ptr<Collider>>& colliders);
    // The hull around the points; null for fewer than 4.
    std::shared_ptr<Collider> CreateConvexHullCollider(const std::vector<Vec3>& points, float tolerance = 0.001f);
}
