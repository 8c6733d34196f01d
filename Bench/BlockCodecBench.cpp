// The block codecs against libsquish on one 1024 x 1024 image: BC1 and BC3
// encoding (time, and the error of the result as the "rmse" counter) and
// decoding. libsquish's encoder runs with its default, cluster fit, on one
// thread like ours (Debian builds it with OpenMP).

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <omp.h>
#include <squish.h>

#include "Graphics/BlockCodecs.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    // Must be a multiple of 4, since BlockBytes counts whole 4 x 4 blocks. The alpha ramp in Image
    // also depends on it: a larger side would take the ramp below zero and wrap it.
    constexpr int Side = 1024;
    using Bytes = std::vector<uint8_t>;

    // Smooth gradients with some noise and edges: what textures look like.
    const Bytes& Image()
    {
        // Built on the first call and kept. The fixed seed gives each run the same pixels, so
        // times and errors can be compared between runs.
        static const Bytes image = [] {
            std::mt19937 random(3);
            Bytes rgba(size_t(Side) * Side * 4);
            for (int y = 0; y < Side; ++y)
                for (int x = 0; x < Side; ++x)
                {
                    uint8_t* p = &rgba[(size_t(y) * Side + x) * 4];
                    // The sine spans 28 to 228 and the noise adds at most 12, so the sum peaks at
                    // 240 and never wraps the byte.
                    p[0] = uint8_t(128 + 100 * std::sin(x * 0.013) + random() % 13);
                    p[1] = uint8_t(128 + 100 * std::cos(y * 0.021) + random() % 13);
                    p[2] = uint8_t(((x / 64 + y / 64) % 2) * 160 + random() % 32);
                    // Falls from 255 in the first pixel to 0 in the last: (1023 + 1023) / 8 = 255.
                    p[3] = uint8_t(255 - (x + y) / 8);
                }
            return rgba;
        }();
        return image;
    }

    // Root mean square error over channels first to first + count - 1 of RGBA pixels: 0, 3 takes
    // the colours, 3, 1 the alpha alone. If each compared byte is off by 2, the result is 2. Both
    // images must have the same size, and a must not be empty.
    double Rmse(const Bytes& a, const Bytes& b, int first, int count)
    {
        double sum = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            for (int c = first; c < first + count; ++c)
            {
                double d = double(a[i + c]) - double(b[i + c]);
                sum += d * d;
            }
        return std::sqrt(sum / (double(a.size() / 4) * count));
    }

    // BC1 stores no alpha, and libsquish makes pixels below alpha 128
    // transparent black in it: BC1 works on the image made opaque.
    const Bytes& Opaque()
    {
        static const Bytes image = [] {
            // A copy, so the shared image keeps the alpha ramp that BC3 is measured on.
            Bytes rgba = Image();
            for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
            return rgba;
        }();
        return image;
    }

    // Both choices are references to kept images, so calling this inside a timed loop copies no
    // pixels.
    template <bool BC3>
    const Bytes& Source()
    {
        return BC3 ? Image() : Opaque();
    }

    // 256 x 256 blocks: 524288 bytes for BC1 at 8 bytes a block, 1048576 for BC3 at 16.
    size_t BlockBytes(bool bc3) { return size_t(Side / 4) * (Side / 4) * (bc3 ? 16 : 8); }

    template <bool BC3>
    void Compress_Veltrane(benchmark::State& state)
    {
        Bytes blocks(BlockBytes(BC3)), decoded(Image().size());
        // Makes the source before timing starts. For BC1 the line above has only built Image, so
        // without this call the first iteration would also pay for the opaque copy.
        Source<BC3>();
        for (auto _ : state)
        {
            if (BC3)
                CompressBC3(blocks.data(), Source<BC3>().data(), Side, Side);
            else
                CompressBC1(blocks.data(), Source<BC3>().data(), Side, Side);
            benchmark::DoNotOptimize(blocks.data());
        }
        (BC3 ? DecompressBC3 : DecompressBC1)(blocks.data(), decoded.data(), Side, Side);
        // Decoding and measuring come after the loop, so they add nothing to the reported time.
        // The blocks are those of the last iteration.
        state.counters["rmse"] = Rmse(Source<BC3>(), decoded, 0, 3);
        if (BC3) state.counters["alpha rmse"] = Rmse(Image(), decoded, 3, 1);
    }

    template <bool BC3>
    void Compress_Squish(benchmark::State& state)
    {
        Bytes blocks(BlockBytes(BC3)), decoded(Image().size());
        const int flags = BC3 ? squish::kDxt5 : squish::kDxt1;
        Source<BC3>();
        for (auto _ : state)
        {
            squish::CompressImage(Source<BC3>().data(), Side, Side, blocks.data(), flags);
            benchmark::DoNotOptimize(blocks.data());
        }
        // Each encoder's blocks go through its own library's decoder, so the error covers the
        // encoder and decoder together.
        squish::DecompressImage(decoded.data(), Side, Side, blocks.data(), flags);
        state.counters["rmse"] = Rmse(Source<BC3>(), decoded, 0, 3);
        if (BC3) state.counters["alpha rmse"] = Rmse(Image(), decoded, 3, 1);
    }

    // Both decoders read the same blocks, made by libsquish.
    template <bool BC3>
    const Bytes& Blocks()
    {
        // Each instantiation has its own static, so the BC1 and BC3 blocks are encoded once each
        // and kept side by side.
        static const Bytes blocks = [] {
            Bytes b(BlockBytes(BC3));
            squish::CompressImage(Source<BC3>().data(), Side, Side, b.data(), BC3 ? squish::kDxt5 : squish::kDxt1);
            return b;
        }();
        return blocks;
    }

    template <bool BC3>
    void Decompress_Veltrane(benchmark::State& state)
    {
        // Encodes the blocks up front; otherwise the first timed iteration would include a whole
        // libsquish compression.
        Blocks<BC3>();
        Bytes pixels(Image().size());
        for (auto _ : state)
        {
            (BC3 ? DecompressBC3 : DecompressBC1)(Blocks<BC3>().data(), pixels.data(), Side, Side);
            benchmark::DoNotOptimize(pixels.data());
        }
    }

    template <bool BC3>
    void Decompress_Squish(benchmark::State& state)
    {
        Blocks<BC3>();
        Bytes pixels(Image().size());
        for (auto _ : state)
        {
            squish::DecompressImage(pixels.data(), Side, Side, Blocks<BC3>().data(), BC3 ? squish::kDxt5 : squish::kDxt1);
            benchmark::DoNotOptimize(pixels.data());
        }
    }
}

// The explicit names replace the template spelling and differ within a pair only after the
// underscore, where the reference carries the "Squish" that main hands to the reporter.
BENCHMARK(Compress_Veltrane<false>)->Name("CompressBC1_Veltrane")->Unit(benchmark::kMillisecond);
BENCHMARK(Compress_Squish<false>)->Name("CompressBC1_Squish")->Unit(benchmark::kMillisecond);
BENCHMARK(Compress_Veltrane<true>)->Name("CompressBC3_Veltrane")->Unit(benchmark::kMillisecond);
BENCHMARK(Compress_Squish<true>)->Name("CompressBC3_Squish")->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress_Veltrane<false>)->Name("DecompressBC1_Veltrane")->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress_Squish<false>)->Name("DecompressBC1_Squish")->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress_Veltrane<true>)->Name("DecompressBC3_Veltrane")->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress_Squish<true>)->Name("DecompressBC3_Squish")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Has to precede the run: it limits the OpenMP regions that libsquish opens later from this
    // thread.
    omp_set_num_threads(1);
    RatioReporter reporter("Squish");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
