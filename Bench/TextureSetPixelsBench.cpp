// A 2048 x 2048 RGBA level (16 MiB) sent with Texture::SetPixels until it
// is in the image on the device: the copy on the main thread, the command,
// the render thread's upload in the next frame of a small window, and a
// round trip to learn it is done; against memcpy of the same bytes.
// Compare SetPixels_Veltrane over SetPixels_memcpy.
//
// Needs a display (run under xvfb-run, as scripts/bench does) and the Vulkan
// driver (lavapipe: the image is CPU memory too).

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Models/Texture.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace
{
    constexpr int Side = 2048;
    constexpr uint64_t Bytes = uint64_t(Side) * Side * 4;

    struct Setup
    {
        std::shared_ptr<World> world;
        std::shared_ptr<Framebuffer> framebuffer;
        std::shared_ptr<Texture> texture;
        std::shared_ptr<Buffer> pixels;
    };

    Setup& Scene()
    {
        static Setup setup = [] {
            Setup made;
            made.world = CreateWorld();
            made.framebuffer = CreateFramebuffer(
                CreateWindow("Texture upload", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_CLIENTCOORDS));
            made.texture = CreateTexture(TEXTURE_2D, Side, Side);
            made.pixels = CreateBuffer(Bytes);
            std::memset(made.pixels->Data(), 0x5A, Bytes);
            return made;
        }();
        return setup;
    }

    // Asked on the render thread, after the commands posted before.
    bool Uploaded(const std::shared_ptr<Render::RenderTexture>& mirror)
    {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> result = answer->get_future();
        auto& manager = Core::GameEngine::Get()->renderingthreadmanager;
        manager->AddCommand([mirror, answer] { answer->set_value(!mirror->IsPending()); });
        manager->Submit();
        return result.get();
    }

    void SetPixels_Veltrane(benchmark::State& state)
    {
        Setup& setup = Scene();
        if (!setup.framebuffer || !setup.texture)
        {
            state.SkipWithError("no window or texture");
            return;
        }
        while (!Uploaded(setup.texture->GetRenderTexture())) setup.world->Render(setup.framebuffer, false, 0);
        for (auto _ : state)
        {
            setup.texture->SetPixels(setup.pixels);
            do
                setup.world->Render(setup.framebuffer, false, 0);
            while (!Uploaded(setup.texture->GetRenderTexture()));
        }
        state.SetBytesProcessed(int64_t(state.iterations() * Bytes));
    }

    void SetPixels_memcpy(benchmark::State& state)
    {
        std::vector<uint8_t> source(Bytes, 0x5A), destination(Bytes, 0);
        for (auto _ : state)
        {
            std::memcpy(destination.data(), source.data(), Bytes);
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations() * Bytes));
    }
}

BENCHMARK(SetPixels_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SetPixels_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("memcpy");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The engine and its device live on to the end of the process.
    std::exit(0);
}
