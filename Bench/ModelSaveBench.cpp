// Saving a model of 1M vertices (a 1000 x 1000 grid of triangles with
// normals and texture coordinates) as OBJ and as GLB, each against a plain
// loop doing the same work in the same run: for OBJ the same lines with the
// numbers formatted by std::to_chars into one buffer written once; for GLB
// the same accessor bytes and a JSON document made with nlohmann, written
// into the container once.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Graphics/Vertex.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace ModelSaveBenchDetail
{
    // A side of 1000 gives 1,000,000 vertices and 999 x 999 x 2 = 1,996,002 triangles, so
    // 5,988,006 indices.
    constexpr int Side = 1000;

    // Builds the grid on the first call and hands the same model to each later caller. The
    // benchmarks call it ahead of their timing loops, so building it is not part of a measured
    // time.
    std::shared_ptr<Model> Grid()
    {
        static std::shared_ptr<Model> model = [] {
            std::vector<Vertex> vertices;
            vertices.reserve(size_t(Side) * Side);
            // Row by row, so the vertex at (x, y) gets the number y * Side + x, which the index
            // loop below relies on. The remainders vary heights and normals, so the text
            // formatters meet more than one value.
            for (int y = 0; y < Side; ++y)
                for (int x = 0; x < Side; ++x)
                    vertices.emplace_back(Vec3(x * 0.01f, float(x * y % 17) * 0.001f, y * 0.01f),
                                          Vec3(0.0f, 1.0f, float(x % 3) * 0.01f),
                                          Vec2(float(x) / Side, float(y) / Side), 1.0f);
            std::vector<uint32_t> indices;
            indices.reserve(size_t(Side - 1) * (Side - 1) * 6);
            for (int y = 0; y + 1 < Side; ++y)
                for (int x = 0; x + 1 < Side; ++x)
                {
                    // For the first cell a = 0, b = 1, c = 1000 and d = 1001, which gives the
                    // triangles 0, 1000, 1 and 1, 1000, 1001. Both share the edge from b to c.
                    const uint32_t a = uint32_t(y * Side + x), b = a + 1, c = a + Side, d = c + 1;
                    indices.insert(indices.end(), {a, c, b, b, c, d});
                }
            auto grid = CreateModel(nullptr);
            // The reference loops read this mesh back as lods[0]->meshes[0], so the grid has to
            // stay a single mesh there.
            grid->AddMesh(CreateMesh(MESH_TRIANGLES, std::move(vertices), std::move(indices)), 0);
            return grid;
        }();
        return model;
    }

    // The benchmarks and the clean-up in main both get their paths here, so equal names mean the
    // same file.
    std::string Target(const char* name)
    {
        return (std::filesystem::temp_directory_path() / name).string();
    }

    // Appends the shortest text that reads back as the same float: 0.01f becomes 0.01, and a
    // negated zero becomes -0. std::to_chars writes no terminator, so the returned end pointer
    // sets the length; 32 characters are more than any float needs in this form.
    void Number(std::string& out, float value)
    {
        char buffer[32];
        out.append(buffer, std::to_chars(buffer, buffer + sizeof(buffer), value).ptr);
    }

    // Binary mode keeps the line ends and the GLB bytes exactly as they were built. If the file
    // cannot be opened, nothing is written and the caller is not told.
    void WriteOnce(const std::string& path, const void* bytes, size_t length)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return;
        std::fwrite(bytes, 1, length, file);
        std::fclose(file);
    }
}

using namespace ModelSaveBenchDetail;

static void SaveOBJ_Veltrane(benchmark::State& state)
{
    auto model = Grid();
    const WString path(Target("veltrane-bench-save.obj"));
    // A save that fails is reported as a benchmark error instead of passing as a fast time.
    for (auto _ : state)
        if (!model->Save(path, SAVE_QUIET)) state.SkipWithError("the model was not saved");
}

static void SaveOBJ_ToChars(benchmark::State& state)
{
    auto model = Grid();
    const std::string path = Target("veltrane-bench-reference.obj");
    for (auto _ : state)
    {
        const auto& mesh = model->lods[0]->meshes[0];
        const auto& vertices = mesh->GetVertices();
        std::string text = "# Exported\r\n\r\no Mesh1\r\n";
        // Reserves 120 bytes for each vertex, 120 MB here, so that the early appends do not keep
        // reallocating and copying the text.
        text.reserve(vertices.size() * 120);
        for (const Vertex& v : vertices)
        {
            text += "v ";
            // X is mirrored, for positions and normals alike. A mirror turns the triangles over,
            // which is why the faces below list their corners backwards.
            Number(text, -v.position.x);
            text += ' ';
            Number(text, v.position.y);
            text += ' ';
            Number(text, v.position.z);
            text += "\r\n";
        }
        // Normals and texture coordinates follow in the same vertex order as the positions, so one
        // number names all three parts of a corner.
        for (const Vertex& v : vertices)
        {
            text += "vn ";
            Number(text, -v.normal.x);
            text += ' ';
            Number(text, v.normal.y);
            text += ' ';
            Number(text, v.normal.z);
            text += "\r\n";
        }
        for (const Vertex& v : vertices)
        {
            text += "vt ";
            Number(text, v.texcoords.x);
            text += ' ';
            // OBJ output flips v: 0.25 is written as 0.75.
            Number(text, 1.0f - v.texcoords.y);
            text += "\r\n";
        }
        const auto& indices = mesh->GetIndices();
        char digits[16];
        // Stepping by whole triangles leaves out one or two spare indices at the end.
        for (size_t n = 0; n + 3 <= indices.size(); n += 3)
        {
            text += 'f';
            // Counts c through 2, 1, 0; the test comes before the decrement, which makes it work
            // with an unsigned type. The first triangle 0, 1000, 1 becomes f 2/2/2 1001/1001/1001
            // 1/1/1.
            for (size_t c = 3; c-- > 0;)
            {
                // OBJ counts from 1, hence the added one. The number is formatted once and
                // appended three times; k points into digits, so it holds only until the next
                // corner overwrites them.
                const std::string_view k(digits, size_t(std::to_chars(digits, digits + 16, indices[n + c] + 1).ptr - digits));
                text += ' ';
                text += k;
                text += '/';
                text += k;
                text += '/';
                text += k;
            }
            text += "\r\n";
        }
        WriteOnce(path, text.data(), text.size());
    }
}

