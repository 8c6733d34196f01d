// Area queries through the scene octree against testing every entity.
// 10,000 pivots stand spread over a world of size 1024; in one frame 1,000
// of them take a step, the world files them again (UpdateOctree, with its
// commands to a rendering thread manager without a device, submitted to
// its worker once per frame), and 100 boxes of 32 units ask for what they
// hold. The reference makes the same moves and answers the same boxes by
// testing every entity's recursive bounds. "AreaQueries" times the 100
// boxes alone. After the run the ratios Veltrane time / brute-force time
// are printed.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Render/RenderingThreadManager.h"
#include "RatioReporter.h"
#include "Scene/OctreeNode.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace
{
    constexpr int Count = 10000;
    constexpr int Moving = 1000;
    constexpr int Queries = 100;

    // The same pseudo-random numbers in every run.
    class Sequence
    {
    public:
        explicit Sequence(uint32_t seed) : state(seed) {}
        // In [lo, hi).
        float Next(float lo, float hi)
        {
            state = state * 1664525u + 1013904223u;
            return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
        }

    private:
        uint32_t state;
    };

    // A world full of pivots, and the query boxes.
    class Scene
    {
    public:
        Scene()
        {
            manager = std::make_shared<Render::RenderingThreadManager>();
            Core::GameEngine::UseRenderingThreadManager(manager);
            Core::GameEngine::Get();
            world = CreateWorld();
            Sequence random(7);
            for (int n = 0; n < Count; ++n)
            {
                pivots.push_back(CreatePivot(world));
                pivots.back()->SetPosition(random.Next(-500, 500), random.Next(0, 20), random.Next(-500, 500));
            }
            for (int n = 0; n < Queries; ++n)
            {
                Vec3 centre(random.Next(-480, 480), 10, random.Next(-480, 480));
                boxes.push_back(Aabb(centre - Vec3(16), centre + Vec3(16)));
            }
            world->UpdateOctree();
            manager->Submit();
        }

        ~Scene()
        {
            manager->Shutdown();
            Core::GameEngine::UseRenderingThreadManager(nullptr);
        }

        // A step for the frame's share of the pivots.
        void Move(int64_t frame)
        {
            const int first = int(frame % (Count / Moving)) * Moving;
            const float step = frame % 2 ? 0.75f : -0.75f;
            for (int n = first; n < first + Moving; ++n) pivots[n]->Translate(step, 0, step * 0.5f);
        }

        size_t AskOctree()
        {
            size_t found = 0;
            for (const Aabb& box : boxes)
            {
                result.clear();
                world->octree->GetEntitiesInArea(box, result);
                found += result.size();
            }
            return found;
        }

        size_t AskEveryEntity()
        {
            size_t found = 0;
            for (const Aabb& box : boxes)
            {
                result.clear();
                for (const auto& pivot : pivots)
                {
                    if (pivot->recursiveboundsdirty) pivot->UpdateBounds(BOUNDS_RECURSIVE);
                    if (pivot->recursivebounds.IntersectsAabb(box)) result.push_back(pivot);
                }
                found += result.size();
            }
            return found;
        }

        std::shared_ptr<Render::RenderingThreadManager> manager;
        std::shared_ptr<World> world;
        std::vector<std::shared_ptr<Pivot>> pivots;
        std::vector<Aabb> boxes;
        std::vector<std::shared_ptr<Entity>> result;
    };

    // Frame after frame: the moves, then the octree files the moved pivots
    // and answers the boxes, or every entity is tested for each box.
    void RunFrames(benchmark::State& state, bool octree)
    {
        Scene scene;
        int64_t frame = 0;
        size_t found = 0;
        for (auto _ : state)
        {
            scene.Move(frame++);
            if (octree)
            {
                scene.world->UpdateOctree();
                found += scene.AskOctree();
            }
            else
                found += scene.AskEveryEntity();
            scene.manager->Submit();
        }
        benchmark::DoNotOptimize(found);
    }

    void OctreeFrame_Veltrane(benchmark::State& state)
    {
        RunFrames(state, true);
    }

    void OctreeFrame_BruteForce(benchmark::State& state)
    {
        RunFrames(state, false);
    }

    void AreaQueries_Veltrane(benchmark::State& state)
    {
        Scene scene;
        // Both ways must find the same entities, or the pair measures nothing.
        if (scene.AskOctree() != scene.AskEveryEntity()) state.SkipWithError("the octree finds other entities");
        size_t found = 0;
        for (auto _ : state) found += scene.AskOctree();
        benchmark::DoNotOptimize(found);
        state.counters["found"] = double(scene.AskOctree());
    }

    void AreaQueries_BruteForce(benchmark::State& state)
    {
        Scene scene;
        size_t found = 0;
        for (auto _ : state) found += scene.AskEveryEntity();
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(OctreeFrame_Veltrane)->Unit(benchmark::kMicrosecond);
BENCHMARK(OctreeFrame_BruteForce)->Unit(benchmark::kMicrosecond);
BENCHMARK(AreaQueries_Veltrane)->Unit(benchmark::kMicrosecond);
BENCHMARK(AreaQueries_BruteForce)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("BruteForce");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
