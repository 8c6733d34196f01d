// The demo's scene at 1280 x 720 on the Vulkan driver (lavapipe), driven by
// the demo library exactly as the demo runs it:
// - Demo_Veltrane: the frames per second the render thread draws while the
//   demo's main loop runs (the "fps" counter);
// - MainThread_Veltrane against MainThread_EmptyWorld: the main thread's
//   CPU time per pass of the loop (the thread clock around World::Update
//   and World::Render, so the clock's paced sleep is left out), for the
//   demo's world and for an empty world rendered into the same window.
//   The goal is well under 1 ms per pass.
//
// Runs in the demo's build folder, whose assets the scene loads. Needs a
// display (run under xvfb-run, as scripts/bench does).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "AnimationDemo.h"
#include "RatioReporter.h"
#include "ThreadClock.h"

#include "Rendering/RenderWorld.h"

using namespace Veltrane;
using VeltraneBench::ThreadSeconds;

namespace
{
    // Frames whose transfers the render thread recorded: one per frame.
    std::atomic<uint64_t> drawnframes{0};

    void CountFrame(const Render::VkRenderer&, std::shared_ptr<Object>) { drawnframes.fetch_add(1); }

    struct Scene
    {
        VeltraneDemo::AnimationDemo demo;
        std::shared_ptr<World> empty;
        bool ready = false;
    };

    Scene& Shared()
    {
        static Scene scene;
        static bool made = false;
        if (made) return scene;
        made = true;
        if (chdir(VELTRANE_DEMO_FOLDER) != 0 || !scene.demo.Start()) return scene;
        scene.demo.GetWorld()->AddHook(Render::RenderWorld::HOOK_TRANSFER, CountFrame, nullptr, true);
        scene.empty = CreateWorld();
        CreateCamera(scene.empty)->SetClearColor(Vec4(0.25f, 0.25f, 0.25f, 0.25f));
        // The first frames make the pipelines and upload the character.
        for (int pass = 0; pass < 30; ++pass) scene.demo.Pass();
        scene.ready = true;
        return scene;
    }

    void Demo_Veltrane(benchmark::State& state)
    {
        Scene& scene = Shared();
        if (!scene.ready)
        {
            state.SkipWithError("the demo did not start");
            return;
        }
        const uint64_t first = drawnframes.load();
        for (auto _ : state) scene.demo.Pass();
        state.counters["fps"] = benchmark::Counter(double(drawnframes.load() - first), benchmark::Counter::kIsRate);
        state.counters["label"] = double(scene.demo.GetWorld()->renderstats.framerate);
    }

    // Passes of the demo's loop with the thread clock around the update and
    // render of the demo's world, or of the empty one into the same window.
    void MainThread(benchmark::State& state, bool empty)
    {
        Scene& scene = Shared();
        if (!scene.ready)
        {
            state.SkipWithError("the demo did not start");
            return;
        }
        const auto world = empty ? scene.empty : scene.demo.GetWorld();
        const auto framebuffer = scene.demo.GetFramebuffer();
        for (auto _ : state)
        {
            const double start = ThreadSeconds();
            world->Update(60, 0, 1, 1);
            world->Render(framebuffer, false, 0);
            state.SetIterationTime(ThreadSeconds() - start);
        }
    }

    void MainThread_Veltrane(benchmark::State& state) { MainThread(state, false); }
    void MainThread_EmptyWorld(benchmark::State& state) { MainThread(state, true); }
}

BENCHMARK(Demo_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(MainThread_Veltrane)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MainThread_EmptyWorld)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("EmptyWorld");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::exit(0);
}
