// Frames drawn while the texture tables hold images no upload or pass ever
// gave a layout (made on the render thread, the way texture tests make
// them): the global descriptor set, rebuilt when another texture's pixels
// arrive, must not name them, or every draw reading the set fails the
// validation layer and stops the render thread.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderTexture.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    class TextureSlotDrawTest : public GPUTest
    {
    protected:
        std::shared_ptr<World> world;
        std::shared_ptr<Framebuffer> framebuffer;
        std::vector<std::shared_ptr<RenderTexture>> unset;

        void TearDown() override
        {
            if (world) StopRendering(*world);
            framebuffer.reset();
            world.reset();
            OnRenderThread([this] { unset.clear(); });
            VeltraneTest::DrainEvents();
            GPUTest::TearDown();
        }
    };

    TEST_F(TextureSlotDrawTest, ImagesWithoutALayoutInTheTablesLeaveDrawingAlone)
    {
        std::shared_ptr<ShaderFamily> unlit = LoadBuiltShaderFamily("Shaders/Unlit.fam");
        ASSERT_NE(unlit, nullptr);

        // Every kind the set names without pixels of its own: a volume, a
        // storage image with its levels, a storage cube, a shadow map, a
        // multisampled target.
        struct Kind
        {
            TextureType type;
            int format;
            int flags;
            int samples;
            bool mipmapped;
            int layers;
        };
        const Kind kinds[] = {
            {TEXTURE_3D, TEXTURE_RGBA, 0, 0, false, 1},
            {TEXTURE_2D, TEXTURE_RGBA, RenderTexture::FLAG_STORAGE, 0, true, 1},
            {TEXTURE_CUBE, TEXTURE_RGBA, RenderTexture::FLAG_STORAGE, 0, false, 6},
            {TEXTURE_2D, TEXTURE_DEPTH, RenderTexture::FLAG_SHADOW | TEXTURE_RENDERTARGET, 0, false, 1},
            {TEXTURE_2D, TEXTURE_RGBA, TEXTURE_RENDERTARGET, 4, false, 1},
        };
        OnRenderThread([&] {
            for (const Kind& kind : kinds)
            {
                auto texture = std::make_shared<RenderTexture>();
                ASSERT_TRUE(texture->Initialize(kind.type, kind.format, 16, 16, 1, kind.samples, kind.mipmapped,
                                                kind.layers, TextureFlags(kind.flags), 0, 0));
                ASSERT_GE(texture->GetBindlessIndex(), 0);
                unset.push_back(texture);
            }
        });

        world = CreateWorld();
        framebuffer = CreateFramebuffer(OpenWindow("Texture slots", 64, 64));
        ASSERT_NE(framebuffer, nullptr);
        auto camera = CreateCamera(world);
        camera->SetClearColor(0, 0, 0, 1);
        auto model = CreateModel(world);
        auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
        mesh->AddVertex(Vec3(-1, -1, 2), Vec3(0, 0, -1));
        mesh->AddVertex(Vec3(0, 1, 2), Vec3(0, 0, -1));
        mesh->AddVertex(Vec3(1, -1, 2), Vec3(0, 0, -1));
        mesh->AddPrimitive(0, 1, 2, 0);
        auto material = CreateMaterial();
        material->SetShaderFamily(unlit);
        material->SetColor(0, 1, 0, 1);
        mesh->SetMaterial(material);
        // A texture whose pixels arrive with the first frames: the set is
        // written again once they are on the device.
        auto white = CreatePixmap(4, 4);
        white->Fill(Rgba(255, 255, 255, 255));
        auto texture = CreateTexture(TEXTURE_2D, 4, 4, TEXTURE_RGBA, {white});
        ASSERT_NE(texture, nullptr);
        mesh->UpdateBounds();
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);

        auto frame = [&] {
            world->UpdateOctree();
            world->UpdateRenderNodes();
            world->Render(framebuffer, false, 0);
        };
        for (int n = 0; n < 3; ++n) frame();
        framebuffer->Capture();
        std::shared_ptr<Pixmap> capture;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!capture && std::chrono::steady_clock::now() < deadline)
        {
            frame();
            auto captures = framebuffer->GetCaptures();
            if (!captures.empty()) capture = captures.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(capture, nullptr) << "the render thread stopped drawing";
        SaveCapture(capture, "ImagesWithoutALayoutInTheTablesLeaveDrawingAlone");
        // The centre is inside the green triangle (BGRA bytes).
        const auto* centre = static_cast<const uint8_t*>(capture->pixels->Data()) + (36 * size_t(capture->size.x) + 32) * 4;
        EXPECT_GT(centre[1], 200);
        EXPECT_LT(centre[2], 50);
    }
}
