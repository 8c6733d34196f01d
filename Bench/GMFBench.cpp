// Loading a model document of 1M vertices and about 2M triangles in one
// mesh from a memory stream (ModelBase::Load: the loader trial, the
// document read, the mesh built with its tangents, one model around it),
// against a hand-written loop doing the same work without the document:
// the same vertex and index arrays copied into CreateMesh, then
// UpdateTangents and UpdateBounds. The pair is "LoadModel_Veltrane"/
// "LoadModel_HandLoop"; after the run the ratio of their times is printed.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GameEngine.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "PluginSDK/GMFFile.h"
#include "PluginSDK/MemWriter.h"
#include "RatioReporter.h"
#include "Render/RenderingThreadManager.h"

using namespace Veltrane;

namespace
{
    constexpr int Side = 1000;

    // A rolling 1000 x 1000 grid with normals, colours and texture
    // coordinates, two triangles a cell.
    struct Grid
    {
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;

        Grid()
        {
            vertices.reserve(size_t(Side) * Side);
            for (int y = 0; y < Side; ++y)
                for (int x = 0; x < Side; ++x)
                {
                    const float u = float(x) / Side, v = float(y) / Side;
                    const Vec3 normal = Vec3(std::sin(u * 40.0f), std::cos(v * 30.0f), 0.5f + u).Normalize();
                    Vertex vertex(Vec3(float(x), std::sin(u * 40.0f) * 3.0f, float(y)), normal, Vec2(u, v), 1.0f);
                    vertex.color = Vec4(u, v, 1.0f - u, 1.0f);
                    vertices.push_back(vertex);
                }
            indices.reserve(size_t(Side - 1) * (Side - 1) * 6);
            for (uint32_t y = 0; y + 1 < Side; ++y)
                for (uint32_t x = 0; x + 1 < Side; ++x)
                {
                    const uint32_t a = y * Side + x, b = a + 1, c = a + Side + 1, d = a + Side;
                    indices.insert(indices.end(), {a, b, c, a, c, d});
                }
        }
    };

    const Grid& TheGrid()
    {
        static const Grid grid;
        return grid;
    }

    // The grid as a document: one mesh, one node listing it.
    std::shared_ptr<Buffer> Document()
    {
        const Grid& grid = TheGrid();
        PluginSDK::GMFFile document;
        auto* mesh = new PluginSDK::GMFMesh(document);
        mesh->vertices = grid.vertices;
        mesh->indices = grid.indices;
        (new PluginSDK::GMFNode(document, 1))->lods = {{{1}}};
        PluginSDK::MemWriter writer;
        document.Save(writer, PluginSDK::GMFFile::SAVE_FREEMESHES);
        auto buffer = CreateBuffer(writer.GetSize());
        std::memcpy(buffer->Data(), writer.Data(), writer.GetSize());
        return buffer;
    }

    // Meshes post their mirrors' commands; they run on this thread, as
    // the render thread would run them, and are not timed.
    struct InlineRendering
    {
        std::shared_ptr<Render::RenderingThreadManager> manager = std::make_shared<Render::RenderingThreadManager>();
        InlineRendering()
        {
            manager->SetRunInline(true);
            Core::GameEngine::UseRenderingThreadManager(manager);
            Core::GameEngine::Get();
        }
        ~InlineRendering()
        {
            manager->Submit();
            Core::GameEngine::UseRenderingThreadManager(nullptr);
        }
    };

    void LoadModel_Veltrane(benchmark::State& state)
    {
        InlineRendering rendering;
        const auto bytes = Document();
        for (auto _ : state)
        {
            auto asset = std::make_shared<ModelBase>();
            if (!asset->Load(CreateBufferStream(bytes), LOAD_QUIET)) state.SkipWithError("the document did not load");
            benchmark::DoNotOptimize(asset->prototype.get());
            state.PauseTiming();
            asset.reset();
            rendering.manager->Submit();
            state.ResumeTiming();
        }
    }

    void LoadModel_HandLoop(benchmark::State& state)
    {
        InlineRendering rendering;
        const Grid& grid = TheGrid();
        for (auto _ : state)
        {
            auto mesh = CreateMesh(MESH_TRIANGLES, grid.vertices, grid.indices);
            mesh->UpdateTangents();
            mesh->UpdateBounds();
            benchmark::DoNotOptimize(mesh.get());
            state.PauseTiming();
            mesh.reset();
            rendering.manager->Submit();
            state.ResumeTiming();
        }
    }
}

BENCHMARK(LoadModel_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadModel_HandLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"HandLoop"});
}
