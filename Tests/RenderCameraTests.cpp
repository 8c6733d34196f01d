// The render camera on the render thread: its 576-byte record, its
// projections, fog, post-effect parameter blocks, and when a camera that
// is not realtime is drawn.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Files/Buffer.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderBuffer.h"
#include "Support/CommandRecorder.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace RenderCameraTests
{
    int32_t Int(const Render::RenderCamera& camera, int word)
    {
        return std::bit_cast<int32_t>(camera.gpurecord[size_t(word)]);
    }

    std::shared_ptr<Render::RenderBuffer> BufferOfSize(int width, int height)
    {
        auto buffer = std::make_shared<Render::RenderBuffer>();
        buffer->SetSize(width, height);
        return buffer;
    }
}
using namespace RenderCameraTests;

// The cameras take their ids from a render manager of the test's own: the
// ranges earlier tests of the process still hold are not this test's.
class RenderCameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = Core::GameEngine::Get()->renderingthreadmanager;
        Core::GameEngine::UseRenderingThreadManager(render);
        Core::GameEngine::Get()->cullingthreadmanager = culling;
        Render::RenderingThreadManager::Get()->device = MakeDevicelessDevice();
        camera->SetWorld(world);
        camera->AllocateID();
        culling->Take();
    }

    void TearDown() override
    {
        Render::RenderingThreadManager::Get()->ReleaseDevice();
        Core::GameEngine::UseRenderingThreadManager(previous);
    }

    std::shared_ptr<RenderCommandRecorder> render = std::make_shared<RenderCommandRecorder>();
    std::shared_ptr<Render::RenderingThreadManager> previous;
    std::shared_ptr<CullingCommandRecorder> culling = std::make_shared<CullingCommandRecorder>();
    std::shared_ptr<Render::RenderWorld> world = std::make_shared<Render::RenderWorld>();
    std::shared_ptr<Render::RenderCamera> camera = std::make_shared<Render::RenderCamera>();
};

TEST_F(RenderCameraTest, ADefaultCameraWritesItsRecord)
{
    camera->WriteGPURecord();
    const auto& w = camera->gpurecord;
    ASSERT_EQ(w.size(), 144u);
    EXPECT_EQ(w[24], 0.1f);
    EXPECT_EQ(w[25], 1000.0f);
    EXPECT_EQ(w[26], 1.0f);
    EXPECT_EQ(w[27], 1.0f);
    EXPECT_EQ((std::vector<float>(w.begin() + 32, w.begin() + 36)), (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ((std::vector<float>(w.begin() + 20, w.begin() + 24)), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<float>(w.begin() + 36, w.begin() + 40)), (std::vector<float>{0, 1000, 0, 15}));
    EXPECT_EQ(w[19], 0.125f);
    EXPECT_EQ(Int(*camera, 44), 1);
    EXPECT_EQ(Int(*camera, 46), 500);
    for (int word : {16, 17, 18, 43}) EXPECT_EQ(Int(*camera, word), -1) << word;
    for (int word : {28, 29, 30, 31, 40, 41, 42, 45}) EXPECT_EQ(Int(*camera, word), 0) << word;
    // The view matrix of a camera at the origin, and identity light matrices.
    EXPECT_EQ(w[48], 1.0f);
    EXPECT_EQ(w[96], 1.0f);
    EXPECT_EQ(w[101], 1.0f);
}

TEST_F(RenderCameraTest, ProjectionsPointYDownAndTheScreenSpansTheViewport)
{
    // Aspect 2 from the target, zoom 1, near 0.1.
    camera->UpdateProjection(BufferOfSize(200, 100));
    EXPECT_FLOAT_EQ(camera->projection.i.x, 0.5f);
    EXPECT_FLOAT_EQ(camera->projection.j.y, -1.0f);
    EXPECT_FLOAT_EQ((camera->screenprojection * Vec3(0, 0, 0)).x, -1.0f);
    EXPECT_FLOAT_EQ((camera->screenprojection * Vec3(200, 0, 0)).x, 1.0f);

    // The viewport's size wins over the target's; the screen projection
    // spans the viewport from its x to x + width.
    camera->SetViewport(100, 0, 400, 300);
    camera->UpdateProjection(BufferOfSize(200, 100));
    EXPECT_FLOAT_EQ(camera->projection.i.x, 0.75f);
    EXPECT_FLOAT_EQ((camera->screenprojection * Vec3(100, 0, 0)).x, -1.0f);
    EXPECT_FLOAT_EQ((camera->screenprojection * Vec3(500, 0, 0)).x, 1.0f);
    // Its rows land on the target too, not beyond it.
    EXPECT_FLOAT_EQ((camera->screenprojection * Vec3(100, 0, 0)).y, 1.0f);
    EXPECT_FLOAT_EQ((camera->screenprojection * Vec3(100, 300, 0)).y, -1.0f);

    // All zero switches the viewport off again.
    camera->SetViewport(0, 0, 0, 0);
    camera->UpdateProjection(BufferOfSize(200, 100));
    EXPECT_FLOAT_EQ(camera->projection.i.x, 0.5f);

    // The previous frame's matrix moves along; a matrix of its own stays.
    const Mat4 before = camera->viewprojection;
    camera->UpdateProjection(BufferOfSize(200, 100));
    EXPECT_EQ(camera->previousviewprojection.i.x, before.i.x);
    Mat4 custom;
    custom.i.x = 7.0f;
    camera->SetProjectionMatrix(custom);
    camera->UpdateProjection(BufferOfSize(300, 100));
    EXPECT_EQ(camera->viewprojection.i.x, 7.0f);
}

// A viewport placed anywhere on the target: its own corners land on the
// corners of the screen projection, so screen coordinates are the
// target's pixels inside it, wherever it starts (a viewport further from
// the origin than it is wide included).
TEST_F(RenderCameraTest, TheScreenProjectionCoversTheViewportWhereverItStarts)
{
    struct Case
    {
        std::array<int, 4> viewport; // x, y, width, height; all 0: the target's
        Vec2 topleft, bottomright;   // in target pixels
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {640, 480}},
        {{0, 0, 320, 240}, {0, 0}, {320, 240}},
        {{320, 0, 320, 240}, {320, 0}, {640, 240}},
        {{0, 240, 320, 240}, {0, 240}, {320, 480}},
        {{100, 50, 400, 300}, {100, 50}, {500, 350}},
        {{500, 400, 100, 50}, {500, 400}, {600, 450}},
    };
    for (const Case& c : cases)
    {
        const auto& v = c.viewport;
        camera->SetViewport(v[0], v[1], v[2], v[3]);
        camera->UpdateProjection(BufferOfSize(640, 480));
        const Mat4& s = camera->screenprojection;
        const Vec3 a = s * Vec3(c.topleft.x, c.topleft.y, 0), b = s * Vec3(c.bottomright.x, c.bottomright.y, 0);
        const std::string name = std::to_string(v[0]) + "," + std::to_string(v[1]) + " " + std::to_string(v[2]) +
                                 "x" + std::to_string(v[3]);
        EXPECT_NEAR(a.x, -1.0f, 1e-6f) << name;
        EXPECT_NEAR(b.x, 1.0f, 1e-6f) << name;
        // The first row at the top of the screen, as the projections put y down.
        EXPECT_NEAR(a.y, 1.0f, 1e-6f) << name;
        EXPECT_NEAR(b.y, -1.0f, 1e-6f) << name;
    }
}

