/*
 * Creates buffers and images through the device's GPUAllocator and checks where they land in
 * Vulkan memory: in which memory object, at what offset, and what remains once they are destroyed.
 * The work runs inside OnRenderThread: a helper fills the create info, the allocator makes the
 * resource, and GetAllocationInfo gives the place that is compared with the others. The allocator
 * belongs to the device and may already hold resources, so statistics are compared with a reading
 * taken at the start of the test, not with fixed numbers. Raw pieces have no owner, so a test has
 * to destroy them itself.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

namespace allocatortests
{
    // One raw resource and the place it was given. A test sets either buffer or image and leaves
    // the other null, and that null is how later loops tell the two kinds apart. Nothing is freed
    // when a Piece goes out of scope.
    struct Piece
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkImage image = VK_NULL_HANDLE;
        GPUAllocation* allocation = nullptr;
        // A copy of what GetAllocationInfo returned after creation; the checks compare these
        // copies.
        GPUAllocationInfo info;
        // Stays 1, which any offset satisfies, unless the test fills in the alignment Vulkan asks
        // for.
        VkDeviceSize alignment = 1;
    };

    // The braces zero the remaining fields, so the sharing mode is exclusive and no queue family
    // list is needed.
    VkBufferCreateInfo BufferInfo(VkDeviceSize size, VkBufferUsageFlags usage)
    {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = size;
        info.usage = usage;
        return info;
    }

    // A square image with one level and one layer. The fields not set are zero, which makes the
    // initial layout undefined.
    VkImageCreateInfo ImageInfo(int size, VkImageTiling tiling)
    {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.extent = {uint32_t(size), uint32_t(size), 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = tiling;
        info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        return info;
    }
}
using namespace allocatortests;

using AllocatorTest = GPUTest;

// Sizes repeat in cycles of seven that add up to 2212 bytes, so the 10000 buffers ask for about
// 3.2 MB together. That has to fit into at most two new memory objects, where one object per
// buffer would need 10000.
TEST_F(AllocatorTest, TenThousandSmallBuffersShareAFewMemoryObjectsWithoutOverlap)
{
    OnRenderThread([] {
        GPUAllocator& allocator = *GPU().device->GetAllocator();
        VkDevice device = GPU().device->GetHandle();
        const auto before = allocator.GetStatistics();
        std::vector<Piece> pieces(10000);
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            Piece& piece = pieces[i];
            // Gives 16, 116, 216 and so on up to 616, then 16 again at i = 7. Neighbours differ in
            // size, so offsets cannot come out right merely by being multiples of one size.
            const VkDeviceSize size = 16 + (i % 7) * 100;
            ASSERT_EQ(allocator.CreateBuffer(BufferInfo(size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT), MEMORY_USAGE_GPU_ONLY,
                                             &piece.buffer, &piece.allocation),
                      VK_SUCCESS);
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(device, piece.buffer, &requirements);
            piece.info = allocator.GetAllocationInfo(piece.allocation);
            piece.alignment = requirements.alignment;
            // The allocation may be larger than required, but never smaller. The overlap check
            // below uses this size, so it covers the padding too.
            ASSERT_GE(piece.info.size, requirements.size);
        }
        const auto during = allocator.GetStatistics();
        EXPECT_EQ(during.allocations, before.allocations + 10000);
        EXPECT_LE(during.memoryobjects, before.memoryobjects + 2);

        // The pointers stay valid because pieces got its full size at the start and is not resized
        // afterwards.
        std::vector<const Piece*> sorted;
        for (const Piece& piece : pieces) sorted.push_back(&piece);
        // Ordered by memory object and then by offset, pieces that lie next to each other in
        // memory are also neighbours in the list. Comparing each with the one before it is then
        // enough to find an overlap, without testing all pairs.
        std::sort(sorted.begin(), sorted.end(), [](const Piece* a, const Piece* b) {
            return std::make_pair(a->info.memory, a->info.offset) < std::make_pair(b->info.memory, b->info.offset);
        });
        for (size_t i = 0; i < sorted.size(); ++i)
        {
            EXPECT_EQ(sorted[i]->info.offset % sorted[i]->alignment, 0u);
            // Offsets count from the start of their own memory object, so they are compared only
            // within one. A piece at offset 0 with size 128 lets the next one start at 128 or
            // later.
            if (i > 0 && sorted[i]->info.memory == sorted[i - 1]->info.memory)
                ASSERT_LE(sorted[i - 1]->info.offset + sorted[i - 1]->info.size, sorted[i]->info.offset);
        }

        for (Piece& piece : pieces) allocator.DestroyBuffer(piece.buffer, piece.allocation);
        const auto after = allocator.GetStatistics();
        EXPECT_EQ(after.allocations, before.allocations);
        // At most the one empty block kept for reuse.
        EXPECT_LE(after.memoryobjects, before.memoryobjects + 1);
    });
}

// Vulkan requires linear resources, such as buffers, and optimally tiled images in one memory
// object to lie on different pages of bufferImageGranularity bytes. Creating the two kinds in turn
// invites the allocator to put them side by side.
TEST_F(AllocatorTest, BuffersAndOptimalImagesNeverShareAGranularityPage)
{
    OnRenderThread([] {
        GPUAllocator& allocator = *GPU().device->GetAllocator();
        const VkDeviceSize granularity = GPU().device->limits.bufferImageGranularity;
        std::vector<Piece> pieces;
        for (int i = 0; i < 40; ++i)
        {
            Piece piece;
            // Odd turns make images from 5 to 43 texels wide, even turns make buffers of 40 to 78
            // bytes.
            if (i % 2)
                ASSERT_EQ(allocator.CreateImage(ImageInfo(4 + i, VK_IMAGE_TILING_OPTIMAL), MEMORY_USAGE_GPU_ONLY,
                                                &piece.image, &piece.allocation),
                          VK_SUCCESS);
            else
                ASSERT_EQ(allocator.CreateBuffer(BufferInfo(40 + i, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                                 MEMORY_USAGE_GPU_ONLY, &piece.buffer, &piece.allocation),
                          VK_SUCCESS);
            piece.info = allocator.GetAllocationInfo(piece.allocation);
            pieces.push_back(piece);
        }
        for (const Piece& a : pieces)
            for (const Piece& b : pieces)
            {
                // Here a is the buffer and b the image, so each mixed pair is looked at once.
                // Pieces in different memory objects cannot share a page.
                if (!a.buffer || !b.image || a.info.memory != b.info.memory) continue;
                // The page of the last byte, hence the minus one. With a granularity of 1024, a
                // buffer at offset 0 of size 1024 ends on page 0, and an image at 1024 may follow
                // on page 1.
                const VkDeviceSize lastpage = (a.info.offset + a.info.size - 1) / granularity;
                const VkDeviceSize firstpage = b.info.offset / granularity;
                const VkDeviceSize imagelast = (b.info.offset + b.info.size - 1) / granularity;
                const VkDeviceSize bufferfirst = a.info.offset / granularity;
                // Either the buffer ends on a page before the image's first, or the image ends on
                // a page before the buffer's first.
                EXPECT_TRUE(lastpage < firstpage || imagelast < bufferfirst);
            }
        for (Piece& piece : pieces)
        {
            if (piece.image)
                allocator.DestroyImage(piece.image, piece.allocation);
            else
                allocator.DestroyBuffer(piece.buffer, piece.allocation);
        }
    });
}

// An offset of 0 shows only that a resource starts its memory object. The test therefore also
// compares memory handles, to show that the other resources looked at are not in the same object.
TEST_F(AllocatorTest, LargeAndHostReadableResourcesHaveMemoryOfTheirOwn)
{
    OnRenderThread([] {
        const auto& device = GPU().device;
        GPUAllocator& allocator = *device->GetAllocator();
        // The 48 MB vertex buffer.
        GPUAllocationInfo vertices =
            allocator.GetAllocationInfo(device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES)->GetAllocation());
        EXPECT_EQ(vertices.offset, 0u);
        for (GPUDevice::SharedBuffer n :
             {GPUDevice::SHAREDBUFFER_DRAWRECORDS, GPUDevice::SHAREDBUFFER_OBJECTS, GPUDevice::SHAREDBUFFER_INDICES})
            EXPECT_NE(allocator.GetAllocationInfo(device->GetSharedBuffer(n)->GetAllocation()).memory, vertices.memory);

        auto readable = std::make_shared<RenderTexture>();
        readable->Initialize(TEXTURE_2D, 37, 8, 8, 1, 0, false, 1, TextureFlags(RenderTexture::FLAG_HOSTVISIBLE), 0, 0);
        auto other = std::make_shared<RenderTexture>();
        other->Initialize(TEXTURE_2D, 37, 8, 8, 1, 0, false, 1, TextureFlags(RenderTexture::FLAG_HOSTVISIBLE), 0, 0);
        GPUAllocationInfo a = allocator.GetAllocationInfo(readable->GetCore()->allocation);
        GPUAllocationInfo b = allocator.GetAllocationInfo(other->GetCore()->allocation);
        EXPECT_EQ(a.offset, 0u);
        EXPECT_NE(a.memory, b.memory);
    });
}

TEST_F(AllocatorTest, PiecesOfOneMemoryObjectAreMappedTogether)
{
    OnRenderThread([] {
        GPUAllocator& allocator = *GPU().device->GetAllocator();
        Piece a, b;
        ASSERT_EQ(allocator.CreateBuffer(BufferInfo(100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), MEMORY_USAGE_CPU_ONLY,
                                         &a.buffer, &a.allocation),
                  VK_SUCCESS);
        ASSERT_EQ(allocator.CreateBuffer(BufferInfo(100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), MEMORY_USAGE_CPU_ONLY,
                                         &b.buffer, &b.allocation),
                  VK_SUCCESS);
        a.info = allocator.GetAllocationInfo(a.allocation);
        b.info = allocator.GetAllocationInfo(b.allocation);
        // The pointer distance checked below has a meaning only if both buffers lie in one memory
        // object.
        ASSERT_EQ(a.info.memory, b.info.memory);
        void* pa = nullptr;
        void* pb = nullptr;
        // Mapping one memory object twice would be a validation error.
        ASSERT_EQ(allocator.MapMemory(a.allocation, &pa), VK_SUCCESS);
        ASSERT_EQ(allocator.MapMemory(b.allocation, &pb), VK_SUCCESS);
        // With one mapping for the whole object, the pointers are as far apart as the offsets. The
        // casts come before the subtraction because the offsets are unsigned and b may lie before
        // a.
        EXPECT_EQ(static_cast<char*>(pb) - static_cast<char*>(pa), ptrdiff_t(b.info.offset) - ptrdiff_t(a.info.offset));
        std::memset(pa, 1, 100);
        // Giving up a's mapping must not end the one b still uses.
        allocator.UnmapMemory(a.allocation);
        std::memset(pb, 2, 100); // still mapped
        EXPECT_EQ(allocator.FlushAllocation(b.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
        allocator.UnmapMemory(b.allocation);
        ASSERT_EQ(allocator.MapMemory(a.allocation, &pa), VK_SUCCESS);
        // Byte 99 is the last of a's 100. It still holds 1, so writing 2 through b did not reach
        // into a, and the contents outlived the unmapping.
        EXPECT_EQ(static_cast<unsigned char*>(pa)[99], 1);
        allocator.UnmapMemory(a.allocation);
        allocator.DestroyBuffer(a.buffer, a.allocation);
        allocator.DestroyBuffer(b.buffer, b.allocation);
    });
}

// Buffers and images are tried in turn, since they are created by different calls. After a failure
// the handles are null, so the caller has nothing to destroy, and both counters are back at their
// earlier values.
TEST_F(AllocatorTest, AFailedAllocationLeavesNothingBehind)
{
    OnRenderThread([] {
        GPUAllocator& allocator = *GPU().device->GetAllocator();
        const auto before = allocator.GetStatistics();
        for (bool image : {false, true})
        {
            SCOPED_TRACE(image ? "image" : "buffer");
            Piece piece;
            // Works for a single allocation, so it has to be called again on each turn of the
            // loop.
            allocator.FailNextAllocation();
            VkResult result = image ? allocator.CreateImage(ImageInfo(16, VK_IMAGE_TILING_OPTIMAL), MEMORY_USAGE_GPU_ONLY,
                                                            &piece.image, &piece.allocation)
                                    : allocator.CreateBuffer(BufferInfo(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                                             MEMORY_USAGE_GPU_ONLY, &piece.buffer, &piece.allocation);
            EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
            EXPECT_EQ(piece.buffer, VK_NULL_HANDLE);
            EXPECT_EQ(piece.image, VK_NULL_HANDLE);
            EXPECT_EQ(piece.allocation, nullptr);
            const auto after = allocator.GetStatistics();
            EXPECT_EQ(after.allocations, before.allocations);
            EXPECT_EQ(after.memoryobjects, before.memoryobjects);
        }
        // Only the next one fails.
        Piece piece;
        EXPECT_EQ(allocator.CreateBuffer(BufferInfo(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), MEMORY_USAGE_GPU_ONLY,
                                         &piece.buffer, &piece.allocation),
                  VK_SUCCESS);
        allocator.DestroyBuffer(piece.buffer, piece.allocation);
    });
}
