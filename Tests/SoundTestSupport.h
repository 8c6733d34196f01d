#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/Sound.h"
#include "Audio/SoundDevice.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Platform/Audio.h"

namespace VeltraneTest
{
    using WavBytes = std::vector<uint8_t>;

    inline void PutLe(WavBytes& out, uint32_t value, int bytes)
    {
        for (int n = 0; n < bytes; ++n) out.push_back(uint8_t(value >> (8 * n)));
    }

    // One RIFF chunk: its identifier, body and the size its header states
    // (the body's own size unless given).
    struct WavChunk
    {
        std::string id;
        WavBytes body;
        std::optional<uint32_t> statedsize;
    };

    // A RIFF file of the chunks, each odd-sized body followed by its pad
    // byte unless `pad` is false.
    inline WavBytes RiffFile(const std::vector<WavChunk>& chunks, bool pad = true, const std::string& form = "WAVE")
    {
        WavBytes out = {'R', 'I', 'F', 'F'};
        PutLe(out, 0, 4);
        out.insert(out.end(), form.begin(), form.end());
        for (const WavChunk& chunk : chunks)
        {
            out.insert(out.end(), chunk.id.begin(), chunk.id.end());
            PutLe(out, chunk.statedsize.value_or(static_cast<uint32_t>(chunk.body.size())), 4);
            out.insert(out.end(), chunk.body.begin(), chunk.body.end());
            if (pad && chunk.body.size() % 2 == 1) out.push_back(0);
        }
        const uint32_t riffsize = static_cast<uint32_t>(out.size() - 8);
        for (int n = 0; n < 4; ++n) out[4 + n] = uint8_t(riffsize >> (8 * n));
        return out;
    }

    // The 16 bytes every "fmt " chunk starts with.
    inline WavBytes FormatBody(int tag, int channels, int frequency, int bits)
    {
        WavBytes body;
        PutLe(body, tag, 2);
        PutLe(body, channels, 2);
        PutLe(body, frequency, 4);
        PutLe(body, frequency * channels * bits / 8, 4);
        PutLe(body, channels * bits / 8, 2);
        PutLe(body, bits, 2);
        return body;
    }

    // An extensible "fmt " chunk body (40 bytes) naming the sub-format's tag.
    inline WavBytes ExtensibleFormatBody(int subtag, int channels, int frequency, int bits)
    {
        WavBytes body = FormatBody(0xFFFE, channels, frequency, bits);
        PutLe(body, 22, 2);
        PutLe(body, bits, 2);
        PutLe(body, channels == 2 ? 3 : 4, 4);
        PutLe(body, subtag, 2);
        const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        body.insert(body.end(), tail, tail + sizeof(tail));
        return body;
    }

    inline WavBytes Samples(size_t count, uint8_t value = 0x80)
    {
        return WavBytes(count, value);
    }

    inline WavChunk Fmt(int channels, int frequency, int bits, int tag = 1)
    {
        return {"fmt ", FormatBody(tag, channels, frequency, bits), {}};
    }

    inline WavChunk DataChunk(size_t bytes, uint8_t value = 0x80)
    {
        return {"data", Samples(bytes, value), {}};
    }

    // A plain PCM file.
    inline WavBytes PcmWav(int channels, int frequency, int bits, size_t databytes, uint8_t value = 0x80)
    {
        return RiffFile({Fmt(channels, frequency, bits), DataChunk(databytes, value)});
    }

    inline std::shared_ptr<Veltrane::BufferStream> WavStream(const WavBytes& bytes)
    {
        auto buffer = Veltrane::CreateBuffer(bytes.size());
        if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
        return Veltrane::CreateBufferStream(buffer);
    }

    inline ALint BufferValue(uint32_t buffer, ALenum what)
    {
        ALint value = -1;
        alGetBufferi(buffer, what, &value);
        return value;
    }

    constexpr int LoopbackFrequency = 8000;

    // The loudest sample of the next `seconds` of the loopback device's
    // output.
    inline float MixPeak(float seconds)
    {
        const int frames = static_cast<int>(seconds * LoopbackFrequency);
        std::vector<float> samples(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(Veltrane::Platform::RenderLoopbackAudio(samples.data(), frames));
        float peak = 0.0f;
        for (float s : samples) peak = std::max(peak, std::abs(s));
        return peak;
    }

    // Each test starts and ends with the device closed, head-related
    // rendering off and the default (not loopback) device chosen.
    class SoundDeviceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            Veltrane::CloseSoundDevice();
            Veltrane::Platform::UseLoopbackAudio(false);
        }
        void TearDown() override
        {
            testing::internal::CaptureStdout();
            Veltrane::SetHrtf(false);
            testing::internal::GetCapturedStdout();
            Veltrane::CloseSoundDevice();
            Veltrane::Platform::UseLoopbackAudio(false);
        }

        // Opens a loopback device: what plays is heard only through Mix,
        // and sources move on only as far as it mixes.
        void OpenLoopback()
        {
            Veltrane::CloseSoundDevice();
            Veltrane::Platform::UseLoopbackAudio(true, Frequency);
            ASSERT_TRUE(Veltrane::InitSoundDevice());
        }

        static constexpr int Frequency = LoopbackFrequency;
    };

    // Files in a private folder that is the working folder while the test
    // runs, so paths print as the names given.
    class SoundFolderTest : public SoundDeviceTest
    {
    protected:
        void SetUp() override
        {
            SoundDeviceTest::SetUp();
            std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-sound-XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            folder = pattern;
            previous = std::filesystem::current_path();
            std::filesystem::current_path(folder);
        }
        void TearDown() override
        {
            std::filesystem::current_path(previous);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            SoundDeviceTest::TearDown();
        }

        std::filesystem::path folder, previous;
    };
}
