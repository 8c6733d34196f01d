// Binning 1000 point lights into a camera's 16 x 8 x 24 light grid, as the
// culling thread does each pass for each camera. "Bin_Veltrane" bins every
// light with LightDescriptor::Bin (cell hulls rebuilt once per pass, only
// the cells a light's screen box covers tested); "Bin_EveryCell" builds
// every cell's hull the same way and tests every light against every cell.
// Both fill the same cell lists. After the run the ratio Veltrane /
// every-cell is printed (the target is at most 0.2).

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/LightDescriptor.h"
#include "Math/ConvexHull.h"
#include "Math/Mat4.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    constexpr int Count = 1000;
    constexpr int Point = 4;
    const iVec3 Grid(16, 8, 24);

    // A perspective camera at the origin looking down +Z, far 100, into a
    // 1280 x 720 target, with 1000 point lights of range 2 spread through
    // its view from 6 to 96 units ahead.
    struct Scene
    {
        std::shared_ptr<Culling::CullingCamera> camera = std::make_shared<Culling::CullingCamera>();
        Culling::CullingBuffer target;
        std::vector<Core::LightDescriptor> lights;

        Scene()
        {
            camera->projectionmode = 2;
            camera->range = Vec2(0.1f, 100.0f);
            target.width = 1280;
            target.height = 720;
            for (int n = 0; n < Count; ++n)
            {
                const float depth = 6.0f + float(n % 40) * 2.3f;
                const float x = (float(n / 40 % 5) / 4.0f - 0.5f) * depth * 1.4f;
                const float y = (float(n / 200) / 4.0f - 0.5f) * depth * 0.8f;
                Core::LightDescriptor light;
                light.type = Point;
                light.lightindex = n;
                light.range = Vec2(0.1f, 2.0f);
                const Vec3 centre(x, y, depth);
                light.bounds = Aabb(centre - Vec3(2.0f), centre + Vec3(2.0f));
                Mat4 placement;
                placement[3] = Vec4(centre.x, centre.y, centre.z, 1.0f);
                light.matrix = placement;
                lights.push_back(light);
            }
        }
    };

    void Bin_Veltrane(benchmark::State& state)
    {
        Scene scene;
        Core::LightCellLists cells;
        Core::LightCellHulls hulls;
        size_t entries = 0;
        for (auto _ : state)
        {
            Core::AdvanceLightBinFrame();
            cells.clear();
            for (const auto& light : scene.lights) light.Bin(*scene.camera, scene.target, cells, hulls, Grid);
            entries = 0;
            for (const auto& [key, cell] : cells) entries += cell[Point].size();
            benchmark::DoNotOptimize(entries);
        }
        state.counters["entries"] = double(entries);
        state.SetItemsProcessed(state.iterations() * Count);
    }

    void Bin_EveryCell(benchmark::State& state)
    {
        Scene scene;
        // Every cell's hull, rebuilt each pass as Bin rebuilds its cells.
        std::vector<std::shared_ptr<Core::ConvexHull>> hulls;
        for (int n = 0; n < Grid.x * Grid.y * Grid.z; ++n) hulls.push_back(CreateBoxConvexHull(1.0f, 1.0f, 1.0f));
        Core::LightCellLists cells;
        size_t entries = 0;
        for (auto _ : state)
        {
            cells.clear();
            int n = 0;
            for (int z = 0; z < Grid.z; ++z)
                for (int y = 0; y < Grid.y; ++y)
                    for (int x = 0; x < Grid.x; ++x)
                    {
                        Core::ConvexHull& hull = *hulls[size_t(n++)];
                        const float x0 = float(x) / float(Grid.x), x1 = float(x + 1) / float(Grid.x);
                        const float y0 = float(y) / float(Grid.y), y1 = float(y + 1) / float(Grid.y);
                        const float z0 = std::pow(float(z) / float(Grid.z), 1.8181819f);
                        const float z1 = std::pow(float(z + 1) / float(Grid.z), 1.8181819f);
                        const std::array<Vec3, 8> corners = {Vec3(x0, y0, z0), Vec3(x1, y0, z0), Vec3(x1, y0, z1),
                                                             Vec3(x0, y0, z1), Vec3(x0, y1, z0), Vec3(x1, y1, z0),
                                                             Vec3(x1, y1, z1), Vec3(x0, y1, z1)};
                        for (int c = 0; c < 8; ++c)
                            hull.SetVertexPosition(c, scene.camera->Unproject(corners[size_t(c)], scene.target), false);
                        hull.UpdatePlanes();
                        hull.UpdateBounds();
                        for (const auto& light : scene.lights)
                            if (hull.IntersectsPoint(light.bounds.center, light.range.y))
                                cells[iVec3(z, y, x)][Point].push_back(light.lightindex);
                    }
            entries = 0;
            for (const auto& [key, cell] : cells) entries += cell[Point].size();
            benchmark::DoNotOptimize(entries);
        }
        state.counters["entries"] = double(entries);
        state.SetItemsProcessed(state.iterations() * Count);
    }
}

BENCHMARK(Bin_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(Bin_EveryCell)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"EveryCell"});
}
