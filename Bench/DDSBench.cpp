// Loading a 4096 x 4096 BC7 DDS file with its whole mip chain into a texture,
// against reading the same file's bytes into memory (the floor any loader
// has).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Files/Buffer.h"
#include "Graphics/DDSTextureWriter.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    constexpr int Side = 4096;

    // Written once per run: random BC7 blocks on every level down to 4 x 4.
    const std::string& TestFile()
    {
        // The lambda runs on the first call only. Later calls, from either benchmark or from main,
        // get the stored path back without writing the file again.
        static const std::string path = [] {
            std::string file = (std::filesystem::temp_directory_path() / "veltrane-bench-bc7.dds").string();
            std::vector<std::shared_ptr<Pixmap>> chain;
            // The fixed seed gives the same sequence on each run, so timings from separate runs
            // are for identical file contents.
            std::mt19937 random(7);
            // Halving from 4096 to 4 gives 11 levels. The last is a single BC7 block, since a
            // block covers 4 x 4 pixels.
            for (int side = Side; side >= 4; side /= 2)
            {
                auto level = CreatePixmap(side, side, TEXTURE_BC7);
                auto* words = static_cast<uint32_t*>(level->pixels->Data());
                // Filled a 32-bit word at a time. BC7 takes 16 bytes per block, so the size
                // divides evenly by 4: the top level has 1024 x 1024 blocks, or 4194304 words.
                for (uint64_t i = 0; i < level->pixels->GetSize() / 4; ++i) words[i] = random();
                chain.push_back(level);
            }
            if (!SaveTexture(WString(file), TEXTURE_2D, chain, 1, SAVE_QUIET)) std::fprintf(stderr, "no test file\n");
            return file;
        }();
        return path;
    }

    void LoadBC7_Veltrane(benchmark::State& state)
    {
        // Resolved before the loop, so that generating the file on first use is not timed.
        const WString path(TestFile());
        for (auto _ : state)
        {
            auto texture = LoadTexture(path, LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
            if (!texture) state.SkipWithError("the texture did not load");
            benchmark::DoNotOptimize(texture.get());
            texture->SetPath(WString());
        }
    }

    void LoadBC7_RawRead(benchmark::State& state)
    {
        const std::string& path = TestFile();
        for (auto _ : state)
        {
            // Opening the file, asking its size and allocating the buffer are timed along with the
            // read.
            std::ifstream in(path, std::ios::binary);
            const auto size = std::filesystem::file_size(path);
            auto buffer = CreateBuffer(size);
            in.read(static_cast<char*>(buffer->Data()), static_cast<std::streamsize>(size));
            benchmark::DoNotOptimize(buffer->Data());
        }
    }
}

BENCHMARK(LoadBC7_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadBC7_RawRead)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so the check after it sees only what is left.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("RawRead");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Must follow the runs, as both benchmarks reopen the file on each iteration.
    std::filesystem::remove(TestFile());
    return 0;
}
