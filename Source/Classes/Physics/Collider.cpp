/*
 * Turns a collider's description, such as a kind, a size or a list of points, into a Bullet shape
 * and answers geometric queries against it. The create functions fill the fields and then call
 * Finalize, where GetCollision builds the shape if none is kept yet and the bounds are taken from
 * it. Fields changed later do not reach a shape already kept. Ray, point and contact queries start
 * from GetCollision and find nothing when it gives null. Compounds share their parts' shapes
 * through shared pointers, which also keep alive the data Bullet reads by raw pointer.
 */
#include "Physics/Collider.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btContinuousConvexCollision.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <LinearMath/btTransformUtil.h>
#include <LinearMath/btConvexHullComputer.h>

#include "Math/Mat4.h"
#include "Math/PickInfo.h"
#include "Physics/Collision.h"

namespace Veltrane
{
    struct Collider::Library
    {
        // Shared: a compound of one part uses the part's own shape, and a
        // compound of several holds its parts' shapes, so a part cleared or
        // dropped first leaves its shape to whoever still uses it.
        std::shared_ptr<btCollisionShape> shape;
    };

    namespace
    {
        inline btVector3 BulletPoint(const Vec3& v)
        {
            return btVector3(v.x, v.y, v.z);
        }

        // Heron's formula over the first three corners.
        float TriangleArea(const Vec3& p0, const Vec3& p1, const Vec3& p2)
        {
            const float a = (p0 - p1).Length(), b = (p1 - p2).Length(), c = (p2 - p0).Length();
            // Sides of 3, 4 and 5 give s = 6 and a product of 36, so an area of 6.
            const float s = (a + b + c) * 0.5f;
            const float product = (s - c) * (s - b) * (s - a) * s;
            // Rounding can turn the product of a sliver slightly negative. Its root would be NaN,
            // which is not less than the limit in CreateMeshCollider, so the sliver would be kept.
            return product > 0.0f ? std::sqrt(product) : 0.0f;
        }

        // A library shape with what it reads in place: a mesh's triangles,
        // a placed primitive or a compound's parts. The shape goes first.
        struct KeptShape
        {
            // Members are destroyed in reverse order of declaration, so the shape, standing last,
            // goes while the triangles and parts it points to still exist. Keep it last.
            std::unique_ptr<btTriangleMesh> triangles;
            std::vector<std::shared_ptr<btCollisionShape>> parts;
            std::unique_ptr<btCollisionShape> shape;
        };

        std::shared_ptr<btCollisionShape> Keep(std::unique_ptr<btCollisionShape> shape,
                                               std::vector<std::shared_ptr<btCollisionShape>> parts = {},
                                               std::unique_ptr<btTriangleMesh> triangles = nullptr)
        {
            auto kept = std::make_shared<KeptShape>();
            kept->triangles = std::move(triangles);
            kept->parts = std::move(parts);
            kept->shape = std::move(shape);
            btCollisionShape* raw = kept->shape.get();
            // The returned pointer shares ownership of the whole KeptShape but points at the shape
            // in it, so whoever holds the shape also keeps its triangles and parts alive.
            return std::shared_ptr<btCollisionShape>(std::move(kept), raw);
        }

