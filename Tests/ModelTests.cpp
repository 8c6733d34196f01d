// The model entity: its defaults, instances that share meshes against deep
// copies, levels of detail and their mirror commands, bounds, picking, the
// operations on every mesh, scaling baked into the vertices, and its keys
// in scene files.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include <nlohmann/json.hpp>

#include "MeshTestSupport.h"
#include "SkeletonTestSupport.h"
#include "Models/Lod.h"
#include "Animation/AnimationManager.h"
#include "Models/Material.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Culling/CullingNode.h"
#include "Render/RenderModel.h"
#include "Math/PickInfo.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ModelTests
{
    // A triangle mesh of the square facing +z, moved to depth z.
    std::shared_ptr<Mesh> SquareAt(float z)
    {
        // The four corners make two triangles that share the diagonal from corner 0 to corner 2.
        // The bounds are refreshed after the move, so they describe the square at depth z and not
        // at the origin.
        auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners(), {0, 1, 2, 0, 2, 3});
        mesh->Translate(0, 0, z);
        mesh->UpdateBounds();
        return mesh;
    }

    // A mesh whose bounds are exactly the box: two of its corners.
    std::shared_ptr<Mesh> BoxCorners(const Vec3& low, const Vec3& high)
    {
        // Two points span the box only if low and high are opposite corners, with low the smaller
        // on each axis. No faces are needed, since the callers read nothing but bounds.
        auto mesh = CreateMesh(MESH_POINTS, {VertexAt(low), VertexAt(high)}, {0, 1});
        mesh->UpdateBounds();
        return mesh;
    }

    // Counts exact matches of one command name, for tests where other commands may be posted
    // alongside the one of interest.
    int Count(const std::vector<std::string>& posted, const std::string& operation)
    {
        return int(std::count(posted.begin(), posted.end(), operation));
    }

    // Flattens the levels into one list, level by level and in list order within each. Raw
    // pointers make comparing two models a test of identity: equal lists mean the very same mesh
    // objects in the same places. The pointers own nothing, so the model must outlive the list.
    std::vector<Mesh*> MeshesOf(const Model& model)
    {
        std::vector<Mesh*> meshes;
        for (const auto& lod : model.lods)
            for (const auto& mesh : lod->meshes) meshes.push_back(mesh.get());
        return meshes;
    }
}
using namespace ModelTests;

// Gives each test a fresh world and an empty command log. Posted() hands back the names of the
// commands logged since it was last called and starts the log anew, so a bare call discards the
// noise of setup and the next call sees just what the step under test sent.
class ModelTest : public MeshFixture
{
protected:
    void SetUp() override
    {
        CullingCommands();
        MeshFixture::SetUp();
        // Other tests put managers of their own in the engine's place.
        Core::GameEngine::UseRenderingThreadManager(RenderCommands());
        world = CreateWorld();
        // Drops what creating the world posted, so that a test's first count begins with its own
        // commands.
        Posted();
    }

    void TearDown() override
    {
        // The fixture's own reference to the world goes before the base fixture is torn down, the
        // reverse of the order in SetUp.
        world.reset();
        MeshFixture::TearDown();
        RenderCommands()->keepalive.clear();
    }

    // Two levels of three meshes each.
    std::shared_ptr<Model> TwoLevelModel()
    {
        // Both levels get squares at depths 0, 1 and 2, six separate mesh objects in all. Nothing
        // is shared within the model, so any sharing a test finds comes from the operation it ran.
        auto model = CreateModel(world);
        for (int lod = 0; lod < 2; ++lod)
            for (int n = 0; n < 3; ++n) model->AddMesh(SquareAt(float(n)), lod);
        return model;
    }

    std::shared_ptr<World> world;
};

