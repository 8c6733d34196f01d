#include "Physics/Collider.h"

#include <cmath>

#include <btBulletCollisionCommon.h>

namespace Veltrane
{
    struct Collider::Library
    {
        // A mesh collider's triangles, which its shape reads in place.
        std::unique_ptr<btTriangleMesh> triangles;
        std::unique_ptr<btCollisionShape> shape;
        // A compound of one part uses the part's shape, which the part owns.
        btCollisionShape* borrowed = nullptr;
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
            const float s = (a + b + c) * 0.5f;
            const float product = (s - c) * (s - b) * (s - a) * s;
            return product > 0.0f ? std::sqrt(product) : 0.0f;
        }
    }

    Collider::Collider() : library(std::make_unique<Library>()) {}

    Collider::~Collider() = default;

    btCollisionShape* Collider::GetCollision()
    {
        if (library->shape) return library->shape.get();
        if (library->borrowed) return library->borrowed;
        if (shape == COLLIDER_CONVEXHULL)
        {
            if (points.size() < 12) return nullptr;
            auto hull = std::make_unique<btConvexHullShape>();
            for (size_t n = 0; n + 2 < points.size(); n += 3)
                hull->addPoint(btVector3(points[n], points[n + 1], points[n + 2]), false);
            // The bounds and queries are of the points themselves.
            hull->setMargin(0.0f);
            hull->recalcLocalAabb();
            library->shape = std::move(hull);
        }
        else if (shape == COLLIDER_COMPOUND)
        {
            if (subshapes.size() == 1) return library->borrowed = subshapes[0]->GetCollision();
            if (subshapes.empty()) return nullptr;
            auto compound = std::make_unique<btCompoundShape>();
            for (const auto& part : subshapes)
                if (btCollisionShape* s = part->GetCollision()) compound->addChildShape(btTransform::getIdentity(), s);
            library->shape = std::move(compound);
        }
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

    std::shared_ptr<Collider> CreateMeshCollider(const std::vector<std::vector<Vec3>>& polygons, bool optimize)
    {
        if (polygons.empty()) return nullptr;
        auto triangles = std::make_unique<btTriangleMesh>();
        for (const auto& polygon : polygons)
        {
            if (polygon.size() < 3 || TriangleArea(polygon[0], polygon[1], polygon[2]) < 0.001f) continue;
            for (size_t n = 2; n < polygon.size(); ++n)
                triangles->addTriangle(BulletPoint(polygon[0]), BulletPoint(polygon[n - 1]), BulletPoint(polygon[n]));
        }
        if (triangles->getNumTriangles() == 0) return nullptr;
        auto collider = std::make_shared<Collider>();
        collider->shape = COLLIDER_MESH;
        collider->optimize = optimize;
        // The optimised polygons come from the shape itself once it is drawn.
        if (!optimize) collider->faces = polygons;
        collider->library->shape = std::make_unique<btBvhTriangleMeshShape>(triangles.get(), true);
        collider->library->triangles = std::move(triangles);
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
            if (part->shape == COLLIDER_COMPOUND)
                collider->subshapes.insert(collider->subshapes.end(), part->subshapes.begin(), part->subshapes.end());
            else
                collider->subshapes.push_back(part);
        }
        collider->Finalize();
        return collider;
    }

    std::shared_ptr<Collider> CreateConvexHullCollider(const std::vector<Vec3>& points, float tolerance)
    {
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
