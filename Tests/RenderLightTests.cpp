// The render light on the render thread: the light part of its record by
// kind, the projections of its views, and its shadow state (slot, targets,
// static map, shadow-map size).

#include <algorithm>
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
#include "Culling/CullingCamera.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/RenderBuffer.h"
#include "Support/CommandRecorder.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;
using Render::RenderLight;

namespace RenderLightTests
{
    constexpr float Pi = 3.14159265358979f;

    float FloatAt(const RenderLight& light, int byte)
    {
        return light.gpurecord[size_t(byte / 4)];
    }

    int32_t IntAt(const RenderLight& light, int byte)
    {
        return std::bit_cast<int32_t>(light.gpurecord[size_t(byte / 4)]);
    }

    Mat4 MatrixAt(const RenderLight& light, int byte)
    {
        Mat4 m;
        Vec4* columns[4] = {&m.i, &m.j, &m.k, &m.t};
        for (int c = 0; c < 4; ++c)
            *columns[c] = Vec4(FloatAt(light, byte + c * 16), FloatAt(light, byte + c * 16 + 4),
                               FloatAt(light, byte + c * 16 + 8), FloatAt(light, byte + c * 16 + 12));
        return m;
    }

    bool SameMatrix(const Mat4& a, const Mat4& b)
    {
        const Vec4* x[4] = {&a.i, &a.j, &a.k, &a.t};
        const Vec4* y[4] = {&b.i, &b.j, &b.k, &b.t};
        for (int c = 0; c < 4; ++c)
            if (std::memcmp(x[c], y[c], sizeof(Vec4)) != 0) return false;
        return true;
    }

    // The clip position of a world point through a view-projection.
    Vec4 Clip(const Mat4& m, const Vec3& p)
    {
        return Vec4(m.i.x * p.x + m.j.x * p.y + m.k.x * p.z + m.t.x, m.i.y * p.x + m.j.y * p.y + m.k.y * p.z + m.t.y,
                    m.i.z * p.x + m.j.z * p.y + m.k.z * p.z + m.t.z, m.i.w * p.x + m.j.w * p.y + m.k.w * p.z + m.t.w);
    }
}
using namespace RenderLightTests;

// Lights take their ids from a render manager of the test's own, and post
// to a culling recorder that runs each batch when the test takes it. There
// is no device: the targets are made without textures (the device tests
// make them for real).
class RenderLightTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = Core::GameEngine::Get()->renderingthreadmanager;
        previousculling = Core::GameEngine::Get()->cullingthreadmanager;
        Core::GameEngine::UseRenderingThreadManager(render);
        Core::GameEngine::Get()->cullingthreadmanager = culling;
    }

    void TearDown() override
    {
        Core::GameEngine::UseRenderingThreadManager(previous);
        Core::GameEngine::Get()->cullingthreadmanager = previousculling;
    }

    // A light of the kind in the test's world, its descriptor given.
    std::shared_ptr<RenderLight> MakeLight(int kind, Core::LightDescriptor descriptor = {})
    {
        auto light = std::make_shared<RenderLight>();
        light->Initialize(world, kind);
        descriptor.type = kind;
        light->SetDescriptor(descriptor);
        culling->Take();
        return light;
    }

    std::shared_ptr<RenderCommandRecorder> render = std::make_shared<RenderCommandRecorder>();
    std::shared_ptr<CullingCommandRecorder> culling = std::make_shared<CullingCommandRecorder>();
    std::shared_ptr<Render::RenderingThreadManager> previous;
    std::shared_ptr<Culling::CullingThreadManager> previousculling;
    std::shared_ptr<Render::RenderWorld> world = std::make_shared<Render::RenderWorld>();
};