TEST_F(ModelTest, ANewModelHasOneEmptyLevelAndTheEntitySettingsOfAModel)
{
    auto model = CreateModel(world);
    ASSERT_EQ(model->lods.size(), 1u);
    EXPECT_TRUE(model->lods[0]->meshes.empty());
    EXPECT_EQ(model->GetLodDistance(), 10.0f);
    EXPECT_EQ(model->GetPickMode(), PICK_MESH);
    EXPECT_EQ(model->GetCollisionType(), COLLISION_PROP);
    EXPECT_TRUE(model->GetShadows());
    EXPECT_TRUE(model->GetNavObstacle());
    // The same count of 1 is expected in three places: the entity's render state, its mirror, and
    // the mirror's culling node. A default that reached just one or two of them would fail here.
    EXPECT_EQ(model->render.renderablecount, 1);
    EXPECT_EQ(model->skeleton, nullptr);
    EXPECT_EQ(model->modelbase, nullptr);
    auto mirror = model->GetRenderModel();
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->renderablecount, 1);
    EXPECT_TRUE(mirror->shadows);
    ASSERT_NE(mirror->cullingnode, nullptr);
    EXPECT_EQ(mirror->cullingnode->renderablecount, 1);
    EXPECT_TRUE(mirror->cullingnode->shadows);
    // The log was emptied in SetUp, so this covers the creation of the model alone: it must tell
    // the mirror its world once, not once per setting.
    EXPECT_EQ(Count(Posted(), "SetWorld"), 1);
}

TEST_F(ModelTest, InstancesShareEveryMeshAndCopiesOwnTheirs)
{
    auto source = TwoLevelModel();
    source->SetLodDistance(25.0f);
    auto asset = std::make_shared<ModelBase>();
    // The asset is set by hand because this model came from no file. It lets the test tell an
    // instance, which keeps the link, from a copy, which loses it.
    source->modelbase = asset;
    Posted();

    auto instance = std::static_pointer_cast<Model>(source->Instantiate(world, true, true));
    // Two levels of three meshes give one command per mesh: the instance has a mirror of its own
    // that must be told about meshes it merely shares.
    EXPECT_EQ(Count(Posted(), "AddMesh"), 6);
    ASSERT_EQ(instance->lods.size(), 2u);
    EXPECT_EQ(MeshesOf(*instance), MeshesOf(*source));
    EXPECT_NE(instance->lods[0], source->lods[0]) << "an instance owns its level lists";
    EXPECT_EQ(instance->modelbase, asset);
    EXPECT_EQ(instance->GetLodDistance(), 25.0f);

    auto copy = std::static_pointer_cast<Model>(source->Copy(world, true, true));
    ASSERT_EQ(copy->lods.size(), 2u);
    EXPECT_EQ(copy->modelbase, nullptr);
    EXPECT_EQ(copy->GetLodDistance(), 25.0f);
    for (size_t lod = 0; lod < 2; ++lod)
        for (size_t n = 0; n < 3; ++n)
        {
            // Copied meshes must be other objects with equal content. Sizes, indices and one
            // sample corner are compared, which is enough to catch an empty or shuffled copy.
            const auto& mine = copy->lods[lod]->meshes[n];
            const auto& theirs = source->lods[lod]->meshes[n];
            EXPECT_NE(mine, theirs);
            EXPECT_EQ(mine->GetVertices().size(), theirs->GetVertices().size());
            EXPECT_EQ(mine->GetIndices(), theirs->GetIndices());
            EXPECT_EQ(mine->GetVertexPosition(2), theirs->GetVertexPosition(2));
        }
    // Writing through the copy proves that the vertex storage is separate too. The source's first
    // mesh is the square at depth 0, whose corner 0 is at the origin and must stay there.
    copy->lods[0]->meshes[0]->SetVertexPosition(0, 9, 9, 9);
    EXPECT_EQ(source->lods[0]->meshes[0]->GetVertexPosition(0), Vec3(0, 0, 0));
}

