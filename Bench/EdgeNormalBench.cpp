// The hard-edge pass of a model on meshes of about N edges, with the grid
// search ("EdgeNormals_Veltrane/N") against the search that visits every
// edge of the level for each edge end ("EdgeNormals_Quadratic/N"). The
// meshes are two facetted grids over the same surface, each cell with
// vertices of its own and a normal of its own, so nearly every edge has
// partners in both meshes, as in a model whose hard edges are split for
// flat shading. The goal: a tenth of the quadratic time at 10,000 edges.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Models/EdgeNormals.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    // Two triangle meshes of about edges edges in all over a bumpy grid.
    std::vector<std::shared_ptr<Lod>> Level(int edges)
    {
        auto lod = std::make_shared<Lod>();
        // Three edges per triangle, two triangles per cell, two meshes.
        const int cells = std::max(1, edges / 12);
        const int side = std::max(1, int(std::sqrt(double(cells))));
        for (int part = 0; part < 2; ++part)
        {
            auto mesh = CreateMesh(MESH_TRIANGLES);
            for (int n = 0; n < cells; ++n)
            {
                const float x = float(n % side), z = float(n / side);
                auto height = [](float px, float pz) { return 0.3f * std::sin(px * 0.7f) * std::cos(pz * 0.5f); };
                const Vec3 corners[4] = {Vec3(x, height(x, z), z), Vec3(x + 1, height(x + 1, z), z),
                                         Vec3(x + 1, height(x + 1, z + 1), z + 1), Vec3(x, height(x, z + 1), z + 1)};
                // One normal per cell, leaning one way on the first mesh and
                // the other way on the second.
                const Vec3 normal = Vec3(part ? 0.3f : -0.3f, 1.0f, float(n % 3) * 0.2f).Normalize();
                uint32_t v[4];
                for (int k = 0; k < 4; ++k) v[k] = mesh->AddVertex(corners[k], normal);
                mesh->AddPrimitive(v[0], v[2], v[1], 15);
                mesh->AddPrimitive(v[0], v[3], v[2], 15);
            }
            lod->meshes.push_back(mesh);
        }
        return {lod};
    }

    void Run(benchmark::State& state, Core::EdgeSearch search)
    {
        auto level = Level(int(state.range(0)));
        for (auto _ : state)
        {
            Core::UpdateEdgeNormals(level, 0.01f, 0.1f, search);
            benchmark::ClobberMemory();
        }
        // The meshes were marked for sending; there is no renderer here.
        Core::GameEngine::Get()->modifiedmeshes.clear();
        state.counters["edges"] = double(level[0]->meshes[0]->CountEdges() * 2);
    }

    void EdgeNormals_Veltrane(benchmark::State& state)
    {
        Run(state, Core::EdgeSearch::Hashed);
    }

    void EdgeNormals_Quadratic(benchmark::State& state)
    {
        Run(state, Core::EdgeSearch::Exhaustive);
    }
}

BENCHMARK(EdgeNormals_Veltrane)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EdgeNormals_Quadratic)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Quadratic"});
}