// One table of the record by kind: its size in 64-byte blocks, the cone
// words, the zoom, the kind and flags words, and the shadow words of a
// light without a shadow target.
TEST_F(RenderLightTest, EachKindWritesItsRecordLayout)
{
    struct Case
    {
        const char* name;
        int kind;
        int falloff;
        int blocks;
        int flags;
        float zoom;
        // Bytes 712 and 716, and 728.
        float first, second, at728;
    };
    const float cos45 = std::cos(45.0f * Pi / 180.0f), cos35 = std::cos(35.0f * Pi / 180.0f);
    const Case cases[] = {
        {"spot", RenderLight::LIGHT_SPOT, 0, 13, 32, 1.0f, cos45, cos35, 1.0f},
        {"spot, linear", RenderLight::LIGHT_SPOT, 1, 13, 32 + 8, 1.0f, cos45, cos35, 1.0f},
        {"point", RenderLight::LIGHT_POINT, 0, 17, 0, 1.0f, 45.0f, 35.0f, 0.0f},
        {"point, linear", RenderLight::LIGHT_POINT, 1, 17, 8, 1.0f, 45.0f, 35.0f, 0.0f},
        {"box", RenderLight::LIGHT_BOX, 0, 13, 128, 1024.0f, 45.0f, 35.0f, 0.0f},
        {"directional", RenderLight::LIGHT_DIRECTIONAL, 0, 15, 16, 1.0f, 45.0f, 35.0f, 0.0f},
        {"probe, linear", Render::RenderCamera::LIGHT_PROBE, 1, 22, 256 + 8, 1.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        Core::LightDescriptor descriptor;
        descriptor.coneangles = Vec2(45.0f, 35.0f);
        descriptor.falloff = c.falloff;
        descriptor.range = Vec2(0.5f, 8.0f);
        auto light = MakeLight(c.kind, descriptor);
        light->WriteGPURecord();
        EXPECT_EQ(light->idcount, c.blocks) << c.name;
        EXPECT_EQ(int(light->gpurecord.size()), c.blocks * 16) << c.name;
        EXPECT_EQ(light->idhandle ? light->idhandle->count : 0, c.blocks) << c.name;
        EXPECT_FLOAT_EQ(light->zoom, c.zoom) << c.name;
        EXPECT_FLOAT_EQ(FloatAt(*light, 712), c.first) << c.name;
        EXPECT_FLOAT_EQ(FloatAt(*light, 716), c.second) << c.name;
        EXPECT_FLOAT_EQ(FloatAt(*light, 728), c.at728) << c.name;
        EXPECT_EQ(IntAt(*light, 724), c.kind) << c.name;
        EXPECT_EQ(IntAt(*light, 732), c.falloff) << c.name;
        EXPECT_EQ(IntAt(*light, 764), c.flags) << c.name;
        EXPECT_EQ(IntAt(*light, 760), 3) << c.name;
        EXPECT_FLOAT_EQ(FloatAt(*light, 704), c.kind == Render::RenderCamera::LIGHT_PROBE ? 1.0f : 0.5f) << c.name;
        EXPECT_FLOAT_EQ(FloatAt(*light, 708), 8.0f) << c.name;
        // No shadow target, no shadow slot.
        EXPECT_EQ(IntAt(*light, 736), -1) << c.name;
        EXPECT_EQ(IntAt(*light, 740), -1) << c.name;
        EXPECT_FLOAT_EQ(FloatAt(*light, 720), -1.0f) << c.name;
        // The culling light heard the descriptor.
        EXPECT_EQ(light->GetCullingLight()->kind, c.kind) << c.name;
        EXPECT_EQ(light->GetCullingLight()->range, Vec2(0.5f, 8.0f)) << c.name;
    }
}

// A probe writes its three parameter pairs, first values then second
// values, and the lengths of its axes in place of the cone and near range.
TEST_F(RenderLightTest, AProbeWritesItsParametersAndAxes)
{
    Core::LightDescriptor descriptor;
    descriptor.fadedistance = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    auto probe = MakeLight(Render::RenderCamera::LIGHT_PROBE, descriptor);
    probe->rendermatrix.i = Vec4(2.0f, 0.0f, 0.0f, 0.0f);
    probe->rendermatrix.j = Vec4(0.0f, 3.0f, 0.0f, 0.0f);
    probe->rendermatrix.k = Vec4(0.0f, 0.0f, 4.0f, 0.0f);
    probe->WriteGPURecord();
    const int firsts[] = {1344, 1348, 1352}, seconds[] = {1360, 1364, 1368};
    for (int pair = 0; pair < 3; ++pair)
    {
        EXPECT_FLOAT_EQ(FloatAt(*probe, firsts[pair]), 1.5f + 2.0f * float(pair)) << pair;
        EXPECT_FLOAT_EQ(FloatAt(*probe, seconds[pair]), 2.5f + 2.0f * float(pair)) << pair;
    }
    EXPECT_FLOAT_EQ(FloatAt(*probe, 712), 2.0f);
    EXPECT_FLOAT_EQ(FloatAt(*probe, 716), 3.0f);
    EXPECT_FLOAT_EQ(FloatAt(*probe, 704), 4.0f);
}

// A point light's six faces are 90-degree square views, each looking down
// one of the six axis directions, written one after another from byte 320.
TEST_F(RenderLightTest, APointLightWritesSixFaceViewsCoveringEveryDirection)
{
    Core::LightDescriptor descriptor;
    descriptor.range = Vec2(0.1f, 10.0f);
    auto light = MakeLight(RenderLight::LIGHT_POINT, descriptor);
    light->SetRange(0.1f, 10.0f);
    const Vec3 position(3.0f, -2.0f, 5.0f);
    light->rendermatrix.t = Vec4(position.x, position.y, position.z, 1.0f);
    light->targetmatrix = light->rendermatrix;
    light->UpdateProjection(nullptr);
    light->WriteGPURecord();

    const Vec3 directions[6] = {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)};
    std::array<int, 6> seenby{};
    seenby.fill(0);
    for (int face = 0; face < 6; ++face)
    {
        const Mat4 written = MatrixAt(*light, 320 + face * 64);
        EXPECT_TRUE(SameMatrix(written, light->facematrices[size_t(face)])) << face;
        for (int d = 0; d < 6; ++d)
        {
            const Vec4 clip = Clip(written, position + directions[d] * 4.0f);
            if (clip.w <= 0.0f) continue;
            // A direction seen by the face lands in its middle; the faces
            // are square with a 90-degree field, so (1, 0.5) lands on the
            // edge.
            if (std::fabs(clip.x / clip.w) < 1e-4f && std::fabs(clip.y / clip.w) < 1e-4f)
            {
                ++seenby[size_t(d)];
                const Vec3 side = d / 2 == 0 ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
                const Vec4 edge = Clip(written, position + (directions[d] + side) * 4.0f);
                EXPECT_NEAR(std::max(std::fabs(edge.x / edge.w), std::fabs(edge.y / edge.w)), 1.0f, 1e-4f) << face;
            }
        }
    }
    for (int d = 0; d < 6; ++d) EXPECT_EQ(seenby[size_t(d)], 1) << "direction " << d;
    // Spot and box lights keep the camera's view projection there.
    auto spot = MakeLight(RenderLight::LIGHT_SPOT);
    spot->UpdateProjection(nullptr);
    spot->WriteGPURecord();
    EXPECT_TRUE(SameMatrix(MatrixAt(*spot, 320), spot->viewprojection));
    EXPECT_TRUE(SameMatrix(spot->viewprojection, spot->facematrices[0]));
}

