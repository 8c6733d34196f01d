// Moving point lights against moving pivots. One frame: 1000 entities of a
// world each get a new position (bounds, octree queue and the render
// commands their moves post), the world files its roots again and sends the
// moved placements (UpdateOctree, UpdateRenderNodes), and the commands go
// to a rendering thread manager without a device, submitted once per frame
// to its worker. The pair is "MoveFrame_Veltrane" (point lights) and
// "MoveFrame_Pivots"; after the run the ratio lights / pivots is printed
// (the target is at most 3).

#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Lights/PointLight.h"
#include "RatioReporter.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace
{
    constexpr int Count = 1000;

    Vec3 PositionAt(int n, int64_t frame)
    {
        return Vec3(float(n % 32) * 4.0f, float(frame % 64) * 0.25f, float(n / 32) * 4.0f);
    }

    void MoveFrames(benchmark::State& state, const std::function<std::shared_ptr<Entity>(std::shared_ptr<World>)>& make)
    {
        auto manager = std::make_shared<Render::RenderingThreadManager>();
        Core::GameEngine::UseRenderingThreadManager(manager);
        Core::GameEngine::Get();
        auto world = CreateWorld();
        std::vector<std::shared_ptr<Entity>> entities;
        for (int n = 0; n < Count; ++n)
        {
            entities.push_back(make(world));
            entities.back()->SetPosition(PositionAt(n, 0));
        }
        world->UpdateOctree();
        world->UpdateRenderNodes();
        manager->Submit();
        int64_t frame = 1;
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n) entities[n]->SetPosition(PositionAt(n, frame));
            world->UpdateOctree();
            world->UpdateRenderNodes();
            manager->Submit();
            ++frame;
        }
        benchmark::DoNotOptimize(entities.back()->matrix);
        state.SetItemsProcessed(state.iterations() * Count);
        entities.clear();
        world.reset();
        manager->Shutdown();
        Core::GameEngine::UseRenderingThreadManager(nullptr);
    }

    void MoveFrame_Veltrane(benchmark::State& state)
    {
        MoveFrames(state, [](std::shared_ptr<World> world) { return CreatePointLight(world, 3.0f); });
    }

    void MoveFrame_Pivots(benchmark::State& state)
    {
        MoveFrames(state, [](std::shared_ptr<World> world) { return CreatePivot(world); });
    }
}

BENCHMARK(MoveFrame_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(MoveFrame_Pivots)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("Pivots");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