        // The library's shape of a primitive, centred and standing along y.
        std::unique_ptr<btCollisionShape> PrimitiveShape(ColliderShape shape, const Vec3& size)
        {
            // For the round shapes size.x is the diameter and size.z is not read.
            const btScalar radius = size.x * 0.5f, height = size.y;
            switch (shape)
            {
            case COLLIDER_BOX:
                // Bullet takes half extents: a size of (2, 4, 6) makes a box reaching 1, 2 and 3
                // from its centre.
                return std::make_unique<btBoxShape>(btVector3(size.x, size.y, size.z) * 0.5f);
            case COLLIDER_SPHERE:
                return std::make_unique<btSphereShape>(radius);
            case COLLIDER_CYLINDER:
                return std::make_unique<btCylinderShape>(btVector3(radius, height * 0.5f, radius));
            case COLLIDER_CONE:
            {
                auto cone = std::make_unique<btConeShape>(radius, height);
                // The margin would round the tip and widen the bounds.
                cone->setMargin(0.0f);
                return cone;
            }
            // Bullet measures the height between the cap centres: radius 0.5 and height 2 leave 1
            // between them, and a height no greater than the diameter leaves 0, a sphere.
            case COLLIDER_CAPSULE:
                // The caps stand inside the height.
                return std::make_unique<btCapsuleShape>(radius, std::max(height - size.x, 0.0f));
            case COLLIDER_CHAMFERCYLINDER:
            {
                // A flat disc swollen by a ball of half the height rounds the
                // rims; the disc keeps at least 0.01 of radius.
                const btScalar rim = height * 0.5f;
                // Radius 1 and height 0.5 give a rim of 0.25 and a disc of 0.75. setMargin takes
                // the margin back out of the half extents (1, 0.25, 1), leaving a core of (0.75,
                // 0, 0.75) for the margin to swell.
                const btScalar disc = std::max(radius - rim, btScalar(0.01f));
                auto cylinder = std::make_unique<btCylinderShape>(btVector3(disc + rim, rim, disc + rim));
                cylinder->setMargin(rim);
                return cylinder;
            }
            default:
                return nullptr;
            }
        }

        btTransform Placement(const Vec3& offset, const Vec3& rotation)
        {
            Mat4 m;
            m.SetRotation(rotation);
            btMatrix3x3 basis(m.i.x, m.j.x, m.k.x, m.i.y, m.j.y, m.k.y, m.i.z, m.j.z, m.k.z);
            return btTransform(basis, BulletPoint(offset));
        }

        inline Vec3 EnginePoint(const btVector3& v)
        {
            return Vec3(float(v.x()), float(v.y()), float(v.z()));
        }

        btTransform BulletTransform(const Mat4& m)
        {
            // Bullet's constructor reads the matrix row by row and multiplies column vectors, so
            // the engine's axes i, j and k go in as columns: with i at (0, 1, 0), the point (1, 0,
            // 0) turns to (0, 1, 0).
            btMatrix3x3 basis(m.i.x, m.j.x, m.k.x, m.i.y, m.j.y, m.k.y, m.i.z, m.j.z, m.k.z);
            return btTransform(basis, btVector3(m.t.x, m.t.y, m.t.z));
        }

        // The nearest point of the triangle (a, b, c) to p, by the region of
        // the triangle p projects into.
        btVector3 NearestOnTriangle(const btVector3& p, const btVector3& a, const btVector3& b, const btVector3& c)
        {
            const btVector3 ab = b - a, ac = c - a, ap = p - a;
            const btScalar d1 = ab.dot(ap), d2 = ac.dot(ap);
            if (d1 <= 0 && d2 <= 0) return a;
            const btVector3 bp = p - b;
            const btScalar d3 = ab.dot(bp), d4 = ac.dot(bp);
            if (d3 >= 0 && d4 <= d3) return b;
            const btScalar vc = d1 * d4 - d3 * d2;
            // vc is the unscaled weight of c, and at zero or below p lies beyond edge ab. For a
            // (0, 0, 0), b (4, 0, 0), c (0, 4, 0) and p (1, -2, 5), d1 is 4, d3 is -12 and vc is
            // -128, so the result is a quarter along ab, at (1, 0, 0).
            if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
            const btVector3 cp = p - c;
            const btScalar d5 = ab.dot(cp), d6 = ac.dot(cp);
            if (d6 >= 0 && d5 <= d6) return c;
            const btScalar vb = d5 * d2 - d1 * d6;
            if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
            const btScalar va = d3 * d6 - d5 * d4;
            if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
            // Here p projects inside. With the same triangle and p (1, 1, 5), va, vb and vc are
            // 128, 64 and 64, so each edge counts a quarter and the result is (1, 1, 0).
            const btScalar denominator = 1 / (va + vb + vc);
            return a + ab * (vb * denominator) + ac * (vc * denominator);
        }

        // The nearest point of a triangle mesh to p.
        struct NearestTriangle : btTriangleCallback
        {
            btVector3 p, best{0, 0, 0};
            // This is a squared distance. The largest value doubles as the mark that no triangle
            // was seen, which ClosestPoint tests.
            btScalar distance = std::numeric_limits<btScalar>::max();

