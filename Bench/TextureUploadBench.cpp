// Texture upload rate: every level of a 2048 x 2048 RGBA8 texture (about
// 22 MB) handed to RenderTexture::SetPixels, carried into the image by a
// window render context's frame (staging copy, vkCmdCopyBufferToImage and
// the layout transitions) and waited for, against memcpy of the same bytes
// between two CPU blocks. Compare Upload_Veltrane over Upload_memcpy; the
// goal is at most 4.
//
// Needs a display (run under xvfb-run, as scripts/bench does) and the Vulkan
// driver (lavapipe: the image is CPU memory too).

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ClearingContext.h"
#include "RatioReporter.h"
#include "RenderThreadBench.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using VeltraneBench::Manager;
using VeltraneBench::OnRenderThread;

namespace
{
    constexpr int Size = 2048;

    struct Setup
    {
        std::shared_ptr<Window> window;
        std::shared_ptr<VeltraneGPUTest::ClearingContext> context;
        std::shared_ptr<RenderTexture> texture;
        // One buffer of pixels per level.
        std::vector<std::shared_ptr<Buffer>> levels;
        uint64_t bytes = 0;
        bool ready = false;
    };

    Setup& Shared()
    {
        static Setup setup;
        static bool made = false;
        if (made) return setup;
        made = true;
        setup.window = CreateWindow("Texture upload", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_CLIENTCOORDS);
        if (!setup.window) return setup;
        setup.context = std::make_shared<VeltraneGPUTest::ClearingContext>();
        OnRenderThread([&] {
            setup.context->Initialize(setup.window, 64, 64);
            if (!setup.context->initialized) return;
            setup.texture = std::make_shared<RenderTexture>();
            if (!setup.texture->Initialize(TEXTURE_2D, TEXTURE_RGBA, Size, Size, 1, 0, true, 1, TextureFlags(0), 1, 0))
                return;
            for (int mip = 0; mip < setup.texture->CountMipmaps(); ++mip)
            {
                const uint64_t bytes = setup.texture->GetDataSize(mip);
                auto level = CreateBuffer(bytes);
                std::memset(level->Data(), mip * 17 + 3, bytes);
                setup.levels.push_back(level);
                setup.bytes += bytes;
            }
            setup.ready = true;
        });
        return setup;
    }

    void Upload_Veltrane(benchmark::State& state)
    {
        Setup& setup = Shared();
        if (!setup.ready)
        {
            state.SkipWithError("no device");
            return;
        }
        bool uploaded = true;
        for (auto _ : state)
        {
            OnRenderThread([&] {
                for (size_t mip = 0; mip < setup.levels.size(); ++mip) setup.texture->SetPixels(setup.levels[mip], int(mip), 0);
                if (setup.context->Frame(false)) setup.context->Present();
                setup.context->device->WaitIdle();
                uploaded = uploaded && setup.texture->GetPendingPixels().empty();
                // The level buffers come back to the uploader, not to a result.
                Manager().stagingbuffers.clear();
            });
        }
        if (!uploaded) state.SkipWithError("a frame left levels waiting");
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.bytes));
    }

    void Upload_memcpy(benchmark::State& state)
    {
        Setup& setup = Shared();
        if (!setup.ready)
        {
            state.SkipWithError("no device");
            return;
        }
        std::vector<uint8_t> destination(setup.bytes);
        for (auto _ : state)
        {
            uint64_t offset = 0;
            for (const auto& level : setup.levels)
            {
                std::memcpy(destination.data() + offset, level->Data(), level->GetSize());
                offset += level->GetSize();
            }
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.bytes));
    }

    BENCHMARK(Upload_Veltrane)->UseRealTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(Upload_memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("memcpy");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Setup& setup = Shared();
    OnRenderThread([&] {
        setup.texture.reset();
        if (setup.context) setup.context->Release();
    });
    setup.context.reset();
    benchmark::Shutdown();
    // The device lives on to the end of the process, like the engine's.
    std::exit(0);
}
