// A drawn mesh whose hard-edge data comes, goes and comes back: the
// primitive records the GPU holds for it grow from none, shrink to none and
// grow again, with the validation layer on, and the mesh keeps drawing.

#include <chrono>
#include <memory>
#include <thread>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Scene/Framebuffer.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    class EdgeDataDrawTest : public GPUTest
    {
    protected:
        std::shared_ptr<World> world;
        std::shared_ptr<Framebuffer> framebuffer;

        void TearDown() override
        {
            if (world) StopRendering(*world);
            framebuffer.reset();
            world.reset();
            OnRenderThread([] {});
            VeltraneTest::DrainEvents();
            GPUTest::TearDown();
        }

        void Frames(int count)
        {
            for (int n = 0; n < count; ++n)
            {
                world->UpdateOctree();
                world->UpdateRenderNodes();
                world->Render(framebuffer, false, 0);
            }
        }
    };

    TEST_F(EdgeDataDrawTest, UpdateClearUpdateKeepsDrawing)
    {
        std::shared_ptr<ShaderFamily> unlit = LoadBuiltShaderFamily("Shaders/Unlit.fam");
        ASSERT_NE(unlit, nullptr);
        world = CreateWorld();
        framebuffer = CreateFramebuffer(OpenWindow("Edges", 64, 64));
        ASSERT_NE(framebuffer, nullptr);
        auto camera = CreateCamera(world);
        camera->SetClearColor(0, 0, 0, 1);

        // A triangle across the middle of the view whose corners' normals
        // all differ: every edge is hard.
        auto model = CreateModel(world);
        auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
        mesh->AddVertex(Vec3(-1, -1, 2), Vec3(0.6f, 0, -0.8f));
        mesh->AddVertex(Vec3(0, 1, 2), Vec3(-0.6f, 0, -0.8f));
        mesh->AddVertex(Vec3(1, -1, 2), Vec3(0, 0.6f, -0.8f));
        mesh->AddPrimitive(0, 1, 2, 15);
        auto material = CreateMaterial();
        material->SetShaderFamily(unlit);
        material->SetColor(0, 1, 0, 1);
        mesh->SetMaterial(material);
        mesh->UpdateBounds();
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        Frames(3);

        model->UpdateEdgeNormals(0.01f, 0.1f);
        ASSERT_EQ(mesh->GetPrimitiveFlags(0), 7u);
        Frames(3);
        // Cleared data goes to the GPU with the mesh's next sending.
        model->ClearEdgeNormals();
        mesh->MarkModified();
        Frames(3);
        model->UpdateEdgeNormals(0.01f, 0.1f);
        Frames(3);

        framebuffer->Capture();
        std::shared_ptr<Pixmap> capture;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!capture && std::chrono::steady_clock::now() < deadline)
        {
            Frames(1);
            auto captures = framebuffer->GetCaptures();
            if (!captures.empty()) capture = captures.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(capture, nullptr);
        SaveCapture(capture, "UpdateClearUpdateKeepsDrawing");
        // The centre is inside the triangle (BGRA bytes), a top corner is not.
        auto at = [&](int x, int y) {
            return static_cast<const uint8_t*>(capture->pixels->Data()) + (size_t(y) * size_t(capture->size.x) + x) * 4;
        };
        EXPECT_GT(at(32, 36)[1], 200);
        EXPECT_LT(at(32, 36)[2], 50);
        EXPECT_LT(at(2, 2)[1], 50);
    }
}
