// A visibility list built by the culling thread and taken by the render
// pass, on the real device: its draw records, cluster tables and indirect
// draws reach the device's buffers byte for byte.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Window/Window.h"
#include "GPUTestSupport.h"
#include "Culling/CullingMaterial.h"
#include "Render/RenderCamera.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Scene/World.h"
#include "Support/EngineTestSupport.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    TEST_F(GPUTest, AListTakenByTheRenderPassReachesTheDeviceBuffersByteForByte)
    {
        auto window = OpenWindow("Draw data", 64, 64);
        ASSERT_NE(window, nullptr);
        auto framebuffer = CreateFramebuffer(window);
        ASSERT_NE(framebuffer, nullptr);
        std::shared_ptr<World> world = CreateWorld();

        // The world's sky, the one thing a camera draws without models: a
        // mesh culling was told is uploaded, with a material and a family.
        auto familyowner = std::make_shared<int>(0);
        std::shared_ptr<RenderShaderFamily> family(familyowner, nullptr);
        auto sky = std::make_shared<RenderMesh>();
        auto rendermaterial = std::make_shared<RenderMaterial>();
        auto material = std::make_shared<Culling::CullingMaterial>();
        Culling::SurfaceGeometry geometry;
        geometry.indexcount = 6;
        geometry.indexstart = 12;
        geometry.vertexstart = 4;
        geometry.vertexcount = 4;
        geometry.boundsmin = Vec3(-1.0f);
        geometry.boundsmax = Vec3(1.0f);
        geometry.elementstart = 0x10002;
        geometry.elementcount = 2;
        std::shared_ptr<RenderWorld> renderworld = world->renderworld;
        // A camera of the world as the render thread knows it.
        auto camera = std::make_shared<RenderCamera>();
        // The world's own sky goes out first, so this one takes its place.
        world->CreateSky();
        AddRenderCommand("Sky", [=] {
            RenderPipelineSettings settings;
            settings.shaderfamily = family;
            std::weak_ptr<RenderMaterial> render = rendermaterial;
            std::weak_ptr<RenderMesh> self = sky;
            Culling::PostCullingCommand(material, "SetRenderMaterial", &Culling::CullingMaterial::SetRenderMaterial,
                                        render);
            Culling::PostCullingCommand(material, "SetMaterialID", &Culling::CullingMaterial::SetMaterialID, 3);
            Culling::PostCullingCommand(material, "SetPipelineSettings", &Culling::CullingMaterial::SetPipelineSettings,
                                        settings);
            Culling::PostCullingCommand(sky->surface, "SetMesh", &Culling::CullingSurface::SetMesh, self);
            Culling::PostCullingCommand(sky->surface, "SetMaterial", &Culling::CullingSurface::SetMaterial, material);
            Culling::PostCullingCommand(sky->surface, "SetGeometry", &Culling::CullingSurface::SetGeometry, geometry);
            renderworld->SetSkyMesh(sky);
            // Drawn as while a background map is set.
            Culling::PostCullingCommand(renderworld->cullingworld, "SetSkyMaterial",
                                        &Culling::CullingWorld::SetSkyMaterial, material);
            camera->SetWorld(renderworld);
            camera->AllocateID();
            camera->SetTransform(Mat4(), Vec3(0.0f), Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
        });

        // Rendered until a list with the sky's draw has been taken.
        std::shared_ptr<Culling::VisibilityList> taken;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!taken && std::chrono::steady_clock::now() < deadline)
        {
            world->Render(framebuffer, false, 0);
            OnRenderThread([&] {
                auto list = renderworld->visibilitylist;
                if (list && !list->records.empty()) taken = list;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(taken, nullptr);
        // One more frame, so the transfer of the list's arrays has run.
        world->Render(framebuffer, false, 0);

        std::vector<uint8_t> records, clusters, commands;
        std::vector<uint16_t> expectedrecords;
        std::vector<int32_t> expectedclusters;
        OnRenderThread([&] {
            // The newest list may have followed; its arrays are the ones on
            // the device, and they are the same as the first one's.
            auto list = renderworld->visibilitylist;
            expectedrecords = list->records;
            expectedclusters = list->clusters;
            auto& device = *GPU().device;
            records = ReadBack(device.GetSharedBuffer(GPUDevice::SHAREDBUFFER_DRAWRECORDS), expectedrecords.size() * 2);
            clusters = ReadBack(device.GetSharedBuffer(GPUDevice::SHAREDBUFFER_CLUSTERS), expectedclusters.size() * 4);
            commands = ReadBack(device.GetSharedBuffer(GPUDevice::SHAREDBUFFER_INDIRECT), sizeof(Culling::DrawCommand));
        });
        ASSERT_EQ(expectedrecords.size(), 24u);
        EXPECT_EQ(expectedrecords[0], 3u);
        EXPECT_EQ(expectedrecords[8], 2u);
        EXPECT_EQ(expectedrecords[9], 1u);
        ASSERT_EQ(records.size(), expectedrecords.size() * 2);
        EXPECT_EQ(std::memcmp(records.data(), expectedrecords.data(), records.size()), 0);
        ASSERT_EQ(expectedclusters.size(), 3076u);
        ASSERT_EQ(clusters.size(), expectedclusters.size() * 4);
        EXPECT_EQ(std::memcmp(clusters.data(), expectedclusters.data(), clusters.size()), 0);
        Culling::DrawCommand expected{6, 1, 12, 4, 0};
        ASSERT_EQ(commands.size(), sizeof(expected));
        EXPECT_EQ(std::memcmp(commands.data(), &expected, sizeof(expected)), 0);

        world->Render(nullptr);
        OnRenderThread([] {});
        World::ProcessRenderResults();
        VeltraneTest::DrainEvents();
    }
}
