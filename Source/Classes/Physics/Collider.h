#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Files/Asset.h"
#include "Math/Aabb.h"
#include "Math/Vec3.h"

class btCollisionShape;

namespace Veltrane
{
    class Collision;
    class Mat4;
    struct PickInfo;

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
    class Collider : public Asset
    {
    public:
        // All zero until Finalize.
        Aabb bounds;
        // Of a primitive: the whole extent, caps and rims included. Box:
        // width, height, depth; cylinder, cone, capsule and chamfer
        // cylinder: (diameter, height, diameter), standing along y; sphere:
        // the diameter three times.
        Vec3 size;
        // Where the primitive lies in the collider's space, and its turn in
        // Euler degrees.
        Vec3 offset;
        Vec3 rotation;
        std::shared_ptr<Physics::PhysicsShape> physicsShape;
        ColliderShape shape = COLLIDER_NONE;
        // A mesh collider's polygons as given; left empty when optimised,
        // to be filled with the optimised ones.
        std::vector<std::vector<Vec3>> faces;
        bool optimize = false;
        // A convex hull's input points, three floats each.
        std::vector<float> points;
        float tolerance = 0.001f;
        // A convex hull's corners as the library built it, each once.
        std::set<Vec3> hullVertices;
        // A compound's parts.
        std::vector<std::shared_ptr<Collider>> subshapes;

        Collider();
        ~Collider() override;

        // The library shape, made on first need; null for no shape.
        virtual btCollisionShape* GetCollision();
        // bounds from the library shape under the identity matrix.
        virtual void Finalize();
        virtual Aabb GetBounds();
        // A thin ray from p0 to p1 in the collider's space (the radius is
        // not used). On a hit the pick gets the distance (0 at p0, 1 at p1),
        // the surface normal and the face; the result is true only for a hit
        // before p1, so a ray that ends on the surface writes the pick and
        // returns false.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, float radius, PickInfo& pick);
        // Whether the point lies inside the shape (a mesh has no inside).
        virtual bool IntersectsPoint(const Vec3& p);
        bool IntersectsPoint(float x, float y, float z) { return IntersectsPoint(Vec3(x, y, z)); }
        // The point of the shape nearest to p; p itself inside.
        virtual Vec3 ClosestPoint(const Vec3& p);
        Vec3 ClosestPoint(float x, float y, float z) { return ClosestPoint(Vec3(x, y, z)); }
        // A point drawn evenly from the bounds, moved onto the shape when it
        // falls outside.
        virtual Vec3 RandomPoint();
        // The contacts of this shape under matrixA with the other under
        // matrixB, at most as many as contacts holds (the records beyond
        // keep their values): the count of touching points, 0 when the two
        // bounds lie apart.
        virtual int Collide(std::shared_ptr<Collider> other, const Mat4& matrixA, const Mat4& matrixB,
                            std::vector<std::shared_ptr<Collision>>& contacts);
        // As Collide, with both shapes moving over the timestep (velocities
        // in units per second, omegas in radians per second): the contacts
        // where they first meet, each with the time of that meeting; 0 when
        // they do not meet within the step.
        virtual int CollideContinue(std::shared_ptr<Collider> other, const Mat4& matrixA, const Mat4& matrixB,
                                    const Vec3& velocityA, const Vec3& velocityB, const Vec3& omegaA,
                                    const Vec3& omegaB, float timestep,
                                    std::vector<std::shared_ptr<Collision>>& contacts);

        // Drops the shape: no kind, no parts, no library shape.
        void Clear() override;
        // Reads the collider file at the path again, in place.
        bool Reload(LoadFlags flags) override;
        // A "PHY" file or a collider document from the stream's position.
        // Every count and offset is checked against the bytes the stream
        // holds before anything is read, so a damaged file fails cleanly.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // A collider document; data holds its data block from its current
        // position, which the part offsets count from.
        virtual bool ReadJson(const nlohmann::json& document, std::shared_ptr<Stream> data, LoadFlags flags);
        // The collider document of this collider into document, its hull
        // and mesh runs appended to data, the offsets counted from data's
        // first byte.
        virtual bool WriteJson(nlohmann::json& document, std::shared_ptr<Stream> data, SaveFlags flags);
        // The document form, written to a neighbouring file that replaces
        // the old one only once every byte is out.
        bool Save(const WString& path, SaveFlags flags = SAVE_DEFAULT) override;
        // A new empty collider: the shape is not duplicated.
        std::shared_ptr<Asset> Copy() override;

    private:
        // Takes over the one part of a file: its description and its shape.
        void Adopt(Collider& part);
        // The parts read from a file: the one part itself, or a compound.
        void MakeCompound(std::vector<std::shared_ptr<Collider>> parts);

        struct Library;
        std::unique_ptr<Library> library;
        friend std::shared_ptr<Collider> CreateMeshCollider(const std::vector<std::vector<Vec3>>& polygons,
                                                            bool optimize);
    };

    // The collider of a "PHY" file or a collider document, cached under its
    // path; null, with "Error: Failed to load collider" and the path unless
    // quiet, when it cannot be read.
    std::shared_ptr<Collider> LoadCollider(const WString& path, LoadFlags flags = LOAD_DEFAULT);

    // The primitives. An omitted offset or rotation is (0, 0, 0).
    std::shared_ptr<Collider> CreateBoxCollider(const Vec3& size, const Vec3& offset = Vec3(0.0f),
                                                const Vec3& rotation = Vec3(0.0f));
    std::shared_ptr<Collider> CreateBoxCollider(float width, float height, float depth, float x = 0.0f,
                                                float y = 0.0f, float z = 0.0f, float rx = 0.0f, float ry = 0.0f,
                                                float rz = 0.0f);
    std::shared_ptr<Collider> CreateCylinderCollider(float radius, float height, const Vec3& offset,
                                                     const Vec3& rotation = Vec3(0.0f));
    std::shared_ptr<Collider> CreateCylinderCollider(float radius, float height, float x = 0.0f, float y = 0.0f,
                                                     float z = 0.0f, float rx = 0.0f, float ry = 0.0f,
                                                     float rz = 0.0f);
    std::shared_ptr<Collider> CreateConeCollider(float radius, float height, const Vec3& offset,
                                                 const Vec3& rotation = Vec3(0.0f));
    std::shared_ptr<Collider> CreateConeCollider(float radius, float height, float x = 0.0f, float y = 0.0f,
                                                 float z = 0.0f, float rx = 0.0f, float ry = 0.0f, float rz = 0.0f);
    std::shared_ptr<Collider> CreateSphereCollider(float radius, const Vec3& offset);
    std::shared_ptr<Collider> CreateSphereCollider(float radius, float x = 0.0f, float y = 0.0f, float z = 0.0f);
    // height is the whole height, caps included; below the diameter the
    // capsule is a sphere.
    std::shared_ptr<Collider> CreateCapsuleCollider(float radius, float height, const Vec3& offset = Vec3(0.0f),
                                                    const Vec3& rotation = Vec3(0.0f));
    // A cylinder whose rims are rounded by half its height; radius is the
    // whole radius, rims included, and the flat part keeps at least 0.01.
    std::shared_ptr<Collider> CreateChamferCylinderCollider(float radius, float height,
                                                            const Vec3& offset = Vec3(0.0f),
                                                            const Vec3& rotation = Vec3(0.0f));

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
