// World::Pick among 10,000 boxes (a 100 x 100 grid, 3 units apart) against
// the loop an application would write without the world's octree: each
// box's own Pick on the same segment, shortened at every hit so the
// nearest one wins, as the closest pick does. Each iteration picks 64
// vertical segments through random cells of the grid (some between the
// boxes, a miss). The goal: the world at least 20 times faster.

#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Math/PickInfo.h"
#include "Models/Model.h"
#include "RatioReporter.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace
{
    constexpr int Side = 100;
    constexpr int Segments = 64;

    struct Scene
    {
        std::shared_ptr<Render::RenderingThreadManager> manager = std::make_shared<Render::RenderingThreadManager>();
        std::shared_ptr<World> world;
        std::vector<std::shared_ptr<Model>> boxes;
        std::vector<Vec3> starts, ends;

        Scene()
        {
            Core::GameEngine::UseRenderingThreadManager(manager);
            Core::GameEngine::Get();
            world = CreateWorld();
            for (int n = 0; n < Side * Side; ++n)
            {
                boxes.push_back(CreateBox(world));
                boxes.back()->SetPosition(Vec3(float(n % Side) * 3.0f - 150.0f, 0, float(n / Side) * 3.0f - 150.0f));
            }
            manager->Submit();
            std::mt19937 random(7);
            std::uniform_real_distribution<float> place(-151.0f, 148.0f);
            for (int n = 0; n < Segments; ++n)
            {
                const float x = place(random), z = place(random);
                starts.emplace_back(x, 20.0f, z);
                ends.emplace_back(x, -20.0f, z);
            }
            // Every mesh builds its pick tree on its first pick, and the
            // octree files the boxes on the first query.
            for (int n = 0; n < Segments; ++n) world->Pick(starts[size_t(n)], ends[size_t(n)], 0.0f, true);
            for (auto& box : boxes)
            {
                PickInfo info;
                box->Pick(Vec3(box->GetPosition(true).x, 20, box->GetPosition(true).z),
                          Vec3(box->GetPosition(true).x, -20, box->GetPosition(true).z), info, 0.0f, true, false);
            }
        }
    };

    Scene& Data()
    {
        static Scene scene;
        return scene;
    }

    void ClosestPick_Veltrane(benchmark::State& state)
    {
        Scene& scene = Data();
        int hits = 0;
        for (auto _ : state)
            for (int n = 0; n < Segments; ++n)
                hits += scene.world->Pick(scene.starts[size_t(n)], scene.ends[size_t(n)], 0.0f, true).success;
        benchmark::DoNotOptimize(hits);
        state.SetItemsProcessed(state.iterations() * Segments);
    }

    void ClosestPick_EveryBox(benchmark::State& state)
    {
        Scene& scene = Data();
        int hits = 0;
        for (auto _ : state)
            for (int n = 0; n < Segments; ++n)
            {
                PickInfo info;
                const Vec3 start = scene.starts[size_t(n)];
                Vec3 end = scene.ends[size_t(n)];
                bool hit = false;
                for (auto& box : scene.boxes)
                    if (box->Pick(start, end, info, 0.0f, true, false))
                    {
                        end = info.position;
                        hit = true;
                    }
                hits += hit;
            }
        benchmark::DoNotOptimize(hits);
        state.SetItemsProcessed(state.iterations() * Segments);
    }
}

BENCHMARK(ClosestPick_Veltrane);
BENCHMARK(ClosestPick_EveryBox);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("EveryBox");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Data().manager->Shutdown();
    Core::GameEngine::UseRenderingThreadManager(nullptr);
    return 0;
}