TEST_F(ModelTest, MeshListOperationsTellTheMirror)
{
    auto model = CreateModel(world);
    Posted();

    // A level beyond the list grows it with empty levels.
    auto mesh = SquareAt(0);
    // A second discard, so that nothing posted while making the mesh is mistaken for the effect of
    // AddMesh.
    Posted();
    model->AddMesh(mesh, 2);
    EXPECT_EQ(model->lods.size(), 3u);
    EXPECT_TRUE(model->lods[0]->meshes.empty());
    EXPECT_EQ(Posted(), std::vector<std::string>{"AddMesh"});
    // The mirror's levels grow to hold it at level 2 as well.
    const auto& mirrorlods = model->GetRenderModel()->lods;
    ASSERT_EQ(mirrorlods.size(), 3u);
    EXPECT_TRUE(mirrorlods[0].empty() && mirrorlods[1].empty());
    EXPECT_EQ(mirrorlods[2], std::vector<std::shared_ptr<Render::RenderMesh>>{mesh->GetRenderMesh()});

    // Four refusals: a negative level for a given mesh, a null mesh, a primitive size of 5, and a
    // negative level for a new mesh. None may post a command or grow the level list, which is
    // still three long afterwards.
    model->AddMesh(mesh, -1);
    model->AddMesh(nullptr, 0);
    EXPECT_EQ(model->AddMesh(MeshPrimitives(5), 0), nullptr);
    EXPECT_EQ(model->AddMesh(MESH_TRIANGLES, -1), nullptr);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(model->lods.size(), 3u);

    // Given a primitive size instead of a mesh, AddMesh makes the mesh itself and returns it, so
    // the caller can go on to fill it.
    auto made = model->AddMesh(MESH_QUADS, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPrimitiveSize(), MESH_QUADS);
    EXPECT_EQ(Count(Posted(), "AddMesh"), 1);

    auto material = CreateMaterial();
    made->SetMaterial(material);
    // A search has to agree on material, level, primitive size and the final flag together. Each
    // of the next lines changes one or more of these: a null material does not act as a wildcard,
    // and turning the flag on hides the same mesh.
    EXPECT_EQ(model->FindMesh(material, 0, MESH_QUADS, false), made);
    EXPECT_EQ(model->FindMesh(nullptr, 0, MESH_QUADS, false), nullptr);
    EXPECT_EQ(model->FindMesh(material, 0, MESH_QUADS, true), nullptr);
    // Here null does match, because the mesh on level 2 never received a material. Level 3, asked
    // for next, is one past the end of the three levels and gives null instead of failing.
    EXPECT_EQ(model->FindMesh(nullptr, 2, MESH_TRIANGLES, false), mesh);
    EXPECT_EQ(model->FindMesh(nullptr, 3, MESH_TRIANGLES, false), nullptr);

    // The same distance again sends nothing, to the model or its kids.
    Posted();
    // 10 is the default distance, so this call changes nothing.
    model->SetLodDistance(10.0f);
    EXPECT_TRUE(Posted().empty());
    auto kid = CreateModel(world);
    kid->SetParent(model);
    Posted();
    // The distance passes down to kids. Two commands are expected, one for the model and one for
    // the kid, as each has its own mirror.
    model->SetLodDistance(40.0f);
    EXPECT_EQ(kid->GetLodDistance(), 40.0f);
    EXPECT_EQ(Count(Posted(), "SetLodDistance"), 2);

    // Clearing goes back to the state of a new model, one empty level and not zero, so level 0 can
    // still be indexed. The mirror gets a single command although three levels were emptied.
    model->Clear();
    EXPECT_EQ(model->lods.size(), 1u);
    EXPECT_TRUE(model->lods[0]->meshes.empty());
    EXPECT_EQ(Posted(), std::vector<std::string>{"ClearMeshes"});
}

TEST_F(ModelTest, LocalBoundsComeFromLevelZeroOnly)
{
    auto model = CreateModel(world);
    model->AddMesh(BoxCorners(Vec3(0, 0, 0), Vec3(1, 1, 1)), 0);
    model->AddMesh(BoxCorners(Vec3(-1, 0, 0), Vec3(0, 2, 0)), 0);
    // This box would swamp the others if level 1 were counted: the result would reach 50 units
    // each way.
    model->AddMesh(BoxCorners(Vec3(-50, -50, -50), Vec3(50, 50, 50)), 1);
    Posted();
    model->UpdateBounds(BOUNDS_LOCAL);
    // The union of the two boxes on level 0: x from -1 to 1, y from 0 to 2, z from 0 to 1. The
    // centre is the midpoint of each range, hence (0, 1, 0.5).
    EXPECT_EQ(model->localbounds.min, Vec3(-1, 0, 0));
    EXPECT_EQ(model->localbounds.max, Vec3(1, 2, 1));
    EXPECT_EQ(model->localbounds.center, Vec3(0, 1, 0.5f));
    EXPECT_EQ(Posted(), std::vector<std::string>{"SetBounds"});
}

