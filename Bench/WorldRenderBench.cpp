// What one World::Render costs the main thread when every one of 1024
// models moved since the last frame: the render step queues each model's
// new placement for the render thread, submits the frame and takes the
// results, never waiting for the render thread, which draws into a window
// meanwhile. "WorldRender_Veltrane" takes the main thread's CPU time of the
// call; "WorldRender_PackedRecords" packs the same 1024 placement records
// (matrix, position, rotation, scale, colour and velocity) into a vector,
// the least any hand-over of them could cost. Moving the models is not timed.
// Goal: under 1 ms per call. Needs a display (xvfb-run under CI).

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "ThreadClock.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Models/Model.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderNode.h"
#include "Scene/World.h"

using namespace Veltrane;
using VeltraneBench::ThreadSeconds;

namespace
{
    constexpr int Count = 1024;
    constexpr int Frames = 240;

    Vec3 PlaceOf(int n, int frame)
    {
        return Vec3(float(n % 32), 0.01f * float(frame % 100), float(n / 32));
    }

    void WorldRender_Veltrane(benchmark::State& state)
    {
        auto window = CreateWindow(WString("World render"), 0, 0, 320, 240, GetDisplays().at(0), WINDOW_TITLEBAR);
        auto framebuffer = CreateFramebuffer(window);
        if (!framebuffer)
        {
            state.SkipWithError("no framebuffer");
            return;
        }
        auto world = CreateWorld();
        std::vector<std::shared_ptr<Model>> models;
        for (int n = 0; n < Count; ++n)
        {
            models.push_back(CreateModel(world));
            models.back()->SetPosition(PlaceOf(n, 0), false);
        }
        // The first frames make the shared resources and the device.
        for (int frame = 0; frame < 10; ++frame) world->Render(framebuffer, false, 0);
        int frame = 1;
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n) models[size_t(n)]->SetPosition(PlaceOf(n, frame), false);
            ++frame;
            const double start = ThreadSeconds();
            world->Render(framebuffer, false, 0);
            state.SetIterationTime(ThreadSeconds() - start);
        }
        state.SetItemsProcessed(state.iterations() * Count);
    }

    void WorldRender_PackedRecords(benchmark::State& state)
    {
        // The records the render step hands over, without their nodes.
        std::vector<NodePlacement> packed;
        std::vector<Mat4> matrices(Count);
        int frame = 1;
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n)
            {
                const Vec3 place = PlaceOf(n, frame);
                matrices[size_t(n)].t = Vec4(place.x, place.y, place.z, 1.0f);
            }
            ++frame;
            const double start = ThreadSeconds();
            packed.clear();
            for (int n = 0; n < Count; ++n)
            {
                const Mat4& m = matrices[size_t(n)];
                packed.push_back({nullptr, m, m.GetTranslation(), Quat(), Vec3(1.0f), Vec4(1.0f), Vec3()});
            }
            benchmark::DoNotOptimize(packed.data());
            benchmark::ClobberMemory();
            state.SetIterationTime(ThreadSeconds() - start);
        }
        state.SetItemsProcessed(state.iterations() * Count);
    }
}

BENCHMARK(WorldRender_Veltrane)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WorldRender_PackedRecords)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("PackedRecords");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
