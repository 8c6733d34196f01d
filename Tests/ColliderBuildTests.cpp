// Colliders built from the geometry of an entity's models: which kind of
// collider comes out, what geometry goes into it, and building while the
// world's physics thread steps.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Physics/Collider.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Each triangle has legs of 1 and stands at its own z: 0, 1, 2 and so on, with x shifting the
    // whole row. Triangles(1) is flat and has three points; from two triangles on the points span
    // a volume, which the hull cases count on.
    std::shared_ptr<Mesh> Triangles(int count, float x = 0.0f)
    {
        auto mesh = CreateMesh(MESH_TRIANGLES);
        for (int n = 0; n < count; ++n)
        {
            const float z = float(n);
            const uint32_t a = mesh->AddVertex(Vec3(x, 0, z)), b = mesh->AddVertex(Vec3(x + 1, 0, z)),
                           c = mesh->AddVertex(Vec3(x, 1, z));
            mesh->AddPrimitive(a, b, c, 15);
        }
        return mesh;
    }

    // The corners go round the square in order. A collider holds each quad as two triangles, so
    // Quads(3) yields the six polygons expected below.
    std::shared_ptr<Mesh> Quads(int count)
    {
        auto mesh = CreateMesh(MESH_QUADS);
        for (int n = 0; n < count; ++n)
        {
            const float z = float(n);
            const uint32_t a = mesh->AddVertex(Vec3(0, 0, z)), b = mesh->AddVertex(Vec3(1, 0, z)),
                           c = mesh->AddVertex(Vec3(1, 1, z)), d = mesh->AddVertex(Vec3(0, 1, z));
            mesh->AddPrimitive(a, b, c, d, 15);
        }
        return mesh;
    }

    class ColliderBuild : public EntityFixture
    {
    protected:
        std::shared_ptr<Model> ModelOf(std::vector<std::shared_ptr<Mesh>> meshes)
        {
            auto model = CreateModel(world);
            for (auto& mesh : meshes) model->AddMesh(mesh, 0);
            return model;
        }
        // A collider for a build to take away.
        static std::shared_ptr<Collider> OldCollider()
        {
            // Four points outside a common plane are the fewest that enclose a volume; with three
            // the factory returns null.
            return CreateConvexHullCollider({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)});
        }
    };
}

