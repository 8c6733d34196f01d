#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Vertex;
    struct PickInfo;

    // Pick geometry of one mesh: its triangles in a bounding-volume tree, in
    // the mesh's own space. A mesh builds one when it is first picked and
    // makes a new one when its geometry changes; the collider keeps copies,
    // so later edits of the mesh never reach it.
    class MeshCollider : public Object
    {
    public:
        MeshCollider();
        ~MeshCollider() override;

        // From the positions and the primitives of size 3 or 4. A quad
        // (a, b, c, d) becomes the triangles (a, c, b) and (c, a, d), the
        // split meshes use, which keeps its front where its face normal
        // points; quad q holds triangles 2q and 2q + 1. False, with nothing
        // built, for no
        // vertices or no indices, another size, an index count that is not a
        // multiple of the size or an index not below the vertex count. A
        // second build raises "Assert failed.".
        virtual bool Build(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices, int size);
        // The segment p0 to p1: a ray for radius 0, a sphere of the radius
        // swept along it otherwise. Only front faces are hit, the side
        // (b - a) x (c - a) of a triangle (a, b, c) points to. On a hit the
        // pick gets the point on the segment where it happened (the
        // sphere's centre), the surface normal facing the segment's start
        // and the triangle's number. closest false may report any hit on
        // the segment; this one always reports the nearest. Without a
        // successful build it raises "Assert failed.".
        virtual bool Pick(const Vec3& p0, const Vec3& p1, float radius, bool closest, PickInfo& pick);

    private:
        // The physics library's objects, kept out of this header.
        struct Tree;
        std::unique_ptr<Tree> tree;
    };
}
