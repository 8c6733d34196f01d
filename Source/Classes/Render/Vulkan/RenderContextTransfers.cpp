// The transfer half of a frame: what the render thread changed since the
// last frame (indirect draws, buffer ranges, grown buffers, texture levels
// and regions, mip chains) recorded into the frame slot's transfer command
// buffer, which the frame submits before its render command buffer.

#include <cstring>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"

namespace Veltrane::Render
{
    namespace RenderContextTransfersDetail
    {
        // Both constants are shorthands for the table and barriers below. TransferDestination is
        // kept as an int because RenderTexture hands out and takes its layouts as plain ints.
        constexpr VkPipelineStageFlags Transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
        constexpr int TransferDestination = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;

        // Picks the aspect bits that the barriers and copies name for a format number. Formats 128
        // to 130 carry depth and stencil together, which suits a barrier, but a buffer copy has to
        // split them (see RecordTextureUploads). Numbers not listed here count as colour.
        VkImageAspectFlags UploadAspect(int format)
        {
            if (format == 124 || format == 126) return VK_IMAGE_ASPECT_DEPTH_BIT;
            if (format == 127) return VK_IMAGE_ASPECT_STENCIL_BIT;
            if (format >= 128 && format <= 130) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
            return VK_IMAGE_ASPECT_COLOR_BIT;
        }

        // The layout changes an upload makes: into the copy and back to
        // general. Any other is refused.
        struct UploadTransition
        {
            // A row matches on the exact pair of layouts. Coming from the undefined layout there
            // is nothing to wait for, so source access is 0, and Vulkan may discard the old texels
            // of that level and layer.
            int from;
            int to;
            VkAccessFlags sourceaccess;
            VkAccessFlags destinationaccess;
            VkPipelineStageFlags sourcestages;
            VkPipelineStageFlags destinationstages;
        };
        constexpr UploadTransition UploadTransitions[] = {
            {VK_IMAGE_LAYOUT_UNDEFINED, TransferDestination, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, Transfer},
            {VK_IMAGE_LAYOUT_GENERAL, TransferDestination, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, Transfer},
            {TransferDestination, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
             Transfer, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
        };

        // Moves one mip level of one layer to a new layout. The old layout comes from the
        // texture's own record, not from the caller, and the pair must be in UploadTransitions,
        // otherwise the error is raised. The masks and stages of the matching row go straight into
        // the barrier.
        void UploadBarrier(GPUCommandBuffer& commands, RenderTexture& texture, int mip, int layer, int layout)
        {
            const int old = texture.GetLayout(mip, layer);
            const UploadTransition* found = nullptr;
            for (const UploadTransition& transition : UploadTransitions)
                if (transition.from == old && transition.to == layout) found = &transition;
            if (!found) RuntimeError(WString("Unsupported layout transition."));
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.srcAccessMask = found->sourceaccess;
            barrier.dstAccessMask = found->destinationaccess;
            barrier.oldLayout = VkImageLayout(old);
            barrier.newLayout = VkImageLayout(layout);
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = texture.GetImage();
            barrier.subresourceRange = {UploadAspect(texture.GetFormat()), uint32_t(mip), 1, uint32_t(layer), 1};
            vkCmdPipelineBarrier(commands.GetHandle(), found->sourcestages, found->destinationstages, 0, 0, nullptr, 0,
                                 nullptr, 1, &barrier);
            // The record changes when the barrier is recorded, not when the GPU runs it. The next
            // barrier for this level and layer takes its old layout from here, so recording order
            // must match execution order.
            texture.SetLayout(mip, layer, layout);
        }

        // Describes making a transfer write to one range visible to the given later accesses. Both
        // queue families are the same, so no ownership moves between queues. The caller issues the
        // barrier, which lets many ranges share one vkCmdPipelineBarrier call.
        VkBufferMemoryBarrier BufferBarrier(const GPUDevice& device, VkBuffer buffer, VkDeviceSize offset,
                                            VkDeviceSize size, VkAccessFlags destinationaccess)
        {
            VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = destinationaccess;
            barrier.srcQueueFamilyIndex = device.graphicsfamily;
            barrier.dstQueueFamilyIndex = device.graphicsfamily;
            barrier.buffer = buffer;
            barrier.offset = offset;
            barrier.size = size;
            return barrier;
        }

        // The shared buffers whose old contents a grown copy takes over:
        // the others are rewritten whole by their users. Meshes write their
        // primitive records (buffer 6) once, like their vertices.
        bool KeepsContents(int number)
        {
            return number == GPUDevice::SHAREDBUFFER_OBJECTS || number == GPUDevice::SHAREDBUFFER_MATERIALS ||
                   number == GPUDevice::SHAREDBUFFER_PRIMITIVES || number == GPUDevice::SHAREDBUFFER_VERTICES ||
                   number == GPUDevice::SHAREDBUFFER_INDICES;
        }
    }