TEST_F(ModelTest, PickingTakesTheFirstOrTheNearestPickableMesh)
{
    // Listed far first: the first hit in list order is not the nearest.
    auto far = SquareAt(-2.0f), near = SquareAt(-1.0f);
    auto model = CreateModel(world);
    model->AddMesh(far, 0);
    model->AddMesh(near, 0);
    // Moving the model separates model space from world space. The meshes still lie at x 0 to 1 in
    // their own space, so a hit reported without the model's transform would show x as 0.5 instead
    // of 10.5.
    model->SetPosition(10, 0, 0);
    // The segment runs from z = 5 down to z = -5 and crosses both squares, the one at -1 before
    // the one at -2.
    const Vec3 p0(10.5f, 0.5f, 5.0f), p1(10.5f, 0.5f, -5.0f);

    // One pick per row: whether the nearest hit is wanted, whether the nearer square may be picked
    // at all, then the mesh and the depth that must come back.
    struct Case
    {
        const char* name;
        bool closest;
        bool nearpickable;
        Mesh* expected;
        float z;
    };
    const Case cases[] = {
        {"first in list order", false, true, far.get(), -2.0f},
        {"nearest", true, true, near.get(), -1.0f},
        {"nearest pickable", true, false, far.get(), -2.0f},
    };
    for (const Case& c : cases)
    {
        // Only the nearer square is given a material. The farther one has none throughout and is
        // still expected as a hit, so a mesh without a material counts as pickable.
        auto material = CreateMaterial();
        material->SetPickable(c.nearpickable);
        near->SetMaterial(material);
        PickInfo pick;
        ASSERT_TRUE(model->Pick(p0, p1, pick, 0.0f, c.closest)) << c.name;
        EXPECT_EQ(pick.mesh.get(), c.expected) << c.name;
        EXPECT_EQ(pick.entity, model) << c.name;
        EXPECT_NEAR(pick.position.x, 10.5f, 1e-4f) << c.name << ": in world space";
        EXPECT_NEAR(pick.position.z, c.z, 1e-4f) << c.name;
    }

    // A segment that misses, and a model that is not picked by its meshes.
    PickInfo pick;
    // This segment passes at x = 0, while the moved model covers x from 10 to 11.
    EXPECT_FALSE(model->Pick(Vec3(0, 0, 5), Vec3(0, 0, -5), pick, 0.0f, true));
    // The segment tried next is the one that hit in the cases above, so the pick mode alone
    // explains the miss.
    model->SetPickMode(PICK_NONE);
    EXPECT_FALSE(model->Pick(p0, p1, pick, 0.0f, true));
}

TEST_F(ModelTest, PickingWithClosestLetsANearerKidWin)
{
    auto parent = CreateModel(world);
    parent->AddMesh(SquareAt(-2.0f), 0);
    auto kid = CreateModel(world);
    auto kidmesh = SquareAt(-1.0f);
    kid->AddMesh(kidmesh, 0);
    kid->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
    kid->SetParent(parent);
    PickInfo pick;
    // The last argument extends the pick to kids. Coming from z = 5, the ray meets the kid's
    // square at -1 before the parent's at -2, so the parent's own hit must not end the search, and
    // the result names the kid as the entity.
    ASSERT_TRUE(parent->Pick(Vec3(0.5f, 0.5f, 5), Vec3(0.5f, 0.5f, -5), pick, 0.0f, true, true));
    EXPECT_EQ(pick.entity, kid);
    EXPECT_EQ(pick.mesh, kidmesh);
}