            explicit NearestTriangle(const btVector3& p) : p(p) {}

            void processTriangle(btVector3* corners, int, int) override
            {
                const btVector3 q = NearestOnTriangle(p, corners[0], corners[1], corners[2]);
                const btScalar d = (q - p).length2();
                if (d < distance)
                {
                    distance = d;
                    best = q;
                }
            }
        };

        // The pieces of a shape a point query can measure: the convex
        // shapes of every compound level, each under its placement, and
        // the triangle meshes.
        template <class Convex, class Concave>
        void ForEachPiece(const btCollisionShape* shape, const btTransform& placement, Convex&& convex,
                          Concave&& concave)
        {
            if (shape->isCompound())
            {
                // A child may be a compound itself, so placements multiply from the outside in,
                // and a piece arrives with its placement in the outermost shape's space. The
                // callbacks are passed on as lvalues, not forwarded, because each is used again
                // for the next child.
                auto compound = static_cast<const btCompoundShape*>(shape);
                for (int n = 0; n < compound->getNumChildShapes(); ++n)
                    ForEachPiece(compound->getChildShape(n), placement * compound->getChildTransform(n), convex,
                                 concave);
            }
            else if (shape->isConvex())
                convex(static_cast<const btConvexShape*>(shape), placement);
            else if (shape->isConcave())
                concave(static_cast<const btConcaveShape*>(shape), placement);
        }

        // The library objects the contact queries run in, made on first
        // need; the collider queries run on the main thread only.
        struct QueryWorld
        {
            // Members are built in this order because the dispatcher needs the configuration and
            // the world needs all three. No object is ever added to the world: contactPairTest is
            // handed both of its objects.
            btDefaultCollisionConfiguration configuration;
            btCollisionDispatcher dispatcher{&configuration};
            btDbvtBroadphase broadphase;
            btCollisionWorld world{&dispatcher, &broadphase, &configuration};

            static QueryWorld& Get()
            {
                static QueryWorld instance;
                return instance;
            }
        };

        struct ContactGather : btCollisionWorld::ContactResultCallback
        {
            struct Point
            {
                btVector3 position, normal;
                btScalar depth;
                int index0, index1;
            };
            std::vector<Point> points;

            btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int index0,
                                     const btCollisionObjectWrapper*, int, int index1) override
            {
                // Only points that touch: the library also reports near misses.
                if (cp.getDistance() <= 0)
                    points.push_back({cp.getPositionWorldOnB(), cp.m_normalWorldOnB, -cp.getDistance(), index0, index1});
                return 0;
            }
        };

        std::mt19937& RandomEngine()
        {
            static std::mt19937 engine{std::random_device{}()};
            return engine;
        }