    // Fills one slot's transfer command buffer in a fixed order: indirect draws go into their
    // buffer, texture pixels into staging memory, then, once the buffer is begun, come grown
    // buffers, dirty ranges, texture copies and finally the transfer hooks. The command buffer is
    // not ended here, so the hooks can still record into it.
    void RenderContext::RecordTransfers(int slot)
    {
        using namespace RenderContextTransfersDetail;
        Core::GameEngine* engine = Core::GameEngine::Get();
        // Without an engine the manager is null: the uploads still happen, but pixel buffers are
        // not handed back and no hooks run.
        RenderingThreadManager* manager = engine ? engine->renderingthreadmanager.get() : nullptr;
        GPUCommandBuffer& commands = *transfercommandbuffers[size_t(slot)];

        // The frame's indirect draws. They are copied into the indirect
        // buffer's own shadow before the list lets go of them; when the
        // buffer cannot grow, it stays as it is and the draws stay in the
        // list. Draws left in the list (also those past the device's limit
        // for one indirect draw) are drawn one by one from it.
        if (device->limits.maxDrawIndirectCount > 1 && visibilitylist && !visibilitylist->commands.empty() &&
            visibilitylist->commands.size() <= device->limits.maxDrawIndirectCount)
        {
            device->drawcommandschanged = false;
            auto& drawcommands = visibilitylist->commands;
            const uint64_t bytes = drawcommands.size() * sizeof(Culling::DrawCommand);
            auto& indirect = device->sharedbuffers[GPUDevice::SHAREDBUFFER_INDIRECT - 1];
            bool fits = indirect->GetSize() >= bytes;
            if (!fits)
            {
                auto grown = std::make_shared<GPUBuffer>(device, true);
                if (grown->Initialize(bytes, indirect->GetUsage(), MEMORY_USAGE_GPU_ONLY))
                {
                    // The shared entry is replaced only after Initialize succeeded, so a failed
                    // attempt leaves the old buffer in use.
                    indirect = std::move(grown);
                    fits = true;
                    // The render command buffers name the buffer they draw from.
                    RequestRecordAll();
                }
            }
            if (fits)
            {
                indirect->Write(drawcommands.data(), 0, bytes);
                commands.Retain(indirect);
                // Swapping with an empty vector frees the storage as well as emptying the list.
                // The empty list matters: draws still in it would be drawn one by one, in addition
                // to those in the indirect buffer.
                std::vector<Culling::DrawCommand>().swap(drawcommands);
            }
        }

        // Whole texture levels, and rectangles of them.
        for (const auto& entry : device->pendingtextures)
        {
            // The queue holds weak references, so a texture destroyed since it was queued is
            // passed over.
            std::shared_ptr<RenderTexture> texture = entry.lock();
            if (!texture) continue;
            for (auto& [mip, faces] : texture->GetPendingPixels())
            {
                for (auto& [face, pixels] : faces)
                {
                    // A zero offset with a zero extent asks for the whole level. The call only
                    // copies the pixels and queues the upload; the image copy itself is recorded
                    // later by RecordTextureUploads.
                    commands.UploadImage(texture, pixels->Data(), texture->GetDataSize(mip), mip, face, iVec3(0, 0, 0),
                                         iVec3(0, 0, 0));
                    if (manager) manager->ReturnBuffer(pixels);
                }
            }
            // Emptied at once, so a texture that stands in the queue twice has nothing left to
            // upload the second time.
            texture->GetPendingPixels().clear();
        }
        device->pendingtextures.clear();
        QueueRegionUploads(commands);

        // Commands can be recorded only from here on. The texture uploads queued above wait in the
        // command buffer's pending list until the shared buffers are done.
        commands.Begin();

        // Shared buffers whose logical size outgrew their Vulkan buffer get a
        // new one. A buffer that cannot grow stays, and its ranges wait.
        std::vector<VkBufferMemoryBarrier> barriers;
        bool replaced = false;
        // Marks, at number - 1, the buffers that failed to grow. Their dirty ranges may reach past
        // the end of the old Vulkan buffer, so the copy loop below has to leave them alone.
        std::array<bool, 9> waiting{};
        for (int number = 1; number <= 9; ++number)
        {
            auto& buffer = device->sharedbuffers[size_t(number - 1)];
            if (!buffer) continue;
            // Taken before the entry may be replaced: the old buffer can be the source of a copy
            // in this command buffer and must outlive its execution, although the device drops its
            // reference below.
            commands.Retain(buffer);
            if (buffer->GetAllocatedSize() == buffer->GetSize()) continue;
            auto grown = std::make_shared<GPUBuffer>(device, false);
            grown->AdoptShadow(buffer->GetShadow());
            if (!grown->Initialize(buffer->GetSize(), buffer->GetUsage(), buffer->GetMemoryUsage()))
            {
                waiting[size_t(number - 1)] = true;
                continue;
            }
            // The new buffer starts without the old one's list of dirty ranges. Without this step,
            // writes made since the last frame would not reach the GPU.
            for (const VkBufferCopy& range : buffer->GetDirtyRanges()) grown->MarkDirty(range.dstOffset, range.size);
            commands.Retain(grown);
            if (KeepsContents(number) && buffer->GetHandle())
            {
                // Only the bytes the old Vulkan buffer really has are copied. If it was allocated
                // with 1024 bytes and the logical size is now 4096, the first 1024 come from this
                // copy and the rest has to come from dirty ranges.
                VkBufferCopy whole{0, 0, buffer->GetAllocatedSize()};
                vkCmdCopyBuffer(commands.GetHandle(), buffer->GetHandle(), grown->GetHandle(), 1, &whole);
                barriers.push_back(BufferBarrier(*device, grown->GetHandle(), 0, VK_WHOLE_SIZE, 0x1807));
            }
            buffer = std::move(grown);
            replaced = true;
        }
        // Done once after the loop, however many buffers were replaced, so the set is rebuilt when
        // all the new buffers are in place.
        if (replaced) RebuildTextureSet();
        // These barriers have to come before the range copies below, which may write to the same
        // bytes that the whole copy has just filled.
        if (!barriers.empty())
        {
            vkCmdPipelineBarrier(commands.GetHandle(), Transfer, 0x100E, 0, 0, nullptr, uint32_t(barriers.size()),
                                 barriers.data(), 0, nullptr);
            // The vector is used again for the barriers of the dirty ranges.
            barriers.clear();
        }

        // The ranges written since the last frame, through the slot's
        // staging buffers.
        for (int number = 1; number <= 9; ++number)
        {
            const auto& buffer = device->sharedbuffers[size_t(number - 1)];
            if (!buffer || waiting[size_t(number - 1)] || buffer->GetDirtyRanges().empty()) continue;
            // Each slot keeps its own staging buffer per shared buffer and reuses it from frame to
            // frame. It is replaced only when smaller than the shared buffer, and is sized for the
            // whole buffer, not just for the dirty ranges.
            auto& staging = commands.stagingbuffers[size_t(number - 1)];
            if (!staging || staging->GetSize() < buffer->GetSize())
            {
                staging = std::make_shared<GPUBuffer>(device, false);
                Assert(staging->Initialize(buffer->GetSize(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY));
            }
            // One barrier per range is gathered here; all are issued together after the texture
            // uploads.
            for (const VkBufferCopy& range : buffer->GetDirtyRanges())
                barriers.push_back(BufferBarrier(*device, buffer->GetHandle(), range.dstOffset, range.size, 0x2F));
            commands.CopyDirtyRanges(buffer, staging);
        }

        bool textureready = false;
        RecordTextureUploads(commands, textureready);
        // The entries are recorded now and must not be recorded again next frame. Their staging
        // buffers and textures stay alive through the references RecordTextureUploads retained.
        commands.ClearPendingUploads();
        if (!barriers.empty())
            vkCmdPipelineBarrier(commands.GetHandle(), Transfer, 0xE, 0, 0, nullptr, uint32_t(barriers.size()),
                                 barriers.data(), 0, nullptr);
        if (textureready) RebuildTextureSet();

        // The hooks come last, so what they record follows all the copies and barriers above in
        // the same command buffer.
        if (manager && manager->currentrenderworld)
        {
            const VkRenderer renderer{device->GetHandle(), device->instance, commands.GetHandle()};
            manager->currentrenderworld->RunHooks(RenderWorld::HOOK_TRANSFER, renderer);
        }
    }

    // Cuts rectangles out of larger pixel buffers and queues them as tightly packed uploads. Must
    // run before RecordTextureUploads, which works through the queue. Regions without a texture or
    // pixels, and empty ones, are dropped, not kept for a later frame.
    void RenderContext::QueueRegionUploads(GPUCommandBuffer& commands)
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        RenderingThreadManager* manager = engine ? engine->renderingthreadmanager.get() : nullptr;
        std::vector<RegionUpload> regions;
        regions.swap(device->regionuploads);
        std::vector<uint8_t> packed;
        for (const RegionUpload& region : regions)
        {
            if (!region.texture || !region.pixels) continue;
            const int format = region.texture->GetFormat();
            // All sizes below are counted in blocks: 4 by 4 texels for compressed formats, a
            // single texel otherwise. The row length is also multiplied by the bytes per block, so
            // it must be given in blocks.
            const int blocksize = Core::IsBlockCompressed(format) ? 4 : 1;
            const uint64_t blockbytes =
                GetTextureDataSize(uint64_t(blocksize), uint64_t(blocksize), 1, TextureFormat(format));
            // Partial blocks round up. With 4 by 4 blocks of 8 bytes, an extent of 6 by 8 gives 2
            // columns, 2 rows and 16 bytes a row. With a row length of 16 and source (4, 8), a
            // source row is 128 bytes, start is 2 * 128 + 8 = 264 and end is 264 + 128 + 16 = 408.
            const uint64_t columns = uint64_t((region.extent.x + blocksize - 1) / blocksize);
            const uint64_t rows = uint64_t((region.extent.y + blocksize - 1) / blocksize);
            const uint64_t rowbytes = columns * blockbytes;
            const uint64_t sourcerowbytes = uint64_t(region.rowlength) * blockbytes;
            const uint64_t start = uint64_t(region.source.y / blocksize) * sourcerowbytes +
                                   uint64_t(region.source.x / blocksize) * blockbytes;
            // Has to come before the next line, where rows - 1 would wrap around for zero rows.
            if (rows == 0 || rowbytes == 0) continue;
            const uint64_t end = start + (rows - 1) * sourcerowbytes + rowbytes;
            // The last row counts only its own bytes, so a rectangle may end at the very end of
            // the pixels without a full source row behind it.
            Assert(end <= region.pixels->GetSize() && rowbytes <= sourcerowbytes);
            // One scratch vector serves all regions. It can be overwritten each time because
            // UploadImage has copied the bytes before it returns.
            packed.resize(rows * rowbytes);
            const auto* from = static_cast<const uint8_t*>(region.pixels->Data()) + start;
            for (uint64_t row = 0; row < rows; ++row)
                std::memcpy(packed.data() + row * rowbytes, from + row * sourcerowbytes, rowbytes);
            commands.UploadImage(region.texture, packed.data(), packed.size(), region.mip, region.face, region.destination,
                                 region.extent);
            // Copied into the staging buffer: the pixels may go back to the
            // main thread's pool (only a buffer nobody else holds is pooled).
            if (manager) manager->ReturnBuffer(region.pixels);
        }
    }

