/*
 * Exercises byte buffers in their several forms: owned memory, views over foreign memory, windows
 * onto a stream, and buffers recycled through a pool. The common rule is that an access outside
 * the valid range raises an error, whose text the tests compare, and leaves the data alone. Many
 * buffers are filled so that a byte's value equals its offset, which lets a read show where it
 * came from. The last tests repeat the rules from Lua, where the objects live in globals that one
 * script call sets and later calls use.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/Buffer.h"
#include "Files/BufferPool.h"
#include "Files/BufferStream.h"
#include "Files/Stream.h"
#include "Files/StreamBuffer.h"

using namespace Veltrane;
using VeltraneTest::ErrorText;

namespace buffertests
{
    // The largest 64-bit offset, 2^64 - 1. Adding even 1 to it wraps to 0, which makes it the
    // sharpest probe of a range check.
    constexpr uint64_t MaxOffset = std::numeric_limits<uint64_t>::max();

    // Shows the capacity, which only the growth rules change.
    struct InspectableBuffer : Buffer
    {
        using Buffer::capacity;
    };

    // Builds the derived type directly, because CreateBuffer returns a plain Buffer whose capacity
    // the tests cannot read. The first Resize on the empty buffer then allocates exactly the size
    // asked for.
    std::shared_ptr<InspectableBuffer> MakeInspectable(uint64_t size)
    {
        auto buffer = std::make_shared<InspectableBuffer>();
        buffer->Resize(size);
        return buffer;
    }

    // Copies the bytes, so the vector may be a temporary that dies after the call.
    std::shared_ptr<Buffer> BufferOf(const std::vector<uint8_t>& bytes)
    {
        auto buffer = CreateBuffer(bytes.size());
        buffer->Poke(0, bytes.data(), bytes.size());
        return buffer;
    }

    // Counts its live instances, to see who keeps it alive.
    struct CountingObject : Object
    {
        // One counter for the whole type, so it tells how many instances exist and must be back at
        // 0 once the last holder lets go.
        static inline int live = 0;
        CountingObject() { ++live; }
        ~CountingObject() override { --live; }
    };
}

using buffertests::MaxOffset;

TEST(BufferTest, AccessesOutsideTheSizeRaise)
{
    auto buffer = CreateBuffer(8);
    // Four bytes at offset 4 end exactly at the size of 8, the last offset where an int fits. The
    // low byte is stored first, so offset 4 holds 0x04.
    buffer->PokeInt(4, 0x01020304);
    EXPECT_EQ(buffer->PeekByte(4), 0x04);
    buffer->PeekDouble(0);
    // Offset 7 already holds 0x01, the top byte of the int, so this write leaves the value intact
    // for the comparison after the refused accesses.
    buffer->PokeByte(7, 1);

    // Each access and the offsets that must be refused, the 64-bit overflow
    // edge included: an offset near 2^64 plus a small width wraps to a small
    // sum, which a naive check would let through.
    struct Access
    {
        const char* name;
        std::function<void(uint64_t)> call;
        // Offsets where the access must raise before it touches memory.
        std::vector<uint64_t> refused;
    };
    uint8_t bytes[16] = {};
    // A PokeInt at 5 needs bytes 5 to 8 and the last valid one is 7. At MaxOffset - 3 the end is
    // 2^64, which wraps to 0. The text "abc" takes 4 bytes with its terminator and so fails at 5;
    // the wide "ab" takes 6 and fails at 3. The huge counts far exceed the 16 local bytes, so the
    // refusal must come before any copying.
    std::vector<Access> accesses = {
        {"PokeInt", [&](uint64_t o) { buffer->PokeInt(o, 1); }, {5, 8, MaxOffset, MaxOffset - 3, MaxOffset - 2}},
        {"PeekInt", [&](uint64_t o) { buffer->PeekInt(o); }, {5, MaxOffset, MaxOffset - 3}},
        {"PeekByte", [&](uint64_t o) { buffer->PeekByte(o); }, {8, MaxOffset}},
        {"PokeShort", [&](uint64_t o) { buffer->PokeShort(o, 1); }, {7, MaxOffset, MaxOffset - 1}},
        {"PeekDouble", [&](uint64_t o) { buffer->PeekDouble(o); }, {1, MaxOffset - 7, MaxOffset}},
        {"PokeFloat", [&](uint64_t o) { buffer->PokeFloat(o, 1); }, {5, MaxOffset - 2}},
        {"Peek 2", [&](uint64_t o) { buffer->Peek(o, bytes, 2); }, {7, MaxOffset - 1, MaxOffset}},
        {"Poke huge count", [&](uint64_t o) { buffer->Poke(o, bytes, MaxOffset); }, {0, 1, 8}},
        {"Peek huge count", [&](uint64_t o) { buffer->Peek(o, bytes, MaxOffset - o); }, {1, 7}},
        {"PokeString", [&](uint64_t o) { buffer->PokeString(o, String("abc")); }, {5, MaxOffset, MaxOffset - 3}},
        {"PokeString wide", [&](uint64_t o) { buffer->PokeString(o, WString("ab")); }, {3, MaxOffset - 5}},
    };
    // The loop variable's label and offset go into the failure message, since the rows share one
    // assertion.
    for (const auto& access : accesses)
        for (uint64_t offset : access.refused)
            EXPECT_EQ(ErrorText([&] { access.call(offset); }), "Illegal buffer offset.")
                << access.name << " at " << offset;
    EXPECT_EQ(buffer->PeekInt(4), 0x01020304) << "a refused access changed the buffer";
    // A count of 0 is no access at all.
    buffer->Poke(MaxOffset, bytes, 0);
}

TEST(BufferTest, TextNeedsRoomForItsTerminator)
{
    auto three = CreateBuffer(3);
    // Three characters plus the zero make 4 bytes, one more than there is.
    EXPECT_EQ(ErrorText([&] { three->PokeString(0, String("abc")); }), "Illegal buffer offset.");
    auto four = CreateBuffer(4);
    four->PokeString(0, String("abc"));
    EXPECT_EQ(four->PeekByte(3), 0);
    EXPECT_EQ(four->PeekString(0), "abc");
    EXPECT_EQ(four->PeekString(1), "bc");

    // Two letters and no zero after them, so reading has to stop at the end of the buffer.
    auto unterminated = buffertests::BufferOf({97, 98});
    EXPECT_EQ(unterminated->PeekString(0), "ab");
    EXPECT_EQ(unterminated->PeekString(2), "");
    // A start at or past the end reads as empty text, while a negative start is an error.
    EXPECT_EQ(unterminated->PeekString(100), "");
    EXPECT_EQ(ErrorText([&] { unterminated->PeekString(-1); }), "Illegal buffer offset.");

    auto wide = CreateBuffer(8);
    // Wide text uses 2 bytes a unit, so "abc" with its zero takes 8 bytes. It fits at 0, but from
    // byte 2 it would end at 10. Unlike the wide read below, the write counts its offset in bytes.
    EXPECT_EQ(ErrorText([&] { wide->PokeString(2, WString("abc")); }), "Illegal buffer offset.");
    wide->PokeString(0, WString("abc"));
    EXPECT_EQ(wide->PeekWString(0), u"abc");
    EXPECT_EQ(wide->PeekWString(1), u"bc"); // offsets count units
    // Unit 3 is the terminator itself, which gives empty text.
    EXPECT_EQ(wide->PeekWString(3), u"");
    // Unlike narrow text, a wide read that runs into the end (no zero unit
    // before it) is refused rather than cut short.
    EXPECT_EQ(ErrorText([&] { wide->PeekWString(4); }), "Illegal buffer offset.");
    EXPECT_EQ(ErrorText([&] { wide->PeekWString(-1); }), "Illegal buffer offset.");
    // Byte 6 is unit 3, so this overwrites the terminator and leaves no zero unit in the buffer.
    wide->PokeShort(6, 'd');
    EXPECT_EQ(ErrorText([&] { wide->PeekWString(0); }), "Illegal buffer offset.");
    // Offsets far past the end stop at once.
    EXPECT_EQ(wide->PeekWString(100), u"");
}

TEST(BufferTest, ResizeAndCapacityRules)
{
    auto buffer = buffertests::MakeInspectable(100);
    for (int i = 0; i < 100; ++i) buffer->PokeByte(i, static_cast<uint8_t>(i));
    // The result tells whether the size changed, so asking for the present size gives false.
    EXPECT_FALSE(buffer->Resize(100));
    EXPECT_TRUE(buffer->Resize(10));
    EXPECT_EQ(buffer->GetSize(), 10u);
    // Shrinking lowers the size but keeps the block, which is why growing back needs no
    // allocation.
    EXPECT_EQ(buffer->capacity, 100u);
    EXPECT_EQ(buffer->PeekByte(9), 9);
    // Accesses are checked against the size, not the capacity: byte 10 still exists in the block
    // but is out of range.
    EXPECT_EQ(ErrorText([&] { buffer->PeekByte(10); }), "Illegal buffer offset.");
    // Growing again within the capacity keeps the block and its old bytes.
    void* block = buffer->Data();
    EXPECT_TRUE(buffer->Resize(50));
    EXPECT_EQ(buffer->Data(), block);
    EXPECT_EQ(buffer->PeekByte(49), 49);

    EXPECT_TRUE(buffer->Resize(200, true));
    // The grow flag reserves room beyond the request, here 60 spare bytes on top of 200, so a
    // following growth up to 260 can stay in the same block.
    EXPECT_EQ(buffer->capacity, 260u);
    // Moving to a larger block carries the old contents over.
    EXPECT_EQ(buffer->PeekByte(49), 49);
    EXPECT_TRUE(buffer->Resize(300));
    EXPECT_EQ(buffer->capacity, 300u); // exact without the grow flag

    EXPECT_TRUE(buffer->Resize(0));
    // Size 0 gives the block up entirely, unlike other shrinking, so the next growth starts
    // afresh.
    EXPECT_EQ(buffer->Data(), nullptr);
    EXPECT_EQ(buffer->capacity, 0u);
    // A first block is allocated at the exact size, grow flag or not.
    EXPECT_TRUE(buffer->Resize(40, true));
    EXPECT_EQ(buffer->capacity, 40u);

    // A size no allocator can give raises and leaves the buffer as it was.
    EXPECT_EQ(ErrorText([&] { buffer->Resize(MaxOffset); }), "Buffer resize error.");
    EXPECT_EQ(buffer->GetSize(), 40u);
    // Spare room added to a size this close to 2^64 would pass the 64-bit range; it must still end
    // in the error, not in a small block.
    EXPECT_EQ(ErrorText([&] { buffer->Resize(MaxOffset - 8, true); }), "Buffer resize error.");
    EXPECT_EQ(buffer->GetSize(), 40u);
    // Writes the last valid byte to show that the old block is still in use after the failed
    // calls.
    buffer->PokeByte(39, 1);

    // Align rounds the size up to a multiple: 9 and 10 become 12. The result says whether the
    // alignment was usable, not whether the size changed, so 12 with 4 gives true, while 0 and -1
    // give false and leave the size alone.
    struct AlignCase
    {
        uint64_t size;
        int alignment;
        bool result;
        uint64_t after;
    } aligns[] = {{9, 4, true, 12}, {10, 4, true, 12}, {12, 4, true, 12}, {12, 0, false, 12}, {5, -1, false, 5}};
    for (const auto& c : aligns)
    {
        auto b = CreateBuffer(c.size);
        EXPECT_EQ(b->Align(c.alignment), c.result);
        EXPECT_EQ(b->GetSize(), c.after);
    }
}

TEST(BufferTest, StaticBuffersShowForeignMemory)
{
    // The view does not copy this array, so the array has to outlive it; it is declared outside
    // the inner block for that reason.
    uint8_t memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(CreateStaticBuffer(nullptr, 8), nullptr);
    {
        auto owner = std::make_shared<buffertests::CountingObject>();
        auto view = CreateStaticBuffer(memory, 8, owner);
        // Drops the test's own reference, so an instance still alive can only be held by the view.
        owner.reset();
        EXPECT_EQ(buffertests::CountingObject::live, 1) << "the buffer keeps its owner alive";
        EXPECT_EQ(view->Data(), memory);
        EXPECT_EQ(view->PeekByte(7), 8);
        view->PokeByte(0, 9);
        // Asking for the present size is no change and gives false; a different size raises, 0
        // included.
        EXPECT_FALSE(view->Resize(8));
        EXPECT_EQ(ErrorText([&] { view->Resize(4); }), "Cannot resize static bank.");
        EXPECT_EQ(ErrorText([&] { view->Resize(0); }), "Cannot resize static bank.");
        // Rounding 8 up to a multiple of 3 gives 9, so Align runs into the same rule as Resize.
        EXPECT_EQ(ErrorText([&] { view->Align(3); }), "Cannot resize static bank.");
        EXPECT_EQ(view->GetSize(), 8u);
    }
    // The view ended with the block and released its owner. The array stays, with the byte written
    // through the view in it.
    EXPECT_EQ(buffertests::CountingObject::live, 0);
    EXPECT_EQ(memory[0], 9);
    EXPECT_EQ(memory[7], 8);
}

TEST(BufferTest, CopyChecksRangesAndOverlap)
{
    auto buffer = buffertests::BufferOf({1, 2, 3, 4, 5, 6, 7, 8});
    // The arguments are source offset, destination buffer, destination offset and count. Bytes
    // 0..3 would go to 2..5, and the shared bytes 2 and 3 make it an error.
    EXPECT_EQ(ErrorText([&] { buffer->Copy(0, buffer, 2, 4); }), "Memory copy overlap.");
    EXPECT_EQ(ErrorText([&] { buffer->Copy(2, buffer, 0, 4); }), "Memory copy overlap.");
    // Ranges that merely meet, 0..3 and 4..7, do not overlap.
    buffer->Copy(0, buffer, 4, 4);
    EXPECT_EQ(buffer->PeekInt(4), buffer->PeekInt(0));

    // A static buffer over part of the same block is the same memory.
    auto view = CreateStaticBuffer(static_cast<uint8_t*>(buffer->Data()) + 2, 4, buffer);
    // The view begins 2 bytes into the block, so its 0..3 are the block's 2..5. Overlap therefore
    // has to be judged by memory and not by comparing buffer objects.
    EXPECT_EQ(ErrorText([&] { buffer->Copy(0, view, 0, 4); }), "Memory copy overlap.");

    auto other = CreateBuffer(4);
    buffer->Copy(1, other, 0, 4);
    EXPECT_EQ(other->PeekByte(0), 2);
    struct Range
    {
        // The source has 8 bytes and the destination 4. 5 + 4 = 9 passes the source and 1 + 4 = 5
        // the destination; in the other three rows offset plus count wraps to 1, 1 and 0.
        uint64_t source, destination, count;
    } bad[] = {{5, 0, 4}, {0, 1, 4}, {MaxOffset, 0, 2}, {0, MaxOffset - 1, 3}, {1, 0, MaxOffset}};
    for (const auto& r : bad)
        EXPECT_EQ(ErrorText([&] { buffer->Copy(r.source, other, r.destination, r.count); }), "Illegal buffer offset.");
    EXPECT_EQ(ErrorText([&] { buffer->Copy(0, nullptr, 0, 1); }), "Illegal buffer offset.");
    // A count of 0 returns before the offsets or even the null destination matter.
    buffer->Copy(MaxOffset, nullptr, MaxOffset, 0);

    buffer->Clear();
    EXPECT_EQ(buffer->PeekDouble(0), 0.0);
}

class StreamBufferTest : public VeltraneTest::TempFolderTest
{
protected:
    // Open on the hundred-byte file and shared by the windows of a test, which all work through
    // its one position.
    std::shared_ptr<Stream> stream;

    void SetUp() override
    {
        TempFolderTest::SetUp();
        std::vector<uint8_t> bytes(100);
        for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
        // Update mode lets one stream both read and write, which the windows need.
        stream = Core::OpenFileStream(WString(WriteBytes("hundred.bin", bytes)), Core::FileStreamMode::Update);
        ASSERT_NE(stream, nullptr);
    }
};

TEST_F(StreamBufferTest, WindowsReadAndWriteThroughTheStream)
{
    auto window = CreateStreamBuffer(stream, 10, 10);
    ASSERT_NE(window, nullptr);
    // Parks the position away from the window, so that the later checks can tell whether window
    // accesses put it back.
    stream->Seek(42);
    EXPECT_EQ(window->GetSize(), 10u);
    EXPECT_EQ(window->PeekByte(0), 10);
    // Window offset 6 is stream offset 16. Bytes 16 to 19 are 0x10 to 0x13, low byte first.
    EXPECT_EQ(window->PeekInt(6), 0x13121110);
    EXPECT_EQ(stream->GetPosition(), 42u);
    // Offset 10 exists in the stream but lies just past the window.
    for (uint64_t offset : {uint64_t(10), MaxOffset, MaxOffset - 3})
        EXPECT_EQ(ErrorText([&] { window->PeekByte(offset); }), "Illegal buffer offset.");
    EXPECT_EQ(ErrorText([&] { window->PeekInt(7); }), "Illegal buffer offset.");
    // A window has a fixed size and reports this with false, where a static buffer raises.
    EXPECT_FALSE(window->Resize(20));
    EXPECT_FALSE(window->Align(4));
    // No memory block stands behind a window, so it has no address to give; contents go through
    // Peek, Poke and Copy.
    EXPECT_EQ(window->Data(), nullptr);

    window->PokeShort(0, 0xBBAA);
    EXPECT_EQ(stream->GetPosition(), 42u);
    window->PokeString(4, String("hi"));
    EXPECT_EQ(window->PeekString(4), "hi");

    // Window to memory, memory to window, window to window.
    auto memory = CreateBuffer(4);
    window->Copy(0, memory, 0, 4);
    EXPECT_EQ(memory->PeekShort(0), 0xBBAA);
    memory->PokeInt(0, 0x44434241);
    memory->Copy(0, window, 6, 4);
    EXPECT_EQ(window->PeekInt(6), 0x44434241);
    // A second window on the same stream, over bytes 50 to 53, so the copy below reads and writes
    // through one shared position.
    auto other = CreateStreamBuffer(stream, 50, 4);
    window->Copy(6, other, 0, 4);
    EXPECT_EQ(other->PeekInt(0), 0x44434241);
    EXPECT_EQ(ErrorText([&] { window->Copy(0, window, 2, 4); }), "Memory copy overlap.");
    window->Copy(0, window, 6, 4);
    EXPECT_EQ(ErrorText([&] { window->Copy(8, memory, 0, 4); }), "Illegal buffer offset.");

    window->Clear();
    // Clear leaves the position just behind the window, 10 + 10 = 20, instead of restoring it as
    // Peek and Poke do. The ReadByte below relies on this, and on PeekDouble putting the position
    // back.
    EXPECT_EQ(stream->GetPosition(), 20u);
    EXPECT_EQ(window->PeekDouble(0), 0.0);
    EXPECT_EQ(stream->ReadByte(), 20) << "bytes after the window are untouched";

    ASSERT_TRUE(window->Save(WString(PathOf("window.bin"))));
    EXPECT_EQ(ReadBytes(PathOf("window.bin")), std::vector<uint8_t>(10, 0));
}

TEST_F(StreamBufferTest, WindowsMustLieInsideANonEmptyStream)
{
    auto whole = CreateStreamBuffer(stream);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->GetSize(), 100u);
    // 99 + 1 = 100 ends exactly at the end of the stream; one byte more is refused.
    EXPECT_NE(CreateStreamBuffer(stream, 99, 1), nullptr);
    EXPECT_EQ(CreateStreamBuffer(stream, 99, 2), nullptr);
    EXPECT_EQ(CreateStreamBuffer(stream, 10, 0), nullptr);
    // Offset plus size wraps to 1 here and in the next line, which must not pass for a small
    // range.
    EXPECT_EQ(CreateStreamBuffer(stream, MaxOffset, 2), nullptr);
    EXPECT_EQ(CreateStreamBuffer(stream, 2, MaxOffset), nullptr);
    EXPECT_EQ(CreateStreamBuffer(nullptr), nullptr);
    EXPECT_EQ(CreateStreamBuffer(CreateBufferStream()), nullptr);
    EXPECT_EQ(CreateStreamBuffer(CreateBufferStream(), 0, 1), nullptr);

    // A memory stream that shrinks under its window refuses the access.
    auto memory = CreateBufferStream(CreateBuffer(8));
    auto window = CreateStreamBuffer(memory, 4, 4);
    memory->data->Resize(6);
    // The window covers bytes 4 to 7 and the stream now ends at 6, so the range is checked on
    // access as well as on creation.
    EXPECT_EQ(ErrorText([&] { window->PeekInt(0); }), "Illegal buffer offset.");
}

TEST_F(StreamBufferTest, LoadAndSaveWholeFiles)
{
    auto loaded = LoadBuffer(WString(PathOf("hundred.bin")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetSize(), 100u);
    EXPECT_EQ(loaded->PeekByte(99), 99);
    // A missing file gives null and an empty file a buffer of size 0, so a caller can tell the two
    // apart.
    EXPECT_EQ(LoadBuffer(WString(PathOf("missing.bin"))), nullptr);
    auto empty = LoadBuffer(WString(WriteBytes("empty.bin", {})));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetSize(), 0u);

    // The block may still hold the hundred bytes, but Save writes the size, here 3.
    loaded->Resize(3);
    ASSERT_TRUE(loaded->Save(WString(PathOf("three.bin"))));
    EXPECT_EQ(ReadBytes(PathOf("three.bin")), (std::vector<uint8_t>{0, 1, 2}));
    // A file that cannot be created is reported by the result, not by an error.
    EXPECT_FALSE(loaded->Save(WString(PathOf("no/such/folder.bin"))));
}

TEST(BufferPoolTest, AcquireTakesAPooledBufferOnlyWhenItFits)
{
    Core::BufferPool pool;
    auto fresh = pool.Acquire(64);
    EXPECT_EQ(fresh->GetSize(), 64u);

    auto hundred = CreateBuffer(100);
    pool.Release(hundred);
    pool.Release(hundred); // once only
    // Two entries for one buffer would let two later Acquire calls hand out the same memory.
    EXPECT_EQ(pool.buffers.size(), 1u);

    auto small = pool.Acquire(30); // 100 > 2.5 * 30: too wasteful
    EXPECT_NE(small, hundred);
    EXPECT_EQ(small->GetSize(), 30u);
    // The buffer passed over stays in the pool for a request it suits better.
    EXPECT_EQ(pool.buffers.size(), 1u);

    auto taken = pool.Acquire(50); // 100 <= 2.5 * 50
    EXPECT_EQ(taken, hundred);
    // A reused buffer is cut to the size asked for, so callers need not know that it was larger.
    EXPECT_EQ(taken->GetSize(), 50u);
    EXPECT_TRUE(pool.buffers.empty());

    auto large = pool.Acquire(200); // nothing pooled is large enough
    EXPECT_EQ(large->GetSize(), 200u);

    pool.minsize = 1000;
    // Requests under the minimum are raised to it, in size as well as capacity.
    EXPECT_EQ(pool.Acquire(1)->GetSize(), 1000u);
    pool.Release(nullptr);
    EXPECT_TRUE(pool.buffers.empty());
}

using BufferLuaTest = VeltraneTest::LuaTest;

TEST_F(BufferLuaTest, ScriptsUseBuffers)
{
    // Sets the global b for the checks below. The values lie at the edges of their types, and the
    // text with its zero fills bytes 12 to 15, the last four.
    ASSERT_EQ(Run(R"(
        b = CreateBuffer(16)
        b:PokeInt(0, -7)
        b:PokeShort(4, 65535)
        b:PokeByte(6, 255)
        b:PokeFloat(8, 0.5)
        b:PokeString(12, "abc")
    )"), "");
    EXPECT_EQ(Eval<int>("b:PeekInt(0)"), -7);
    EXPECT_EQ(Eval<int>("b:PeekShort(4)"), 65535);
    EXPECT_EQ(Eval<int>("b:PeekByte(6)"), 255);
    EXPECT_EQ(Eval<double>("b:PeekFloat(8)"), 0.5);
    EXPECT_EQ(Eval<std::string>("b:PeekString(12)"), "abc");
    EXPECT_EQ(Eval<int>("b:GetSize()"), 16);
    EXPECT_EQ(Eval<int>("b:debug().size"), 16);
    // Scripts get the buffer itself as its data and never a raw address; a buffer without memory
    // gives nil.
    EXPECT_TRUE(Eval<bool>("b:Data() == b"));
    EXPECT_TRUE(Eval<bool>("CreateBuffer():Data() == nil"));
    EXPECT_EQ(Eval<int>("CreateBuffer():GetSize()"), 0);
    // The first call changes the size and the second finds nothing to do. From here on b has 20
    // bytes.
    EXPECT_TRUE(Eval<bool>("b:Resize(20) and not b:Resize(20)"));
    EXPECT_EQ(Eval<int>("b:PeekInt(0)"), -7);

    // A memory stream and a window over it.
    ASSERT_EQ(Run("s = CreateBufferStream(b) w = CreateStreamBuffer(s, 4, 8)"), "");
    EXPECT_EQ(Eval<int>("w:PeekShort(0)"), 65535);
    EXPECT_EQ(Eval<int>("w:GetSize()"), 8);
    // 18 + 4 = 22 passes the 20 bytes of the stream.
    EXPECT_TRUE(Eval<bool>("CreateStreamBuffer(s, 18, 4) == nil"));
    EXPECT_TRUE(Eval<bool>("w:Data() == nil and not w:Resize(2)"));
    // Drops the three linked objects together and forces a collection, which must finish without
    // an error whatever order they go in.
    EXPECT_EQ(Run("b = nil s = nil w = nil collectgarbage()"), "");
}

TEST_F(BufferLuaTest, ScriptsGetErrorsNotCrashes)
{
    ASSERT_EQ(Run("b = CreateBuffer(8)"), "");
    // Lua numbers can be negative or huge, and whatever they become as 64-bit offsets must end in
    // the ordinary error. The text 'xy' needs 3 bytes with its zero and has 2 left at offset 6.
    for (const char* code : {"b:PeekInt(-1)", "b:PokeInt(-4, 1)", "b:PeekByte(8)", "b:PokeString(-1, 'x')",
                             "b:PeekString(-1)", "b:PokeString(6, 'xy')", "b:PeekFloat(2^53)", "b:PeekShort(-2^63)"})
        EXPECT_NE(ErrorOf(code).find("Illegal buffer offset."), std::string::npos) << code;
    EXPECT_NE(ErrorOf("b:Resize(-1)").find("Buffer resize error."), std::string::npos);
    EXPECT_NE(ErrorOf("CreateBuffer(-1)").find("Buffer resize error."), std::string::npos);
    EXPECT_EQ(Eval<int>("b:GetSize()"), 8);

    // Static buffers from scripts stand on engine buffers, never on addresses.
    EXPECT_NE(ErrorOf("CreateStaticBuffer(12345, 4)").find("bad argument"), std::string::npos);
    EXPECT_NE(ErrorOf("CreateStaticBuffer(b, 9)").find("Illegal buffer offset."), std::string::npos);
    EXPECT_NE(ErrorOf("CreateStaticBuffer(b, -1)").find("Illegal buffer offset."), std::string::npos);
    // Data hands over b itself, so the view stands on b and a write through it shows up in b.
    ASSERT_EQ(Run("v = CreateStaticBuffer(b:Data(), 8) v:PokeInt(4, 42)"), "");
    EXPECT_EQ(Eval<int>("b:PeekInt(4)"), 42);
    EXPECT_NE(ErrorOf("v:Resize(2)").find("Cannot resize static bank."), std::string::npos);
    EXPECT_TRUE(Eval<bool>("CreateStaticBuffer(CreateBuffer(), 0) == nil"));
    // The source moves or shrinks: the view refuses instead of touching freed memory.
    ASSERT_EQ(Run("b:Resize(4)"), "");
    // Even offset 0, which b still has, is refused: the view spans 8 bytes and its source now has
    // 4.
    EXPECT_NE(ErrorOf("v:PeekInt(0)").find("Illegal buffer offset."), std::string::npos);
    // A stream over the view reads through the same check.
    EXPECT_NE(ErrorOf("CreateBufferStream(v):ReadInt()").find("Illegal buffer offset."), std::string::npos);
    ASSERT_EQ(Run("b:Resize(0)"), "");
    EXPECT_NE(ErrorOf("v:PokeInt(0, 1)").find("Illegal buffer offset."), std::string::npos);
    // Refused before any file is opened (the folder does not exist either).
    EXPECT_NE(ErrorOf("v:Save('/nonexistent-veltrane-folder/unused.bin')").find("Illegal buffer offset."),
              std::string::npos);
    EXPECT_EQ(Run("b = nil v = nil collectgarbage()"), "");
}