// Makes the same call as the OBJ benchmark; only the ending of the path differs.
static void SaveGLB_Veltrane(benchmark::State& state)
{
    auto model = Grid();
    const WString path(Target("veltrane-bench-save.glb"));
    for (auto _ : state)
        if (!model->Save(path, SAVE_QUIET)) state.SkipWithError("the model was not saved");
}

static void SaveGLB_Nlohmann(benchmark::State& state)
{
    using json = nlohmann::json;
    auto model = Grid();
    const std::string path = Target("veltrane-bench-reference.glb");
    for (auto _ : state)
    {
        const auto& mesh = model->lods[0]->meshes[0];
        const auto& vertices = mesh->GetVertices();
        std::string bin;
        json document = {{"asset", {{"version", "2.0"}}}, {"accessors", json::array()}, {"bufferViews", json::array()}};
        // Copies one array into bin and adds a buffer view and an accessor for it. Since the bytes
        // are copied, the caller may reuse its array at once. The order of the calls sets the
        // accessor numbers: positions 0, normals 1, texture coordinates 2, indices 3.
        auto view = [&](const void* bytes, size_t length, const char* type, size_t count, int component) {
            json accessor = {{"componentType", component}, {"count", count}, {"type", type}};
            // Pads to a multiple of four before the offset is read from bin.size(): at 10 bytes
            // two zeros are added and the view starts at 12. The outer remainder makes it no
            // padding when the size already fits.
            bin.append((4 - bin.size() % 4) % 4, '\0');
            document["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", length}});
            bin.append(static_cast<const char*>(bytes), length);
            accessor["bufferView"] = document["bufferViews"].size() - 1;
            document["accessors"].push_back(std::move(accessor));
        };
        std::vector<float> values;
        // Room for four floats per vertex covers the largest array, three per vertex, and clear()
        // keeps the memory, so values never reallocates.
        values.reserve(vertices.size() * 4);
        for (const Vertex& v : vertices) values.insert(values.end(), {-v.position.x, v.position.y, v.position.z});
        view(values.data(), values.size() * 4, "VEC3", vertices.size(), 5126);
        values.clear();
        for (const Vertex& v : vertices) values.insert(values.end(), {-v.normal.x, v.normal.y, v.normal.z});
        view(values.data(), values.size() * 4, "VEC3", vertices.size(), 5126);
        values.clear();
        // Unlike in the OBJ text, v goes out unflipped.
        for (const Vertex& v : vertices) values.insert(values.end(), {v.texcoords.x, v.texcoords.y});
        view(values.data(), values.size() * 4, "VEC2", vertices.size(), 5126);
        const auto& indices = mesh->GetIndices();
        std::vector<uint32_t> reversed;
        reversed.reserve(indices.size());
        // Swaps the first and last corner to make up for the mirrored X: 0, 1000, 1 becomes 1,
        // 1000, 0.
        for (size_t n = 0; n + 3 <= indices.size(); n += 3)
            reversed.insert(reversed.end(), {uint32_t(indices[n + 2]), uint32_t(indices[n + 1]), uint32_t(indices[n])});
        view(reversed.data(), reversed.size() * 4, "SCALAR", reversed.size(), 5125);
        // Has to come after the last view, when bin has its full length.
        document["buffers"] = json::array({{{"byteLength", bin.size()}}});
        std::string text = document.dump(1, '\t');
        // The JSON text is padded with spaces, which a JSON parser skips, and the binary part with
        // zeros.
        text.append((4 - text.size() % 4) % 4, ' ');
        bin.append((4 - bin.size() % 4) % 4, '\0');
        std::string file = "glTF";
        file.append(24, '\0');
        file += text;
        file += bin;
        WriteOnce(path, file.data(), file.size());
    }
}

// The endings ToChars and Nlohmann are the strings main gives to RatioReporter, so rename them in
// both places together.
BENCHMARK(SaveOBJ_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveOBJ_ToChars)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveGLB_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveGLB_Nlohmann)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the arguments it knows; anything left over ends the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter{"ToChars", "Nlohmann"};
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Removing a file that does not exist is no error, so this also works when a filter left some
    // benchmarks out.
    for (const char* name : {"veltrane-bench-save.obj", "veltrane-bench-reference.obj", "veltrane-bench-save.glb",
                             "veltrane-bench-reference.glb"})
        std::filesystem::remove(Target(name));
    return 0;
}
