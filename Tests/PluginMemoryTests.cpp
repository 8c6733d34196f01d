/*
 * Checks the SDK's Base64 decoder, memory writer and memory reader against inputs small enough to
 * work out by hand, then sends the reader random positions and lengths. Writer and reader keep a
 * position that moves with the calls, so a check depends on the calls before it. Both fail by
 * throwing a plain C string, which ThrownText turns into a value to compare; the reader prints its
 * message too, so its failing calls run under stdout capture.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "PluginSDK/Base64.h"
#include "PluginSDK/MemReader.h"
#include "PluginSDK/MemWriter.h"

using namespace Veltrane::PluginSDK;

namespace
{
    // The text a plugin-memory call threw, or "" when it did not throw.
    template <class F>
    std::string ThrownText(F&& f)
    {
        try
        {
            f();
        }
        catch (const char* text)
        {
            // Only C strings are caught; an exception of another type passes through and fails the
            // test.
            return text;
        }
        return {};
    }
}

TEST(Base64, DecodesGroupsAndStopsAtTheFirstNonAlphabetCharacter)
{
    struct Case
    {
        const char* text;
        std::string bytes;
    };
    // A short last group gives the whole bytes its bits fill: two characters hold 12 bits, so one
    // byte, and a lone T holds 6, so none. Padding may therefore be missing, as in TWFuTWE.
    for (const auto& c : {Case{"TWFu", "Man"}, Case{"TWE=", "Ma"}, Case{"TQ==", "M"}, Case{"TW Fu", "M"},
                          Case{"", ""}, Case{"T", ""}, Case{"TWFuTWE", "ManMa"}, Case{"TWFu\nTWFu", "Man"},
                          Case{"+/+/", "\xfb\xff\xbf"}, Case{"TWFu=TWFu", "Man"}})
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(MemWriter, GrowsThirtyPercentPastEachRequestThatReachesTheCapacity)
{
    MemWriter writer;
    const char bytes[16] = {};
    writer.Write(bytes, 10);
    EXPECT_EQ(writer.GetSize(), 10u);
    EXPECT_EQ(writer.GetPosition(), 10u);
    EXPECT_EQ(writer.GetCapacity(), 13u);
    void* block = writer.Data();
    writer.Write(bytes, 2);
    EXPECT_EQ(writer.GetSize(), 12u);
    EXPECT_EQ(writer.Data(), block);
    // Reaching the capacity is enough to grow: the size becomes 13, and 13 * 1.3 = 16.9 is cut to
    // 16.
    writer.Write(bytes, 1);
    EXPECT_EQ(writer.GetSize(), 13u);
    EXPECT_EQ(writer.GetCapacity(), 16u);

    writer.Resize(0);
    EXPECT_EQ(writer.GetSize(), 0u);
    EXPECT_EQ(writer.GetCapacity(), 0u);
    EXPECT_EQ(writer.Data(), nullptr);
    EXPECT_EQ(writer.GetPosition(), 13u);
}

TEST(MemWriter, StringsAndFixedBlocks)
{
    MemWriter writer;
    writer.WriteString(std::string("ab"), true);
    EXPECT_EQ(writer.GetSize(), 3u);
    writer.WriteString(std::string(), true);
    EXPECT_EQ(writer.GetSize(), 4u);
    writer.WriteString(std::u16string(u"\u00e9"), true);
    EXPECT_EQ(writer.GetSize(), 8u);
    const unsigned char expected[] = {'a', 'b', 0, 0, 0xe9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(writer.Data(), expected, sizeof expected), 0);

    unsigned char fixed[4] = {};
    MemWriter fixedWriter(fixed, sizeof fixed);
    fixedWriter.Write("abcd", 4);
    // Four bytes fill the caller's array exactly; a fifth would need a larger block, so it throws
    // and leaves the array as it was.
    EXPECT_EQ(ThrownText([&] { fixedWriter.Write("e", 1); }), "This writer cannot be resized");
    EXPECT_EQ(std::memcmp(fixed, "abcd", 4), 0);
}

TEST(MemReader, ReadsWithinBoundsOnly)
{
    const unsigned char bytes[] = {97, 98, 0, 99};
    MemReader reader(bytes, sizeof bytes);
    unsigned char out[4];
    reader.Read(out, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ThrownText([&] { reader.Read(out, 1); }), "Memory accessed outside of bounds.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory accessed outside of bounds.");

    reader.Seek(0);
    EXPECT_EQ(reader.ReadString(0), "ab");
    EXPECT_EQ(reader.GetPosition(), 3u);
    // The last string of the block has no terminator: it ends with the block.
    EXPECT_EQ(reader.ReadString(0), "c");

    // Positions and counts near the top of the 64-bit range never wrap around.
    testing::internal::CaptureStdout();
    // Added in 64 bits, both reads would wrap to an end of 1 (2 + UINT64_MAX and UINT64_MAX + 2),
    // which looks inside the block.
    reader.Seek(2);
    EXPECT_FALSE(ThrownText([&] { reader.Read(out, UINT64_MAX); }).empty());
    reader.Seek(UINT64_MAX);
    EXPECT_FALSE(ThrownText([&] { reader.Read(out, 2); }).empty());
    testing::internal::GetCapturedStdout();
}

TEST(MemReader, StringLimitsAndLines)
{
    const char text[] = {'x', 13, 10, 'y', 'z', 0};
    MemReader reader(text, sizeof text);
    // 13 and 10 each end a line on their own, so the pair gives x and then an empty line.
    EXPECT_EQ(reader.ReadLine(0), "x");
    EXPECT_EQ(reader.GetPosition(), 2u);
    EXPECT_EQ(reader.ReadLine(0), "");
    EXPECT_EQ(reader.ReadString(1), "y");
    EXPECT_EQ(reader.ReadString(5), "z");

    const char16_t wide[] = {u'h', u'i', 0, u'o', u'k'};
    MemReader wideReader(wide, sizeof wide);
    EXPECT_EQ(wideReader.ReadWString(0), u"hi");
    EXPECT_EQ(wideReader.ReadWString(0), u"ok");
}

// Random positions and lengths over a small block: every read either succeeds
// inside the block or throws; nothing reads outside (run under sanitizers too).
TEST(MemReader, SurvivesRandomReads)
{
    std::vector<unsigned char> block(64);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 37 % 11);
    MemReader reader(block.data(), block.size());
    uint64_t seed = 12345;
    auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    testing::internal::CaptureStdout();
    unsigned char out[80];
    for (int i = 0; i < 20000; ++i)
    {
        uint64_t r = next();
        // Positions 64 to 78 lie past the block, and one case in 80 lands within three of
        // UINT64_MAX.
        reader.Seek((r >> 8) % 80 == 79 ? UINT64_MAX - (r & 3) : (r >> 8) % 80);
        try
        {
            switch (r % 4)
            {
            case 0: reader.Read(out, (r >> 20) % 80); break;
            case 1: reader.ReadString((r >> 20) % 5); break;
            case 2: reader.ReadWString((r >> 20) % 5); break;
            default: reader.ReadLine(0); break;
            }
        }
        catch (const char*)
        {
        }
    }
    testing::internal::GetCapturedStdout();
}