        std::shared_ptr<Collider> MakePrimitive(ColliderShape shape, const Vec3& size, const Vec3& offset,
                                                const Vec3& rotation)
        {
            auto collider = std::make_shared<Collider>();
            collider->shape = shape;
            collider->size = size;
            collider->offset = offset;
            collider->rotation = rotation;
            // Finalize comes last: it builds the shape from the fields above, and the kept shape
            // does not follow later changes to them.
            collider->Finalize();
            return collider;
        }
    }

    // The methods use library without a null test, so it must always hold an object; Clear and
    // Adopt put in a fresh one for the same reason.
    Collider::Collider() : library(std::make_unique<Library>()) {}

    // Defined here, where Library is a complete type, because the unique_ptr has to delete one.
    Collider::~Collider() = default;

    // Returns the kept shape, or builds it from the fields and keeps it. The result is null when
    // the fields give no shape, and the next call then tries again. The pointer stays the
    // library's, so callers must not delete it.
    btCollisionShape* Collider::GetCollision()
    {
        if (library->shape) return library->shape.get();
        if (auto primitive = PrimitiveShape(shape, size))
        {
            if (offset == Vec3(0.0f) && rotation == Vec3(0.0f))
            {
                library->shape = Keep(std::move(primitive));
            }
            else
            {
                // Bullet's primitives stand at their own origin, so an offset or rotation needs a
                // compound of one child around them. The compound has only a raw pointer to the
                // child, so the placed part goes into Keep with it.
                std::shared_ptr<btCollisionShape> placed = Keep(std::move(primitive));
                auto compound = std::make_unique<btCompoundShape>(false, 1);
                compound->addChildShape(Placement(offset, rotation), placed.get());
                library->shape = Keep(std::move(compound), {placed});
            }
        }
        else if (shape == COLLIDER_CONVEXHULL)
        {
            // points holds three floats per corner, so 12 stands for four corners, the fewest that
            // can enclose a volume.
            if (points.size() < 12) return nullptr;
            // The hull's own corners, each once: what the collider saves and
            // what the shape is built from.
            btConvexHullComputer computer;
            computer.compute(points.data(), int(3 * sizeof(float)), int(points.size() / 3), 0.0f, 0.0f);
            hullVertices.clear();
            auto hull = std::make_unique<btConvexHullShape>();
            for (int n = 0; n < computer.vertices.size(); ++n)
            {
                const btVector3& p = computer.vertices[n];
                if (hullVertices.insert(Vec3(float(p.x()), float(p.y()), float(p.z()))).second)
                    hull->addPoint(p, false);
            }
            // The bounds and queries are of the points themselves.
            hull->setMargin(0.0f);
            // The points were added without updating the bounds, so they are worked out once here,
            // after the margin is set because the cached bounds include it.
            hull->recalcLocalAabb();
            library->shape = Keep(std::move(hull));
        }
        else if (shape == COLLIDER_COMPOUND)
        {
            if (subshapes.size() == 1)
            {
                // The call is for its effect: it makes the part build its shape, which is then
                // shared. A part without one leaves this collider without one too.
                subshapes[0]->GetCollision();
                library->shape = subshapes[0]->library->shape;
                return library->shape.get();
            }
            if (subshapes.empty()) return nullptr;
            auto compound = std::make_unique<btCompoundShape>();
            std::vector<std::shared_ptr<btCollisionShape>> parts;
            for (const auto& part : subshapes)
            {
                // Parts that give no shape are left out. A part's own offset and rotation already
                // lie in its shape, so it goes in under the identity.
                if (!part->GetCollision()) continue;
                parts.push_back(part->library->shape);
                compound->addChildShape(btTransform::getIdentity(), parts.back().get());
            }
            library->shape = Keep(std::move(compound), std::move(parts));
        }
        // COLLIDER_MESH has no branch above, since CreateMeshCollider puts the finished shape in
        // the library itself. An emptied collider of kind COLLIDER_NONE ends here with null.
        return library->shape.get();
    }

    void Collider::Finalize()
    {
        btCollisionShape* s = GetCollision();
        if (!s)
        {
            bounds = Aabb();
            return;
        }
        btVector3 min, max;
        s->getAabb(btTransform::getIdentity(), min, max);
        bounds = Aabb(Vec3(float(min.x()), float(min.y()), float(min.z())),
                      Vec3(float(max.x()), float(max.y()), float(max.z())));
        bounds.Update();
    }

    Aabb Collider::GetBounds()
    {
        return bounds;
    }

    // The segment is in the collider's own space, as the object below keeps its identity
    // transform. pick.distance is a fraction of the segment, not a length.
    bool Collider::Pick(const Vec3& p0, const Vec3& p1, float, PickInfo& pick)
    {
        btCollisionShape* s = GetCollision();
        if (!s) return false;
        // The library only reports hits strictly before the end, so the ray
        // runs on a little to find a surface the segment ends on.
        constexpr btScalar reach = 1.001f;
        const btVector3 from = BulletPoint(p0), to = from + (BulletPoint(p1) - from) * reach;
        btCollisionObject object;
        object.setCollisionShape(s);
        btCollisionWorld::ClosestRayResultCallback hit(from, to);
        // The default caster stops up to a hundredth short of rounded shapes.
        hit.m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
        btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                        btTransform(btQuaternion::getIdentity(), to), &object, s,
                                        object.getWorldTransform(), hit);
        if (!hit.hasHit()) return false;
        // On a segment 10 long the ray runs 10.01. A surface at 5 is reported at about 0.4995, and
        // times reach that is 0.5 of the segment.
        float t = float(hit.m_closestHitFraction * reach);
        // Rounding must not move a hit on the end point off it.
        if (std::abs(t - 1.0f) < 1e-5f) t = 1.0f;
        // Hits in the added thousandth lie past p1 and are dropped.
        if (t > 1.0f) return false;
        pick.distance = t;
        pick.normal = Vec3(float(hit.m_hitNormalWorld.x()), float(hit.m_hitNormalWorld.y()),
                           float(hit.m_hitNormalWorld.z()));
        pick.position = p0 + (p1 - p0) * t;
        pick.face = 0;
        return t < 1.0f;
    }

    bool Collider::IntersectsPoint(const Vec3& p)
    {
        btCollisionShape* s = GetCollision();
        if (!s) return false;
        // ForEachPiece cannot be stopped early, so this flag spares the remaining pieces their
        // query. Meshes are passed over: they count as having no inside, so a point within a
        // closed mesh gives false.
        bool inside = false;
        const btVector3 point = BulletPoint(p);
        ForEachPiece(
            s, btTransform::getIdentity(),
            [&](const btConvexShape* piece, const btTransform& placement) {
                btGjkEpaSolver2::sResults results;
                // A point the closest-point query put on the surface counts
                // as inside.
                if (!inside && btGjkEpaSolver2::SignedDistance(point, 0, piece, placement, results) <= 1e-4f)
                    inside = true;
            },
            [](const btConcaveShape*, const btTransform&) {});
        return inside;
    }

    Vec3 Collider::ClosestPoint(const Vec3& p)
    {
        btCollisionShape* s = GetCollision();
        if (!s || IntersectsPoint(p)) return p;
        const btVector3 point = BulletPoint(p);
        // p itself is the answer if no piece can be measured.
        btVector3 best = point;
        btScalar distance = std::numeric_limits<btScalar>::max();
        auto offer = [&](const btVector3& q) {
            if ((q - point).length2() < distance)
            {
                distance = (q - point).length2();
                best = q;
            }
        };
        ForEachPiece(
            s, btTransform::getIdentity(),
            [&](const btConvexShape* piece, const btTransform& placement) {
                // SignedDistance gives SIMD_INFINITY when it fails, and the witnesses are then not
                // used. The first witness is the point on the piece, already in the collider's
                // space.
                btGjkEpaSolver2::sResults results;
                if (btGjkEpaSolver2::SignedDistance(point, 0, piece, placement, results) < SIMD_INFINITY)
                    offer(results.witnesses[0]);
            },
            [&](const btConcaveShape* mesh, const btTransform& placement) {
                // The triangles are in the mesh's own space, so p is taken there and the result
                // brought back. The huge box is there so that no triangle is culled.
                NearestTriangle nearest(placement.invXform(point));
                const btVector3 far(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
                mesh->processAllTriangles(&nearest, -far, far);
                if (nearest.distance < std::numeric_limits<btScalar>::max()) offer(placement * nearest.best);
            });
        return EnginePoint(best);
    }

    // Points drawn outside the shape are moved to its surface, so the spread is not even: a sphere
    // fills about 52% of its box, so nearly half the draws land on its surface. For a mesh they
    // all do.
    Vec3 Collider::RandomPoint()
    {
        // Real numbers across the whole bounds, so small shapes do not get
        // only their corners.
        auto draw = [](float low, float high) {
            return high > low ? std::uniform_real_distribution<float>(low, high)(RandomEngine()) : low;
        };
        const Vec3 p(draw(bounds.min.x, bounds.max.x), draw(bounds.min.y, bounds.max.y),
                     draw(bounds.min.z, bounds.max.z));
        return IntersectsPoint(p) ? p : ClosestPoint(p);
    }

    int Collider::Collide(std::shared_ptr<Collider> other, const Mat4& matrixA, const Mat4& matrixB,
                          std::vector<std::shared_ptr<Collision>>& contacts)
    {
        if (!other) return 0;
        btCollisionShape* a = GetCollision();
        btCollisionShape* b = other->GetCollision();
        if (!a || !b) return 0;
        const btTransform placeA = BulletTransform(matrixA), placeB = BulletTransform(matrixB);
        btVector3 minA, maxA, minB, maxB;
        a->getAabb(placeA, minA, maxA);
        b->getAabb(placeB, minB, maxB);
        // Boxes apart on one axis rule out contact, which spares the exact test.
        for (int axis = 0; axis < 3; ++axis)
            if (maxA[axis] < minB[axis] || maxB[axis] < minA[axis]) return 0;

        btCollisionObject objectA, objectB;
        objectA.setCollisionShape(a);
        objectA.setWorldTransform(placeA);
        objectB.setCollisionShape(b);
        objectB.setWorldTransform(placeB);
        ContactGather gather;
        QueryWorld::Get().world.contactPairTest(&objectA, &objectB, gather);
        // The length of contacts sets the most that are reported: 8 slots and 3 points return 3.
        // An empty list still allows 1, so the call then works as a yes-or-no test with nothing
        // written.
        const size_t limit = std::clamp<size_t>(contacts.size(), 1, 1024);
        const size_t count = std::min(gather.points.size(), limit);
        for (size_t n = 0; n < count && n < contacts.size(); ++n)
        {
            // A record already in a slot is overwritten, so whoever still holds it sees the new
            // contact. Slots past the count keep their old content.
            if (!contacts[n]) contacts[n] = std::make_shared<Collision>();
            Collision& record = *contacts[n];
            const auto& point = gather.points[n];
            record.position = EnginePoint(point.position);
            record.normal = EnginePoint(point.normal);
            record.penetration = float(point.depth);
            record.faceattribute = {point.index0, point.index1};
            record.timeofimpact = 0.0f;
        }
        return int(count);
    }

    int Collider::CollideContinue(std::shared_ptr<Collider> other, const Mat4& matrixA, const Mat4& matrixB,
                                  const Vec3& velocityA, const Vec3& velocityB, const Vec3& omegaA,
                                  const Vec3& omegaB, float timestep,
                                  std::vector<std::shared_ptr<Collision>>& contacts)
    {
        if (!other || timestep <= 0.0f) return 0;
        btCollisionShape* a = GetCollision();
        btCollisionShape* b = other->GetCollision();
        if (!a || !b) return 0;
        // Touching already: the contacts of now, met at time 0.
        if (Collide(other, matrixA, matrixB, contacts) > 0) return Collide(other, matrixA, matrixB, contacts);

        const btTransform startA = BulletTransform(matrixA), startB = BulletTransform(matrixB);
        btTransform endA, endB;
        // These predict each body's pose at the end of the step from its linear and angular
        // velocity; the sweep runs between the two poses.
        btTransformUtil::integrateTransform(startA, BulletPoint(velocityA), BulletPoint(omegaA), timestep, endA);
        btTransformUtil::integrateTransform(startB, BulletPoint(velocityB), BulletPoint(omegaB), timestep, endB);

        // The earliest meeting of any convex piece of one with any of the
        // other; a triangle mesh takes part only as the still partner of
        // nothing, since the sweep needs two convex shapes.
        btScalar earliest = 1;
        btVector3 point(0, 0, 0), normal(0, 0, 0);
        bool met = false;
        ForEachPiece(
            a, btTransform::getIdentity(),
            [&](const btConvexShape* pieceA, const btTransform& placeA) {
                ForEachPiece(
                    b, btTransform::getIdentity(),
                    [&](const btConvexShape* pieceB, const btTransform& placeB) {
                        btVoronoiSimplexSolver simplex;
                        btGjkEpaPenetrationDepthSolver depth;
                        btContinuousConvexCollision sweep(pieceA, pieceB, &simplex, &depth);
                        btConvexCast::CastResult result;
                        if (sweep.calcTimeOfImpact(startA * placeA, endA * placeA, startB * placeB, endB * placeB,
                                                   result) &&
                            result.m_fraction < earliest)
                        {
                            earliest = result.m_fraction;
                            point = result.m_hitPoint;
                            normal = result.m_normal;
                            met = true;
                        }
                    },
                    [](const btConcaveShape*, const btTransform&) {});
            },
            [](const btConcaveShape*, const btTransform&) {});
        if (!met) return 0;
        if (!contacts.empty())
        {
            if (!contacts[0]) contacts[0] = std::make_shared<Collision>();
            Collision& record = *contacts[0];
            record.position = EnginePoint(point);
            record.normal = EnginePoint(normal);
            record.penetration = 0.0f;
            record.faceattribute = {-1, -1};
            // A meeting at fraction 0.25 of a step of 0.1 gives 0.025.
            record.timeofimpact = float(earliest) * timestep;
        }
        // At most the first slot is written, and the count is 1 even when contacts is empty.
        return 1;
    }

    void Collider::Adopt(Collider& part)
    {
        shape = part.shape;
        size = part.size;
        offset = part.offset;
        rotation = part.rotation;
        bounds = part.bounds;
        tolerance = part.tolerance;
        optimize = part.optimize;
        points = part.points;
        hullVertices = part.hullVertices;
        faces = part.faces;
        subshapes = part.subshapes;
        // The shape moves over with the library, so the bounds copied above still match it. The
        // part gets an empty library rather than null, and one described by its fields, such as a
        // box, builds its shape again when asked.
        library = std::move(part.library);
        part.library = std::make_unique<Library>();
    }

    // One part gives no compound: the collider becomes that part. With several, GetCollision would
    // return a shape already kept, so the collider has to be new or cleared for the parts to
    // count.
    void Collider::MakeCompound(std::vector<std::shared_ptr<Collider>> parts)
    {
        if (parts.size() == 1)
        {
            Adopt(*parts[0]);
            return;
        }
        shape = COLLIDER_COMPOUND;
        subshapes = std::move(parts);
        Finalize();
    }

    void Collider::Clear()
    {
        // Compounds that share the old shape go on using it; this collider only gives up its
        // share.
        library = std::make_unique<Library>();
        shape = COLLIDER_NONE;
        subshapes.clear();
    }

    std::shared_ptr<Asset> Collider::Copy()
    {
        return std::make_shared<Collider>();
    }

    std::shared_ptr<Collider> CreateBoxCollider(const Vec3& size, const Vec3& offset, const Vec3& rotation)
    {
        return MakePrimitive(COLLIDER_BOX, size, offset, rotation);
    }

    std::shared_ptr<Collider> CreateBoxCollider(float width, float height, float depth, float x, float y, float z,
                                                float rx, float ry, float rz)
    {
        return CreateBoxCollider(Vec3(width, height, depth), Vec3(x, y, z), Vec3(rx, ry, rz));
    }

    std::shared_ptr<Collider> CreateCylinderCollider(float radius, float height, const Vec3& offset,
                                                     const Vec3& rotation)
    {
        // size holds full extents, so radius 0.5 and height 2 become (1, 2, 1), and PrimitiveShape
        // halves the first again.
        return MakePrimitive(COLLIDER_CYLINDER, Vec3(radius * 2.0f, height, radius * 2.0f), offset, rotation);
    }

    std::shared_ptr<Collider> CreateCylinderCollider(float radius, float height, float x, float y, float z,
                                                     float rx, float ry, float rz)
    {
        return CreateCylinderCollider(radius, height, Vec3(x, y, z), Vec3(rx, ry, rz));
    }

    std::shared_ptr<Collider> CreateConeCollider(float radius, float height, const Vec3& offset,
                                                 const Vec3& rotation)
    {
        return MakePrimitive(COLLIDER_CONE, Vec3(radius * 2.0f, height, radius * 2.0f), offset, rotation);
    }

    std::shared_ptr<Collider> CreateConeCollider(float radius, float height, float x, float y, float z, float rx,
                                                 float ry, float rz)
    {
        return CreateConeCollider(radius, height, Vec3(x, y, z), Vec3(rx, ry, rz));
    }

    std::shared_ptr<Collider> CreateSphereCollider(float radius, const Vec3& offset)
    {
        // A rotation would not change a sphere, so zero is passed, and a centred one then needs no
        // compound.
        return MakePrimitive(COLLIDER_SPHERE, Vec3(radius * 2.0f), offset, Vec3(0.0f));
    }

    std::shared_ptr<Collider> CreateSphereCollider(float radius, float x, float y, float z)
    {
        return CreateSphereCollider(radius, Vec3(x, y, z));
    }

    std::shared_ptr<Collider> CreateCapsuleCollider(float radius, float height, const Vec3& offset,
                                                    const Vec3& rotation)
    {
        return MakePrimitive(COLLIDER_CAPSULE, Vec3(radius * 2.0f, height, radius * 2.0f), offset, rotation);
    }

    std::shared_ptr<Collider> CreateChamferCylinderCollider(float radius, float height, const Vec3& offset,
                                                            const Vec3& rotation)
    {
        return MakePrimitive(COLLIDER_CHAMFERCYLINDER, Vec3(radius * 2.0f, height, radius * 2.0f), offset,
                             rotation);
    }

    std::shared_ptr<Collider> CreateMeshCollider(const std::vector<std::vector<Vec3>>& polygons, bool optimize)
    {
        if (polygons.empty()) return nullptr;
        auto triangles = std::make_unique<btTriangleMesh>();
        for (const auto& polygon : polygons)
        {
            // Only the first three corners are measured, so a polygon is dropped whole when they
            // lie on a line or span too little: a right angle with legs of 0.04 has an area of
            // 0.0008.
            if (polygon.size() < 3 || TriangleArea(polygon[0], polygon[1], polygon[2]) < 0.001f) continue;
            // A fan from corner 0: four corners give (0, 1, 2) and (0, 2, 3). This matches the
            // polygon's area when it is convex.
            for (size_t n = 2; n < polygon.size(); ++n)
                triangles->addTriangle(BulletPoint(polygon[0]), BulletPoint(polygon[n - 1]), BulletPoint(polygon[n]));
        }
        if (triangles->getNumTriangles() == 0) return nullptr;
        auto collider = std::make_shared<Collider>();
        collider->shape = COLLIDER_MESH;
        collider->optimize = optimize;
        // The optimised polygons come from the shape itself once it is drawn.
        if (!optimize) collider->faces = polygons;
        // The tree reads the triangles in place by raw pointer, so both go into Keep together. The
        // shape must be in the library before Finalize, as GetCollision cannot build a mesh.
        auto tree = std::make_unique<btBvhTriangleMeshShape>(triangles.get(), true);
        collider->library->shape = Keep(std::move(tree), {}, std::move(triangles));
        collider->Finalize();
        return collider;
    }

    std::shared_ptr<Collider> CreateCompoundCollider(const std::vector<std::shared_ptr<Collider>>& colliders)
    {
        auto collider = std::make_shared<Collider>();
        collider->shape = COLLIDER_COMPOUND;
        for (const auto& part : colliders)
        {
            if (!part) continue;
            // A compound among the parts gives its own parts instead of itself, one level deep.
            // Parts are shared, not copied.
            if (part->shape == COLLIDER_COMPOUND)
                collider->subshapes.insert(collider->subshapes.end(), part->subshapes.begin(), part->subshapes.end());
            else
                collider->subshapes.push_back(part);
        }
        // With no parts left the result is still a collider, not null: one without a shape and
        // with default bounds.
        collider->Finalize();
        return collider;
    }

    std::shared_ptr<Collider> CreateConvexHullCollider(const std::vector<Vec3>& points, float tolerance)
    {
        // The least of four points matches the 12 floats GetCollision asks for.
        if (points.size() < 4) return nullptr;
        auto collider = std::make_shared<Collider>();
        collider->shape = COLLIDER_CONVEXHULL;
        collider->points.reserve(points.size() * 3);
        for (const Vec3& p : points)
        {
            collider->points.push_back(p.x);
            collider->points.push_back(p.y);
            collider->points.push_back(p.z);
        }
        collider->tolerance = tolerance;
        collider->Finalize();
        return collider;
    }
}