TEST_F(ColliderBuild, KindAndGeometryFollowTheModels)
{
    struct Case
    {
        std::string name;
        // Called inside the loop, so a case's entity is made just before its build.
        std::function<std::shared_ptr<Entity>()> make;
        bool hull = false;
        bool recursive = false;
        bool built = true;
        ColliderShape shape = COLLIDER_MESH;
        // Parts of a compound; polygons of a mesh collider (-1: not checked).
        size_t parts = 0;
        int polygons = -1;
    };
    const std::vector<Case> cases = {
        {"one triangle mesh", [&] { return ModelOf({Triangles(1)}); }, false, false, true, COLLIDER_MESH, 0, 1},
        {"two meshes", [&] { return ModelOf({Triangles(1), Triangles(2, 5)}); }, false, false, true,
         COLLIDER_COMPOUND, 2},
        {"quads, two triangles each", [&] { return ModelOf({Quads(3)}); }, false, false, true, COLLIDER_MESH, 0, 6},
        {"a hidden kid is out of the mesh collider",
         [&] {
             // The build is recursive, so being hidden is what keeps the kid's four triangles out:
             // one polygon remains, not five.
             auto parent = ModelOf({Triangles(1)});
             auto kid = ModelOf({Triangles(4, 3)});
             kid->SetParent(parent);
             kid->SetHidden(true);
             return parent;
         },
         false, true, true, COLLIDER_MESH, 0, 1},
        {"a mesh with an unpickable material is out of the mesh collider",
         [&] {
             // If this mesh counted, there would be two meshes and the result would be a compound.
             // A plain mesh collider with one polygon shows that it was left out.
             auto glass = Triangles(3, 4);
             auto material = CreateMaterial();
             material->SetPickable(false);
             glass->SetMaterial(material);
             return ModelOf({Triangles(1), glass});
         },
         false, false, true, COLLIDER_MESH, 0, 1},
        {"a hidden model is inside the hull",
         [&] {
             auto model = ModelOf({Triangles(2)});
             model->SetHidden(true);
             return model;
         },
         true, false, true, COLLIDER_CONVEXHULL},
        {"no geometry: the old collider is gone",
         [&] {
             // The old collider is set first so that null afterwards proves the failed build took
             // it away, rather than that there had been none.
             auto pivot = CreatePivot(world);
             pivot->SetCollider(OldCollider());
             return pivot;
         },
         false, true, false},
        {"three hull points: the collider is removed",
         [&] {
             auto model = ModelOf({Triangles(1)});
             model->SetCollider(OldCollider());
             return model;
         },
         true, true, false},
    };
    for (const Case& c : cases)
    {
        auto entity = c.make();
        const bool built = c.hull ? entity->BuildConvexHullCollider(c.recursive, 0)
                                  : entity->BuildMeshCollider(c.recursive, 0.0f);
        ASSERT_EQ(built, c.built) << c.name;
        std::shared_ptr<Collider> collider = entity->GetCollider();
        if (!c.built)
        {
            EXPECT_EQ(collider, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(collider, nullptr) << c.name;
        EXPECT_EQ(collider->shape, c.shape) << c.name;
        // A single shape has no subshapes; the compound has one for each of its two meshes.
        EXPECT_EQ(collider->subshapes.size(), c.parts) << c.name;
        if (c.polygons >= 0)
        {
            EXPECT_EQ(collider->faces.size(), size_t(c.polygons)) << c.name;
            for (const auto& face : collider->faces) EXPECT_EQ(face.size(), 3u) << c.name;
        }
        EXPECT_GT(collider->bounds.size.Length(), 0.0f) << c.name;
    }
}

TEST_F(ColliderBuild, KidsAreTakenInTheParentsSpace)
{
    auto parent = ModelOf({Triangles(1)});
    // The world offset of 100 must not show in the result. The parent covers x from 0 to 1 and the
    // kid, at 2 in the parent's space, from 2 to 3, so the bounds run from 0 to 3.
    parent->SetPosition(Vec3(100, 0, 0), true);
    auto kid = ModelOf({Triangles(1)});
    kid->SetParent(parent);
    kid->SetPosition(Vec3(2, 0, 0), false);

    for (bool hull : {false, true})
    {
        // The first pass leaves the kid at 7, so the second has to put it back.
        kid->SetPosition(Vec3(2, 0, 0), false);
        ASSERT_TRUE(hull ? parent->BuildConvexHullCollider(true, 0) : parent->BuildMeshCollider(true, 1.0f));
        const Aabb before = parent->GetCollider()->bounds;
        EXPECT_NEAR(before.min.x, 0.0f, 1e-5f) << hull;
        EXPECT_NEAR(before.max.x, 3.0f, 1e-5f) << hull;

        kid->SetPosition(Vec3(7, 0, 0), false);
        ASSERT_TRUE(hull ? parent->BuildConvexHullCollider(true, 0) : parent->BuildMeshCollider(true, 1.0f));
        // The new build must read the kid's present position: 7 plus a width of 1 gives 8.
        EXPECT_NEAR(parent->GetCollider()->bounds.max.x, 8.0f, 1e-5f) << hull;
    }
    // Without recursion the kid stays out.
    ASSERT_TRUE(parent->BuildMeshCollider(false, 1.0f));
    EXPECT_NEAR(parent->GetCollider()->bounds.max.x, 1.0f, 1e-5f);
}

TEST_F(ColliderBuild, FactoriesRefuseWhatHasNoShape)
{
    EXPECT_EQ(CreateMeshCollider(std::vector<std::vector<Vec3>>{}, false), nullptr);
    // Too small or too few corners.
    EXPECT_EQ(CreateMeshCollider({{Vec3(0, 0, 0), Vec3(0.01f, 0, 0), Vec3(0, 0.01f, 0)}, {Vec3(0), Vec3(1)}}, false),
              nullptr);
    EXPECT_EQ(CreateMeshCollider(CreateMesh(MESH_LINES)), nullptr);
    EXPECT_EQ(CreateConvexHullCollider({Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)}), nullptr);

    // A compound given among the parts gives its own parts; the bounds are
    // the union of the parts'.
    auto a = CreateMeshCollider(Triangles(1));
    auto b = CreateMeshCollider(Triangles(1, 5));
    auto nested = CreateCompoundCollider({CreateCompoundCollider({a, b}), nullptr, a});
    ASSERT_NE(nested, nullptr);
    // The inner compound is opened in place, the null is dropped and the repeated collider is
    // kept, in the order given.
    EXPECT_EQ(nested->subshapes, (std::vector<std::shared_ptr<Collider>>{a, b, a}));
    EXPECT_NEAR(nested->bounds.min.x, 0.0f, 1e-5f);
    EXPECT_NEAR(nested->bounds.max.x, 6.0f, 1e-5f);
}

// Run under ThreadSanitizer: the shapes are built on the main thread while
// the world's own physics thread steps and takes the collider changes.
TEST_F(ColliderBuild, BuildingWhileThePhysicsThreadSteps)
{
    auto stepping = CreateWorld();
    ASSERT_NE(stepping, nullptr);
    auto model = CreateModel(stepping);
    model->AddMesh(Triangles(3), 0);
    auto kid = CreateModel(stepping);
    kid->AddMesh(Quads(2), 0);
    kid->SetParent(model);
    model->SetMass(1.0f);
    for (int n = 0; n < 12; ++n)
    {
        stepping->Update(240);
        // Moving the kid gives each build different geometry from the one before.
        kid->SetPosition(Vec3(float(n), 0, 0), false);
        // Even rounds build a mesh collider and odd rounds a hull, so from the second round on a
        // build replaces a collider of the other kind while the physics thread may be stepping.
        EXPECT_TRUE(n % 2 ? model->BuildConvexHullCollider(true, 0) : model->BuildMeshCollider(true, 1.0f));
    }
    // One more Update follows the removal, so that the change to no collider is also passed on
    // before the world is released.
    model->SetCollider(nullptr);
    stepping->Update(240);
}
