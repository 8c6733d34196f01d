/*
 * Answers ray and swept-sphere picks against a mesh with Bullet's triangle tree. Build checks the
 * primitives, copies them into flat arrays as triangles and sets the tree over those copies; it
 * must succeed once before Pick is called. Pick sends either a RayHit or a SphereHit through the
 * tree, and that object collects the nearest front-face hit as a triangle number, a normal and a
 * fraction of the segment. Pick then turns the fraction into a position.
 */
#include "Physics/MeshCollider.h"

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "Core/Print.h"
#include "Graphics/Vertex.h"
#include "Math/PickInfo.h"

namespace Veltrane
{
    namespace
    {
        inline btVector3 ToBullet(const Vec3& v)
        {
            return btVector3(v.x, v.y, v.z);
        }

        inline Vec3 FromBullet(const btVector3& v)
        {
            return Vec3(float(v.x()), float(v.y()), float(v.z()));
        }

        // The nearest front-face hit of a ray.
        struct RayHit : btTriangleRaycastCallback
        {
            // Stays -1 when nothing is hit, which is how Pick tells a miss.
            int triangle = -1;
            btVector3 normal{0, 0, 0};

            RayHit(const btVector3& from, const btVector3& to)
                : btTriangleRaycastCallback(from, to, kF_FilterBackfaces)
            {
            }

            btScalar reportHit(const btVector3& hitnormal, btScalar fraction, int, int index) override
            {
                // Called only for hits nearer than the best so far.
                triangle = index;
                normal = hitnormal;
                // Bullet stores the returned value as the new best fraction, which shuts out later
                // triangles that are farther away.
                return fraction;
            }
        };

        // The nearest hit of a sphere swept along a segment, against the
        // triangles whose front the segment runs into.
        struct SphereHit : btTriangleConvexcastCallback
        {
            int triangle = -1;
            btVector3 normal{0, 0, 0};
            btVector3 direction;

            SphereHit(const btConvexShape* sphere, const btTransform& from, const btTransform& to)
                : btTriangleConvexcastCallback(sphere, from, to, btTransform::getIdentity(), 0),
                  direction(to.getOrigin() - from.getOrigin())
            {
            }

            void processTriangle(btVector3* corners, int part, int index) override
            {
                // For corners (0,0,0), (1,0,0), (0,1,0) the cross product is (0,0,1). A sweep
                // towards -z gives a dot of -1 and is tested; one towards +z gives 1 and is
                // skipped.
                btVector3 face = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
                // Moving along or away from the front (or a triangle without area).
                if (face.dot(direction) >= 0) return;
                btTriangleConvexcastCallback::processTriangle(corners, part, index);
            }

            btScalar reportHit(const btVector3& hitnormal, const btVector3&, btScalar fraction, int,
                               int index) override
            {
                if (fraction >= m_hitFraction) return m_hitFraction;
                // Unlike the ray callback, Bullet's sweep does not take over the returned value,
                // so the best fraction has to be stored here or a later, farther triangle could
                // win.
                m_hitFraction = fraction;
                triangle = index;
                // Facing the sphere, whichever way the library gives it.
                normal = hitnormal.dot(direction) > 0 ? -hitnormal : hitnormal;
                return fraction;
            }
        };
    }

    // Bullet keeps pointers into these buffers instead of copying them. Members are destroyed in
    // reverse order, so the shape goes first, then the array description, then the numbers they
    // refer to; keep this order.
    struct MeshCollider::Tree
    {
        std::vector<btScalar> positions;
        std::vector<int> triangles;
        std::unique_ptr<btTriangleIndexVertexArray> arrays;
        std::unique_ptr<btBvhTriangleMeshShape> shape;
    };

    // Defined here rather than in the header because destroying the unique_ptr needs the complete
    // Tree.
    MeshCollider::MeshCollider() = default;
    MeshCollider::~MeshCollider() = default;

    bool MeshCollider::Build(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices, int size)
    {
        Assert(tree == nullptr);
        if (vertices.empty() || indices.empty() || (size != 3 && size != 4)) return false;
        if (indices.size() % std::size_t(size) != 0) return false;
        // Bullet does not check indices itself, so one out of range would make it read beyond the
        // positions.
        for (uint32_t index : indices)
            if (index >= vertices.size()) return false;

        auto made = std::make_unique<Tree>();
        made->positions.reserve(vertices.size() * 3);
        for (const Vertex& vertex : vertices)
        {
            made->positions.push_back(vertex.position.x);
            made->positions.push_back(vertex.position.y);
            made->positions.push_back(vertex.position.z);
        }
        // Four quad indices become six: 8 indices, two quads, reserve 8 / 2 * 3 = 12.
        made->triangles.reserve(size == 3 ? indices.size() : indices.size() / 2 * 3);
        auto corner = [&indices](std::size_t n) { return static_cast<int>(indices[n]); };
        for (std::size_t first = 0; first < indices.size(); first += std::size_t(size))
        {
            if (size == 3)
            {
                made->triangles.insert(made->triangles.end(), {corner(first), corner(first + 1), corner(first + 2)});
                continue;
            }
            // The split of the mesh's own quad winding, so a quad's front is
            // the side its face normal points to.
            made->triangles.insert(made->triangles.end(), {corner(first), corner(first + 2), corner(first + 1),
                                                           corner(first + 2), corner(first), corner(first + 3)});
        }

        // Takes raw pointers to the vectors, so both must be filled by now and must not grow
        // later. Strides are in bytes, and the positions are btScalar to match what Bullet
        // expects.
        made->arrays = std::make_unique<btTriangleIndexVertexArray>(
            static_cast<int>(made->triangles.size() / 3), made->triangles.data(), int(3 * sizeof(int)),
            static_cast<int>(vertices.size()), made->positions.data(), int(3 * sizeof(btScalar)));
        made->shape = std::make_unique<btBvhTriangleMeshShape>(made->arrays.get(), true, true);
        // Assigned last, so a build that stops earlier leaves no tree. Moving the pointer does not
        // move the Tree, and the addresses Bullet holds stay valid.
        tree = std::move(made);
        return true;
    }

    bool MeshCollider::Pick(const Vec3& p0, const Vec3& p1, float radius, bool, PickInfo& pick)
    {
        Assert(tree != nullptr);
        btVector3 from = ToBullet(p0), to = ToBullet(p1);
        int triangle = -1;
        float fraction = 1.0f;
        btVector3 normal;
        if (radius <= 0.0f)
        {
            RayHit hit(from, to);
            tree->shape->performRaycast(&hit, from, to);
            triangle = hit.triangle;
            fraction = float(hit.m_hitFraction);
            normal = hit.normal;
        }
        else
        {
            btSphereShape sphere(radius);
            btTransform start(btQuaternion::getIdentity(), from), end(btQuaternion::getIdentity(), to);
            SphereHit hit(&sphere, start, end);
            btVector3 reach(radius, radius, radius);
            // The box is relative to the moving centre and widens the search by the radius on each
            // side; without it, triangles the sphere only grazes would be missed.
            tree->shape->performConvexcast(&hit, from, to, -reach, reach);
            triangle = hit.triangle;
            fraction = float(hit.m_hitFraction);
            normal = hit.normal;
        }
        if (triangle < 0) return false;
        // A segment from (0,0,0) to (0,0,10) with fraction 0.25 gives (0,0,2.5).
        pick.position = p0 + (p1 - p0) * fraction;
        pick.normal = FromBullet(normal);
        pick.face = triangle;
        return true;
    }
}
