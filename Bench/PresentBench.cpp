// Clear and present a 1280 x 720 window without vertical sync: frames made by
// the render thread's pass through a window render context that clears its
// images (the tests' context), against a minimal Vulkan loop on the same
// window doing the same: the same image count, the same clear, two frames in
// flight, immediate presentation. Compare Present_Veltrane over
// Present_RawVulkan; the "fps" counters are the ceiling of later rendering
// benchmarks on this machine.
//
// Needs a display (run under xvfb-run, as scripts/bench does) and the Vulkan
// driver (lavapipe).

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ClearingContext.h"
#include "RatioReporter.h"
#include "RenderThreadBench.h"

#include "Core/Display.h"
#include "Core/GameEngine.h"
#include "Core/Window.h"
#include "Rendering/RenderWorld.h"
#include "Rendering/RenderingThreadManager.h"
#include "Rendering/Vulkan/GPUDevice.h"
#include "Rendering/Vulkan/VkCheck.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using VeltraneBench::Manager;
using VeltraneBench::OnRenderThread;

namespace
{
    constexpr int Width = 1280;
    constexpr int Height = 720;
    const Vec4 ClearColor(0.2f, 0.4f, 0.6f, 1.0f);

    struct Setup
    {
        std::shared_ptr<Window> window;
        std::shared_ptr<VeltraneGPUTest::ClearingContext> context;
        std::shared_ptr<RenderWorld> renderworld = std::make_shared<RenderWorld>();
        std::shared_ptr<GPUDevice> device;
        bool bound = false;
    };

    Setup& Shared()
    {
        static Setup setup;
        static bool made = false;
        if (made) return setup;
        made = true;
        setup.window = CreateWindow("Present", 0, 0, Width, Height, GetDisplays().at(0), WINDOW_CLIENTCOORDS);
        setup.context = std::make_shared<VeltraneGPUTest::ClearingContext>();
        setup.context->SetClearColor(ClearColor);
        OnRenderThread([&] {
            setup.context->Initialize(setup.window, 0, Width, Height, false);
            setup.device = Manager().device;
        });
        return setup;
    }

    // Binds the render thread to the context, as World::Render does.
    void Bind(Setup& setup)
    {
        if (setup.bound) return;
        setup.bound = true;
        OnRenderThread([&] {
            RenderingThreadManager& manager = Manager();
            manager.SetFrameTarget(setup.window, {}, setup.renderworld);
            manager.SetRenderBuffer(setup.context);
            manager.SetFrameParameters(0, iVec2(Width, Height), 1);
            setup.context->SetVSync(false);
        });
    }

    // The context goes, so the window can have another swap chain.
    void Unbind(Setup& setup)
    {
        OnRenderThread([&] {
            Manager().ClearFrameTarget();
            if (setup.context) setup.context->Release();
        });
        setup.context.reset();
        World::ProcessRenderResults();
    }

    void WaitForFrame(const VeltraneGPUTest::ClearingContext& context, uint64_t frame)
    {
        while (context.submitted.load() < frame) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

    void Present_Veltrane(benchmark::State& state)
    {
        Setup& setup = Shared();
        if (!setup.context || !setup.context->initialized)
        {
            state.SkipWithError("no device");
            return;
        }
        Bind(setup);
        uint64_t frame = setup.context->submitted.load() + 10;
        WaitForFrame(*setup.context, frame);
        for (auto _ : state)
        {
            WaitForFrame(*setup.context, ++frame);
            // The pass posts a result per frame; they are taken as World::Render would.
            World::ProcessRenderResults();
        }
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }

    // The minimal loop: one command buffer per image recorded once, fences
    // and acquisition semaphores per frame slot, a present semaphore per image.
    struct RawLoop
    {
        VkDevice device = VK_NULL_HANDLE;
        VkQueue queue = VK_NULL_HANDLE;
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        VkCommandPool pool = VK_NULL_HANDLE;
        std::vector<VkImage> images;
        std::vector<VkImageView> views;
        std::vector<VkCommandBuffer> commands;
        std::vector<VkSemaphore> presentable;
        std::array<VkSemaphore, 2> acquired{};
        std::array<VkFence, 2> fences{};
        // Per image: the slot of the frame that drew it last, or -1.
        std::vector<int> imageslots;
        int slot = 0;
        bool ready = false;

        void Make(Setup& setup)
        {
            GPUDevice& gpu = *setup.device;
            device = gpu.GetHandle();
            queue = gpu.graphicsqueue;
            surface = gpu.CreateSurface(setup.window->GetHandle());
            VkSurfaceCapabilitiesKHR capabilities{};
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu.physicaldevice, surface, &capabilities);
            VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
            info.surface = surface;
            info.minImageCount = std::max(2u, capabilities.minImageCount);
            info.imageFormat = gpu.swapchaininfo.imageFormat;
            info.imageColorSpace = gpu.swapchaininfo.imageColorSpace;
            info.imageExtent = capabilities.currentExtent;
            info.imageArrayLayers = 1;
            info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            info.preTransform = capabilities.currentTransform;
            info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
            info.presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
            info.clipped = VK_TRUE;
            VkCheck(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain));
            uint32_t count = 0;
            vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr);
            images.resize(count);
            vkGetSwapchainImagesKHR(device, swapchain, &count, images.data());

