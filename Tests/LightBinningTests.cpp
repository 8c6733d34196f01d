// Sorting light descriptors into a camera's light grid.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Core/ThreadManager.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingLight.h"
#include "Culling/LightDescriptor.h"
#include "Math/ConvexHull.h"
#include "Math/Mat4.h"
#include "Math/Vec4.h"

using namespace Veltrane;

namespace LightBinningTestDetail
{
    constexpr int Spot = 1, Point = 4, Directional = 5;
    const iVec3 Grid(16, 8, 24);

    // A perspective camera at the given place looking down its +Z, far 100,
    // into a 160 x 80 target.
    struct View
    {
        std::shared_ptr<Culling::CullingCamera> camera = std::make_shared<Culling::CullingCamera>();
        Culling::CullingBuffer target;

        explicit View(const Mat4& placement = Mat4())
        {
            camera->projectionmode = 2;
            camera->range = Vec2(0.1f, 100.0f);
            camera->viewmatrix = placement;
            target.width = 160;
            target.height = 80;
        }
    };

    Mat4 Placed(const Vec3& position, const Vec3& euler = Vec3(0.0f, 0.0f, 0.0f))
    {
        Mat4 m;
        m.SetRotation(euler);
        m[3] = Vec4(position.x, position.y, position.z, 1.0f);
        return m;
    }

    // A light of the type whose box is the cube of half side `half` about
    // the centre, reaching `far` from `apex`.
    Core::LightDescriptor BinnedLight(int type, const Vec3& center, float half, float far, int index,
                                const Vec3& apex = Vec3(0.0f, 0.0f, 0.0f))
    {
        Core::LightDescriptor light;
        light.type = type;
        light.lightindex = index;
        light.bounds = Aabb(center - Vec3(half), center + Vec3(half));
        light.range = Vec2(0.1f, far);
        light.matrix = Placed(apex);
        return light;
    }

    // The cells holding the index in the list of the type.
    std::set<iVec3> CellsOf(const Core::LightCellLists& lists, int type, int index)
    {
        std::set<iVec3> cells;
        for (const auto& [key, cell] : lists)
            for (int value : cell[type])
                if (value == index) cells.insert(key);
        return cells;
    }
}
using namespace LightBinningTestDetail;

