// Material files: LoadMaterial of 64 files (colour, emission, metalness,
// roughness, flags, displacement and a shader family; no textures, whose
// loading is not JSON reading) against reading and parsing the same files
// with nlohmann json alone. Compare MaterialFiles_Veltrane over
// MaterialFiles_nlohmann. ShaderFamilyFiles_Veltrane loads one shader family
// file of every section, table, group and pass (no ratio: the figure is for
// comparing builds). Nothing is posted: the render thread is left out.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "RatioReporter.h"

#include "Core/GameEngine.h"
#include "Files/PathText.h"
#include "Models/Material.h"
#include "Models/ShaderFamily.h"

using namespace Veltrane;

namespace
{
    constexpr int FileCount = 64;

    struct Files
    {
        std::vector<std::string> paths;
        std::shared_ptr<ShaderFamily> family;
    };

    const Files& MaterialFiles()
    {
        static Files files = [] {
            Files made;
            const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrane-material-bench";
            std::filesystem::create_directories(folder / "Shaders");
            std::ofstream(folder / "Shaders" / "PBR.fam") << R"({"shaderfamily": {}})";
            for (int i = 0; i < FileCount; ++i)
            {
                const std::filesystem::path path = folder / ("material" + std::to_string(i) + ".mat");
                std::ofstream(path) << "{\n\t\"material\": {\n\t\t\"color\": [0.5, 0.25, " << i / 64.0
                                    << ", 1.0],\n\t\t\"emission\": [0.1, 0.2, 0.3],\n\t\t\"metallic\": 0.75,\n"
                                       "\t\t\"roughness\": 0.5,\n\t\t\"transparent\": true,\n\t\t\"alphamask\": true,\n"
                                       "\t\t\"shadow\": false,\n\t\t\"displacement\": [0.1, -0.05],\n"
                                       "\t\t\"shaderfamily\": \"Shaders/PBR.fam\",\n"
                                       "\t\t\"name\": \"material number "
                                    << i << "\"\n\t}\n}\n";
                made.paths.push_back(path.string());
            }
            ChangeDir(WString(folder.string()));
            // The family stays cached, as it does for an application.
            made.family = LoadShaderFamily(WString("Shaders/PBR.fam"));
            // Without a render thread nothing is posted.
            Core::GameEngine::Get();
            Core::GameEngine::UseRenderingThreadManager(nullptr);
            return made;
        }();
        return files;
    }

    void MaterialFiles_Veltrane(benchmark::State& state)
    {
        const Files& files = MaterialFiles();
        for (auto _ : state)
        {
            for (const std::string& path : files.paths)
            {
                auto material = LoadMaterial(WString(path), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
                if (!material) state.SkipWithError("a material did not load");
                benchmark::DoNotOptimize(material);
            }
        }
    }

    // A shader family file shaped like the engine's PBR family: both
    // sections, both tables and the three groups, each with every pass;
    // its modules are SPIR-V headers, loaded once and cached.
    const std::string& FamilyFile()
    {
        static const std::string path = [] {
            MaterialFiles();
            const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrane-material-bench";
            const uint32_t header[5] = {0x07230203, 0x00010500, 0, 1, 0};
            for (const char* module : {"Surface.vert.spv", "SurfaceSkinned.vert.spv", "PBR.frag.spv",
                                       "PBRMask.frag.spv", "PBRTransparency.frag.spv", "DepthMask.frag.spv"})
                std::ofstream(folder / "Shaders" / module, std::ios::binary)
                    .write(reinterpret_cast<const char*>(header), sizeof header);
            const std::string passes =
                R"({"base": {"vertex": "Shaders/Surface.vert.spv", "fragment": "Shaders/PBR.frag.spv",
                    "animation": "Shaders/SurfaceSkinned.vert.spv", "transparency": "Shaders/PBRTransparency.frag.spv"},
                    "depthPass": {"vertex": "Shaders/Surface.vert.spv", "animation": "Shaders/SurfaceSkinned.vert.spv",
                    "fragment": "Shaders/DepthMask.frag.spv"},
                    "shadow": {"vertex": "Shaders/Surface.vert.spv", "animation": "Shaders/SurfaceSkinned.vert.spv"},
                    "transparency": {"vertex": "Shaders/Surface.vert.spv",
                    "fragment": "Shaders/PBRTransparency.frag.spv"}})";
            const std::string groups =
                R"({"default": )" + passes + R"(, "triangles": )" + passes + R"(, "quads": )" + passes + "}";
            const std::string tables = R"({"float": {"opaque": )" + groups + R"(, "mask": )" + groups + "}}";
            std::ofstream(folder / "Shaders" / "Bench.fam")
                << R"({"shaderfamily": {"static": )" << tables << R"(, "dynamic": )" << tables << "}}";
            return std::string("Shaders/Bench.fam");
        }();
        return path;
    }

    void ShaderFamilyFiles_Veltrane(benchmark::State& state)
    {
        const std::string& path = FamilyFile();
        // Keeps the modules cached, as the families of an application do.
        static const auto kept = LoadShaderFamily(WString(path));
        for (auto _ : state)
        {
            auto family = LoadShaderFamily(WString(path), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
            if (!family) state.SkipWithError("the family did not load");
            benchmark::DoNotOptimize(family);
        }
    }

    void MaterialFiles_nlohmann(benchmark::State& state)
    {
        const Files& files = MaterialFiles();
        for (auto _ : state)
        {
            for (const std::string& path : files.paths)
            {
                std::ifstream in(path, std::ios::binary);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                nlohmann::json document = nlohmann::json::parse(text);
                benchmark::DoNotOptimize(document);
            }
        }
    }
}

BENCHMARK(MaterialFiles_Veltrane)->Unit(benchmark::kMicrosecond);
BENCHMARK(MaterialFiles_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShaderFamilyFiles_Veltrane)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("nlohmann");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