TEST_F(ModelTest, ConvertingPrimitivesKeepsLevelsAndDropsWhatCannotConvert)
{
    auto quads = CreateModel(world);
    for (int lod = 0; lod < 2; ++lod) quads->AddMesh(SquareQuad(), lod);
    // Each quad splits into two triangles, and this happens on both levels, not just on level 0.
    quads->ConvertPrimitives(MESH_TRIANGLES);
    ASSERT_EQ(quads->lods.size(), 2u);
    for (const auto& lod : quads->lods)
    {
        ASSERT_EQ(lod->meshes.size(), 1u);
        EXPECT_EQ(lod->meshes[0]->GetPrimitiveSize(), MESH_TRIANGLES);
        EXPECT_EQ(lod->meshes[0]->CountPrimitives(), 2u);
    }

    // There is no conversion of a size to itself: nothing is left.
    auto triangles = CreateModel(world);
    for (int lod = 0; lod < 2; ++lod) triangles->AddMesh(SquareTriangles(), lod);
    triangles->ConvertPrimitives(MESH_TRIANGLES);
    // Both levels lost their one mesh, and the list shrinks to the single empty level of a new
    // model instead of keeping two empty ones.
    ASSERT_EQ(triangles->lods.size(), 1u);
    EXPECT_TRUE(triangles->lods[0]->meshes.empty());
}

TEST_F(ModelTest, ScaleBakedIntoTheVerticesLeavesInstancesAlone)
{
    auto model = CreateModel(world);
    // The corner at (1, 1, 1) makes the result easy to read: after scaling, its position is the
    // scale itself.
    auto mesh = CreateMesh(MESH_TRIANGLES, {VertexAt(Vec3(1, 1, 1)), VertexAt(Vec3(0, 0, 0)), VertexAt(Vec3(1, 0, 0))},
                           {0, 1, 2});
    mesh->UpdateBounds();
    model->AddMesh(mesh, 0);
    auto kid = CreateModel(world);
    kid->SetParent(model);
    kid->SetPosition(1, 1, 1);
    model->SetScale(2, 3, 4);
    // The instance must exist before the scale is applied. It makes the mesh shared, which is the
    // condition that forces the model to write to a copy.
    auto instance = std::static_pointer_cast<Model>(model->Instantiate(world, false, true));
    // Emptied so that Modified() below can be true only because of the scaling, not because the
    // mesh was created.
    Core::GameEngine::Get()->modifiedmeshes.clear();
    Posted();

    model->ApplyScaleToChildren();
    // Taken after the call on purpose: the list now holds a different mesh from the one added
    // above.
    const auto& scaled = model->lods[0]->meshes[0];
    EXPECT_EQ(scaled->GetVertexPosition(0), Vec3(2, 3, 4));
    EXPECT_EQ(scaled->GetBounds().max, Vec3(2, 3, 4));
    EXPECT_TRUE(Modified(scaled)) << "the GPU must receive the scaled vertices";
    // The scale has moved into the vertices, so the entity's own returns to 1; keeping both would
    // apply it twice.
    EXPECT_EQ(model->GetScale(false), Vec3(1, 1, 1));
    // The kid stood at (1, 1, 1) under a parent scaled by (2, 3, 4). With that scale gone, its
    // local position takes over the factors and it stays where it was in the world.
    EXPECT_EQ(kid->GetPosition(false), Vec3(2, 3, 4));
    EXPECT_EQ(model->localbounds.max, Vec3(2, 3, 4));
    // The instance listed the same mesh: it keeps it, unscaled, and the
    // model's mirror now lists the copy.
    EXPECT_NE(scaled, mesh);
    EXPECT_EQ(instance->lods[0]->meshes[0], mesh);
    EXPECT_EQ(mesh->GetVertexPosition(0), Vec3(1, 1, 1));
    const auto posted = Posted();
    // The mirror's list is replaced, not extended: one clear, then one add for the single mesh.
    // Without the clear it would hold the unscaled mesh as well.
    EXPECT_EQ(Count(posted, "ClearMeshes"), 1);
    EXPECT_EQ(Count(posted, "AddMesh"), 1);
}

