// Moving entities against the bare matrix work. One frame: 1024 pivots
// under one turned, scaled parent each get a new position, the world files
// its roots again and sends the moved placements to the render nodes
// (UpdateOctree, UpdateRenderNodes), and the render commands all of it
// posts go to a rendering thread manager without a device, submitted once
// per frame to its worker. The reference builds each matrix from position,
// rotation and scale and multiplies it by the parent's matrix, over the
// same data. The pair is "PivotFrame_Veltrane" and "PivotFrame_RawMatrices";
// after the run the ratio Veltrane time / raw time is printed.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Render/RenderingThreadManager.h"
#include "Math/Mat4.h"
#include "RatioReporter.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace
{
    constexpr int Count = 1024;

    // Where pivot n stands in a frame.
    Vec3 PositionAt(int n, int64_t frame)
    {
        return Vec3(float(n % 32), float(frame % 64) * 0.25f, float(n / 32));
    }

    void PivotFrame_Veltrane(benchmark::State& state)
    {
        auto manager = std::make_shared<Render::RenderingThreadManager>();
        Core::GameEngine::UseRenderingThreadManager(manager);
        Core::GameEngine::Get();
        auto world = CreateWorld();
        auto parent = CreatePivot(world);
        parent->SetPosition(1, 2, 3);
        parent->SetRotation(0, 30, 0);
        parent->SetScale(2);
        std::vector<std::shared_ptr<Pivot>> pivots;
        for (int n = 0; n < Count; ++n)
        {
            pivots.push_back(CreatePivot(world));
            pivots.back()->SetRotation(0, float(n), 0);
            pivots.back()->SetParent(parent, false);
        }
        manager->Submit();
        int64_t frame = 1;
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n)
            {
                Vec3 p = PositionAt(n, frame);
                pivots[n]->SetPosition(p.x, p.y, p.z);
            }
            world->UpdateOctree();
            world->UpdateRenderNodes();
            manager->Submit();
            ++frame;
        }
        benchmark::DoNotOptimize(pivots.back()->matrix);
        state.SetItemsProcessed(state.iterations() * Count);
        manager->Shutdown();
        Core::GameEngine::UseRenderingThreadManager(nullptr);
    }

    void PivotFrame_RawMatrices(benchmark::State& state)
    {
        Mat4 parent(Vec3(1, 2, 3), Quat(Vec3(0, 30, 0)), Vec3(2));
        std::vector<Vec3> positions(Count), scales(Count, Vec3(1));
        std::vector<Quat> rotations;
        std::vector<Mat4> matrices(Count);
        for (int n = 0; n < Count; ++n) rotations.push_back(Quat(Vec3(0, float(n), 0)));
        int64_t frame = 1;
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n)
            {
                positions[n] = PositionAt(n, frame);
                matrices[n] = parent * Mat4(positions[n], rotations[n], scales[n]);
            }
            benchmark::ClobberMemory();
            ++frame;
        }
        benchmark::DoNotOptimize(matrices.back());
        state.SetItemsProcessed(state.iterations() * Count);
    }
}

BENCHMARK(PivotFrame_Veltrane);
BENCHMARK(PivotFrame_RawMatrices);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("RawMatrices");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
