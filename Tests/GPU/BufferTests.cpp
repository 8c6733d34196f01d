/*
 * Tests GPUBuffer, which can keep a shadow copy in ordinary memory beside its Vulkan buffer. Write
 * changes the shadow and records a dirty range, MarkDirty records a range alone, and
 * CopyDirtyRanges later carries the recorded ranges through a staging buffer to the device and
 * empties the list. The tests follow that path and also cover growth, refused ranges and a failed
 * creation.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Files/Buffer.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

namespace buffertests
{
    // CopyDirtyRanges needs the buffer as a transfer destination, and reading it back needs it as
    // a source.
    constexpr int TransferBoth = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value, so the buffer
    // is returned even if its creation failed.
    std::shared_ptr<GPUBuffer> MakeBuffer(uint64_t size, bool shadow)
    {
        auto buffer = std::make_shared<GPUBuffer>(GPU().device, shadow);
        EXPECT_TRUE(buffer->Initialize(size, TransferBoth, MEMORY_USAGE_GPU_ONLY));
        return buffer;
    }

    // The text of the runtime error the call raises on the render thread.
    template <class F>
    std::string ErrorOf(F&& call)
    {
        try
        {
            call();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        // Reached when nothing was thrown. The empty text then fails the caller's comparison with
        // the expected message.
        return {};
    }
}
using namespace buffertests;

using GPUBufferTest = GPUTest;

TEST_F(GPUBufferTest, SizesGrowOnlyAndTheVulkanBufferKeepsItsSize)
{
    OnRenderThread([] {
        auto buffer = MakeBuffer(1000, true);
        for (uint64_t smaller : {uint64_t(999), uint64_t(1000), uint64_t(0)})
        {
            buffer->SetSize(smaller);
            EXPECT_EQ(buffer->GetSize(), 1000u);
            EXPECT_EQ(buffer->GetShadow()->GetSize(), 1000u);
        }
        // Growing changes the logical size and the shadow, while the Vulkan buffer keeps the 1000
        // bytes it was created with. A larger one takes another Initialize.
        buffer->SetSize(5000);
        EXPECT_EQ(buffer->GetSize(), 5000u);
        EXPECT_EQ(buffer->GetShadow()->GetSize(), 5000u);
        EXPECT_EQ(buffer->GetAllocatedSize(), 1000u);
    });
}

TEST_F(GPUBufferTest, WritesRecordEveryRangeAndRefuseWhatFallsOutside)
{
    std::vector<std::string> errors;
    OnRenderThread([&] {
        auto buffer = MakeBuffer(256, true);
        auto plain = MakeBuffer(256, false);
        const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

        // A count of 0 is accepted before any other check, even without a shadow or at offset 300
        // of a 256-byte buffer, and records nothing.
        plain->Write(bytes, 10, 0);
        plain->MarkDirty(10, 0);
        buffer->Write(bytes, 300, 0);
        EXPECT_TRUE(plain->GetDirtyRanges().empty());
        EXPECT_TRUE(buffer->GetDirtyRanges().empty());

        // Equal ranges are not merged, so two writes and one mark give three entries. The mark
        // ends exactly at byte 256, which is still inside.
        buffer->Write(bytes, 16, 8);
        buffer->Write(bytes, 16, 8);
        buffer->MarkDirty(248, 8);
        ASSERT_EQ(buffer->GetDirtyRanges().size(), 3u);
        EXPECT_EQ(buffer->GetDirtyRanges()[1].srcOffset, 16u);
        EXPECT_EQ(buffer->GetDirtyRanges()[1].dstOffset, 16u);
        EXPECT_EQ(buffer->GetDirtyRanges()[1].size, 8u);
        // The last of the eight bytes written at 16 lands at 16 + 7 = 23.
        EXPECT_EQ(buffer->GetShadow()->PeekByte(23), 8);

        struct Case
        {
            std::shared_ptr<GPUBuffer> target;
            uint64_t offset, count;
        };
        // The first range ends at 257, one byte too far. In the third, offset plus count wraps
        // round to 1, which a plain comparison of the sum with 256 would let through.
        const Case cases[] = {
            {buffer, 255, 2},
            {buffer, 256, 1},
            {buffer, std::numeric_limits<uint64_t>::max(), 2}, // would wrap
            {plain, 0, 1},                                      // no shadow
        };
        for (const Case& c : cases)
        {
            errors.push_back(ErrorOf([&] { c.target->Write(bytes, c.offset, c.count); }));
            errors.push_back(ErrorOf([&] { c.target->MarkDirty(c.offset, c.count); }));
        }
        // The refused calls left the list as it was.
        EXPECT_EQ(buffer->GetDirtyRanges().size(), 3u);
    });
    VeltraneTest::DrainEvents();
    VeltraneTest::TakeRecordedBoxes();
    ASSERT_EQ(errors.size(), 8u);
    for (const std::string& error : errors) EXPECT_EQ(error, "Assert failed.");
}

// A failed Initialize keeps the old handle and its 1024 allocated bytes, yet GetSize already
// reports 4096. The two sizes can therefore differ after a failure.
TEST_F(GPUBufferTest, AFailedCreationIsReportedAndTheBufferBeforeIsKept)
{
    std::vector<WString> printed = PrintedBy([] {
        OnRenderThread([] {
            auto buffer = MakeBuffer(1024, true);
            const VkBuffer before = buffer->GetHandle();
            GPU().device->GetAllocator()->FailNextAllocation();
            EXPECT_FALSE(buffer->Initialize(4096, TransferBoth, MEMORY_USAGE_GPU_ONLY));
            EXPECT_EQ(buffer->GetHandle(), before);
            EXPECT_EQ(buffer->GetAllocatedSize(), 1024u);
            EXPECT_EQ(buffer->GetSize(), 4096u);
            // A later growth works and replaces it.
            EXPECT_TRUE(buffer->Initialize(4096, TransferBoth, MEMORY_USAGE_GPU_ONLY));
            EXPECT_EQ(buffer->GetAllocatedSize(), 4096u);
        });
    });
    int errors = 0;
    for (const WString& line : printed)
        if (line.StartsWith("Error: Failed to create a GPU buffer of 4096 bytes")) ++errors;
    // One line for the failure and none for the growth that succeeds.
    EXPECT_EQ(errors, 1);
}

TEST_F(GPUBufferTest, DirtyRangesReachTheDeviceBufferThroughTheStagingBuffer)
{
    OnRenderThread([] {
        const uint64_t size = 65536;
        auto buffer = MakeBuffer(size, true);
        auto staging = std::make_shared<GPUBuffer>(GPU().device, false);
        ASSERT_TRUE(staging->Initialize(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY));
        // Whatever the device buffer held, every byte is written once first.
        std::vector<uint8_t> expected(size, 0x55);
        // A new device buffer has undefined contents, and the ranges below leave gaps between
        // them, so the whole buffer is filled first.
        buffer->Write(expected.data(), 0, size);
        SubmitAndWait([&](GPUCommandBuffer& commands) { commands.CopyDirtyRanges(buffer, staging); });

        // Overlapping, adjacent, repeated and separate ranges.
        const struct
        {
            uint64_t offset, count;
            uint8_t value;
        } writes[] = {{100, 50, 1}, {120, 50, 2}, {170, 10, 3}, {4096, 4096, 4}, {4096, 4096, 5}, {65000, 536, 6}};
        // The same writes go to expected in the same order, so later ones win: bytes 100 to 119
        // end as 1, 120 to 169 as 2 and 170 to 179 as 3. The last range ends at 65536, the end of
        // the buffer.
        for (const auto& w : writes)
        {
            std::vector<uint8_t> bytes(w.count, w.value);
            buffer->Write(bytes.data(), w.offset, w.count);
            std::memset(expected.data() + w.offset, w.value, w.count);
        }
        SubmitAndWait([&](GPUCommandBuffer& commands) { commands.CopyDirtyRanges(buffer, staging); });
        EXPECT_TRUE(buffer->GetDirtyRanges().empty());
        EXPECT_EQ(ReadBack(buffer, size), expected);
    });
}
