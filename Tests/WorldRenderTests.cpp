// The main thread's half of a frame: what World::Render sends the render
// thread and in which order, the resources it makes on first use, and what
// it takes back from the render thread's results.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "EntityTestSupport.h"
#include "Files/Buffer.h"
#include "MeshTestSupport.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Texture.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Models/RenderResources.h"
#include "SkeletonTestSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace WorldRenderTests
{
    bool Contains(const Posted& posted, const std::string& operation)
    {
        return std::find(posted.begin(), posted.end(), operation) != posted.end();
    }

    // Where each operation first appears; -1 when it does not.
    long PositionOf(const Posted& posted, const std::string& operation)
    {
        auto found = std::find(posted.begin(), posted.end(), operation);
        return found == posted.end() ? -1 : long(found - posted.begin());
    }
}
using namespace WorldRenderTests;

// The test programs run where no engine shader or texture is: each load the
// render step makes fails, which is what a missing file looks like.
TEST_F(EntityFixture, TheFirstRenderOfEachWorldSetsItUpOnce)
{
    Core::GameEngine* engine = Core::GameEngine::Get();
    std::string printed;
    Posted first;
    printed = PrintedBy([&] {
        world->Render(nullptr);
        first = Render();
    });
    // The loaders' own lines; the quiet loads leave out the final error
    // line (shader families), or everything (textures).
    const std::string folder = std::filesystem::current_path().string();
    EXPECT_EQ(printed, "Loading shader family \"Shaders/PBR.fam\"\n"
                       "Error: Failed to read file \"Shaders/PBR.fam\"\n"
                       "Error: Failed to load shader family \"" + folder + "/Shaders/PBR.fam\"\n"
                       "Loading shader family \"Shaders/Sky.fam\"\n"
                       "Error: Failed to read file \"Shaders/Sky.fam\"\n");
    EXPECT_EQ(world->framenumber, 1u);
    ASSERT_NE(engine->defaultmaterial, nullptr);
    EXPECT_EQ(engine->defaultmaterial->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    ASSERT_NE(engine->originquadmesh, nullptr);
    ASSERT_NE(world->cubemesh, nullptr);
    ASSERT_NE(world->skymesh, nullptr);
    ASSERT_NE(world->spheremesh, nullptr);
    EXPECT_EQ(world->GetEnvironmentMap(3), nullptr) << "no BRDF lookup texture without its file";
    EXPECT_EQ(RenderCommands()->defaultmaterial, engine->defaultmaterial->GetRenderMaterial());
    EXPECT_EQ(RenderCommands()->placeholderquad, engine->originquadmesh->GetRenderMesh());
    EXPECT_EQ(world->renderworld->cubemesh, world->cubemesh->GetRenderMesh());
    EXPECT_EQ(world->renderworld->spheremesh, world->spheremesh->GetRenderMesh());
    EXPECT_EQ(world->renderworld->skymesh, world->skymesh->GetRenderMesh());
    for (const char* operation : {"SetDefaultMaterial", "SetSkyMesh", "SetPlaceholderQuad", "SetCubeMesh", "SetSphereMesh"})
        EXPECT_EQ(CountPosted(first, operation), 1) << operation;
    // The default material comes before the sky, the sky before the world's
    // other resources; the frame's own command last.
    EXPECT_LT(PositionOf(first, "SetDefaultMaterial"), PositionOf(first, "SetSkyMesh"));
    EXPECT_LT(PositionOf(first, "SetSkyMesh"), PositionOf(first, "SetCubeMesh"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "ClearFrameTarget");
    EXPECT_FALSE(engine->postshadersloaded) << "post-processing waits for a frame with a target";

    // Without a target the meshes wait for a frame that has one; the next
    // render sets nothing up again.
    const std::shared_ptr<Mesh> cube = world->cubemesh;
    EXPECT_EQ(engine->modifiedmeshes.count(cube), 1u);
    printed = PrintedBy([&] { world->Render(nullptr); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Render(), Posted{"ClearFrameTarget"});
    EXPECT_EQ(world->framenumber, 2u);
    EXPECT_EQ(world->cubemesh, cube);

    // Another world makes its own cube and sphere, and shares the rest.
    auto other = CreateWorld();
    Render();
    const std::shared_ptr<Material> material = engine->defaultmaterial;
    const std::shared_ptr<Mesh> quad = engine->originquadmesh;
    other->Render(nullptr);
    const Posted second = Render();
    EXPECT_EQ(CountPosted(second, "SetDefaultMaterial"), 0);
    EXPECT_EQ(CountPosted(second, "SetPlaceholderQuad"), 0);
    EXPECT_EQ(CountPosted(second, "SetCubeMesh"), 1);
    EXPECT_EQ(CountPosted(second, "SetSphereMesh"), 1);
    EXPECT_EQ(engine->defaultmaterial, material);
    EXPECT_EQ(engine->originquadmesh, quad);
    ASSERT_NE(other->cubemesh, nullptr);
    EXPECT_NE(other->cubemesh, world->cubemesh);
    EXPECT_NE(other->spheremesh, world->spheremesh);
    EXPECT_NE(other->skymesh, world->skymesh);
    EXPECT_EQ(other->skymaterial->GetShaderFamily(), nullptr);
}

TEST_F(EntityFixture, WithoutItsFilesPostProcessingIsLeftOutOnce)
{
    Core::GameEngine* engine = Core::GameEngine::Get();
    const std::string printed = PrintedBy([] { RenderResources::LoadPostProcessingShaders(); });
    // The blur modules are loaded loudly, the filter and blend modules
    // quietly; a post effect always says what it loads.
    auto loud = [](const std::string& path) {
        return "Loading shader module \"" + path + "\"\nError: Failed to load shader module \"" + path + "\"\n";
    };
    EXPECT_EQ(printed, "Loading posteffect \"Shaders/Refraction.fx\"\n"
                       "Error: Failed to read file \"Shaders/Refraction.fx\"\n"
                       "Error: Failed to load posteffect \"Shaders/Refraction.fx\".\n" +
                           loud("Shaders/PostEffect.vert.spv") + loud("Shaders/BlurX.frag.spv") +
                           loud("Shaders/PostEffect.vert.spv") + loud("Shaders/BlurY.frag.spv"));
    EXPECT_TRUE(engine->postshadersloaded);
    EXPECT_EQ(engine->refractioneffect, nullptr);
    EXPECT_TRUE(engine->retainedobjects.empty());
    ASSERT_NE(engine->iblfiltershader, nullptr) << "the filter is kept without its stages";
    const Posted posted = Render();
    for (const char* operation :
         {"SetRefractionEffect", "SetHorizontalBlurShader", "SetVerticalBlurShader", "SetIBLFilterShader", "SetSSRBlendShader"})
        EXPECT_EQ(CountPosted(posted, operation), 0) << operation;
    EXPECT_EQ(RenderCommands()->iblfiltershader, nullptr);
    EXPECT_EQ(RenderCommands()->horizontalblurshader, nullptr);

    // Not tried again.
    EXPECT_EQ(PrintedBy([] { RenderResources::LoadPostProcessingShaders(); }), "");
}

TEST(RenderResources, TheUnitCube)
{
    auto cube = RenderResources::MakeUnitCube();
    ASSERT_EQ(cube->CountVertices(), 24u);
    ASSERT_EQ(cube->CountPrimitives(), 12u);
    const Vec3 normals[6] = {Vec3(0, 0, -1), Vec3(0, 0, 1), Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0, 1, 0)};
    const Vec2 texcoords[4] = {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)};
    for (uint32_t face = 0; face < 6; ++face)
    {
        for (uint32_t corner = 0; corner < 4; ++corner)
        {
            const uint32_t v = face * 4 + corner;
            EXPECT_EQ(cube->GetVertexNormal(v), normals[face]) << face;
            EXPECT_EQ(cube->GetVertexTexCoords(v), texcoords[corner]) << face;
            const Vec3 p = cube->GetVertexPosition(v);
            EXPECT_EQ(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 1.5f) << "a corner of the unit cube";
            EXPECT_EQ(p.Dot(normals[face]), 0.5f) << "on the face its normal names";
        }
        // (A, B, C) and (A, C, D).
        const uint32_t a = face * 4;
        EXPECT_EQ(cube->GetPrimitiveVertex(face * 2, 0), a);
        EXPECT_EQ(cube->GetPrimitiveVertex(face * 2, 1), a + 1);
        EXPECT_EQ(cube->GetPrimitiveVertex(face * 2, 2), a + 2);
        EXPECT_EQ(cube->GetPrimitiveVertex(face * 2 + 1, 0), a);
        EXPECT_EQ(cube->GetPrimitiveVertex(face * 2 + 1, 1), a + 2);
        EXPECT_EQ(cube->GetPrimitiveVertex(face * 2 + 1, 2), a + 3);
    }
    EXPECT_EQ(cube->GetVertexPosition(1), Vec3(-0.5f, 0.5f, -0.5f));
    EXPECT_EQ(cube->GetVertexPosition(23), Vec3(0.5f, 0.5f, -0.5f));
}

TEST(RenderResources, TheSphere)
{
    auto sphere = RenderResources::MakeSphere();
    ASSERT_EQ(sphere->CountVertices(), 8064u);
    ASSERT_EQ(sphere->CountPrimitives(), 3968u);
    // The first cap: top, bottom, then a at the first ring on longitude 90
    // degrees, which P places on +z.
    EXPECT_EQ(sphere->GetVertexPosition(0), Vec3(0, 0.5f, 0));
    EXPECT_EQ(sphere->GetVertexPosition(1), Vec3(0, -0.5f, 0));
    const Vec3 a = sphere->GetVertexPosition(2);
    const float ring = 0.5f * std::sin(float(M_PI) / 32.0f);
    EXPECT_NEAR(a.x, 0.0f, 1e-6f);
    EXPECT_NEAR(a.z, ring, 1e-6f);
    EXPECT_NEAR(a.y, 0.5f * std::cos(float(M_PI) / 32.0f), 1e-6f);
    EXPECT_EQ(sphere->GetVertexTexCoords(0), Vec2(1.0f - 1.0f / 128.0f, 0.0f));
    EXPECT_EQ(sphere->GetVertexTexCoords(2), Vec2(1.0f, 1.0f / 32.0f));
    // (top, a, c) and (d, b, bottom).
    EXPECT_EQ(sphere->GetPrimitiveVertex(0, 0), 0u);
    EXPECT_EQ(sphere->GetPrimitiveVertex(0, 1), 2u);
    EXPECT_EQ(sphere->GetPrimitiveVertex(0, 2), 4u);
    EXPECT_EQ(sphere->GetPrimitiveVertex(1, 0), 5u);
    EXPECT_EQ(sphere->GetPrimitiveVertex(1, 2), 1u);
    // The next longitude is 5.625 degrees on, towards -x.
    const Vec3 c = sphere->GetVertexPosition(4);
    EXPECT_NEAR(std::atan2(c.z, -c.x) * 180.0f / float(M_PI), 95.625f, 1e-3f);

    // Every vertex on the sphere, its normal its direction, u from 1 down to 0.
    float lowest = 2.0f, highest = -1.0f;
    for (uint32_t v = 0; v < sphere->CountVertices(); ++v)
    {
        const Vec3 p = sphere->GetVertexPosition(v);
        ASSERT_NEAR(p.Length(), 0.5f, 1e-5f) << v;
        ASSERT_NEAR((sphere->GetVertexNormal(v) - p * 2.0f).Length(), 0.0f, 1e-5f) << v;
        const float u = sphere->GetVertexTexCoords(v).x;
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
    }
    EXPECT_EQ(highest, 1.0f);
    EXPECT_EQ(lowest, 0.0f);
    // The last band's far edge comes round to where the first cap started.
    const Vec3 last = sphere->GetVertexPosition(8064 - 2);
    EXPECT_NEAR(std::atan2(last.z, -last.x) * 180.0f / float(M_PI), 90.0f, 1e-3f);
    EXPECT_EQ(sphere->GetVertexTexCoords(8064 - 2).x, 0.0f);
}

TEST_F(EntityFixture, BoneDataReachesTheRenderThreadOnTheTwoRendersAfterAWrite)
{
    Core::GameEngine* engine = Core::GameEngine::Get();
    world->Render(nullptr);
    Render();
    const uint16_t bones[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    engine->WriteBoneData(0, bones, 1);
    const std::shared_ptr<Buffer> written = engine->bonedata;
    ASSERT_NE(written, nullptr);
    // Whole when the data was just made, else the row alone. The render
    // thread here has no device to make its textures on, so it would ask
    // for the whole data again and again: its asking is left out.
    for (int frame = 0; frame < 3; ++frame)
    {
        engine->renderingthreadmanager->bonedatawanted = false;
        world->Render(nullptr);
        const auto posted = Render();
        EXPECT_EQ(CountPosted(posted, "UpdateBoneTexture") + CountPosted(posted, "UpdateBoneRows"), frame < 2 ? 1 : 0)
            << "render " << frame;
    }
    // Once both textures hold the data, a write sends its row alone.
    engine->WriteBoneData(3, bones, 1);
    for (int frame = 0; frame < 3; ++frame)
    {
        engine->renderingthreadmanager->bonedatawanted = false;
        world->Render(nullptr);
        const auto posted = Render();
        EXPECT_EQ(CountPosted(posted, "UpdateBoneRows"), frame < 2 ? 1 : 0) << "render " << frame;
        EXPECT_EQ(CountPosted(posted, "UpdateBoneTexture"), 0) << "render " << frame;
    }
    // The main thread writes on in the same data.
    EXPECT_EQ(engine->bonedata, written);
    for (uint64_t slot : {0, 3})
    {
        uint16_t copied[8] = {};
        engine->bonedata->Peek(slot * 4096, copied, sizeof(copied));
        EXPECT_EQ(std::vector<uint16_t>(copied, copied + 8), std::vector<uint16_t>(bones, bones + 8)) << slot;
    }
}

TEST_F(EntityFixture, RenderResultsReachTheirWorlds)
{
    auto rig = MakeRig(world, 2);
    auto entity = MakePlainEntity(world);
    auto gone = CreateWorld();
    auto released = std::make_shared<Object>();
    std::weak_ptr<Object> watch = released;

    auto result = [&](std::shared_ptr<World> owner, bool frame, std::set<uint16_t> slots) {
        auto made = std::make_shared<Render::RenderThreadResult>();
        made->world = owner;
        made->statistics.framerate = 60;
        made->hasframe = frame;
        if (!slots.empty()) made->visibleskeletons = std::make_shared<std::set<uint16_t>>(std::move(slots));
        return made;
    };

    // Nothing waiting changes nothing.
    world->visibleskeletons = {rig.skeleton->animationskeleton};
    World::ProcessRenderResults();
    EXPECT_EQ(world->visibleskeletons.size(), 1u);

    // Statistics off: the frame rate reads 0; on: the result's.
    auto first = result(world, false, {});
    first->rotatedentities = {entity};
    first->rotations = {Vec3(0, 90, 0)};
    RenderCommands()->PostResult(first);
    World::ProcessRenderResults();
    EXPECT_EQ(world->renderstats.framerate, 0);
    EXPECT_NEAR(entity->GetRotation().y, 90.0f, 1e-3f);
    EXPECT_EQ(world->visibleskeletons.size(), 1u) << "no frame and no ids: the list stays";
    world->RecordStats(true);
    RenderCommands()->PostResult(result(world, false, {}));
    World::ProcessRenderResults();
    EXPECT_EQ(world->renderstats.framerate, 60);

    // A drawn frame rebuilds the list from the ids; without ids it empties it.
    RenderCommands()->PostResult(result(world, true, {uint16_t(rig.skeleton->slot), 999}));
    World::ProcessRenderResults();
    ASSERT_EQ(world->visibleskeletons.size(), 1u);
    EXPECT_EQ(world->visibleskeletons[0], rig.skeleton->animationskeleton);
    RenderCommands()->PostResult(result(world, true, {}));
    World::ProcessRenderResults();
    EXPECT_TRUE(world->visibleskeletons.empty());

    // A result whose world is gone still releases what it hands back.
    auto orphan = result(gone, true, {uint16_t(rig.skeleton->slot)});
    orphan->releases.push_back(std::move(released));
    gone.reset();
    RenderCommands()->PostResult(std::move(orphan));
    World::ProcessRenderResults();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(world->visibleskeletons.empty());
}

TEST_F(EntityFixture, TheSkyIsDrawnWhileABackgroundMapIsSet)
{
    world->Render(nullptr);
    Render();
    CullingCommands()->Take();
    ASSERT_NE(world->skymesh, nullptr);
    EXPECT_EQ(world->skymesh->CountVertices(), 4u);
    EXPECT_EQ(world->skymesh->CountPrimitives(), 2u);
    ASSERT_NE(world->skymaterial, nullptr);
    EXPECT_EQ(world->skymesh->GetMaterial(), world->skymaterial);
    EXPECT_FALSE(world->skymaterial->GetShadow());
    EXPECT_FALSE(world->skymaterial->GetPickable());
    EXPECT_FALSE(world->skymaterial->GetDepthWrite());
    const std::shared_ptr<Culling::CullingWorld> culling = world->renderworld->cullingworld;
    EXPECT_EQ(culling->skymesh.lock(), world->skymesh->GetRenderMesh());
    EXPECT_EQ(culling->skymaterial, nullptr) << "without a background map the clear colour shows";

    auto map = CreateTexture(TEXTURE_CUBE, 4, 4, TEXTURE_RGBA, {}, 6);
    ASSERT_NE(map, nullptr);
    world->SetEnvironmentMap(map, ENVIRONMENTMAP_BACKGROUND);
    Render();
    CullingCommands()->Take();
    const std::shared_ptr<Render::RenderMaterial> sky = world->skymaterial->GetRenderMaterial();
    EXPECT_EQ(culling->skymaterial, sky->cullingmaterial);
    EXPECT_EQ(sky->textures[0], map->GetRenderTexture());

    world->SetEnvironmentMap(nullptr, ENVIRONMENTMAP_BACKGROUND);
    Render();
    CullingCommands()->Take();
    EXPECT_EQ(culling->skymaterial, nullptr);
    EXPECT_EQ(sky->textures[0], nullptr);
}
