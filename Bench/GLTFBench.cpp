// Loading a GLB model of 1M triangles (float positions, normals and texture
// coordinates, 32-bit indices) against a loop written for this one file:
// it reads the same bytes and does the same conversion (X mirror, reversed
// winding), then CreateMesh and UpdateTangents, as the loader does.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Graphics/Vertex.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    // 708 x 708 quads, two triangles each: 1,002,528 triangles.
    constexpr uint32_t Quads = 708;
    // A row of 708 quads has 709 vertices, so the grid has 709 * 709 = 502,681 of them, too many
    // for 16-bit indices.
    constexpr uint32_t Side = Quads + 1;
    constexpr uint32_t VertexCount = Side * Side;
    constexpr uint32_t IndexCount = Quads * Quads * 6;

    // Where the arrays lie in the binary chunk.
    constexpr size_t PositionsAt = 0;
    // Each array starts where the one before ends: 12 bytes for three floats, 8 for two, 4 for an
    // index. Each size is a multiple of 4, so the arrays stay aligned without padding. The writer
    // must append them in this order, as both the buffer views and the hand-written loop rely on
    // these offsets.
    constexpr size_t NormalsAt = PositionsAt + size_t(VertexCount) * 12;
    constexpr size_t TexcoordsAt = NormalsAt + size_t(VertexCount) * 12;
    constexpr size_t IndicesAt = TexcoordsAt + size_t(VertexCount) * 8;
    constexpr size_t BinaryBytes = IndicesAt + size_t(IndexCount) * 4;

    // Copies memory as it lies, so numbers land in the machine's own byte order; GLB wants
    // little-endian.
    void Append(std::vector<uint8_t>& out, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    }

    // The file, and where its binary chunk's data starts.
    struct TestFile
    {
        std::string path;
        // Counted from the start of the file. It lets the hand-written loop jump straight to the
        // arrays without parsing the JSON.
        size_t binary = 0;
    };

    // The first call writes the file and later calls return the same record. Both benchmarks call
    // it before their timed loop, so the writing is not measured.
    const TestFile& File()
    {
        static const TestFile file = [] {
            TestFile made;
            made.path = (std::filesystem::temp_directory_path() / "veltrane-bench-grid.glb").string();
            std::vector<uint8_t> bin;
            bin.reserve(BinaryBytes);
            for (uint32_t y = 0; y < Side; ++y)
                for (uint32_t x = 0; x < Side; ++x)
                {
                    // Vertices go row by row, so vertex (x, y) has the index y * Side + x, which
                    // the index loop below counts on. The height varies from 0 to 0.016: x = 5, y
                    // = 7 gives 35 % 17 = 1, so 0.001.
                    const float p[3] = {x * 0.01f, float(x * y % 17) * 0.001f, y * 0.01f};
                    Append(bin, p, 12);
                }
            for (uint32_t v = 0; v < VertexCount; ++v)
            {
                const float n[3] = {0.0f, 1.0f, 0.0f};
                Append(bin, n, 12);
            }
            for (uint32_t y = 0; y < Side; ++y)
                for (uint32_t x = 0; x < Side; ++x)
                {
                    // The divisor is Quads, not Side, so the last vertex of a row, x = 708, gets
                    // exactly 1.
                    const float t[2] = {float(x) / Quads, float(y) / Quads};
                    Append(bin, t, 8);
                }
            for (uint32_t y = 0; y < Quads; ++y)
                for (uint32_t x = 0; x < Quads; ++x)
                {
                    // The first quad has a = 0, b = 1, c = 709 and d = 710, giving the triangles
                    // 0, 709, 1 and 1, 709, 710. Both run counter-clockwise seen from above, in
                    // line with the upward normals.
                    const uint32_t a = y * Side + x, b = a + 1, c = a + Side, d = c + 1;
                    const uint32_t q[6] = {a, c, b, b, c, d};
                    Append(bin, q, 24);
                }
            using json = nlohmann::json;
            auto view = [](size_t offset, size_t length) {
                return json{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
            };
            // The buffer has no uri, which in a GLB means the binary chunk. Accessor n reads
            // buffer view n, in the order positions, normals, texture coordinates, indices. The
            // extra braces round single items such as the scene make them arrays, as glTF
            // requires.
            const json doc = {
                {"asset", {{"version", "2.0"}}},
                {"scene", 0},
                {"scenes", {{{"nodes", {0}}}}},
                {"nodes", {{{"name", "Grid"}, {"mesh", 0}}}},
                {"meshes",
                 {{{"primitives",
                    {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}}, {"indices", 3}}}}}}},
                {"buffers", {{{"byteLength", BinaryBytes}}}},
                {"bufferViews",
                 {view(PositionsAt, NormalsAt - PositionsAt), view(NormalsAt, TexcoordsAt - NormalsAt),
                  view(TexcoordsAt, IndicesAt - TexcoordsAt), view(IndicesAt, BinaryBytes - IndicesAt)}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5126}, {"count", VertexCount}, {"type", "VEC3"}},
                  {{"bufferView", 1}, {"componentType", 5126}, {"count", VertexCount}, {"type", "VEC3"}},
                  {{"bufferView", 2}, {"componentType", 5126}, {"count", VertexCount}, {"type", "VEC2"}},
                  {{"bufferView", 3}, {"componentType", 5125}, {"count", IndexCount}, {"type", "SCALAR"}}}},
            };
            // GLB chunks must have a length divisible by 4, and JSON is padded with spaces: 701
            // bytes would become 704. This has to come before the header, which records the padded
            // size.
            std::string text = doc.dump();
            while (text.size() % 4) text += ' ';
            std::vector<uint8_t> out;
            // The last field is the length of the whole file: 12 bytes of file header, then an
            // 8-byte header and the data for each of the two chunks.
            const uint32_t header[3] = {0x46546C67u, 2u, uint32_t(12 + 8 + text.size() + 8 + bin.size())};
            Append(out, header, 12);
            const uint32_t jsonchunk[2] = {uint32_t(text.size()), 0x4E4F534Au};
            Append(out, jsonchunk, 8);
            Append(out, text.data(), text.size());
            const uint32_t binchunk[2] = {uint32_t(bin.size()), 0x004E4942u};
            Append(out, binchunk, 8);
            // Taken after the chunk's header and before its data, so it is the offset of the first
            // position.
            made.binary = out.size();
            Append(out, bin.data(), bin.size());
            // The temporary stream closes at the end of the statement, so the file is complete
            // before a benchmark opens it.
            std::ofstream(made.path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                             std::streamsize(out.size()));
            return made;
        }();
        return file;
    }

    void LoadGLB_Veltrane(benchmark::State& state)
    {
        const WString path(File().path);
        for (auto _ : state)
        {
            auto model = LoadModel(nullptr, path, LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
            if (!model) state.SkipWithError("the model did not load");
            benchmark::DoNotOptimize(model.get());
            model->modelbase->SetPath(WString());
        }
    }

    // Counts and offsets come from the constants above, not from the file, so this loop works for
    // this one layout only. Opening and reading the file are part of the timed work.
    void LoadGLB_HandLoop(benchmark::State& state)
    {
        const TestFile& file = File();
        for (auto _ : state)
        {
            std::ifstream in(file.path, std::ios::binary);
            const auto size = std::filesystem::file_size(file.path);
            std::vector<uint8_t> bytes(size);
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
            const uint8_t* bin = bytes.data() + file.binary;
            std::vector<Vertex> vertices(VertexCount);
            for (uint32_t v = 0; v < VertexCount; ++v)
            {
                float p[3], n[3];
                // memcpy reads floats out of a byte array without breaking the aliasing rules,
                // which a cast pointer would.
                std::memcpy(p, bin + PositionsAt + size_t(v) * 12, 12);
                std::memcpy(n, bin + NormalsAt + size_t(v) * 12, 12);
                // Negating one axis turns the right-handed glTF space into a left-handed one; the
                // normal is mirrored too, so that it still fits the surface.
                vertices[v].position = Vec3(-p[0], p[1], p[2]);
                vertices[v].normal = Vec3(-n[0], n[1], n[2]);
                // Copies both coordinates at once, which relies on the float after texcoords.x
                // being the second one.
                std::memcpy(&vertices[v].texcoords.x, bin + TexcoordsAt + size_t(v) * 8, 8);
            }
            std::vector<uint32_t> indices(IndexCount);
            for (uint32_t i = 0; i < IndexCount; i += 3)
            {
                uint32_t t[3];
                std::memcpy(t, bin + IndicesAt + size_t(i) * 4, 12);
                // The mirror flips the facing of each triangle, and reversing its corners turns it
                // back: 0, 709, 1 becomes 1, 709, 0. IndexCount is a multiple of 6, so the steps
                // of three end exactly at the end.
                indices[i] = t[2];
                indices[i + 1] = t[1];
                indices[i + 2] = t[0];
            }
            auto mesh = CreateMesh(MESH_TRIANGLES, std::move(vertices), std::move(indices));
            mesh->UpdateTangents();
            benchmark::DoNotOptimize(mesh.get());
        }
    }
}

BENCHMARK(LoadGLB_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadGLB_HandLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Initialize takes the library's own flags out of argv first, so whatever remains is unknown
    // and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("HandLoop");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Removed only after the runs, since both benchmarks read the file again in each iteration.
    std::filesystem::remove(File().path);
    return 0;
}