TEST_F(RenderCameraTest, FogOffZeroesOnlyTheColour)
{
    camera->SetFog(true, Vec2(5, 50), Vec4(1, 0, 0, 1), Vec2(1, 2));
    camera->SetFog(false, Vec2(9, 9), Vec4(1, 1, 1, 1), Vec2(9, 9));
    camera->WriteGPURecord();
    const auto& w = camera->gpurecord;
    EXPECT_EQ((std::vector<float>(w.begin() + 32, w.begin() + 40)), (std::vector<float>{0, 0, 0, 0, 5, 50, 1, 2}));
}

TEST_F(RenderCameraTest, PostEffectParameterBlocksLiveAtTheirIds)
{
    auto effect = std::make_shared<Render::RenderPostEffect>();
    camera->SetPostEffects({effect, effect});
    ASSERT_EQ(camera->posteffectids.size(), 2u);
    ASSERT_NE(camera->posteffectids[0], nullptr);
    EXPECT_EQ(camera->posteffectids[0]->count, 16);

    camera->SetPostEffectTexture(0, 5, nullptr);
    EXPECT_EQ(std::bit_cast<int32_t>(camera->posteffectparameters[0][5]), -1);
    camera->SetPostEffectParameter(1, 63, 2.5f);
    // Out of range is refused on the render thread, where nothing can raise.
    const auto printed = PrintedLinesBy([&] { camera->SetPostEffectParameter(2, 0, 1.0f); });
    EXPECT_EQ(printed, std::vector<std::string>{"Error: Post effect parameter out of range."});

    camera->UploadGPURecord();
    const auto& objects =
        Render::RenderingThreadManager::Get()->device->GetSharedBuffer(Render::GPUDevice::SHAREDBUFFER_OBJECTS);
    float read = 0.0f;
    const uint64_t second = uint64_t(camera->posteffectids[1]->first) * 64;
    ASSERT_GE(objects->GetSize(), second + 256);
    std::memcpy(&read, static_cast<const uint8_t*>(objects->GetShadow()->Data()) + second + 63 * 4, 4);
    EXPECT_EQ(read, 2.5f);

    // Fewer effects give their ids back.
    std::weak_ptr<Core::IDHandle> dropped = camera->posteffectids[1];
    camera->SetPostEffects({effect});
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(camera->posteffectparameters.size(), 1u);
}

// Lights draw through the camera machinery but run no effects: the list
// stays empty and takes no ids, whatever the kind.
TEST_F(RenderCameraTest, LightsIgnorePostEffects)
{
    auto effect = std::make_shared<Render::RenderPostEffect>();
    for (int kind : {int(Render::RenderCamera::LIGHT_PROBE), Render::RenderLight::LIGHT_SPOT, Render::RenderLight::LIGHT_BOX,
                     Render::RenderLight::LIGHT_POINT, Render::RenderLight::LIGHT_DIRECTIONAL})
    {
        auto light = std::make_shared<Render::RenderLight>();
        light->kind = kind;
        Render::RenderCamera& asacamera = *light;
        asacamera.SetPostEffects({effect, effect});
        EXPECT_TRUE(light->posteffects.empty()) << kind;
        EXPECT_TRUE(light->posteffectids.empty()) << kind;
        EXPECT_TRUE(light->posteffectparameters.empty()) << kind;
    }
}

TEST_F(RenderCameraTest, ACameraThatIsNotRealtimeDrawsOnceAfterEachRender)
{
    std::vector<bool> turns;
    for (int frame = 0; frame < 2; ++frame) turns.push_back(camera->TakeDrawTurn());
    camera->SetRealtime(false);
    for (int frame = 0; frame < 3; ++frame) turns.push_back(camera->TakeDrawTurn());
    camera->Render();
    for (int frame = 0; frame < 2; ++frame) turns.push_back(camera->TakeDrawTurn());
    EXPECT_EQ(turns, (std::vector<bool>{true, true, true, false, false, true, false}));
}