            VkCommandPoolCreateInfo poolinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
            poolinfo.queueFamilyIndex = gpu.graphicsfamily;
            VkCheck(vkCreateCommandPool(device, &poolinfo, nullptr, &pool));
            commands.resize(count);
            imageslots.assign(count, -1);
            VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            allocate.commandPool = pool;
            allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocate.commandBufferCount = count;
            VkCheck(vkAllocateCommandBuffers(device, &allocate, commands.data()));
            VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            for (uint32_t i = 0; i < count; ++i)
            {
                VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
                view.image = images[i];
                view.viewType = VK_IMAGE_VIEW_TYPE_2D;
                view.format = info.imageFormat;
                view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                views.emplace_back();
                VkCheck(vkCreateImageView(device, &view, nullptr, &views.back()));
                presentable.emplace_back();
                VkCheck(vkCreateSemaphore(device, &semaphore, nullptr, &presentable.back()));
                Record(i, info.imageExtent);
            }
            VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
            for (int i = 0; i < 2; ++i)
            {
                VkCheck(vkCreateSemaphore(device, &semaphore, nullptr, &acquired[size_t(i)]));
                VkCheck(vkCreateFence(device, &fence, nullptr, &fences[size_t(i)]));
            }
            ready = true;
        }

        void Record(uint32_t index, VkExtent2D extent)
        {
            VkCommandBuffer buffer = commands[index];
            VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
            VkCheck(vkBeginCommandBuffer(buffer, &begin));
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = images[index];
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            attachment.imageView = views[index];
            attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            attachment.clearValue.color = {{ClearColor.x, ClearColor.y, ClearColor.z, ClearColor.w}};
            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, extent};
            rendering.layerCount = 1;
            rendering.colorAttachmentCount = 1;
            rendering.pColorAttachments = &attachment;
            vkCmdBeginRendering(buffer, &rendering);
            vkCmdEndRendering(buffer);
            barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            barrier.dstAccessMask = 0;
            barrier.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
            vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                 VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            VkCheck(vkEndCommandBuffer(buffer));
        }

        void Frame()
        {
            VkFence fence = fences[size_t(slot)];
            vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
            uint32_t index = 0;
            vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired[size_t(slot)], VK_NULL_HANDLE, &index);
            // The frame that drew the image last may still run.
            const int previous = imageslots[index];
            if (previous >= 0 && previous != slot)
                vkWaitForFences(device, 1, &fences[size_t(previous)], VK_TRUE, UINT64_MAX);
            imageslots[index] = slot;
            vkResetFences(device, 1, &fence);
            VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
            VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            submit.waitSemaphoreCount = 1;
            submit.pWaitSemaphores = &acquired[size_t(slot)];
            submit.pWaitDstStageMask = &stage;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers = &commands[index];
            submit.signalSemaphoreCount = 1;
            submit.pSignalSemaphores = &presentable[index];
            vkQueueSubmit(queue, 1, &submit, fence);
            VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
            present.waitSemaphoreCount = 1;
            present.pWaitSemaphores = &presentable[index];
            present.swapchainCount = 1;
            present.pSwapchains = &swapchain;
            present.pImageIndices = &index;
            vkQueuePresentKHR(queue, &present);
            slot = 1 - slot;
        }
    };

    void Present_RawVulkan(benchmark::State& state)
    {
        Setup& setup = Shared();
        if (!setup.device)
        {
            state.SkipWithError("no device");
            return;
        }
        static RawLoop loop;
        if (!loop.ready)
        {
            Unbind(setup);
            // The render thread waits for batches now: the loop has the
            // device's queue to itself.
            loop.Make(setup);
        }
        for (int i = 0; i < 10; ++i) loop.Frame();
        for (auto _ : state) loop.Frame();
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
}

BENCHMARK(Present_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Present_RawVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("RawVulkan");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The device lives on to the end of the process, like the engine's.
    std::exit(0);
}
