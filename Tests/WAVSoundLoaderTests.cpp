/*
 * Feeds hand-built WAV images to the sound loader and checks what it prints, whether it yields a
 * sound, and what the audio device then holds. The bytes are assembled in memory and reach the
 * loader either through a memory stream or through a temporary file that the fixture rewrites for
 * each use. One test walks a table of well-formed and malformed files with exact expected results.
 * The other cuts and corrupts a good file, asking only that no exception escapes and no read
 * passes the end.
 */
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PixmapTestSupport.h"
#include "SoundTestSupport.h"

#include "Files/Stream.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    class WavFiles : public SoundDeviceTest
    {
    protected:
        void SetUp() override
        {
            SoundDeviceTest::SetUp();
            // mkdtemp overwrites the six X characters in place, so the pattern has to be a
            // writable string, and the folder name is taken from it only after the call succeeds.
            std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-wav-XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            folder = pattern;
        }
        void TearDown() override
        {
            // With an error_code, remove_all reports a failure instead of throwing out of the
            // teardown, so the base class still gets its turn.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            SoundDeviceTest::TearDown();
        }

        // A file stream over the bytes, without a path so that loads print
        // only what the loader prints.
        std::shared_ptr<Stream> FileOf(const WavBytes& bytes)
        {
            const std::string path = (folder / "case.wav").string();
            {
                // The inner block destroys the writer, which flushes and closes the file before it
                // is opened for reading. Truncation matters because the same file name is reused:
                // a short case would otherwise keep the tail of a longer one.
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            auto stream = Core::OpenFileStream(WString(path), Core::FileStreamMode::Read);
            if (stream) stream->path = WString();
            return stream;
        }

        std::filesystem::path folder;
    };

    // Rows that expect a refusal stop after the printed text; the defaults then stand for "does
    // not load", and the remaining fields are not looked at.
    struct Case
    {
        const char* name;
        WavBytes bytes;
        // What the load prints (each line ending in a line feed); empty for nothing.
        std::string printed;
        bool loads = false;
        // In seconds: data bytes divided by bytes per second. 4000 bytes of 16-bit stereo at 8000
        // Hz take 8000 * 4 = 32000 bytes per second, hence 0.125.
        float length = 0.0f;
        int format = 0;
        int channels = 0;
        int frequency = 0;
        int bits = 0;
        // The bytes the device buffer holds.
        int size = 0;
    };

    // The empty third field leaves the declared size to match the body; cases that lie about a
    // size put a number there instead.
    WavChunk List(size_t bytes)
    {
        return {"LIST", WavBytes(bytes, 'x'), {}};
    }
}