TEST(LightBinning, FillsTheCellsTheLightReachesUnderItsTypeKeyedByDepthRowAndColumn)
{
    struct Case
    {
        const char* name;
        Core::LightDescriptor light;
        iVec3 grid;
        // Checks the cells the light went into (keys (z, y, x)).
        std::function<void(const std::set<iVec3>& cells, const Core::LightCellLists& lists)> check;
    };
    const Case cases[] = {
        {"a grid with no columns", BinnedLight(Point, Vec3(0, 0, 50), 1, 1, 7), iVec3(0, 8, 24),
         [](const std::set<iVec3>&, const Core::LightCellLists& lists) { EXPECT_TRUE(lists.empty()); }},
        {"a grid with no depth", BinnedLight(Point, Vec3(0, 0, 50), 1, 1, 7), iVec3(16, 8, 0),
         [](const std::set<iVec3>&, const Core::LightCellLists& lists) { EXPECT_TRUE(lists.empty()); }},
        {"a directional light", BinnedLight(Directional, Vec3(0, 0, 50), 1, 1, 7), Grid,
         [](const std::set<iVec3>&, const Core::LightCellLists& lists) { EXPECT_TRUE(lists.empty()); }},
        {"a point light ahead", BinnedLight(Point, Vec3(0, 0, 50), 1, 1, 7), Grid,
         [](const std::set<iVec3>& cells, const Core::LightCellLists& lists) {
             // Straight ahead: column 8 of 16, row 4 of 8; depth 0.5 sliced
             // by the power 0.55 is slice 16 of 24.
             EXPECT_TRUE(cells.count(iVec3(16, 4, 8)));
             EXPECT_LE(cells.size(), 8u);
             for (const auto& [key, cell] : lists)
                 for (int type = 0; type < 6; ++type)
                     if (type != Point) EXPECT_TRUE(cell[type].empty()) << "list " << type;
         }},
        {"a point light across the camera plane", BinnedLight(Point, Vec3(0, 0, 0), 2, 2, 3), Grid,
         [](const std::set<iVec3>& cells, const Core::LightCellLists&) {
             // Every column and row of the nearest slice.
             for (int x = 0; x < Grid.x; ++x)
                 for (int y = 0; y < Grid.y; ++y) EXPECT_TRUE(cells.count(iVec3(0, y, x))) << x << ", " << y;
         }},
        {"a spot light whose apex is too far", BinnedLight(Spot, Vec3(0, 0, 50), 1, 1, 5, Vec3(0, 0, -500)), Grid,
         [](const std::set<iVec3>& cells, const Core::LightCellLists&) { EXPECT_TRUE(cells.empty()); }},
        {"a spot light whose apex reaches", BinnedLight(Spot, Vec3(0, 0, 50), 1, 3, 5, Vec3(0, 0, 48)), Grid,
         [](const std::set<iVec3>& cells, const Core::LightCellLists&) {
             EXPECT_TRUE(cells.count(iVec3(16, 4, 8)));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        View view;
        Core::LightCellLists lists;
        Core::LightCellHulls hulls;
        c.light.Bin(*view.camera, view.target, lists, hulls, c.grid);
        c.check(CellsOf(lists, c.light.type, c.light.lightindex), lists);
    }
}

TEST(LightBinning, AVolumeHullLimitsTheCellsToThoseItMeets)
{
    View view;
    auto wide = BinnedLight(Spot, Vec3(0, 0, 50), 10, 60, 1, Vec3(0, 0, 45));
    auto narrow = wide;
    narrow.lightindex = 2;
    // A thin box along the axis, well inside the wide bounds.
    narrow.volume = CreateBoxConvexHull(0.2f, 0.2f, 2.0f);
    narrow.volume->Translate(0.0f, 0.0f, 50.0f);
    narrow.volume->UpdatePlanes();
    Core::LightCellLists lists;
    Core::LightCellHulls hulls;
    wide.Bin(*view.camera, view.target, lists, hulls, Grid);
    narrow.Bin(*view.camera, view.target, lists, hulls, Grid);
    auto all = CellsOf(lists, Spot, 1), few = CellsOf(lists, Spot, 2);
    EXPECT_TRUE(few.count(iVec3(16, 4, 8)));
    EXPECT_LT(few.size(), all.size());
    for (const iVec3& cell : few) EXPECT_TRUE(all.count(cell));
}

TEST(LightBinning, ACellHullIsBuiltOncePerFrameAndEachCameraKeepsItsOwn)
{
    View view;
    const iVec3 ahead(8, 4, 16); // (x, y, z), as the hull cache keys cells
    auto first = BinnedLight(Point, Vec3(0, 0, 50), 1, 1, 1);
    auto second = BinnedLight(Point, Vec3(0, 0, 50), 1, 1, 2);
    Core::LightCellLists lists;
    Core::LightCellHulls hulls;
    first.Bin(*view.camera, view.target, lists, hulls, Grid);
    ASSERT_TRUE(hulls.count(ahead));
    // Within the frame the second light meets the hull as the first left
    // it: moved away, it takes nothing.
    hulls[ahead].hull->Translate(1000.0f, 0.0f, 0.0f);
    hulls[ahead].hull->UpdatePlanes();
    second.Bin(*view.camera, view.target, lists, hulls, Grid);
    EXPECT_FALSE(CellsOf(lists, Point, 2).count(iVec3(16, 4, 8)));
    // The next frame builds it again.
    Core::AdvanceLightBinFrame();
    lists.clear();
    second.Bin(*view.camera, view.target, lists, hulls, Grid);
    EXPECT_TRUE(CellsOf(lists, Point, 2).count(iVec3(16, 4, 8)));

    // Two cameras in one frame, each with its cache: the second gets what a
    // fresh cache gives, not the first camera's hulls.
    Core::AdvanceLightBinFrame();
    View turned(Placed(Vec3(30, 0, 40), Vec3(0, -90, 0)));
    auto light = BinnedLight(Point, Vec3(0, 0, 40), 3, 3, 9);
    Core::LightCellHulls mainhulls, turnedhulls, fresh;
    Core::LightCellLists mainlists, turnedlists, freshlists;
    light.Bin(*view.camera, view.target, mainlists, mainhulls, Grid);
    light.Bin(*turned.camera, turned.target, turnedlists, turnedhulls, Grid);
    light.Bin(*turned.camera, turned.target, freshlists, fresh, Grid);
    EXPECT_FALSE(CellsOf(turnedlists, Point, 9).empty());
    EXPECT_EQ(CellsOf(turnedlists, Point, 9), CellsOf(freshlists, Point, 9));
    EXPECT_NE(CellsOf(turnedlists, Point, 9), CellsOf(mainlists, Point, 9));
}

// The culling thread bins what the descriptors it was sent say, while the
// main thread keeps sending new ones: each command carries its own copy.
TEST(LightBinningThread, BinsOnTheCullingThreadWhileTheMainThreadPostsDescriptors)
{
    auto manager = std::make_shared<Core::ThreadManager>();
    auto light = std::make_shared<Culling::CullingLight>();
    auto view = std::make_shared<View>();
    auto lists = std::make_shared<Core::LightCellLists>();
    auto hulls = std::make_shared<Core::LightCellHulls>();
    auto binned = std::make_shared<int>(0);
    Core::LightDescriptor descriptor = BinnedLight(Point, Vec3(0, 0, 50), 1, 1, 0);
    for (int n = 0; n < 200; ++n)
    {
        descriptor.lightindex = n;
        descriptor.bounds = Aabb(Vec3(-1, -1, 20 + n % 50), Vec3(1, 1, 22 + n % 50));
        manager->AddCommand([light, descriptor] { light->SetDescriptor(descriptor); });
        manager->AddCommand([light, view, lists, hulls, binned] {
            Core::AdvanceLightBinFrame();
            lists->clear();
            light->descriptor.Bin(*view->camera, view->target, *lists, *hulls, Grid);
            *binned += lists->empty() ? 0 : 1;
        });
        if (n % 10 == 9) manager->Submit();
    }
    manager->Submit();
    manager->Shutdown();
    EXPECT_EQ(*binned, 200);
    EXPECT_EQ(light->descriptor.lightindex, 199);
}
