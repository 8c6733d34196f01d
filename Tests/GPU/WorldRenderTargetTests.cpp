// World::Render into a window: the steps only a frame with a target runs,
// with the engine's shader and texture files missing from the test folder.

#include <chrono>
#include <thread>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Graphics/Pixmap.h"
#include "Models/Mesh.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderWorld.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    using WorldRenderTargetTest = WorldGPUTest;

    TEST_F(WorldRenderTargetTest, FramesAreDrawnWithoutTheFirstUseFiles)
    {
        auto window = OpenWindow("World render", 64, 64);
        auto framebuffer = CreateFramebuffer(window);
        ASSERT_NE(framebuffer, nullptr);
        Core::GameEngine* engine = Core::GameEngine::Get();

        world->Render(framebuffer, false, 0);
        EXPECT_EQ(world->framenumber, 1u);
        EXPECT_TRUE(engine->postshadersloaded);
        // The world's meshes went out with the frame that has a target.
        for (const auto& mesh : {world->cubemesh, world->spheremesh, world->skymesh})
        {
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(engine->modifiedmeshes.count(mesh), 0u);
        }

        framebuffer->Capture();
        std::vector<std::shared_ptr<Pixmap>> captures;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (captures.empty() && std::chrono::steady_clock::now() < deadline)
        {
            world->Render(framebuffer, false, 0);
            captures = framebuffer->GetCaptures();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(captures.size(), 1u) << "drawing goes on";
        EXPECT_EQ(captures[0]->size, iVec2(64, 64));
    }
}
