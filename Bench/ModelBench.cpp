// Placing instances of a model against deep copies of it. One iteration
// makes N copies of a model of three meshes in a world (how the demo
// places its 32 x 32 characters), hands the render commands they posted to
// a rendering thread manager without a device, and lets them go again.
// "Place_Veltrane/N" instances a model of 2,000 triangles and
// "Place_DeepCopy/N" copies it with its geometry: an instance must cost at
// most 1/5 of a copy. "LargeModel_Veltrane/N" instances a model of 100,000
// triangles and "LargeModel_SmallModel/N" one of 100: an instance's cost
// must not follow the size of the meshes it shares (within 1.5x).

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "RatioReporter.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace
{
    // A model of three meshes sharing the triangles out between them: grids
    // of cells of two triangles each.
    std::shared_ptr<Model> ModelOfTriangles(int triangles)
    {
        auto model = CreateModel(nullptr);
        for (int part = 0; part < 3; ++part)
        {
            auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
            const int cells = std::max(1, triangles / 6);
            const int side = std::max(1, int(std::sqrt(float(cells))));
            const int rows = (cells + side - 1) / side;
            for (int y = 0; y <= rows; ++y)
                for (int x = 0; x <= side; ++x) mesh->AddVertex(float(x), float(part), float(y), 0, 1, 0, 0, 0);
            for (int cell = 0; cell < cells; ++cell)
            {
                const uint32_t x = uint32_t(cell % side), y = uint32_t(cell / side), w = uint32_t(side + 1);
                const uint32_t v = y * w + x;
                mesh->AddPrimitive(v, v + w, v + 1, 15);
                mesh->AddPrimitive(v + 1, v + w, v + w + 1, 15);
            }
            mesh->UpdateBounds();
        }
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        return model;
    }

    void Place(benchmark::State& state, int triangles, bool instance)
    {
        auto manager = std::make_shared<Render::RenderingThreadManager>();
        Core::GameEngine::UseRenderingThreadManager(manager);
        Core::GameEngine::Get();
        auto world = CreateWorld();
        auto source = ModelOfTriangles(triangles);
        const int count = int(state.range(0));
        std::vector<std::shared_ptr<Entity>> placed;
        placed.reserve(size_t(count));
        for (auto _ : state)
        {
            for (int n = 0; n < count; ++n)
                placed.push_back(instance ? source->Instantiate(world, true, true) : source->Copy(world, true, true));
            placed.clear();
            manager->Submit();
        }
        state.SetItemsProcessed(state.iterations() * count);
        world.reset();
        manager->Shutdown();
        Core::GameEngine::UseRenderingThreadManager(nullptr);
    }

    void Place_Veltrane(benchmark::State& state)
    {
        Place(state, 2000, true);
    }
    void Place_DeepCopy(benchmark::State& state)
    {
        Place(state, 2000, false);
    }
    void LargeModel_Veltrane(benchmark::State& state)
    {
        Place(state, 100000, true);
    }
    void LargeModel_SmallModel(benchmark::State& state)
    {
        Place(state, 100, true);
    }
}

BENCHMARK(Place_Veltrane)->Arg(1024)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Place_DeepCopy)->Arg(1024)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LargeModel_Veltrane)->Arg(1024)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LargeModel_SmallModel)->Arg(1024)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"DeepCopy", "SmallModel"});
}
