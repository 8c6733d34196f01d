// Start-up failures, each in a child process of its own: a failed start stops
// the render thread for good, and the driver is chosen once per process.

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Core/String.h"
#include "Window/Window.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace VeltraneGPUTest;

namespace
{
    bool HideDynamicRendering(const char* name)
    {
        return std::strcmp(name, "VK_KHR_dynamic_rendering") != 0;
    }

    // Runs in the child: starts a device and ends the process with 0 when
    // it failed with exactly one start-up event of id 44, data 0 and the
    // text, else with 1 (what happened goes to standard error).
    [[noreturn]] void StartDeviceExpectingFailure(const char* icdfiles, Render::DeviceExtensionFilter filter,
                                                  const char* expected, bool vulkanwindow)
    {
        if (icdfiles) setenv("VK_ICD_FILENAMES", icdfiles, 1);
        Render::SetDeviceExtensionFilter(filter);
        Core::GameEngine* engine = Core::GameEngine::Get();
        auto window = CreateWindow("GPU start", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_HIDDEN);
        if (!window)
        {
            std::fprintf(stderr, "the window was refused\n");
            std::_Exit(1);
        }
        const bool isvulkan = (SDL_GetWindowFlags(reinterpret_cast<SDL_Window*>(window->GetHandle())) & SDL_WINDOW_VULKAN) != 0;
        auto device = std::make_shared<Render::GPUDevice>();
        bool started = true;
        RenderThreadError([&] { started = device->Initialize(window->GetHandle(), true); });

        Core::ThreadManager::ResultList results;
        engine->renderingthreadmanager->TakeAllResults(results);
        int matching = 0, events = 0;
        for (auto& result : results)
        {
            auto render = std::dynamic_pointer_cast<Render::RenderThreadResult>(result);
            if (!render) continue;
            for (const Event& event : render->events)
            {
                ++events;
                std::fprintf(stderr, "event %d, data %d: %s\n", int(event.id), event.data, event.text.ToUtf8().c_str());
                if (event.id == EVENT_STARTRENDERER && event.data == 0 && event.text == expected) ++matching;
            }
        }
        std::fprintf(stderr, "started %d, Vulkan window %d\n", int(started), int(isvulkan));
        std::fflush(stderr);
        std::_Exit(!started && events == 1 && matching == 1 && isvulkan == vulkanwindow ? 0 : 1);
    }
}

TEST(DeviceFailure, WithoutADriverTheWindowOpensAndTheDeviceReportsNoDriver)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartDeviceExpectingFailure("/nonexistent/icd.json", nullptr, "Cannot find a compatible Vulkan ICD", false),
                testing::ExitedWithCode(0), "");
}

TEST(DeviceFailure, AMissingRequiredExtensionIsNamedInTheStartUpEvent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartDeviceExpectingFailure(nullptr, &HideDynamicRendering,
                                            "Required device extension \"VK_KHR_dynamic_rendering\"not found.", true),
                testing::ExitedWithCode(0), "");
}