TEST_F(ModelTest, CollapseMergesKidsIntoOneMeshPerMaterialAndLeavesThemWhereTheyStood)
{
    auto model = CreateModel(world);
    model->AddMesh(SquareAt(0), 0);
    // Collapse detaches the kids, so the test holds references of its own to be able to inspect
    // them afterwards.
    std::vector<std::shared_ptr<Model>> kids;
    for (float x : {5.0f, 10.0f})
    {
        auto kid = CreateModel(world);
        kid->AddMesh(SquareAt(0), 0);
        kid->SetParent(model);
        kid->SetPosition(x, 0, 0);
        kids.push_back(kid);
    }
    model->Collapse();
    ASSERT_EQ(model->lods.size(), 1u);
    ASSERT_EQ(model->lods[0]->meshes.size(), 1u);
    const auto& merged = model->lods[0]->meshes[0];
    // Three squares of two triangles each. They can merge into one mesh because none of them has a
    // material.
    EXPECT_EQ(merged->CountPrimitives(), 6u);
    // The last kid stands at x = 10 and its square is one unit wide, so the merged vertices reach
    // 11. This shows that the kids' offsets were baked in.
    EXPECT_EQ(merged->GetBounds().max.x, 11.0f);
    EXPECT_TRUE(model->kids.empty());
    // The kid has no parent any more, and its world position is still the one it had under the
    // model.
    EXPECT_EQ(kids[1]->GetPosition(true), Vec3(10, 0, 0));
    EXPECT_EQ(kids[1]->GetParent(), nullptr);
}

TEST_F(ModelTest, SceneKeysAndCollisionShapes)
{
    auto model = CreateModel(world);
    nlohmann::json entry = nlohmann::json::object();
    EXPECT_TRUE(model->SaveSceneKeys(entry));
    EXPECT_EQ(entry["model"], nlohmann::json({{"islimb", false}})) << "no path without a model file";

    // Loading reports false when the "model" key is absent or is not an object. With a proper
    // object, "islimb" is read into modelnode.
    EXPECT_FALSE(model->LoadSceneKeys(nlohmann::json::object()));
    EXPECT_FALSE(model->LoadSceneKeys(nlohmann::json({{"model", true}})));
    EXPECT_TRUE(model->LoadSceneKeys(nlohmann::json({{"model", {{"islimb", true}}}})));
    EXPECT_TRUE(model->modelnode);

    // Hull and mesh shapes come from a model file's asset.
    model->SetCollisionShape(1);
    model->SetCollisionShape(2);
    // This model was built in code and has no asset, so asking for either shape leaves it without
    // a collider.
    EXPECT_EQ(model->GetCollider(), nullptr);
}

// Levels added from another hierarchy: the level count comes back, and a
// hierarchy of another shape is refused with its line.
TEST_F(ModelTest, LevelsFromAnotherModel)
{
    auto model = CreateModel(world);
    // Without an argument AddLod appends an empty level. The number returned leaves out the base
    // level: 1 here, with two levels in the list.
    EXPECT_EQ(model->AddLod(), 1);
    EXPECT_EQ(model->lods.size(), 2u);

    auto lodmodel = CreateModel(nullptr);
    auto shared = SquareAt(0);
    lodmodel->AddMesh(shared, 0);
    Posted();
    // The level goes after the empty one added above, so it lands at index 2. Its mesh is shared
    // with the source model, not copied, as the next check shows.
    EXPECT_EQ(model->AddLod(lodmodel), 2);
    EXPECT_EQ(model->lods[2]->meshes, std::vector<std::shared_ptr<Mesh>>{shared});
    EXPECT_EQ(Count(Posted(), "AddMesh"), 1);

    EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(model->AddLod(nullptr), -1); }),
              "Error: Lod model contains no LODs.\n");
    // One kid is enough to break the match, since the base model has none. No variable holds the
    // kid; it lives on through its parent.
    CreateModel(nullptr)->SetParent(lodmodel);
    EXPECT_EQ(PrintedBy([&] { EXPECT_EQ(model->AddLod(lodmodel), -1); }),
              "Error: Lod model hierarchy does not match base level.\n");
    // Neither refused call may leave a half-added level behind.
    EXPECT_EQ(model->lods.size(), 3u);
}

