// Render models and their culling models: the level-of-detail lists on
// both sides, kept in step by commands, and the level a camera sees.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Culling/CullingModel.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderMesh.h"
#include "Render/RenderModel.h"
#include "Render/RenderWorld.h"
#include "Support/CommandRecorder.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

// The models take their ids from a render manager of the test's own: the
// ranges earlier tests of the process still hold are not this test's.
class RenderModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be read before the next line replaces the manager, or TearDown would have nothing
        // to put back.
        previous = Core::GameEngine::Get()->renderingthreadmanager;
        Core::GameEngine::UseRenderingThreadManager(render);
        Core::GameEngine::Get()->cullingthreadmanager = culling;
    }
    void TearDown() override { Core::GameEngine::UseRenderingThreadManager(previous); }

    std::shared_ptr<RenderCommandRecorder> render = std::make_shared<RenderCommandRecorder>();
    std::shared_ptr<Render::RenderingThreadManager> previous;

    // The cast is unchecked; it holds because the node belongs to a render model. What it shows
    // lags behind the render side until the culling commands are taken.
    Culling::CullingModel& CullingSide() { return static_cast<Culling::CullingModel&>(*model->cullingnode); }

    // The number of meshes of each level, render side and culling side.
    std::vector<std::size_t> RenderLevels()
    {
        // One number per level, so an empty level counts as 0 and differs from a level that does
        // not exist.
        std::vector<std::size_t> sizes;
        for (const auto& level : model->lods) sizes.push_back(level.size());
        return sizes;
    }
    std::vector<std::size_t> CullingLevels()
    {
        // Runs the queued commands first, or the culling lists would still be the old ones. The
        // names are dropped here, so a test that wants them must take them before calling this.
        culling->Take();
        std::vector<std::size_t> sizes;
        for (const auto& level : CullingSide().lodsurfaces) sizes.push_back(level.size());
        return sizes;
    }

    std::shared_ptr<CullingCommandRecorder> culling = std::make_shared<CullingCommandRecorder>();
    std::shared_ptr<Render::RenderModel> model = std::make_shared<Render::RenderModel>();
};

TEST_F(RenderModelTest, MeshListsGrowAndClearTheSameOnBothSides)
{
    auto mesh = std::make_shared<Render::RenderMesh>();
    // Level 2 does not exist yet, so both sides fill up to it with empty levels: sizes 0, 0, 1.
    model->AddMesh(mesh, 2);
    EXPECT_EQ(RenderLevels(), (std::vector<std::size_t>{0, 0, 1}));
    EXPECT_EQ(CullingLevels(), (std::vector<std::size_t>{0, 0, 1}));
    // The culling side lists the surface of the mesh, not the mesh itself.
    EXPECT_EQ(CullingSide().lodsurfaces[2][0], mesh->surface);

    // Clearing also drops the extra levels. If they stayed, the sizes after the next call would be
    // 1, 0, 0.
    model->ClearMeshes();
    model->AddMesh(mesh, 0);
    EXPECT_EQ(RenderLevels(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(CullingLevels(), (std::vector<std::size_t>{1}));
}

TEST_F(RenderModelTest, LodDistancesAreKeptOnlyByTheCullingModel)
{
    // The model starts with the single distance 10. Setting index 3 fills the gap with zeros,
    // giving 10, 0, 0, 25, while the mesh lists keep their one empty level.
    model->SetLodDistance(3, 25.0f);
    culling->Take();
    EXPECT_EQ(CullingSide().loddistances, (std::vector<float>{10.0f, 0.0f, 0.0f, 25.0f}));
    EXPECT_EQ(RenderLevels(), (std::vector<std::size_t>{0}));
    EXPECT_EQ(CullingLevels(), (std::vector<std::size_t>{0}));
}

TEST_F(RenderModelTest, BadLevelsAndMeshesAreRefusedBeforeCullingHearsOfThem)
{
    std::vector<std::string> printed = PrintedLinesBy([&] {
        model->AddMesh(std::make_shared<Render::RenderMesh>(), -1);
        model->AddMesh(nullptr, 0);
        model->SetLodDistance(-2, 5.0f);
    });
    EXPECT_EQ(printed.size(), 3u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // of the line.
    for (const auto& line : printed) EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
    // An empty queue shows that the refusal happens on the render side.
    EXPECT_TRUE(culling->Take().empty());
    EXPECT_EQ(RenderLevels(), (std::vector<std::size_t>{0}));
}

TEST_F(RenderModelTest, CullingLearnsTheIdAndTheLinkBackBeforeTheWorld)
{
    auto world = std::make_shared<Render::RenderWorld>();
    // Drops the commands queued so far, so the names below come from SetWorld alone.
    culling->Take();
    model->SetWorld(world);
    EXPECT_GE(model->id, 2);
    std::vector<std::string> names = culling->Take();
    // Gives the position of the first match, or the size of the list when the name is absent. A
    // missing SetIDHandle or SetRenderNode therefore also fails the order checks.
    auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    ASSERT_LT(at("SetWorld"), long(names.size()));
    EXPECT_LT(at("SetIDHandle"), at("SetWorld"));
    EXPECT_LT(at("SetRenderNode"), at("SetWorld"));
    EXPECT_EQ(CullingSide().id, model->id);
    EXPECT_EQ(CullingSide().rendernode.lock(), model);

    // A second world keeps the id.
    int id = model->id;
    model->SetWorld(world);
    EXPECT_EQ(model->id, id);
    culling->Take();
}

TEST(CullingModel, TheLevelDoublesItsDistanceFromOneLevelToTheNext)
{
    Culling::CullingModel model;
    struct Case
    {
        float distance;
        int level;
    };
    // One level: whatever the distance.
    for (float distance : {0.0f, 1e6f}) EXPECT_EQ(model.SelectLod(distance), 0);
    // Three levels without a single surface are enough: the choice depends on how many lists there
    // are, not on what they hold.
    model.lodsurfaces.resize(3);
    // Only the first limit is given, and the next is twice that: level 0 reaches to 10, level 1 to
    // 20. A limit belongs to the nearer level, so 20 gives 1 and 20.5 gives 2. Beyond the last
    // limit the last level stays.
    model.loddistances = {10.0f};
    for (const Case& c : {Case{0.0f, 0}, Case{10.0f, 0}, Case{10.5f, 1}, Case{20.0f, 1}, Case{20.5f, 2}, Case{1e6f, 2}})
        EXPECT_EQ(model.SelectLod(c.distance), c.level) << c.distance;
}
