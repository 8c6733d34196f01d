/*
 * Checks reading and writing through the Stream interface, over files on disk and over memory
 * buffers. The file tests put known bytes into a temporary folder, open them in a chosen mode, and
 * compare values, positions, sizes, error texts and the bytes left on disk. Text reading runs over
 * both kinds of stream, while the end of the data, growth and closing are checked separately
 * because the two kinds differ there. The last tests drive memory streams from Lua. A written file
 * is closed before its bytes are compared, since output may still be buffered until then.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/Stream.h"

using namespace Veltrane;
using VeltraneTest::ErrorText;

namespace streamtests
{
    using Bytes = std::vector<uint8_t>;

    class StreamTest : public VeltraneTest::TempFolderTest
    {
    protected:
        // Writes data.bin anew before opening it, so a later call in the same test replaces the
        // content of the earlier one.
        std::shared_ptr<Stream> Open(const Bytes& bytes, Core::FileStreamMode mode = Core::FileStreamMode::Read)
        {
            auto stream = Core::OpenFileStream(WString(WriteBytes("data.bin", bytes)), mode);
            EXPECT_NE(stream, nullptr);
            return stream;
        }
        std::shared_ptr<Stream> Create(const std::string& name = "out.bin")
        {
            auto stream = Core::OpenFileStream(WString(PathOf(name)), Core::FileStreamMode::Write);
            EXPECT_NE(stream, nullptr);
            return stream;
        }
        // Closing comes first so that buffered output reaches the disk before the file is read
        // back. The stream can't be used for further writing afterwards, and the name must match
        // the one given to Create.
        Bytes Written(const std::shared_ptr<Stream>& stream, const std::string& name = "out.bin")
        {
            stream->Close();
            return ReadBytes(PathOf(name));
        }
        // A file stream and a memory stream over the same bytes: text reading
        // must behave the same on both.
        std::vector<std::shared_ptr<Stream>> BothKinds(const Bytes& bytes)
        {
            auto memory = CreateBuffer(bytes.size());
            // An empty vector may return a null data pointer, so nothing is copied in that case.
            if (!bytes.empty()) memory->Poke(0, bytes.data(), bytes.size());
            return {Core::OpenFileStream(WString(WriteBytes("kinds.bin", bytes)), Core::FileStreamMode::Read),
                    CreateBufferStream(memory)};
        }
    };
}

using streamtests::Bytes;
using streamtests::StreamTest;

TEST_F(StreamTest, OpeningSetsSizePermissionsAndPath)
{
    std::string path = WriteBytes("five.bin", {1, 2, 3, 4, 5});
    // The order matters: the cases share one file, and Write empties it, so it must come after the
    // two that expect five bytes.
    struct Case
    {
        Core::FileStreamMode mode;
        bool read, write;
        uint64_t size;
    } cases[] = {
        {Core::FileStreamMode::Read, true, false, 5},
        {Core::FileStreamMode::Update, true, true, 5},
        {Core::FileStreamMode::Write, false, true, 0}, // truncates
    };
    for (const auto& c : cases)
    {
        auto stream = Core::OpenFileStream(WString(path), c.mode);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->readpermission, c.read);
        EXPECT_EQ(stream->writepermission, c.write);
        EXPECT_EQ(stream->GetSize(), c.size);
        EXPECT_EQ(stream->GetPosition(), 0u);
        EXPECT_EQ(stream->path, WString(path));
    }
    EXPECT_EQ(Core::OpenFileStream(WString(PathOf("missing.bin")), Core::FileStreamMode::Read), nullptr);
    EXPECT_EQ(Core::OpenFileStream(WString(PathOf("missing.bin")), Core::FileStreamMode::Update), nullptr);
    // A folder is not a file, although the C library would open it for reading.
    EXPECT_EQ(Core::OpenFileStream(WString(folder.string()), Core::FileStreamMode::Read), nullptr);
}

TEST_F(StreamTest, TypedReadsAtTheEnd)
{
    auto stream = Open({7, 8, 9});
    // A typed read that needs more bytes than are left returns zero and doesn't move the position.
    // Three bytes are too few for an int, a float or a double, so the short below still starts at
    // the first byte and gives 7 + 8 * 256 = 0x0807.
    EXPECT_EQ(stream->ReadInt(), 0);
    EXPECT_EQ(stream->ReadFloat(), 0.0f);
    EXPECT_EQ(stream->ReadDouble(), 0.0);
    EXPECT_EQ(stream->GetPosition(), 0u);
    EXPECT_EQ(stream->ReadShort(), 0x0807);
    EXPECT_EQ(stream->ReadShort(), 0); // one byte left
    EXPECT_EQ(stream->GetPosition(), 2u);
    EXPECT_EQ(stream->ReadByte(), 9);
    // ReadByte differs from the wider reads: at the end it raises an error instead of returning
    // zero.
    EXPECT_EQ(ErrorText([&] { stream->ReadByte(); }), "End of file reached");
    EXPECT_TRUE(stream->Eof());
}

TEST_F(StreamTest, TypedValuesAreLittleEndianWithoutPadding)
{
    auto stream = Create();
    stream->WriteByte(0xAB);
    stream->WriteShort(0x1234);
    stream->WriteInt(-2);
    stream->WriteFloat(1.0f);
    stream->WriteDouble(-2.0);
    // 1 + 2 + 4 + 4 + 8 bytes; padding between the values would make this larger.
    EXPECT_EQ(stream->GetSize(), 19u);
    // The low byte comes first: 0x1234 is stored as 34 12, -2 as FE FF FF FF, 1.0f (0x3F800000) as
    // 00 00 80 3F, and -2.0 ends in 00 C0.
    EXPECT_EQ(Written(stream), (Bytes{0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F,
                                      0, 0, 0, 0, 0, 0, 0x00, 0xC0}));

    auto in = Core::OpenFileStream(WString(PathOf("out.bin")), Core::FileStreamMode::Read);
    EXPECT_EQ(in->ReadByte(), 0xAB);
    EXPECT_EQ(in->ReadShort(), 0x1234);
    EXPECT_EQ(in->ReadInt(), -2);
    EXPECT_EQ(in->ReadFloat(), 1.0f);
    EXPECT_EQ(in->ReadDouble(), -2.0);
    EXPECT_TRUE(in->Eof());
}

TEST_F(StreamTest, StringsStopAtZeroOrLength)
{
    Bytes bytes = {97, 98, 0, 99, 100};
    for (auto& stream : BothKinds(bytes))
    {
        // A length of 0 means no limit. The terminating zero is consumed but not returned, so the
        // position is 3 after two characters.
        EXPECT_EQ(stream->ReadString(0), "ab");
        EXPECT_EQ(stream->GetPosition(), 3u);
        EXPECT_EQ(stream->ReadString(0), "cd"); // ends at the end of the stream
        EXPECT_EQ(stream->ReadString(0), "");
        stream->Seek(0);
        EXPECT_EQ(stream->ReadString(5), "ab"); // a zero ends a fixed field early
        // The position is 3 and not 5: the rest of a fixed-length field is not skipped, so a
        // caller reading padded fields must seek to the next one itself.
        EXPECT_EQ(stream->GetPosition(), 3u);
        stream->Seek(0);
        EXPECT_EQ(stream->ReadString(1), "a");
        EXPECT_EQ(stream->GetPosition(), 1u);
    }
    // Wide: units 'h', 'i', 0, 'x' and a lone last byte.
    auto wide = Open({'h', 0, 'i', 0, 0, 0, 'x', 0, 1});
    EXPECT_EQ(wide->ReadWString(0), u"hi");
    // Three units of two bytes, the zero unit included.
    EXPECT_EQ(wide->GetPosition(), 6u);
    EXPECT_EQ(wide->ReadWString(0), u"x");
    EXPECT_EQ(wide->ReadWString(0), u""); // one byte is no unit
    // The lone last byte stays unread, so the position stops at 8 of 9.
    EXPECT_EQ(wide->GetPosition(), 8u);
}

TEST_F(StreamTest, LinesEndWithLfCrLfLoneCrOrZero)
{
    // The bytes are x CR LF, y LF, z CR, w zero, v. After the lone CR the reader has to look at
    // the next byte to rule out an LF, and must not lose the w it finds there.
    Bytes bytes = {120, 13, 10, 121, 10, 122, 13, 119, 0, 118};
    for (auto& stream : BothKinds(bytes))
    {
        std::vector<std::string> lines;
        // Five lines and one read past the end, which gives an empty string rather than an error.
        for (int i = 0; i < 6; ++i) lines.push_back(stream->ReadLine());
        EXPECT_EQ(lines, (std::vector<std::string>{"x", "y", "z", "w", "v", ""}));
    }
    // A CR at the very end ends the line without reading on.
    EXPECT_EQ(Open({97, 13})->ReadLine(), "a");

    auto wide = Open({'a', 0, 13, 0, 10, 0, 'b', 0, 13, 0, 'c', 0});
    EXPECT_EQ(wide->ReadWLine(), u"a");
    EXPECT_EQ(wide->ReadWLine(), u"b");
    EXPECT_EQ(wide->ReadWLine(), u"c");
    EXPECT_EQ(wide->ReadWLine(), u"");
}

TEST_F(StreamTest, WritingTextAndLines)
{
    auto stream = Create();
    // Narrow lines end in CR LF, but wide lines end in a single LF unit, so the two calls write 97
    // 13 10 and 97 0 10 0. Passing false to WriteString leaves out the terminating zero, which is
    // two bytes long for wide text.
    stream->WriteLine(String("a"));
    stream->WriteLine(WString("a"));
    stream->WriteString(String("ab"));
    stream->WriteString(String("ab"), false);
    stream->WriteString(WString("c"));
    stream->WriteString(WString("c"), false);
    EXPECT_EQ(Written(stream), (Bytes{97, 13, 10, 97, 0, 10, 0, 97, 98, 0, 97, 98, 'c', 0, 0, 0, 'c', 0}));
}

TEST_F(StreamTest, AlignAppendsZerosToTheEnd)
{
    struct Case
    {
        size_t size;
        int alignment;
        bool result;
        size_t after;
    } cases[] = {{10, 4, true, 12}, {9, 4, true, 12}, {8, 4, true, 8}, {7, 1, true, 7},
                 {10, 0, false, 10}, {10, -4, false, 10},
                 // Padding goes out in blocks; alignments above 1 MiB are refused.
                 {10, 5000, true, 5000}, {10, 1 << 20, true, 1 << 20}, {10, (1 << 20) + 1, false, 10},
                 {10, 2147483647, false, 10}};
    for (const auto& c : cases)
    {
        auto stream = Open(Bytes(c.size, 0xEE), Core::FileStreamMode::Update);
        // Moves away from the end to show that the padding is appended there and not written at
        // the current position.
        stream->Seek(0);
        // A size that is already a multiple succeeds without adding anything, as with 8 by 4.
        // Refused alignments return false and leave the file as it was.
        EXPECT_EQ(stream->Align(c.alignment), c.result) << c.size << " by " << c.alignment;
        EXPECT_EQ(stream->GetSize(), c.after);
        Bytes expected(c.size, 0xEE);
        expected.resize(c.after, 0);
        stream->Close();
        EXPECT_EQ(ReadBytes(PathOf("data.bin")), expected);
    }
}

TEST_F(StreamTest, SeekWithinTheSizeOnly)
{
    auto stream = Open({1, 2, 3, 4});
    stream->Seek(4);
    EXPECT_TRUE(stream->Eof());
    stream->Seek(1);
    EXPECT_EQ(stream->ReadByte(), 2);
    // The first value is just one past the end, the second the largest possible. Both must fail,
    // and the position must stay at 2, where the last good read left it.
    for (uint64_t p : {uint64_t(5), std::numeric_limits<uint64_t>::max()})
        EXPECT_EQ(ErrorText([&] { stream->Seek(p); }), "Seek position outside of file bounds.");
    EXPECT_EQ(stream->GetPosition(), 2u);
}

TEST_F(StreamTest, PermissionsAreChecked)
{
    auto reader = Open({1, 2, 3, 4});
    // The two writes report a missing permission differently: WriteInt raises an error, while
    // WriteByte prints a message and returns false. Output is captured for the second one only.
    EXPECT_EQ(ErrorText([&] { reader->WriteInt(5); }), "Stream has no write permission.");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader->WriteByte(5));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Stream does not have write permission\n");
    EXPECT_EQ(reader->GetSize(), 4u);

    auto writer = Create();
    // The end of the stream is checked before the permission.
    EXPECT_EQ(ErrorText([&] { writer->ReadByte(); }), "End of file reached");
    writer->WriteInt(7);
    // Going back puts four bytes ahead of the position, so the end-of-file check passes and the
    // permission check is reached.
    writer->Seek(0);
    EXPECT_EQ(ErrorText([&] { writer->ReadByte(); }), "Stream has no read permission.");
}

TEST_F(StreamTest, UpdateStreamsSwitchBetweenReadingAndWriting)
{
    auto stream = Open({1, 2, 3, 4, 5, 6, 7, 8}, Core::FileStreamMode::Update);
    // Overwrites the first four bytes in place; the other four keep their values and are used
    // below.
    stream->WriteInt(0x44332211);
    stream->Seek(0);
    EXPECT_EQ(stream->ReadInt(), 0x44332211);
    // Read then write at the position the read left.
    stream->WriteShort(0xBBAA);
    // The short was written over bytes 4 and 5 without a seek in between, so this reads bytes 6
    // and 7, the old 7 and 8. C library files opened for update need a repositioning call when
    // changing direction, and callers of the stream don't have to make it.
    EXPECT_EQ(stream->ReadShort(), 0x0807);
    stream->WriteByte(9); // appends
    EXPECT_EQ(stream->GetSize(), 9u);
    stream->Close();
    EXPECT_EQ(ReadBytes(PathOf("data.bin")), (Bytes{0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 7, 8, 9}));
}

TEST_F(StreamTest, CloseEndsTheStreamOnce)
{
    auto stream = Open({1, 2, 3}, Core::FileStreamMode::Update);
    stream->ReadByte();
    stream->Close();
    // A closed stream reports size and position 0, which makes it count as being at its end. That
    // is why ReadByte below gives the end-of-file error, whereas Flush needs an open file and
    // fails its assertion.
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(stream->GetPosition(), 0u);
    EXPECT_TRUE(stream->Eof());
    stream->Close(); // nothing left to close
    EXPECT_EQ(ErrorText([&] { stream->ReadByte(); }), "End of file reached");
    EXPECT_EQ(ErrorText([&] { stream->Flush(); }), "Assert failed.");
    // The permissions outlive the file.
    EXPECT_TRUE(stream->readpermission);
    EXPECT_TRUE(stream->writepermission);
}

TEST_F(StreamTest, FailedCloseForgetsTheFile)
{
    // /dev/full takes buffered bytes and fails when they are written out.
    auto stream = Core::OpenFileStream(WString("/dev/full"), Core::FileStreamMode::Write);
    if (!stream) GTEST_SKIP() << "no /dev/full";
    // Succeeds because four bytes fit into the buffer; the device only refuses them when Close
    // writes them out.
    stream->WriteInt(1);
    EXPECT_EQ(ErrorText([&] { stream->Close(); }), "Error closing file.");
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(stream->GetPosition(), 0u);
    // Neither a second Close nor the destructor touches the closed handle again.
    EXPECT_EQ(ErrorText([&] { stream->Close(); }), "(no error)");
    EXPECT_EQ(ErrorText([&] { stream->Flush(); }), "Assert failed.");

    auto large = Core::OpenFileStream(WString("/dev/full"), Core::FileStreamMode::Write);
    // A block of 1 MiB is too large to stay buffered, so here the failure appears in Write itself,
    // with the system's text for a full device.
    std::vector<uint8_t> block(1 << 20);
    EXPECT_EQ(ErrorText([&] { large->Write(block.data(), block.size()); }),
              std::string("Stream write error: ") + std::strerror(ENOSPC));
}

TEST_F(StreamTest, BufferTransfersCheckTheBufferRange)
{
    auto stream = Open({10, 11, 12, 13, 14, 15});
    auto buffer = CreateBuffer(4);
    // The offset applies to the buffer, not to the stream: stream bytes 10, 11 and 12 land in
    // buffer bytes 1 to 3.
    EXPECT_EQ(stream->Read(buffer, 1, 3), 3u);
    EXPECT_EQ(buffer->PeekByte(3), 12);
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Range
    {
        uint64_t offset, count;
    } bad[] = {{2, 3}, {5, 0}, {max, 2}, {1, max}, {max - 1, 3}};
    for (const auto& r : bad)
    {
        EXPECT_EQ(ErrorText([&] { stream->Read(buffer, r.offset, r.count); }), "Illegal stream read size.");
        EXPECT_EQ(ErrorText([&] { stream->Write(buffer, r.offset, r.count); }), "Illegal stream write size.");
    }
    EXPECT_EQ(ErrorText([&] { stream->Read(nullptr, 0, 1); }), "Illegal stream read size.");

    auto out = Create();
    buffer->PokeInt(0, 0x04030201);
    EXPECT_EQ(out->Write(buffer, 1, 2), 2u);
    EXPECT_EQ(Written(out), (Bytes{2, 3}));
}

TEST_F(StreamTest, MemoryStreamGrowsAndNeverRaisesAtTheEnd)
{
    auto buffer = CreateBuffer();
    auto stream = CreateBufferStream(buffer);
    EXPECT_TRUE(stream->readpermission && stream->writepermission);
    uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(stream->Write(three, 3), 3u);
    EXPECT_EQ(buffer->GetSize(), 3u);
    stream->Seek(0);
    uint8_t five[5] = {};
    // Asking for five bytes returns the three that exist, without an error.
    EXPECT_EQ(stream->Read(five, 5), 3u);
    EXPECT_EQ(five[2], 3);
    EXPECT_EQ(ErrorText([&] { stream->Seek(4); }), "BufferStream overrun error.");
    stream->Seek(3); // the end itself is allowed
    EXPECT_EQ(stream->ReadInt(), 0);
    // Unlike a file stream, a memory stream returns 0 from ReadByte at its end instead of raising
    // an error.
    EXPECT_EQ(stream->ReadByte(), 0);
    EXPECT_EQ(stream->GetPosition(), 3u);

    // The buffer shrinking under the stream leaves nothing to read, not stale bytes.
    stream->Seek(2);
    // The position, 2, is now beyond the size, 1. Computing the remaining bytes as size minus
    // position would wrap to a huge unsigned number, so this case needs its own handling.
    buffer->Resize(1);
    EXPECT_EQ(stream->Read(five, 5), 0u);
    EXPECT_TRUE(stream->Eof());

    stream->Close();
    // Close lets go of the buffer, and later writes report 0 bytes instead of failing.
    EXPECT_EQ(stream->data, nullptr);
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(stream->Write(three, 3), 0u);
}

TEST_F(StreamTest, MemoryStreamWrittenByteByByteKeepsItsExactSizeAndReallocatesRarely)
{
    // Counts the times the block really had to be reallocated.
    struct CountingBuffer : Buffer
    {
        int reallocations = 0;
        bool Resize(uint64_t newsize, bool grow) override
        {
            // Compares capacity rather than size, because the size changes with each appended byte
            // while the block is replaced only now and then.
            uint64_t before = capacity;
            bool changed = Buffer::Resize(newsize, grow);
            if (capacity != before) ++reallocations;
            return changed;
        }
    };
    auto buffer = std::make_shared<CountingBuffer>();
    auto stream = CreateBufferStream(buffer);
    constexpr uint64_t count = 100000;
    for (uint64_t i = 0; i < count; ++i)
    {
        stream->WriteByte(static_cast<uint8_t>(i * 7));
        ASSERT_EQ(stream->GetSize(), i + 1);
        // Spare capacity must not show: stream and buffer both report just the bytes written so
        // far.
        ASSERT_EQ(buffer->GetSize(), i + 1);
    }
    // Doubling from one byte passes 100000 after 17 steps, as 2^17 is 131072. Growing by a fixed
    // 1024 bytes would take about 98 and fail.
    EXPECT_LT(buffer->reallocations, 60) << "the block must grow geometrically";

    // Rewriting inside what is there neither grows nor moves the end.
    stream->Seek(10);
    stream->WriteInt(-1);
    EXPECT_EQ(stream->GetSize(), count);
    stream->Seek(0);
    bool same = true;
    for (uint64_t i = 0; i < count; ++i)
    {
        // WriteInt(-1) replaced bytes 10 to 13 with 0xFF. The rest still follow i * 7, cut to its
        // low byte.
        uint8_t expected = i >= 10 && i < 14 ? 0xFF : static_cast<uint8_t>(i * 7);
        same = same && stream->ReadByte() == expected;
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(stream->Eof());
}

TEST_F(StreamTest, MemoryStreamsAlignAndHaveAPath)
{
    // Without a buffer to work on, the stream makes one of its own.
    auto stream = CreateBufferStream(nullptr, WString("memory/name"));
    ASSERT_NE(stream->data, nullptr);
    EXPECT_EQ(stream->path, WString("memory/name"));
    stream->WriteString(String("abcdefghi"), false);
    EXPECT_TRUE(stream->Align(4));
    EXPECT_EQ(stream->GetSize(), 12u);
    // Nine characters are padded with three zeros to 12, so the int at offset 8 consists of the
    // letter i followed by zeros.
    EXPECT_EQ(stream->data->PeekInt(8), 'i');
}

using StreamLuaTest = VeltraneTest::LuaTest;

TEST_F(StreamLuaTest, ScriptsReadAndWriteMemoryStreams)
{
    ASSERT_EQ(Run(R"(
        s = CreateBufferStream()
        s:WriteInt(-5)
        s:WriteShort(65535)
        s:WriteString("hi")
        s:WriteString("yo", false)
        s:WriteLine("line")
        s:WriteByte(300)
        s:Seek(0)
    )"), "");
    // The text parts are "hi" with its zero (3), "yo" without one (2) and "line" with CR LF (6),
    // 18 bytes in all.
    EXPECT_EQ(Eval<int>("s:GetSize()"), 4 + 2 + 3 + 2 + 6 + 1);
    EXPECT_EQ(Eval<int>("s:ReadInt()"), -5);
    // Shorts come back unsigned, so 65535 isn't turned into -1.
    EXPECT_EQ(Eval<int>("s:ReadShort()"), 65535);
    EXPECT_EQ(Eval<std::string>("s:ReadString()"), "hi");
    // No zero was written after "yo", so the length is needed to stop the read before the next
    // text.
    EXPECT_EQ(Eval<std::string>("s:ReadString(2)"), "yo");
    EXPECT_EQ(Eval<std::string>("s:ReadLine()"), "line");
    // Only the low byte of 300 is stored, which is 44.
    EXPECT_EQ(Eval<int>("s:ReadByte()"), 300 & 255);
    EXPECT_TRUE(Eval<bool>("s:Eof()"));
    EXPECT_EQ(Eval<int>("s.data:GetSize()"), 18);
    // Stream(x) works as a checked cast: it returns the same object for a stream and nil for other
    // values.
    EXPECT_TRUE(Eval<bool>("Stream(s) == s and Stream(CreateBuffer()) == nil and Stream(5) == nil"));
    EXPECT_EQ(Eval<std::string>("CreateBufferStream(CreateBuffer(7)):GetSize() .. ''"), "7");
    EXPECT_EQ(Run("s = nil collectgarbage()"), "");
}

TEST_F(StreamLuaTest, ScriptErrorsInsteadOfCrashes)
{
    ASSERT_EQ(Run("s = CreateBufferStream() b = CreateBuffer(4) s:WriteInt(1)"), "");
    // Negative numbers from a script end in the same range errors as values that are too large.
    EXPECT_NE(ErrorOf("s:Seek(-1)").find("BufferStream overrun error."), std::string::npos);
    EXPECT_NE(ErrorOf("s:Write(b, -1, 2)").find("Illegal stream write size."), std::string::npos);
    EXPECT_NE(ErrorOf("s:Write(b, 2, -1)").find("Illegal stream write size."), std::string::npos);
    EXPECT_NE(ErrorOf("s:Write(b, 0, 5)").find("Illegal stream write size."), std::string::npos);
    // Raw addresses are not accepted from scripts.
    EXPECT_NE(ErrorOf("s:Write(s, 0, 1)").find("BufferClass expected"), std::string::npos);
    // The largest range that fits from offset 1: 1 + 3 equals the buffer's 4 bytes.
    EXPECT_EQ(Eval<int>("s:Write(b, 1, 3)"), 3);
    EXPECT_EQ(Run("s:Close() s = nil b = nil"), "");
}
