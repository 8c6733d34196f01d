// Bytes written one at a time into a memory stream that starts empty,
// through BufferStream::WriteByte and through std::vector::push_back, for
// 64 KB (the heap's memory is reused from one iteration to the next, so no
// page faults are counted) and 10 MB (each iteration maps fresh pages for
// both). After the run, the ratios Veltrane time / vector time.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "RatioReporter.h"

namespace
{
    void WriteByte_Veltrane(benchmark::State& state)
    {
        const int64_t total = state.range(0);
        for (auto _ : state)
        {
            auto stream = Veltrane::CreateBufferStream();
            for (int64_t i = 0; i < total; ++i) stream->WriteByte(static_cast<uint8_t>(i));
            benchmark::DoNotOptimize(stream->data->Data());
        }
        state.SetBytesProcessed(total * state.iterations());
    }

    void WriteByte_Vector(benchmark::State& state)
    {
        const int64_t total = state.range(0);
        for (auto _ : state)
        {
            std::vector<uint8_t> bytes;
            for (int64_t i = 0; i < total; ++i) bytes.push_back(static_cast<uint8_t>(i));
            benchmark::DoNotOptimize(bytes.data());
        }
        state.SetBytesProcessed(total * state.iterations());
    }
}

BENCHMARK(WriteByte_Veltrane)->Arg(64 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteByte_Vector)->Arg(64 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Vector"});
}