TEST_F(WavFiles, FilesLoadOrAreRefusedWithTheirReason)
{
    // RIFF pads odd chunks to an even length, so after a 7-byte LIST the next header starts 8
    // bytes past the body's start. A declared size of 0xFFFFFFF0 is the 4294967280 in the message;
    // adding an offset of 16 or more to it in 32 bits would wrap round to a small number and pass
    // a careless bounds test. An overlong chunk is fatal when it is the format or the data, but an
    // unknown one after both still leaves a loadable sound.
    const std::vector<Case> cases = {
        {"8-bit mono", PcmWav(1, 8000, 8, 4000), "", true, 0.5f, SOUND_MONO8, 1, 8000, 8, 4000},
        {"8-bit stereo", PcmWav(2, 8000, 8, 4000), "", true, 0.25f, SOUND_STEREO8, 2, 8000, 8, 4000},
        {"16-bit mono", PcmWav(1, 8000, 16, 4000), "", true, 0.25f, SOUND_MONO16, 1, 8000, 16, 4000},
        {"16-bit stereo", PcmWav(2, 8000, 16, 4000), "", true, 0.125f, SOUND_STEREO16, 2, 8000, 16, 4000},
        {"24-bit", PcmWav(1, 8000, 24, 3000), "Error: Unsupported bit rate 24.\n"},
        {"six channels", PcmWav(6, 8000, 16, 3000), "Error: Unsupported number of channels 6.\n"},
        {"32-bit float", RiffFile({Fmt(1, 8000, 32, 3), DataChunk(4000)}), "Error: Unsupported bit rate 32.\n"},
        {"LIST before and after the data",
         RiffFile({List(10), Fmt(1, 8000, 8, 1), DataChunk(800), List(6)}), "", true, 0.1f, SOUND_MONO8, 1, 8000, 8,
         800},
        {"odd LIST, then the data", RiffFile({Fmt(1, 8000, 8), List(7), DataChunk(800)}), "", true, 0.1f,
         SOUND_MONO8, 1, 8000, 8, 800},
        {"odd data chunk", RiffFile({Fmt(1, 8000, 8), DataChunk(801), List(4)}), "", true, 801.0f / 8000.0f,
         SOUND_MONO8, 1, 8000, 8, 801},
        {"extensible format", RiffFile({{"fmt ", ExtensibleFormatBody(1, 2, 8000, 16), {}}, DataChunk(4000)}), "",
         true, 0.125f, SOUND_STEREO16, 2, 8000, 16, 4000},
        {"data before format", RiffFile({DataChunk(4000), Fmt(1, 8000, 8)}), "", true, 0.5f, SOUND_MONO8, 1, 8000, 8,
         4000},
        {"empty data chunk", RiffFile({Fmt(1, 8000, 8), DataChunk(0)}), "", true, 0.0f, SOUND_MONO8, 1, 8000, 8, 0},
        {"no data chunk", RiffFile({Fmt(1, 8000, 8), List(8)}), "Error: No data chunk found.\n"},
        {"no format chunk", RiffFile({DataChunk(100)}), "Error: No format chunk found.\n"},
        {"not RIFF", WavBytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a'}, ""},
        {"not WAVE", RiffFile({Fmt(1, 8000, 8), DataChunk(10)}, true, "AVI "), ""},
        {"nothing after WAVE", RiffFile({}), ""},
        {"shorter than a header", WavBytes{'R', 'I', 'F', 'F', 4}, ""},
        {"data past the end", RiffFile({Fmt(1, 8000, 8), {"data", Samples(100), 0xFFFFFFF0u}}),
         "Error: WAV chunk of 4294967280 bytes runs past the end of the file.\n"},
        {"format past the end", RiffFile({{"fmt ", FormatBody(1, 1, 8000, 8), 400u}, DataChunk(100)}),
         "Error: WAV chunk of 400 bytes runs past the end of the file.\n"},
        {"cut chunk header", [] {
             WavBytes bytes = RiffFile({Fmt(1, 8000, 8), DataChunk(100)});
             // A chunk header is eight bytes, four of name and four of size. Two stray bytes are
             // therefore an error even though a complete format and data chunk precede them.
             bytes.insert(bytes.end(), {'d', 'a'});
             return bytes;
         }(),
         "Error: WAV chunk header cut short.\n"},
        {"cut data size", [] {
             WavBytes bytes = RiffFile({Fmt(1, 8000, 8)});
             // The name is whole, but only two of the four size bytes follow.
             bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 1, 0});
             return bytes;
         }(),
         "Error: WAV chunk header cut short.\n"},
        {"8-byte format", RiffFile({{"fmt ", WavBytes(8, 1), {}}, DataChunk(100)}),
         "Error: WAV format chunk of 8 bytes is too short.\n"},
        {"mu-law", RiffFile({Fmt(1, 8000, 8, 7), DataChunk(100)}), "Error: Unsupported sample format 7.\n"},
        {"A-law", RiffFile({Fmt(1, 8000, 8, 6), DataChunk(100)}), "Error: Unsupported sample format 6.\n"},
        {"extensible, not PCM", RiffFile({{"fmt ", ExtensibleFormatBody(3, 1, 8000, 16), {}}, DataChunk(100)}),
         "Error: Unsupported sample format 65534.\n"},
        {"extensible cut to 24 bytes",
         [] {
             WavBytes body = ExtensibleFormatBody(1, 1, 8000, 16);
             // In the extensible layout the sub-format starts at byte 24, so this cut removes
             // exactly the part that would say PCM. The message then shows the outer tag, 65534
             // (0xFFFE).
             body.resize(24);
             return RiffFile({{"fmt ", body, {}}, DataChunk(100)});
         }(),
         "Error: Unsupported sample format 65534.\n"},
        {"unknown chunk past the end", RiffFile({Fmt(1, 8000, 8), DataChunk(80), {"junk", Samples(4), 1000u}}), "",
         true, 0.01f, SOUND_MONO8, 1, 8000, 8, 80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Through a file stream, whose reads past the end raise: a loader
        // that read too far would show the trial loop's error line.
        std::shared_ptr<Sound> sound;
        const std::string printed = StdoutOf([&] { EXPECT_NO_THROW(sound = LoadSound(FileOf(c.bytes))); });
        EXPECT_EQ(printed, c.printed);
        ASSERT_EQ(sound != nullptr, c.loads);
        // The same bytes from memory give the same sound.
        std::shared_ptr<Sound> frommemory;
        EXPECT_EQ(StdoutOf([&] { frommemory = LoadSound(WavStream(c.bytes)); }), c.printed);
        EXPECT_EQ(frommemory != nullptr, c.loads);
        // A refused file has no properties to compare; its message and null result were checked
        // above.
        if (!sound) continue;
        EXPECT_FLOAT_EQ(sound->Length(), c.length);
        EXPECT_EQ(sound->format, c.format);
        EXPECT_EQ(sound->channels, c.channels);
        EXPECT_EQ(sound->frequency, c.frequency);
        EXPECT_EQ(sound->bits, c.bits);
        EXPECT_FALSE(sound->data) << "the samples went to the device";
        for (const auto& loaded : {sound, frommemory})
        {
            // Zero names no OpenAL buffer, so the queries below need a real handle first.
            ASSERT_NE(loaded->GetHandle(), 0u);
            EXPECT_EQ(BufferValue(loaded->GetHandle(), AL_SIZE), c.size);
            EXPECT_EQ(BufferValue(loaded->GetHandle(), AL_FREQUENCY), c.frequency);
            EXPECT_EQ(BufferValue(loaded->GetHandle(), AL_CHANNELS), c.channels);
            EXPECT_EQ(BufferValue(loaded->GetHandle(), AL_BITS), c.bits);
        }
    }
}

