/*
 * Records layout transitions, copies, uploads and mipmap builds into command buffers, then checks
 * the layouts the textures report, the bytes read back and the staging buffers left on the device.
 * Device work runs on the render thread: a test makes its resources with the helpers at the top,
 * records inside SubmitAndWait and looks at the outcome afterwards. Layouts are tracked per level
 * and layer as commands are recorded, so the order of recording decides what each check sees. The
 * barrier mask test at the end only compares two functions with a table and needs no fixture.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Files/Buffer.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUCommandPool.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

namespace commandbuffertests
{
    constexpr int General = VK_IMAGE_LAYOUT_GENERAL;
    constexpr int TransferSource = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    constexpr int TransferDestination = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    // Serves as both the source and the destination stage of the transitions, since the copies,
    // blits and resolves around them all run in the transfer stage.
    constexpr VkPipelineStageFlags Transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;

    std::shared_ptr<RenderTexture> MakeTexture(TextureType type, int width, int height, bool mipmapped, int layers = 1)
    {
        // The 0 after the depth is the sample count and means not multisampled; the resolve test
        // calls Initialize itself to pass 4 there. A cube needs its six layers from the caller,
        // because the default is one.
        auto texture = std::make_shared<RenderTexture>();
        texture->Initialize(type, TEXTURE_RGBA, width, height, 1, 0, mipmapped, layers, TextureFlags(0), 1, 0);
        return texture;
    }

    std::shared_ptr<GPUBuffer> MakeBuffer(uint64_t size, int usage, MemoryUsage memory)
    {
        auto buffer = std::make_shared<GPUBuffer>(GPU().device, false);
        // An ASSERT cannot be used in a function that returns a value, so a failed Initialize is
        // recorded as a test failure and the buffer is still returned.
        EXPECT_TRUE(buffer->Initialize(size, usage, memory));
        return buffer;
    }

    // A command buffer that was never begun: any command recorded into it is
    // a validation error, so using it shows that nothing was recorded.
    std::shared_ptr<GPUCommandBuffer> IdleCommands()
    {
        return std::make_shared<GPUCommandBuffer>(GPU().device->commandpools[0], VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                  GPUCommandBuffer::KIND_RENDER);
    }

    VkBufferImageCopy WholeLevel(const std::shared_ptr<RenderTexture>& texture, int mip)
    {
        // The zeroed offset, row length and image height mean tightly packed texels from the start
        // of the buffer. Level 7 of a 256 by 64 texture, for example, is 2 by 1 texels and takes 8
        // bytes.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(mip), 0, 1};
        region.imageExtent = {uint32_t(texture->GetWidth(mip)), uint32_t(texture->GetHeight(mip)), 1};
        return region;
    }

    // Records the copy of level 0 from the upload's staging buffer, leaving
    // the level in the general layout.
    void RecordUpload(GPUCommandBuffer& commands, const TextureUpload& upload)
    {
        // The raw copy below knows nothing of the texture's tracked layout, so both changes go
        // through TransitionLayout. Otherwise GetLayout and later transitions would start from the
        // wrong layout.
        commands.TransitionLayout(upload.texture, TransferDestination, Transfer, Transfer, upload.mip, upload.layer, 1);
        VkBufferImageCopy region = WholeLevel(upload.texture, upload.mip);
        vkCmdCopyBufferToImage(commands.GetHandle(), upload.staging->GetHandle(), upload.texture->GetImage(),
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        commands.TransitionLayout(upload.texture, General, Transfer, Transfer, upload.mip, upload.layer, 1);
    }

    std::vector<uint8_t> Pixels(int count, uint32_t rgba)
    {
        std::vector<uint8_t> bytes(size_t(count) * 4);
        // The value is copied in machine order, so on a little-endian machine the lowest byte is
        // red: 0xFF204080 becomes the bytes 80 40 20 FF, with alpha last.
        for (int i = 0; i < count; ++i) std::memcpy(bytes.data() + i * 4, &rgba, 4);
        return bytes;
    }
}
using namespace commandbuffertests;

using CommandBufferTest = GPUTest;

TEST_F(CommandBufferTest, LayoutTransitionsFollowTheRecordedLayouts)
{
    std::string error;
    OnRenderThread([&] {
        auto cube = MakeTexture(TEXTURE_CUBE, 8, 8, false, 6);
        auto idle = IdleCommands();
        // Layout 0, and the layout the layers are in, record nothing.
        idle->TransitionLayout(cube, VK_IMAGE_LAYOUT_UNDEFINED, Transfer, Transfer, 0, 0, 6);
        for (int layer = 0; layer < 6; ++layer) EXPECT_EQ(cube->GetLayout(0, layer), 0);

        SubmitAndWait([&](GPUCommandBuffer& commands) {
            // All six layers go to General first, then layer 2 alone moves on, which leaves the
            // cube with mixed layouts for the checks that follow.
            commands.TransitionLayout(cube, General, Transfer, Transfer, 0, 0, 6);
            commands.TransitionLayout(cube, TransferDestination, Transfer, Transfer, 0, 2, 1);
        });
        // Only layers 0 and 1, which are both in General. A range that reached layer 2 would mix
        // layouts and throw, as the next submission shows.
        idle->TransitionLayout(cube, General, Transfer, Transfer, 0, 0, 2);
        EXPECT_EQ(cube->GetLayout(0, 2), TransferDestination);

        // Layers in different layouts do not move together, and none moves.
        SubmitAndWait([&](GPUCommandBuffer& commands) {
            // Caught inside the callback, so that the callback returns normally and the recording
            // can still be finished and submitted.
            try
            {
                commands.TransitionLayout(cube, TransferSource, Transfer, Transfer, 0, 0, 6);
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
        });
        // Shows that the whole range is checked before anything changes: moving layers one by one
        // would have left 0 and 1 in TransferSource before the mismatch at layer 2 was met.
        for (int layer = 0; layer < 6; ++layer) EXPECT_EQ(cube->GetLayout(0, layer), layer == 2 ? TransferDestination : General);
    });
    EXPECT_EQ(error, "Incorrect image layout.");
}

TEST_F(CommandBufferTest, CopiesPutBothImagesBackAndAnImageWithoutLayoutComesBackGeneral)
{
    OnRenderThread([] {
        auto source = MakeTexture(TEXTURE_2D, 16, 16, false);
        auto destination = MakeTexture(TEXTURE_2D, 16, 16, false);
        auto blitted = MakeTexture(TEXTURE_2D, 16, 16, false);
        auto multisampled = std::make_shared<RenderTexture>();
        multisampled->Initialize(TEXTURE_2D, TEXTURE_RGBA, 16, 16, 1, 4, false, 1, TextureFlags(0), 1, 0);
        auto resolved = MakeTexture(TEXTURE_2D, 16, 16, false);
        SubmitAndWait([&](GPUCommandBuffer& commands) {
            // Only the source gets a layout beforehand. It must return to this one, which tells
            // putting back apart from falling to General, as the destination and the blitted image
            // do. The contents are never written, since only layouts are checked.
            commands.TransitionLayout(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, Transfer, Transfer, 0, 0, 1);
            commands.CopyImage(source, destination, 0, 0, 1);
            // The blit reads what the copy has just written to the destination, so the write must
            // be finished and visible first.
            commands.MemoryBarrier();
            commands.BlitImage(destination, blitted, 0, 0, 1, iVec3(0, 0, 0), iVec3(16, 16, 1), iVec3(0, 0, 0));
            commands.ResolveImage(multisampled, resolved);
        });
        EXPECT_EQ(source->GetLayout(0, 0), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        EXPECT_EQ(destination->GetLayout(0, 0), General);
        EXPECT_EQ(blitted->GetLayout(0, 0), General);
        // A resolve puts back exactly what was there: images without a
        // layout stay in their transfer layouts.
        EXPECT_EQ(multisampled->GetLayout(0, 0), TransferSource);
        EXPECT_EQ(resolved->GetLayout(0, 0), TransferDestination);
    });
}

TEST_F(CommandBufferTest, BuildMipmapsFillsEveryLevelDownToOneByOne)
{
    // Filled on the render thread and compared after it. A failing ASSERT leaves only the lambda,
    // so the vectors then stay empty and the comparisons at the end fail as well.
    std::vector<uint8_t> last, nexttolast;
    OnRenderThread([&] {
        auto texture = MakeTexture(TEXTURE_2D, 256, 64, true);
        // The longer side decides the count: 256, 128, 64, 32, 16, 8, 4, 2, 1 makes nine levels.
        // The height reaches 1 at level 6 and stays there.
        ASSERT_EQ(texture->CountMipmaps(), 9);
        std::vector<uint8_t> pixels = Pixels(256 * 64, 0xFF204080);
        // Level 7 takes 2 * 1 * 4 = 8 bytes at offset 0 and level 8 takes 4 bytes at offset 8, so
        // 12 of the 16 bytes are used.
        auto readable = MakeBuffer(16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MEMORY_USAGE_GPU_TO_CPU);
        SubmitAndWait([&](GPUCommandBuffer& commands) {
            // UploadImage only fills a staging buffer; the copy into level 0 has to be recorded
            // separately, and before BuildMipmaps, which derives the other levels from it.
            RecordUpload(commands, commands.UploadImage(texture, pixels.data(), pixels.size(), 0, 0, iVec3(), iVec3()));
            commands.BuildMipmaps(texture, 0, 1);
            for (int mip : {7, 8})
            {
                commands.TransitionLayout(texture, TransferSource, Transfer, Transfer, mip, 0, 1);
                VkBufferImageCopy region = WholeLevel(texture, mip);
                region.bufferOffset = mip == 8 ? 8 : 0;
                vkCmdCopyImageToBuffer(commands.GetHandle(), texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       readable->GetHandle(), 1, &region);
            }
        });
        EXPECT_EQ(texture->GetWidth(7), 2);
        EXPECT_EQ(texture->GetHeight(7), 1);
        EXPECT_EQ(texture->GetWidth(8), 1);
        EXPECT_EQ(texture->GetHeight(8), 1);
        // Stops before level 7, because the readback moved levels 7 and 8 on to TransferSource.
        for (int mip = 0; mip < 7; ++mip) EXPECT_EQ(texture->GetLayout(mip, 0), General) << mip;
        void* mapped = nullptr;
        ASSERT_EQ(GPU().device->GetAllocator()->MapMemory(readable->GetAllocation(), &mapped), VK_SUCCESS);
        auto* bytes = static_cast<uint8_t*>(mapped);
        // Copied out while the memory is mapped, as the pointer is no longer valid after
        // UnmapMemory.
        nexttolast.assign(bytes, bytes + 8);
        last.assign(bytes + 8, bytes + 12);
        GPU().device->GetAllocator()->UnmapMemory(readable->GetAllocation());
    });
    // A level of one colour filters down to the same colour.
    EXPECT_EQ(nexttolast, Pixels(2, 0xFF204080));
    EXPECT_EQ(last, Pixels(1, 0xFF204080));
}

TEST_F(CommandBufferTest, UploadsReuseAFreeStagingBufferAtMostHalfAgainTooLarge)
{
    OnRenderThread([] {
        const auto& device = GPU().device;
        // The list lives on the device, so buffers left by earlier work could be picked instead
        // and would upset the counts below.
        device->freestagingbuffers.clear();
        // For 1000 bytes the limit is 1500: 1600 is too large and 1400 fits. The large one stands
        // first in the list, so taking the first buffer that is big enough would fail the test.
        auto large = MakeBuffer(1600, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY);
        auto fitting = MakeBuffer(1400, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY);
        device->freestagingbuffers = {large, fitting};
        auto texture = MakeTexture(TEXTURE_2D, 16, 16, false);
        // No copy into the texture is recorded, so the data need not fill the level, which would
        // take 16 * 16 * 4 = 1024 bytes.
        std::vector<uint8_t> pixels(1000, 7);

        // Never begun, which also shows that UploadImage itself records no command.
        auto commands = IdleCommands();
        TextureUpload upload = commands->UploadImage(texture, pixels.data(), pixels.size(), 0, 0, iVec3(), iVec3());
        EXPECT_EQ(upload.staging, fitting);
        EXPECT_EQ(upload.size, 1000u);
        // The call passed zero vectors, and the upload comes back with the full size of level 0.
        EXPECT_EQ(upload.extent, iVec3(16, 16, 1));
        ASSERT_EQ(device->freestagingbuffers.size(), 1u);
        EXPECT_EQ(device->freestagingbuffers[0], large);

        // A second one finds nothing small enough and makes its own.
        TextureUpload second = commands->UploadImage(texture, pixels.data(), pixels.size(), 0, 0, iVec3(), iVec3());
        EXPECT_NE(second.staging, large);
        EXPECT_EQ(second.staging->GetSize(), 1000u);
        EXPECT_EQ(commands->GetPendingUploads().size(), 2u);

        // Reset gives them back for later uploads.
        commands->Reset();
        // The large one that was never taken, the fitting one and the new one of 1000 bytes. Until
        // the reset the command buffer keeps its two, since recorded copies could still read from
        // them.
        EXPECT_EQ(device->freestagingbuffers.size(), 3u);
        EXPECT_TRUE(commands->GetPendingUploads().empty());
        device->freestagingbuffers.clear();
    });
}

TEST_F(CommandBufferTest, ATransitionBetweenTwoCopiesLeavesNoHazardForSynchronizationValidation)
{
    struct Case
    {
        const char* name;
        bool derived; // access masks from the layouts and stages, or none
        bool hazard;
    };
    // The second case is the control: it must raise a hazard, which proves that synchronization
    // validation is running and that the silence of the first case means something.
    for (const Case& c : {Case{"masks from the layouts", true, false}, Case{"no access masks", false, true}})
    {
        SCOPED_TRACE(c.name);
        std::string error = RenderThreadError([&] {
            auto texture = MakeTexture(TEXTURE_2D, 16, 16, false);
            std::vector<uint8_t> pixels = Pixels(256, 0xFF0000FF);
            auto readable = MakeBuffer(1024, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MEMORY_USAGE_GPU_TO_CPU);
            SubmitAndWait([&](GPUCommandBuffer& commands) {
                TextureUpload upload = commands.UploadImage(texture, pixels.data(), pixels.size(), 0, 0, iVec3(), iVec3());
                commands.TransitionLayout(texture, TransferDestination, Transfer, Transfer, 0, 0, 1);
                VkBufferImageCopy region = WholeLevel(texture, 0);
                vkCmdCopyBufferToImage(commands.GetHandle(), upload.staging->GetHandle(), texture->GetImage(),
                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                if (c.derived)
                    commands.TransitionLayout(texture, TransferSource, Transfer, Transfer, 0, 0, 1);
                else
                {
                    // Both access masks stay zero, so the barrier orders the stages but does not
                    // make the copy's write available to the layout change, which itself writes
                    // the image.
                    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
                    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
                    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                    barrier.image = texture->GetImage();
                    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                    // Bypasses the texture's layout tracking, which still says TransferDestination
                    // afterwards. That holds here only because the texture is not transitioned
                    // again.
                    vkCmdPipelineBarrier(commands.GetHandle(), Transfer, Transfer, 0, 0, nullptr, 0, nullptr, 1, &barrier);
                }
                vkCmdCopyImageToBuffer(commands.GetHandle(), texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       readable->GetHandle(), 1, &region);
            });
        });
        if (c.hazard)
            EXPECT_NE(error.find("SYNC-HAZARD"), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
}

TEST(ImageBarriers, AccessMasksFollowLayoutsAndStages)
{
    struct Case
    {
        int layout;
        VkPipelineStageFlags stages;
        // A source mask lists only writes, as reads leave nothing to make available: the transfer
        // source layout gives 0 as source but a transfer read as destination. An undefined layout
        // gives 0 for both.
        VkAccessFlags source, destination;
    };
    const VkPipelineStageFlags transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
    const VkPipelineStageFlags fragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    const VkPipelineStageFlags output = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    const Case cases[] = {
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, transfer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
        {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, transfer, 0, VK_ACCESS_TRANSFER_READ_BIT},
        {VK_IMAGE_LAYOUT_UNDEFINED, transfer, 0, 0},
        {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, fragment, 0, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, output, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
        // Only what the stages can do: no transfer writes in a colour stage.
        {VK_IMAGE_LAYOUT_GENERAL, output, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
        {VK_IMAGE_LAYOUT_GENERAL, output | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT |
             VK_ACCESS_SHADER_WRITE_BIT},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << ", stages " << c.stages);
        EXPECT_EQ(SourceAccess(c.layout, c.stages), c.source);
        EXPECT_EQ(DestinationAccess(c.layout, c.stages), c.destination);
    }
}