    // Takes each queued upload through three steps: into the copy layout, copy, back to general.
    // It only ever sets textureready to true, so the caller must start it as false.
    void RenderContext::RecordTextureUploads(GPUCommandBuffer& commands, bool& textureready)
    {
        using namespace RenderContextTransfersDetail;
        for (const TextureUpload& upload : commands.GetPendingUploads())
        {
            RenderTexture& texture = *upload.texture;
            const int format = texture.GetFormat();
            // An entry no longer marked pending asks for the transfer source layout, which is no
            // target in UploadTransitions, so UploadBarrier raises its error.
            UploadBarrier(commands, texture, upload.mip, upload.layer,
                          upload.pending ? TransferDestination : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            // Buffer row length and image height stay zero, which tells Vulkan that the staging
            // data is tightly packed to the extent. This is why QueueRegionUploads removes the
            // gaps between rows first.
            VkBufferImageCopy regions[2] = {};
            uint32_t count = 1;
            regions[0].imageSubresource = {UploadAspect(format), uint32_t(upload.mip), uint32_t(upload.layer), 1};
            regions[0].imageOffset = {upload.offset.x, upload.offset.y, upload.offset.z};
            regions[0].imageExtent = {uint32_t(upload.extent.x), uint32_t(upload.extent.y), uint32_t(upload.extent.z)};
            if (format >= 128 && format <= 130)
            {
                // Vulkan allows just one aspect per region in a buffer to image copy, so depth and
                // stencil are written by two regions of one call.
                regions[1] = regions[0];
                regions[0].imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
                regions[1].imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
                count = 2;
            }
            // A multisampled image takes no copies.
            if (texture.GetSamples() <= 1)
                vkCmdCopyBufferToImage(commands.GetHandle(), upload.staging->GetHandle(), texture.GetImage(),
                                       VkImageLayout(TransferDestination), count, regions);
            commands.Retain(upload.staging);
            commands.Retain(upload.texture);
            // Also recorded when the copy was skipped, so the level ends in the general layout
            // either way.
            UploadBarrier(commands, texture, upload.mip, upload.layer, VK_IMAGE_LAYOUT_GENERAL);
            if (texture.MarkUploaded()) textureready = true;
        }
    }

    // Records mip chain building into the current slot's transfer command buffer, which must
    // already be recording; RecordTransfers begins it. Recorded after the uploads, the chains are
    // built from this frame's texels.
    void RenderContext::BuildPendingMipmaps()
    {
        GPUCommandBuffer& commands = *transfercommandbuffers[size_t(frameslot)];
        for (const auto& entry : device->mipmaptextures)
        {
            std::shared_ptr<RenderTexture> texture = entry.lock();
            if (!texture) continue;
            // A set holds each face once, so a size equal to the layer count means every layer is
            // due and one call covers them. With 6 layers, faces 0 to 5 give one call for 6
            // layers, while faces 1 and 4 give two calls for one layer each.
            const std::set<int> faces = texture->GetMipmapFaces();
            if (int(faces.size()) == texture->GetLayers())
                commands.BuildMipmaps(texture, 0, texture->GetLayers());
            else
                for (int face : faces) commands.BuildMipmaps(texture, face, 1);
            // A texture queued twice finds no faces on its second turn and builds nothing more.
            texture->ClearMipmapFaces();
        }
        device->mipmaptextures.clear();
    }
}
