// Converting a mesh for the GPU against copying its vertex records. One
// iteration submits a mesh of 1M vertices (a 1000 x 1000 grid with its
// two triangles per cell), lit with per-vertex normals and colours, or
// skinned with four weighted bones a vertex, and hands the posted arrays
// to the mesh's render mirror, as a mesh resubmitted frame after frame
// does: the arrays the mirror let go come back for the next conversion. The
// reference copies the same 116 MB of vertex records with memcpy into
// memory already written once. The pairs
// are "SubmitLit_Veltrane"/"SubmitLit_Memcpy" and
// "SubmitSkinned_Veltrane"/"SubmitSkinned_Memcpy"; after the run the ratio
// Veltrane time / memcpy time is printed for each.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Models/Mesh.h"
#include "RatioReporter.h"
#include "Render/PendingUploads.h"
#include "Render/RenderingThreadManager.h"

using namespace Veltrane;

namespace
{
    constexpr int Side = 1000;

    std::vector<Vertex> GridVertices(bool skinned)
    {
        std::vector<Vertex> vertices;
        vertices.reserve(std::size_t(Side) * Side);
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
            {
                float u = float(x) / Side, v = float(y) / Side;
                // A rolling surface, so the normals point every which way.
                Vec3 normal = Vec3(std::sin(u * 40.0f), std::cos(v * 30.0f), 0.5f + u).Normalize();
                Vertex vertex(Vec3(float(x), std::sin(u * 40.0f) * 3.0f, float(y)), normal, Vec2(u, v), 1.0f);
                vertex.color = Vec4(u, v, 1.0f - u, 1.0f);
                if (skinned)
                {
                    float w = 0.25f + 0.5f * u;
                    vertex.boneweights = Vec4(w, (1.0f - w) * 0.5f, (1.0f - w) * 0.3f, (1.0f - w) * 0.2f);
                    for (int n = 0; n < 4; ++n) vertex.boneindices[n] = uint8_t((x + y * 7 + n * 13) % 256);
                }
                vertices.push_back(vertex);
            }
        return vertices;
    }

    std::vector<uint32_t> GridIndices()
    {
        std::vector<uint32_t> indices;
        indices.reserve(std::size_t(Side - 1) * (Side - 1) * 6);
        for (uint32_t y = 0; y + 1 < Side; ++y)
            for (uint32_t x = 0; x + 1 < Side; ++x)
            {
                uint32_t a = y * Side + x, b = a + 1, c = a + Side + 1, d = a + Side;
                indices.insert(indices.end(), {a, b, c, a, c, d});
            }
        return indices;
    }

    void Submit(benchmark::State& state, bool skinned)
    {
        auto manager = std::make_shared<Render::RenderingThreadManager>();
        manager->SetRunInline(true);
        Core::GameEngine::UseRenderingThreadManager(manager);
        Core::GameEngine::Get();
        auto mesh = CreateMesh(MESH_TRIANGLES, GridVertices(skinned), GridIndices());
        mesh->SetSkinned(skinned);
        manager->Submit();
        // A mesh submitted frame after frame: the arrays of the frames before
        // have come back as spares.
        for (int n = 0; n < 2; ++n)
        {
            mesh->Submit();
            manager->Submit();
        }
        for (auto _ : state)
        {
            mesh->Submit();
            manager->Submit();
        }
        benchmark::DoNotOptimize(Render::GetPendingUploads().Find(mesh->GetRenderMesh()));
        state.SetBytesProcessed(state.iterations() * int64_t(mesh->CountVertices()) * int64_t(sizeof(Vertex)));
        Render::GetPendingUploads().TakeAll();
        mesh.reset();
        manager->Submit();
        Core::GameEngine::UseRenderingThreadManager(nullptr);
    }

    void Copy(benchmark::State& state)
    {
        std::vector<Vertex> source = GridVertices(false);
        std::vector<Vertex> target(source.size());
        for (auto _ : state)
        {
            std::memcpy(target.data(), source.data(), source.size() * sizeof(Vertex));
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(target.back());
        state.SetBytesProcessed(state.iterations() * int64_t(source.size() * sizeof(Vertex)));
    }

    void SubmitLit_Veltrane(benchmark::State& state)
    {
        Submit(state, false);
    }
    void SubmitSkinned_Veltrane(benchmark::State& state)
    {
        Submit(state, true);
    }
    void SubmitLit_Memcpy(benchmark::State& state)
    {
        Copy(state);
    }
    void SubmitSkinned_Memcpy(benchmark::State& state)
    {
        Copy(state);
    }
}

BENCHMARK(SubmitLit_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SubmitLit_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SubmitSkinned_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SubmitSkinned_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Memcpy"});
}
