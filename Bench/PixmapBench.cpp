// Pixmap conversion and resizing against plain references: Convert to BGRA
// of a 4096 x 4096 RGBA image against a memcpy of its bytes (the floor any
// pass over them has), and a bilinear Resize against stb_image_resize's
// triangle filter.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <stb/stb_image_resize.h>

#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    std::shared_ptr<Pixmap> RandomPixmap(int side)
    {
        auto pixmap = CreatePixmap(side, side, TEXTURE_RGBA);
        std::mt19937 random(5);
        auto* bytes = static_cast<uint32_t*>(pixmap->pixels->Data());
        for (size_t i = 0; i < size_t(side) * side; ++i) bytes[i] = random();
        return pixmap;
    }

    constexpr int ConvertSide = 4096;

    // A destination whose pages are already touched, so neither side of a
    // pair pays for first use.
    std::shared_ptr<Pixmap> Touched(int side, TextureFormat format)
    {
        auto pixmap = CreatePixmap(side, side, format);
        std::memset(pixmap->pixels->Data(), 1, pixmap->pixels->GetSize());
        return pixmap;
    }
    // Not a halving, which would take the box filter; Debian's stb_image_resize
    // trips an assertion of its own at some ratios, 0.625 is safe.
    constexpr int ResizeFrom = 1024, ResizeTo = 640;

    void Convert44_Veltrane(benchmark::State& state)
    {
        auto source = RandomPixmap(ConvertSide);
        auto destination = Touched(ConvertSide, TEXTURE_BGRA);
        for (auto _ : state) benchmark::DoNotOptimize(source->Convert(TEXTURE_BGRA, destination));
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source->pixels->GetSize()));
    }

    void Convert44_Memcpy(benchmark::State& state)
    {
        auto source = RandomPixmap(ConvertSide);
        auto destination = Touched(ConvertSide, TEXTURE_BGRA);
        for (auto _ : state)
        {
            std::memcpy(destination->pixels->Data(), source->pixels->Data(), source->pixels->GetSize());
            benchmark::DoNotOptimize(destination->pixels->Data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source->pixels->GetSize()));
    }

    void ResizeBilinear_Veltrane(benchmark::State& state)
    {
        auto source = RandomPixmap(ResizeFrom);
        for (auto _ : state) benchmark::DoNotOptimize(source->Resize(ResizeTo, ResizeTo, 1));
    }

    void ResizeBilinear_StbResize(benchmark::State& state)
    {
        auto source = RandomPixmap(ResizeFrom);
        for (auto _ : state)
        {
            auto target = CreatePixmap(ResizeTo, ResizeTo, TEXTURE_RGBA);
            stbir_resize_uint8_generic(static_cast<const unsigned char*>(source->pixels->Data()), ResizeFrom,
                                       ResizeFrom, 0, static_cast<unsigned char*>(target->pixels->Data()), ResizeTo,
                                       ResizeTo, 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                       STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
            benchmark::DoNotOptimize(target->pixels->Data());
        }
    }
}

BENCHMARK(Convert44_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(Convert44_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(ResizeBilinear_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(ResizeBilinear_StbResize)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter({"Memcpy", "StbResize"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
