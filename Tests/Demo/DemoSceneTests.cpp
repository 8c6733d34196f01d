// The demo's scene driven a pass at a time in this process, on lavapipe
// under the virtual display with the validation layer on.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AnimationDemo.h"
#include "Window/Events.h"
#include "Core/GameEngine.h"
#include "Demo/DemoHarness.h"
#include "Demo/DemoLayout.h"
#include "Files/Buffer.h"
#include "Models/Skeleton.h"
#include "Render/RenderingThreadManager.h"
#include "Support/EngineTestSupport.h"

using namespace Veltrane;
using namespace VeltraneDemoTest;

namespace
{
    std::vector<uint16_t> BoneRows(const std::shared_ptr<Entity>& copy)
    {
        const int slot = copy->Cast<Model>()->skeleton->slot;
        std::vector<uint16_t> rows(4096 / 2);
        Core::GameEngine::Get()->bonedata->Peek(uint64_t(slot) * 4096, rows.data(), rows.size() * 2);
        return rows;
    }

    // The demo in a run folder of this test; the folder must be current
    // before the engine reads its settings.
    class DemoScene : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const std::string folder =
                MakeRunFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
            ASSERT_FALSE(folder.empty());
            ASSERT_EQ(chdir(folder.c_str()), 0);
            ASSERT_TRUE(demo.Start());
        }

        VeltraneDemo::AnimationDemo demo;
    };
}

TEST_F(DemoScene, BuildsTheGridOfWalkersAndTheOverlay)
{
    const auto& copies = demo.GetCopies();
    ASSERT_EQ(copies.size(), 1024u);
    std::set<std::pair<float, float>> cells;
    std::set<int> slots;
    for (const auto& copy : copies)
    {
        const Vec3 position = copy->GetPosition(true);
        EXPECT_EQ(position.y, 0.0f);
        cells.insert({position.x, position.z});
        auto model = copy->Cast<Model>();
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->skeleton, nullptr);
        EXPECT_EQ(model->sequence, 0);
        EXPECT_GE(model->startframe, 0);
        EXPECT_LT(model->startframe, 1000);
        slots.insert(model->skeleton->slot);
    }
    EXPECT_EQ(cells.size(), 1024u);
    EXPECT_EQ(cells.begin()->first, -15.5f);
    EXPECT_EQ(cells.begin()->second, -15.5f);
    EXPECT_EQ(cells.rbegin()->first, 15.5f);
    EXPECT_EQ(cells.rbegin()->second, 15.5f);
    EXPECT_EQ(slots.size(), 1024u) << "every copy poses a skeleton of its own";

    // The regions the program tests look at, against the cameras' own
    // projections: nothing of the grid reaches the out-of-reach band, and
    // the grid's middle region lies inside what the grid covers.
    auto framebuffer = demo.GetFramebuffer();
    ASSERT_EQ(framebuffer->GetSize(), iVec2(1280, 720));
    float gridTop = 720.0f, gridBottom = 0.0f;
    for (const auto& copy : copies)
    {
        const Aabb box = copy->GetBounds(BOUNDS_GLOBAL);
        for (int corner = 0; corner < 8; ++corner)
        {
            const Vec3 point((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                             (corner & 4) ? box.max.z : box.min.z);
            const Vec3 seen = demo.GetCamera()->Project(point, framebuffer);
            EXPECT_FALSE(OutOfReach.Holds(seen.x, seen.y)) << "perspective " << seen.x << ", " << seen.y;
            gridTop = std::min(gridTop, seen.y);
            gridBottom = std::max(gridBottom, seen.y);
            const Vec3 overlaid = demo.GetOverlay()->Project(point, framebuffer);
            EXPECT_FALSE(OutOfReach.Holds(overlaid.x, overlaid.y)) << "overlay " << overlaid.x << ", " << overlaid.y;
        }
    }
    EXPECT_LT(gridTop, float(Grid.top));
    EXPECT_GT(gridBottom, float(Grid.bottom));
    const Vec3 label = demo.GetOverlay()->Project(demo.GetLabel()->GetPosition(true), framebuffer);
    EXPECT_TRUE(Label.Holds(label.x, label.y)) << label.x << ", " << label.y;
}

TEST_F(DemoScene, TheLabelShowsTheFrameRateAndTheWalkersMove)
{
    const auto& copies = demo.GetCopies();
    ASSERT_EQ(copies.size(), 1024u);
    const std::regex shown("FPS: ([0-9]+)");
    std::smatch match;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A copy that started at another frame of the 60-frame walk than the
    // first one.
    size_t other = 1;
    const auto startOf = [&](size_t i) { return copies[i]->Cast<Model>()->startframe % 60; };
    while (other < copies.size() && startOf(other) == startOf(0)) ++other;
    ASSERT_LT(other, copies.size());
    std::vector<std::vector<uint16_t>> before;
    // A renderer that started is news the loop lets pass.
    EmitEvent(EVENT_STARTRENDERER, nullptr, 1, 0, 0, 0, 0, nullptr, WString("started"));
    bool going = true;
    while (going && std::chrono::steady_clock::now() < deadline)
    {
        going = demo.Pass();
        text = std::string(demo.GetLabel()->text.ToUtf8());
        ASSERT_TRUE(std::regex_match(text, match, shown)) << text;
        if (before.empty()) before = {BoneRows(copies[0]), BoneRows(copies[other])};
        if (std::stoi(match[1]) > 0) break;
    }
    ASSERT_TRUE(going) << "the loop ended on its own";
    EXPECT_GT(std::stoi(match[1]), 0) << "the frame rate stayed 0 for 30 s";

    // A few more passes, so poses computed since the first pass reach the
    // rows.
    for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(demo.Pass());
    const std::vector<std::vector<uint16_t>> after = {BoneRows(copies[0]), BoneRows(copies[other])};
    EXPECT_NE(before[0], after[0]) << "the first copy's bone rows did not change";
    EXPECT_NE(before[1], after[1]) << "another copy's bone rows did not change";
    EXPECT_NE(after[0], after[1]) << "copies started at their own frames stand differently";
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty());
}

// A device that cannot start ends the loop with the box the program shows,
// worded as the user sees it (the program's test sees the box and the exit
// code through the X server).
TEST(DemoSceneWithoutADriver, TheFailedRendererIsNamedInABoxAndEndsTheLoop)
{
    const std::string folder = MakeRunFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // The device is made once a process: after a case that started it (the
    // program run as one process), no driver setting can make it fail.
    if (Core::GameEngine::Get()->renderingthreadmanager->WorkerRunning())
        GTEST_SKIP() << "needs a process whose engine has not started its renderer";
    // Each case runs in a process of its own: the setting reaches only this one.
    ASSERT_EQ(setenv("VK_ICD_FILENAMES", (folder + "/no-driver.json").c_str(), 1), 0);
    VeltraneDemo::AnimationDemo demo;
    ASSERT_TRUE(demo.Start());
    bool going = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (going && std::chrono::steady_clock::now() < deadline) going = demo.Pass();
    EXPECT_FALSE(going) << "the loop went on without a renderer";
    int shown = 0;
    for (const VeltraneTest::RecordedBox& box : VeltraneTest::TakeRecordedBoxes())
    {
        const std::string text = box.text.ToUtf8();
        if (text.rfind("Renderer failed to intialize.\n\n", 0) != 0) continue;
        ++shown;
        EXPECT_EQ(box.title, WString("Veltrane"));
    }
    EXPECT_EQ(shown, 1);
}