TEST_F(WavFiles, DamagedCopiesOfAGoodFileNeverCrash)
{
    // Odd-sized LIST chunks on both sides put padding bytes within reach of the cuts and flips.
    WavBytes good = RiffFile({List(5), Fmt(2, 8000, 16), DataChunk(64), List(3)});
    // The fixed seed gives the same damage on each run, so a reported round number can be
    // reproduced.
    std::mt19937 random(53);
    int loaded = 0;
    const std::string printed = StdoutOf([&] {
        // The bound is inclusive: the lengths run from an empty file to the whole, undamaged one.
        for (size_t length = 0; length <= good.size(); ++length)
        {
            WavBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_NO_THROW(loaded += LoadSound(WavStream(cut)) != nullptr) << "cut to " << length;
        }
        for (int round = 0; round < 3000; ++round)
        {
            WavBytes damaged = good;
            const int flips = 1 + static_cast<int>(random() % 4);
            // XOR flips a single bit. Two draws may hit the same bit and cancel out, so a round
            // can end up with the original bytes.
            for (int n = 0; n < flips; ++n) damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            // Memory is the usual route because a file has to be written for each case; rounds 0,
            // 40, 80 and so on up to 2960 make 75 trips through the disk.
            std::shared_ptr<Stream> stream = WavStream(damaged);
            // Every fortieth through a file, whose reads past the end raise.
            if (round % 40 == 0) stream = FileOf(damaged);
            EXPECT_NO_THROW(loaded += LoadSound(stream) != nullptr) << "round " << round;
        }
    });
    EXPECT_GT(loaded, 0) << "some flips leave a loadable file";
    EXPECT_EQ(printed.find("End of file"), std::string::npos) << "no read ran past the end";
}
