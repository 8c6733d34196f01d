// The device at the end of the process, in a child process of its own: the
// engine's exit handler stops the render thread, which lets go of the device
// state, so the device and its Vulkan objects are destroyed without a word
// from the validation layer.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Core/Display.h"
#include "Core/GameEngine.h"
#include "Core/String.h"
#include "Core/Window.h"
#include "Rendering/Framebuffer.h"
#include "Rendering/RenderingThreadManager.h"
#include "Rendering/Vulkan/GPUDevice.h"
#include "Rendering/Vulkan/VkCheck.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneGPUTest;

namespace
{
    std::weak_ptr<Render::GPUDevice> exitingdevice;

    // Registered before the engine exists, so it runs after the engine's
    // own exit handler; ends the process with 0 when the device is gone and
    // the layer said nothing, else with 1.
    void CheckTheDeviceAtExit()
    {
        std::vector<WString> messages = Render::TakeLayerMessages();
        for (const WString& message : messages) std::fprintf(stderr, "validation: %s\n", message.ToUtf8().c_str());
        std::fprintf(stderr, "device destroyed: %d\n", int(exitingdevice.expired()));
        std::fflush(stderr);
        std::_Exit(exitingdevice.expired() && messages.empty() ? 0 : 1);
    }

    // Draws a few frames of an empty world into a window, lets go of the
    // window, then leaves the process the ordinary way.
    [[noreturn]] void DrawThenExit()
    {
        if (Core::GameEngine::Existing())
        {
            std::fprintf(stderr, "the engine was made before the test\n");
            std::_Exit(2);
        }
        std::atexit(&CheckTheDeviceAtExit);
        {
            auto window = CreateWindow("GPU exit", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_HIDDEN);
            auto framebuffer = CreateFramebuffer(window);
            std::shared_ptr<World> world = CreateWorld();
            if (!framebuffer || !world) std::_Exit(3);
            for (int frame = 0; frame < 3; ++frame) world->Render(framebuffer, false, 0);
            OnRenderThread([] { exitingdevice = Render::RenderingThreadManager::Get()->device; });
            if (exitingdevice.expired()) std::_Exit(4);
            world->Render(nullptr);
            OnRenderThread([] {});
            World::ProcessRenderResults();
        }
        std::exit(0);
    }
}

TEST(DeviceShutdown, AtExitTheDeviceAndItsVulkanObjectsAreDestroyedWithoutALayerMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DrawThenExit(), testing::ExitedWithCode(0), "");
}
