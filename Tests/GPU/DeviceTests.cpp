/*
 * Checks what the shared test device holds after start-up, that initializing it again changes
 * nothing, and that a validation message becomes an error on the render thread. The tests use the
 * device that GPU() returns and run their checks on the render thread, which owns the work. The
 * expected formats and limits belong to one software driver, so the first test fails on other
 * hardware.
 */
#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

using namespace Veltrane;
using namespace VeltraneGPUTest;

using DeviceTest = GPUTest;

TEST_F(DeviceTest, MakesTheSharedBuffersPlaceholdersAndFormatsOfTheDriver)
{
    OnRenderThread([] {
        const auto& device = GPU().device;
        EXPECT_TRUE(device->IsInitialized());
        EXPECT_EQ(device->swapchaininfo.imageFormat, VK_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(device->depthformat, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(device->maxsamples, 4);
        EXPECT_EQ(device->hdrsurfaceformat, 0);
        EXPECT_NE(device->devicename.ToUtf8().find("llvmpipe"), std::string::npos);
        EXPECT_GT(device->devicememory, 0u);

        const uint64_t sizes[9] = {131072, 4194304, 139264, 65536, 524288, 139264, 16384, 48000000, 400000};
        // Vulkan usage bits: 0x23 is transfer source (0x1), transfer destination (0x2) and storage
        // (0x20). The fifth, 0x22, cannot be a transfer source.
        const int usages[9] = {0x23, 0x23, 0x23, 0x23, 0x22, 0x23, 0x103, 0xA3, 0x63};
        // The shared buffers are numbered from 1, so the tables are read at n - 1.
        for (int n = 1; n <= 9; ++n)
        {
            SCOPED_TRACE(n);
            const auto& buffer = device->GetSharedBuffer(Render::GPUDevice::SharedBuffer(n));
            ASSERT_NE(buffer, nullptr);
            EXPECT_NE(buffer->GetHandle(), VK_NULL_HANDLE);
            EXPECT_EQ(buffer->GetAllocatedSize(), sizes[n - 1]);
            EXPECT_EQ(buffer->GetUsage(), usages[n - 1]);
            ASSERT_NE(buffer->GetShadow(), nullptr);
            EXPECT_EQ(buffer->GetShadow()->GetSize(), sizes[n - 1]);
        }

        struct Expected
        {
            TextureType type;
            int format;
            int width;
            int layers;
            // 0 means not multisampled, where Vulkan itself would say 1.
            int samples;
        };
        // The third is multisampled with the smallest count the driver
        // offers: 4, as it has no 2-sample images.
        const Expected placeholders[Render::GPUDevice::PlaceholderCount] = {
            {TEXTURE_2D, 37, 16, 1, 0},   {TEXTURE_2D, 37, 16, 1, 0},  {TEXTURE_2D, 37, 16, 1, 4},
            {TEXTURE_CUBE, 37, 16, 6, 0}, {TEXTURE_2D, 124, 16, 1, 0}, {TEXTURE_2D, 99, 16, 1, 0},
            {TEXTURE_2D, 98, 16, 1, 0},   {TEXTURE_CUBE, 124, 16, 6, 0}, {TEXTURE_CUBE, 37, 16, 6, 0},
            {TEXTURE_3D, 37, 4, 1, 0},    {TEXTURE_3D, 37, 4, 1, 0},
        };
        for (int i = 0; i < Render::GPUDevice::PlaceholderCount; ++i)
        {
            // Counts from 1, so a failure at index 2 is reported as 3, the third in the table.
            SCOPED_TRACE(i + 1);
            const auto& texture = device->placeholders[size_t(i)];
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->GetType(), placeholders[i].type);
            EXPECT_EQ(texture->GetFormat(), placeholders[i].format);
            EXPECT_EQ(texture->GetWidth(0), placeholders[i].width);
            EXPECT_EQ(texture->GetLayers(), placeholders[i].layers);
            EXPECT_EQ(texture->GetSamples(), placeholders[i].samples);
            EXPECT_NE(texture->GetImage(), VK_NULL_HANDLE);
            EXPECT_TRUE(texture->IsComplete());
        }
    });
}

TEST_F(DeviceTest, ASecondInitializeMakesNothing)
{
    OnRenderThread([] {
        const auto& device = GPU().device;
        VkDevice handle = device->GetHandle();
        // Taken before the second call. Equal counts afterwards show that no allocation was added,
        // which the unchanged handles alone would not prove.
        auto statistics = device->GetAllocator()->GetStatistics();
        auto firstbuffer = device->GetSharedBuffer(Render::GPUDevice::SHAREDBUFFER_DRAWRECORDS);
        // Still reports success, so a caller cannot tell from the result that the device already
        // existed.
        EXPECT_TRUE(device->Initialize(GPU().window->GetHandle(), true));
        EXPECT_EQ(device->GetHandle(), handle);
        EXPECT_EQ(device->GetSharedBuffer(Render::GPUDevice::SHAREDBUFFER_DRAWRECORDS), firstbuffer);
        EXPECT_EQ(device->GetAllocator()->GetStatistics().allocations, statistics.allocations);
        EXPECT_EQ(device->GetAllocator()->GetStatistics().memoryobjects, statistics.memoryobjects);
    });
}

TEST_F(DeviceTest, AValidationErrorIsRaisedWithTheLayersTextAfterTheCall)
{
    std::string error = RenderThreadError([] {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = 0; // invalid
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkResult result = vkCreateBuffer(GPU().device->GetHandle(), &info, nullptr, &buffer);
        // Must come before VkCheck, which throws here and would otherwise leave a created buffer
        // behind.
        if (buffer) vkDestroyBuffer(GPU().device->GetHandle(), buffer, nullptr);
        // Raises the layer's message even if the driver returned success for the call.
        Render::VkCheck(result);
    });
    // Looks only for the rule's identifier, as the text around it can differ between versions of
    // the layer.
    EXPECT_NE(error.find("VUID-VkBufferCreateInfo-size-00912"), std::string::npos) << error;
}
