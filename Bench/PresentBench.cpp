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
#include "RawVulkanLoop.h"
#include "RenderThreadBench.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using VeltraneBench::Manager;
using VeltraneBench::OnRenderThread;
using VeltraneBench::RawLoop;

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
            setup.context->Initialize(setup.window, Width, Height);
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
            loop.clearcolor = {ClearColor.x, ClearColor.y, ClearColor.z, ClearColor.w};
            loop.Make(*setup.device, setup.window);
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
