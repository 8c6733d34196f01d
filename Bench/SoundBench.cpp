// Loading a 60 s 16-bit stereo WAV at 44.1 kHz from memory into the audio
// device, against a loop written by hand that finds the "data" chunk in the
// same bytes and hands them to the library itself. Both upload the same
// samples; the difference is what the sound asset and its loader add.
// Run with ALSOFT_DRIVERS=null where there is no sound card.

#include <AL/al.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "Audio/Sound.h"
#include "Audio/SoundDevice.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    constexpr int Frequency = 44100;
    constexpr uint32_t DataBytes = 60u * Frequency * 2 * 2;

    void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
    {
        for (int n = 0; n < bytes; ++n) out.push_back(uint8_t(value >> (8 * n)));
    }

    // A file with a "LIST" chunk before the samples, as editors write them.
    const std::shared_ptr<Buffer>& File()
    {
        static const std::shared_ptr<Buffer> file = [] {
            std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F'};
            Put(bytes, 0, 4);
            bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
            Put(bytes, 16, 4);
            Put(bytes, 1, 2);
            Put(bytes, 2, 2);
            Put(bytes, Frequency, 4);
            Put(bytes, Frequency * 4, 4);
            Put(bytes, 4, 2);
            Put(bytes, 16, 2);
            bytes.insert(bytes.end(), {'L', 'I', 'S', 'T'});
            Put(bytes, 26, 4);
            bytes.insert(bytes.end(), 26, 'i');
            bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
            Put(bytes, DataBytes, 4);
            const size_t start = bytes.size();
            bytes.resize(start + DataBytes);
            for (size_t i = start; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
            auto buffer = CreateBuffer(bytes.size());
            buffer->Poke(0, bytes.data(), bytes.size());
            return buffer;
        }();
        return file;
    }

    void LoadSound_Veltrane(benchmark::State& state)
    {
        InitSoundDevice();
        for (auto _ : state)
        {
            auto sound = LoadSound(CreateBufferStream(File()));
            if (!sound) state.SkipWithError("not loaded");
            benchmark::DoNotOptimize(sound->GetHandle());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * DataBytes);
    }

    void LoadSound_Hand(benchmark::State& state)
    {
        InitSoundDevice();
        const uint8_t* bytes = static_cast<const uint8_t*>(File()->Data());
        const size_t size = File()->GetSize();
        for (auto _ : state)
        {
            size_t at = 12;
            uint32_t length = 0;
            while (at + 8 <= size)
            {
                std::memcpy(&length, bytes + at + 4, 4);
                if (std::memcmp(bytes + at, "data", 4) == 0) break;
                at += 8 + length + (length & 1);
            }
            ALuint buffer = 0;
            alGenBuffers(1, &buffer);
            alBufferData(buffer, AL_FORMAT_STEREO16, bytes + at + 8, static_cast<ALsizei>(length), Frequency);
            benchmark::DoNotOptimize(buffer);
            alDeleteBuffers(1, &buffer);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * DataBytes);
    }
}

BENCHMARK(LoadSound_Veltrane)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSound_Hand)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("Hand");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CloseSoundDevice();
    return 0;
}
