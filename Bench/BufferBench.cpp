// 10 MB written one byte at a time: through a memory stream's WriteByte
// and through std::vector::push_back. Compare the bytes_per_second figures.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Files/Buffer.h"
#include "Files/BufferStream.h"

namespace
{
    constexpr int64_t TotalBytes = 10 * 1024 * 1024;

    void BufferStreamWriteByte(benchmark::State& state)
    {
        for (auto _ : state)
        {
            auto stream = Veltrane::CreateBufferStream();
            for (int64_t i = 0; i < TotalBytes; ++i) stream->WriteByte(static_cast<uint8_t>(i));
            benchmark::DoNotOptimize(stream->data->Data());
        }
        state.SetBytesProcessed(TotalBytes * state.iterations());
    }

    void VectorPushBack(benchmark::State& state)
    {
        for (auto _ : state)
        {
            std::vector<uint8_t> bytes;
            for (int64_t i = 0; i < TotalBytes; ++i) bytes.push_back(static_cast<uint8_t>(i));
            benchmark::DoNotOptimize(bytes.data());
        }
        state.SetBytesProcessed(TotalBytes * state.iterations());
    }
}

BENCHMARK(BufferStreamWriteByte)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorPushBack)->Unit(benchmark::kMillisecond);