// A directional light carries its four cascades' ids in the first column
// of its first face matrix, -1 where it has no cascade.
TEST_F(RenderLightTest, ADirectionalLightWritesItsCascadeIds)
{
    auto light = MakeLight(RenderLight::LIGHT_DIRECTIONAL);
    std::vector<int> ids;
    for (int n = 0; n < 3; ++n)
    {
        auto cascade = MakeLight(RenderLight::LIGHT_BOX);
        light->AddCascade(cascade);
        ids.push_back(cascade->id);
    }
    light->WriteGPURecord();
    for (int n = 0; n < 3; ++n) EXPECT_EQ(IntAt(*light, 320 + 4 * n), ids[size_t(n)]) << n;
    EXPECT_EQ(IntAt(*light, 332), -1);
    // The cascades learn their directional light as a culling command.
    culling->Take();
    for (const auto& cascade : light->cascades)
        EXPECT_EQ(cascade->GetCullingLight()->linkedlight.lock(), light->GetCullingLight());
}

// Shadows off frees the light's slot for another light, writes -1 and drops
// the targets; the same shadow-map size, or any size on a static light,
// changes nothing; a new size drops both targets and draws the light again.
TEST_F(RenderLightTest, ShadowSlotsAndShadowMapSizes)
{
    auto light = MakeLight(RenderLight::LIGHT_POINT);
    light->SetShadows(true);
    light->CreateShadowMaps();
    ASSERT_NE(light->shadowtarget, nullptr);
    EXPECT_EQ(light->rendertarget, light->shadowtarget);
    const int slot = light->descriptor.renderslot;
    EXPECT_GE(slot, 0);
    light->WriteGPURecord();
    EXPECT_FLOAT_EQ(FloatAt(*light, 720), float(slot));

    light->SetShadows(false);
    light->WriteGPURecord();
    EXPECT_EQ(light->descriptor.renderslot, -1);
    EXPECT_FLOAT_EQ(FloatAt(*light, 720), -1.0f);
    EXPECT_EQ(light->shadowtarget, nullptr);
    EXPECT_EQ(light->rendertarget, nullptr);
    EXPECT_EQ(world->shadowslots->Allocate(), slot) << "the slot went back to the world";

    struct Case
    {
        const char* name;
        bool isstatic;
        int size;
        bool dropped;
    };
    const Case cases[] = {
        {"the current size", false, 1024, false},
        {"a new size on a static light", true, 512, false},
        {"a new size", false, 512, true},
    };
    for (const Case& c : cases)
    {
        auto sized = MakeLight(RenderLight::LIGHT_SPOT);
        sized->isstatic = c.isstatic;
        sized->shadowtarget = sized->rendertarget = std::make_shared<Render::RenderBuffer>();
        sized->staticshadowtarget = std::make_shared<Render::RenderBuffer>();
        sized->renderedonce = true;
        sized->SetShadowMapSize(c.size);
        EXPECT_EQ(sized->shadowtarget == nullptr, c.dropped) << c.name;
        EXPECT_EQ(sized->staticshadowtarget == nullptr, c.dropped) << c.name;
        EXPECT_EQ(sized->rendertarget == nullptr, c.dropped) << c.name;
        EXPECT_EQ(sized->renderedonce, !c.dropped) << c.name;
        EXPECT_EQ(sized->shadowmapsize.x, c.dropped ? c.size : 1024) << c.name;
    }
}

// A light's camera binding and its cascades' links reach the culling light
// only as commands: nothing changes there until the culling batch runs.
TEST_F(RenderLightTest, BindingACameraReachesTheCullingLightAsACommand)
{
    auto light = MakeLight(RenderLight::LIGHT_DIRECTIONAL);
    auto camera = std::make_shared<Render::RenderCamera>();
    light->BindCamera(camera);
    EXPECT_EQ(light->boundcamera.lock(), camera);
    EXPECT_TRUE(light->GetCullingLight()->boundcamera.expired());
    const auto names = culling->Take();
    EXPECT_NE(std::find(names.begin(), names.end(), "SetBoundCamera"), names.end());
    EXPECT_EQ(light->GetCullingLight()->boundcamera.lock(),
              std::dynamic_pointer_cast<Culling::CullingCamera>(camera->cullingnode));
}