// Animation requests wait in the world's list until its next animation
// start; they need a skeleton, a world and a sequence that exists.
TEST_F(ModelTest, AnimationRequestsQueueForTheWorld)
{
    auto rig = MakeAnimatedRig(world);
    // A reference to the skeleton's own list, so clearing a sequence's key frames further down
    // also changes what the model plays.
    const auto& sequences = rig.skeleton->root->animations;
    auto model = CreateModel(world);
    model->SetSkeleton(rig.skeleton);
    // Three models cover the requirements: one complete, one with a skeleton but no world, and one
    // with a world but no skeleton.
    auto loose = CreateModel(nullptr);
    loose->SetSkeleton(rig.skeleton);
    auto bare = CreateModel(world);

    struct Case
    {
        const char* name;
        std::function<void()> call;
        size_t queued;
    };
    // The rig has three sequences, so index 3 is the first one past the end. Names match whatever
    // their letter case: "RUN" finds the sequence at index 1. Stopping every track queues one
    // call, not one per track.
    const Case cases[] = {
        {"by index", [&] { model->Animate(0); }, 1},
        {"by name in other letters", [&] { EXPECT_TRUE(model->Animate(WString("RUN"))); }, 1},
        {"unknown name", [&] { EXPECT_FALSE(model->Animate(WString("swim"))); }, 0},
        {"index past the sequences", [&] { model->Animate(3); }, 0},
        {"negative index", [&] { model->Animate(-1); }, 0},
        {"model without a world", [&] { loose->Animate(0); }, 0},
        {"model without a skeleton", [&] { bare->Animate(0); }, 0},
        {"stop a track", [&] { model->StopAnimation(1); }, 1},
        {"stop every track", [&] { model->StopAnimations(); }, 1},
        {"stop without a world", [&] { loose->StopAnimations(); }, 0},
        {"stop without a skeleton", [&] { bare->StopAnimation(0); }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied before each case, so the size afterwards belongs to that call alone.
        world->deferredcalls.clear();
        c.call();
        EXPECT_EQ(world->deferredcalls.size(), c.queued);
    }

    EXPECT_EQ(model->CountAnimations(), 3);
    EXPECT_EQ(model->FindAnimation(WString("RUN")), 1);
    EXPECT_EQ(model->FindAnimation(WString("swim")), -1);
    EXPECT_EQ(model->CountAnimationFrames(0), 10);
    EXPECT_EQ(model->GetAnimationLength(0), 2000.0f);
    EXPECT_EQ(model->GetAnimationSpeed(0), 0.5f);
    EXPECT_EQ(model->GetAnimationName(2), WString("jump"));
    // Just past the end and just below zero, the two edges of the valid range 0 to 2. The getters
    // raise an error here, whereas Animate ignores the same indices.
    for (int index : {3, -1})
    {
        EXPECT_EQ(RuntimeErrorOf([&] { model->GetAnimationName(index); }), "Index out of range.");
        EXPECT_EQ(RuntimeErrorOf([&] { model->CountAnimationFrames(index); }), "Index out of range.");
    }
    // A model without a skeleton behaves like one with zero sequences: it counts 0, finds nothing,
    // and any index is out of range.
    EXPECT_EQ(bare->CountAnimations(), 0);
    EXPECT_EQ(bare->FindAnimation(WString("idle")), -1);
    EXPECT_EQ(RuntimeErrorOf([&] { bare->GetAnimationLength(0); }), "Index out of range.");

    // Five of ten key frames into two seconds; a sequence without keys
    // starts at its beginning.
    world->deferredcalls.clear();
    // Sequence 0 has 10 key frames and lasts 2000, so starting at frame 5 gives 5 / 10 * 2000 =
    // 1000. The requested speed of 2 combines with the sequence's own 0.5 to the 1.0 expected
    // below. The last argument picks the layer.
    model->Animate(0, 2.0f, 250, ANIMATION_LOOP, 5, 2);
    sequences[2]->keyframes.clear();
    model->Animate(2, 1.0f, 250, ANIMATION_ONCE, 5, 3);
    // The test runs the queued calls itself, in order, in place of the world's next animation
    // start. Until then the requests have not reached the layers.
    for (auto& call : world->deferredcalls) call();
    auto& layers = rig.skeleton->animationskeleton->manager->layers;
    ASSERT_EQ(layers[2].size(), 1u);
    EXPECT_EQ(layers[2].back().startoffset, 1000);
    EXPECT_EQ(layers[2].back().speed, 1.0f);
    EXPECT_EQ(layers[2].back().sequence, 0);
    ASSERT_EQ(layers[3].size(), 1u);
    EXPECT_EQ(layers[3].back().startoffset, 0);
}

// The mirror learns of each new skeleton once, and the skeleton lists the
// models it skins so that its poses refresh their bounds.
TEST_F(ModelTest, ASkeletonIsToldToTheMirrorOnceAndListsItsModels)
{
    auto rig = MakeRig(world, 2);
    auto model = CreateModel(world);
    auto mirror = model->GetRenderModel();
    ASSERT_NE(mirror, nullptr);
    Posted();

    model->SetSkeleton(rig.skeleton);
    EXPECT_EQ(Count(Posted(), "SetSkeleton"), 1);
    EXPECT_EQ(mirror->skeleton, rig.skeleton->renderskeleton);
    EXPECT_EQ(rig.skeleton->models.count(model), 1u);

    model->SetSkeleton(rig.skeleton);
    EXPECT_TRUE(Posted().empty()) << "the same skeleton again sends nothing";

    auto other = MakeRig(world, 1);
    // Switching has to update both ends: the mirror gets the new skeleton, the old skeleton drops
    // the model from its list and the new one adds it.
    model->SetSkeleton(other.skeleton);
    EXPECT_EQ(Count(Posted(), "SetSkeleton"), 1);
    EXPECT_EQ(mirror->skeleton, other.skeleton->renderskeleton);
    EXPECT_EQ(rig.skeleton->models.count(model), 0u) << "the old skeleton no longer refreshes it";
    EXPECT_EQ(other.skeleton->models.count(model), 1u);

    // Null counts as a change like any other: it is posted once, the mirror's skeleton is cleared,
    // and the last skeleton forgets the model.
    model->SetSkeleton(nullptr);
    EXPECT_EQ(Count(Posted(), "SetSkeleton"), 1);
    EXPECT_EQ(mirror->skeleton, nullptr);
    EXPECT_EQ(other.skeleton->models.count(model), 0u);
}

// A new skeleton lets go of the entities riding on the old one's bones for
// this model; riders of another model's bones stay.
TEST_F(ModelTest, ChangingTheSkeletonDropsItsRiders)
{
    auto rig = MakeRig(world, 2);
    auto model = CreateModel(world);
    model->SetSkeleton(rig.skeleton);
    // Both models wear the same skeleton and both riders will sit on the same bone. What tells the
    // riders apart is the model each attachment was made for, so dropping by bone alone would lose
    // the wrong one too.
    auto other = CreateModel(world);
    other->SetSkeleton(rig.skeleton);
    auto rider = CreateModel(world);
    auto stayer = CreateModel(world);
    ASSERT_TRUE(rider->Attach(model, rig.bones[1]));
    ASSERT_TRUE(stayer->Attach(other, rig.bones[1]));

    model->SetSkeleton(MakeRig(world, 1).skeleton);
    // One of the two attachments remains, and it must be the one made through the other model.
    ASSERT_EQ(rig.bones[1]->attachments.size(), 1u);
    EXPECT_EQ(rig.bones[1]->attachments[0].entity.lock(), stayer);
    // The link is cut on the rider's side as well, both the bone and the model, so it no longer
    // follows a skeleton its carrier has given up.
    EXPECT_TRUE(rider->transform.bone.bone.expired());
    EXPECT_TRUE(rider->transform.bone.model.expired());
    EXPECT_EQ(stayer->transform.bone.bone.lock(), rig.bones[1]);
}
