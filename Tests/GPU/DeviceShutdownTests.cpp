// The render thread's shutdown while the process goes on, in a child process
// of its own: the render thread lets go of its device state in order, so the
// device and its Vulkan objects are destroyed without a word from the
// validation layer. (At process exit the device is left to the system: the
// driver's layers are gone by then.)

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Core/String.h"
#include "Window/Window.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneGPUTest;

namespace
{
    // Draws a few frames of an empty world into a window, lets go of the
    // window, then shuts the render thread down. Ends the process with 0
    // when the device is gone and the layer said nothing, else with 1; the
    // exit skips the engine's own exit handler.
    [[noreturn]] void DrawThenShutDown()
    {
        if (Core::GameEngine::Existing())
        {
            std::fprintf(stderr, "the engine was made before the test\n");
            std::_Exit(2);
        }
        std::weak_ptr<Render::GPUDevice> device;
        {
            auto window = CreateWindow("GPU shutdown", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_HIDDEN);
            auto framebuffer = CreateFramebuffer(window);
            std::shared_ptr<World> world = CreateWorld();
            if (!framebuffer || !world) std::_Exit(3);
            for (int frame = 0; frame < 3; ++frame) world->Render(framebuffer, false, 0);
            OnRenderThread([&device] { device = Render::RenderingThreadManager::Get()->device; });
            if (device.expired()) std::_Exit(4);
            world->Render(nullptr);
            OnRenderThread([] {});
            World::ProcessRenderResults();
        }
        Render::RenderingThreadManager* manager = Render::RenderingThreadManager::Get();
        if (manager->processexiting) std::_Exit(5);
        manager->Shutdown();
        World::ProcessRenderResults();

        std::vector<WString> messages = Render::TakeLayerMessages();
        for (const WString& message : messages) std::fprintf(stderr, "validation: %s\n", message.ToUtf8().c_str());
        std::fprintf(stderr, "device destroyed: %d\n", int(device.expired()));
        std::fflush(stderr);
        std::_Exit(device.expired() && messages.empty() ? 0 : 1);
    }
}

TEST(DeviceShutdown, AnExplicitShutdownDestroysTheDeviceAndItsVulkanObjectsWithoutALayerMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DrawThenShutDown(), testing::ExitedWithCode(0), "");
}
