// The main thread loads, reloads and drops shader modules while the render
// thread makes them and builds pipelines from them. Run under
// ThreadSanitizer to check the hand-over between the two threads.

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Core/GameEngine.h"
#include "Files/FileSystem.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderPipeline.h"
#include "Render/Vulkan/RenderShader.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

using ShaderThreadTest = GPUTest;

TEST_F(ShaderThreadTest, ModulesChangeWhileTheRenderThreadBuildsTheirPipelines)
{
    const WString file("Temp/Threaded.frag.spv");
    CreateDir(WString("Temp"));
    ASSERT_TRUE(CopyFile(WString("Shaders/Triangle.frag.spv"), file));
    auto shader = CreateShader();
    shader->SetModule(LoadShaderModule(WString("Shaders/Triangle.vert.spv"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED)), 0);
    std::shared_ptr<ShaderModule> fragment;
    auto& manager = Core::GameEngine::Get()->renderingthreadmanager;
    auto built = std::make_shared<std::atomic<int>>(0);
    const int rounds = 120;
    for (int round = 0; round < rounds; ++round)
    {
        // A new module every other round (the one before dies on the render
        // thread), a reload of the current one in between.
        if (round % 2 == 0)
        {
            fragment = LoadShaderModule(file, LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
            ASSERT_NE(fragment, nullptr);
            shader->SetModule(fragment, 4);
        }
        else
        {
            ASSERT_TRUE(CopyFile(WString(round % 4 == 1 ? "Shaders/Tint.frag.spv" : "Shaders/Triangle.frag.spv"), file));
            ASSERT_TRUE(fragment->Reload(LOAD_QUIET));
        }
        manager->AddCommand("build pipelines", [render = shader->GetRenderShader(), built, round] {
            RenderPipelineSettings settings;
            settings.colorformats[0] = VK_FORMAT_B8G8R8A8_UNORM;
            settings.depthcompareop = round % 3;
            if (render->GetPipeline(settings)) ++*built;
        });
        manager->Submit();
        // Read while the render thread may be making it.
        fragment->GetHandle();
    }
    OnRenderThread([&] {
        RenderPipelineSettings settings;
        settings.colorformats[0] = VK_FORMAT_B8G8R8A8_UNORM;
        auto pipeline = shader->GetRenderShader()->GetPipeline(settings);
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(pipeline->GetStages().at(1).module, fragment->GetHandle());
        GPU().device->WaitIdle();
    });
    EXPECT_EQ(built->load(), rounds);
    EXPECT_NE(fragment->GetHandle(), VK_NULL_HANDLE);
    DeleteFile(file);
}
