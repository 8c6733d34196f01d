// Loading an OBJ model of 1M triangles (positions, texture coordinates and
// normals, every vertex shared by six faces) against tinyobjloader parsing
// the same file, followed by the same work the engine's loader does after
// parsing: the X mirror and v flip, one vertex per distinct index triple,
// the file's winding, and one CreateMesh.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include "Graphics/Vertex.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    // 708 x 708 quads, two triangles each: 1,002,528 faces.
    constexpr int Quads = 708;

    // Writes the file on the first call and afterwards only returns its path. Both benchmarks call
    // it before their loops, which keeps the writing out of the times. The stream closes when the
    // lambda ends, so the file is complete before anyone gets the path.
    const std::string& TestFile()
    {
        static const std::string path = [] {
            std::string file = (std::filesystem::temp_directory_path() / "veltrane-bench-grid.obj").string();
            std::ofstream out(file, std::ios::binary);
            // 708 quads need 709 points a side, 502,681 points in all.
            constexpr int side = Quads + 1;
            char line[160];
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                {
                    // Each point writes one v, one vt and one vn line, so its position, texture
                    // coordinate and normal share the same number.
                    std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\nvt %.6f %.6f\nvn 0 1 %.6f\n", x * 0.01,
                                  (x * y % 17) * 0.001, y * 0.01, x / double(Quads), y / double(Quads),
                                  (x % 3) * 0.01);
                    out << line;
                }
            for (int y = 0; y < Quads; ++y)
                for (int x = 0; x < Quads; ++x)
                {
                    // OBJ counts from 1: the first quad has a = 1, b = 2, c = 710 and d = 711,
                    // giving the faces 1, 710, 2 and 2, 710, 711.
                    const int a = y * side + x + 1, b = a + 1, c = a + side, d = c + 1;
                    std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n",
                                  a, a, a, c, c, c, b, b, b, b, b, b, c, c, c, d, d, d);
                    out << line;
                }
            return file;
        }();
        return path;
    }

    void LoadOBJ_Veltrane(benchmark::State& state)
    {
        const WString path(TestFile());
        for (auto _ : state)
        {
            // The model goes out of scope at the end of each pass, so letting it go is timed along
            // with loading it.
            auto model = LoadModel(nullptr, path, LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
            if (!model) state.SkipWithError("the model did not load");
            benchmark::DoNotOptimize(model.get());
            model->modelbase->SetPath(WString());
        }
    }

    // The standard library has no hash for tuples, so the map of shared vertices needs this one.
    struct TripleHash
    {
        size_t operator()(const std::tuple<int, int, int>& t) const
        {
            // Each index goes through uint32_t first, so that a negative one does not fill the
            // upper half with sign bits. A different multiplier for each place keeps triples such
            // as (1, 2, 3) and (3, 2, 1) apart.
            const uint64_t h = uint64_t(uint32_t(std::get<0>(t))) * 0x9E3779B97F4A7C15ull ^
                               uint64_t(uint32_t(std::get<1>(t))) * 0xC2B2AE3D27D4EB4Full ^
                               uint64_t(uint32_t(std::get<2>(t))) * 0x94D049BB133111EBull;
            // Folds the high bits into the low ones, which matter most when a table picks its
            // bucket by them.
            return size_t(h ^ (h >> 29));
        }
    };

    void LoadOBJ_TinyObjLoader(benchmark::State& state)
    {
        const std::string& path = TestFile();
        for (auto _ : state)
        {
            tinyobj::attrib_t attrib;
            std::vector<tinyobj::shape_t> shapes;
            std::vector<tinyobj::material_t> materials;
            std::string warn, err;
            // The last argument turns triangulation off; the file holds nothing but triangles, and
            // the loop below takes three corners from each face.
            if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, false))
                state.SkipWithError("tinyobjloader did not load the file");
            std::vector<Vertex> vertices;
            std::vector<uint32_t> indices;
            std::unordered_map<std::tuple<int, int, int>, uint32_t, TripleHash> shared;
            // attrib.vertices is a flat list of x, y, z, so a third of its size is the number of
            // positions. In this file that is also the number of distinct triples, and the map
            // does not have to rehash.
            shared.reserve(attrib.vertices.size() / 3);
            for (const auto& shape : shapes)
            {
                // The indices of all faces lie in one list; at is where the current face starts.
                size_t at = 0;
                for (unsigned char corners : shape.mesh.num_face_vertices)
                {
                    uint32_t face[3];
                    // The last corner first, as the engine's loader takes them.
                    for (int k = 0; k < 3; ++k)
                    {
                        const tinyobj::index_t& i = shape.mesh.indices[at + size_t(2 - k)];
                        // Offers the next free vertex number. A new triple keeps it and its vertex
                        // is appended below, so the numbers and the vertex list stay in step; a
                        // known triple returns the number it already has. The 3,007,584 corners
                        // thus come down to 502,681 vertices.
                        auto [found, added] = shared.try_emplace({i.vertex_index, i.texcoord_index, i.normal_index},
                                                                 uint32_t(vertices.size()));
                        if (added)
                        {
                            // tinyobjloader has already turned the indices to count from 0. The
                            // lookups need all three indices in each corner, as the test file
                            // gives them.
                            const float* p = &attrib.vertices[size_t(i.vertex_index) * 3];
                            const float* t = &attrib.texcoords[size_t(i.texcoord_index) * 2];
                            const float* n = &attrib.normals[size_t(i.normal_index) * 3];
                            vertices.emplace_back(Vec3(-p[0], p[1], p[2]), Vec3(-n[0], n[1], n[2]),
                                                  Vec2(t[0], 1.0f - t[1]), 1.0f);
                        }
                        face[k] = found->second;
                    }
                    // face holds corners 2, 1, 0 of the file, so this order stores 2, 0, 1: the
                    // file's own winding, started from its last corner.
                    indices.insert(indices.end(), {face[0], face[2], face[1]});
                    at += corners;
                }
            }
            // One mesh is made from all shapes together, after the loop over them, because the
            // vertex numbers run on from shape to shape.
            auto mesh = CreateMesh(MESH_TRIANGLES, std::move(vertices), std::move(indices));
            benchmark::DoNotOptimize(mesh.get());
        }
    }
}

// The ending TinyObjLoader is the string main gives to RatioReporter; keep the two alike.
BENCHMARK(LoadOBJ_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadOBJ_TinyObjLoader)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("TinyObjLoader");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // If a filter kept both benchmarks from running, this is the first call, which writes the file
    // and then removes it.
    std::filesystem::remove(TestFile());
    return 0;
}
