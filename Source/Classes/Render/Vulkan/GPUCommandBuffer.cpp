/*
 * Records image copies, blits, resolves, mipmap chains and buffer updates into one Vulkan command
 * buffer, and keeps alive what those commands use. Image operations read the layout tracked in the
 * texture, transition to a transfer layout, record the command and transition back, with barrier
 * access masks derived from layout and stages. Uploads go through host-visible staging buffers:
 * UploadImage only queues them, while CopyDirtyRanges records its copy at once. Begin must come
 * before recording and End after it; Reset makes the object reusable and hands its staging buffers
 * back to the device's free list.
 */
#include "Render/Vulkan/GPUCommandBuffer.h"

#include <algorithm>
#include <cstring>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandPool.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace GPUCommandBufferDetail
    {
        constexpr int TransferSource = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        constexpr int TransferDestination = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        // Raw pipeline stage bits. 0xC00 is the color output bit 0x400 joined with 0x800, the
        // compute shader bit.
        constexpr VkPipelineStageFlags FragmentShader = 0x80;
        constexpr VkPipelineStageFlags ColorOutput = 0x400;
        constexpr VkPipelineStageFlags ColorOutputAndCompute = 0xC00;
        constexpr VkPipelineStageFlags Transfer = 0x1000;

        // Copies, blits and mipmaps use the depth aspect of the depth formats.
        VkImageAspectFlags CopyAspect(int format)
        {
            return (format == 124 || format == 126 || format == 128 || format == 129 || format == 130)
                       ? VK_IMAGE_ASPECT_DEPTH_BIT
                       : VK_IMAGE_ASPECT_COLOR_BIT;
        }

        VkImageAspectFlags ResolveAspect(int format)
        {
            if (format >= 124 && format <= 126) return VK_IMAGE_ASPECT_DEPTH_BIT;
            if (format >= 127 && format <= 130) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
            return VK_IMAGE_ASPECT_COLOR_BIT;
        }

        VkImageSubresourceLayers Layers(const std::shared_ptr<RenderTexture>& texture, int mip, int first, int count)
        {
            return {CopyAspect(texture->GetFormat()), uint32_t(mip), uint32_t(first), uint32_t(count)};
        }

        VkOffset3D Offset(const iVec3& v)
        {
            return {v.x, v.y, v.z};
        }

        // Components must not be negative: -1 would turn into 4294967295 in the unsigned extent.
        VkExtent3D Extent(const iVec3& v)
        {
            return {uint32_t(v.x), uint32_t(v.y), uint32_t(v.z)};
        }

        iVec3 MipSize(const std::shared_ptr<RenderTexture>& texture, int mip)
        {
            return iVec3(texture->GetWidth(mip), texture->GetHeight(mip), texture->GetDepth(mip));
        }

        // The accesses a stage mask can make.
        VkAccessFlags StageAccess(VkPipelineStageFlags stages)
        {
            // These two bits stand for many stages at once, so every access bit is let through and
            // the caller's mask stays whole.
            if (stages & (VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT)) return ~VkAccessFlags(0);
            // The generic memory accesses are valid with any stage. Having them here lets the
            // default cases of SourceAccess and DestinationAccess survive the masking whatever the
            // stages are.
            VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            if (stages & VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT) access |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
            if (stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT)
                access |= VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
            const VkPipelineStageFlags shaders =
                VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
                VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
            if (stages & shaders)
                access |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT;
            if (stages & VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT) access |= VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
            if (stages & (VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT))
                access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            if (stages & VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT)
                access |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            if (stages & VK_PIPELINE_STAGE_TRANSFER_BIT) access |= VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            if (stages & VK_PIPELINE_STAGE_HOST_BIT) access |= VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT;
            return access;
        }
    }

    // Gives the writes that a barrier must make available when an image leaves a layout. The
    // layout names the candidate writes, and the stage mask then removes those its stages cannot
    // make, since Vulkan rejects access bits that no given stage supports. For example, GENERAL
    // with color output and compute keeps the shader and color attachment writes and drops the
    // depth-stencil and transfer writes.
    VkAccessFlags SourceAccess(int layout, VkPipelineStageFlags stages)
    {
        VkAccessFlags access = 0;
        switch (layout)
        {
        case VK_IMAGE_LAYOUT_UNDEFINED:
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
            // Only reads happen in these layouts: there is nothing to make
            // available, the execution dependency orders them.
            return 0;
        case VK_IMAGE_LAYOUT_GENERAL:
            access = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            break;
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            access = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            break;
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
            access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            break;
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            access = VK_ACCESS_TRANSFER_WRITE_BIT;
            break;
        // The host filled such an image before its first use. The bit survives the mask below only
        // if the stages include the host stage or one of the two catch-all bits.
        case VK_IMAGE_LAYOUT_PREINITIALIZED:
            access = VK_ACCESS_HOST_WRITE_BIT;
            break;
        // An unlisted layout falls back to the generic write, which covers whatever the given
        // stages may have written.
        default:
            access = VK_ACCESS_MEMORY_WRITE_BIT;
            break;
        }
        return access & GPUCommandBufferDetail::StageAccess(stages);
    }

    // Gives the accesses that must see the image's contents once it is in the new layout, masked
    // by stage as in SourceAccess. Unlike there, reads count too, because a later read needs the
    // earlier writes made visible to it.
    VkAccessFlags DestinationAccess(int layout, VkPipelineStageFlags stages)
    {
        VkAccessFlags access = 0;
        switch (layout)
        {
        case VK_IMAGE_LAYOUT_UNDEFINED:
        // Presentation reads are not described by access masks, so a barrier towards it names
        // none.
        case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
            return 0;
        case VK_IMAGE_LAYOUT_GENERAL:
            access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                     VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
            break;
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            // Blending and loading an attachment read it, so write access alone would not be
            // enough.
            access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            break;
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
            access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            break;
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
            // In this layout an image can serve the depth test and be sampled by a shader at the
            // same time.
            access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
            break;
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
            access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
            break;
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
            access = VK_ACCESS_TRANSFER_READ_BIT;
            break;
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            access = VK_ACCESS_TRANSFER_WRITE_BIT;
            break;
        default:
            access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            break;
        }
        return access & GPUCommandBufferDetail::StageAccess(stages);
    }

    // Lists the source and destination size of the blit that fills each level after the first:
    // entry i fills level i + 1, and fewer than two levels give an empty list. A size of 8x3x1
    // with 4 levels gives 8x3x1 to 4x1x1, 4x1x1 to 2x1x1, and 2x1x1 to 1x1x1.
    std::vector<MipBlit> MipBlits(const iVec3& size, int levels)
    {
        std::vector<MipBlit> blits;
        iVec3 extent = size;
        // Halving can bring a dimension down to 0, as depth 1 does at once, and a blit box of zero
        // thickness would copy nothing. Only the stored sizes are clamped; the running extent may
        // stay 0.
        auto atleastone = [](const iVec3& v) { return iVec3(std::max(v.x, 1), std::max(v.y, 1), std::max(v.z, 1)); };
        for (int level = 1; level < levels; ++level)
        {
            MipBlit blit;
            blit.source = atleastone(extent);
            extent = iVec3(extent.x / 2, extent.y / 2, extent.z / 2);
            blit.destination = atleastone(extent);
            blits.push_back(blit);
        }
        return blits;
    }

    GPUCommandBuffer::GPUCommandBuffer(std::shared_ptr<GPUCommandPool> commandpool, VkCommandBufferLevel level,
                                       int kind)
        : level(level), pool(std::move(commandpool))
    {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        // The parameter has been moved from by now, so everything below must go through the pool
        // member.
        info.commandPool = pool->GetHandle();
        info.level = level;
        info.commandBufferCount = 1;
        // A failed allocation does not raise here. The handle stays null and the assertion in
        // Begin reports it.
        if (vkAllocateCommandBuffers(pool->GetDevice()->GetHandle(), &info, &commandbuffer) != VK_SUCCESS)
            commandbuffer = VK_NULL_HANDLE;
        // Only transfer command buffers carry staging buffers of their own. They have no shadow,
        // because their contents are written through mapped memory.
        if (kind == KIND_TRANSFER)
        {
            for (auto& staging : stagingbuffers)
            {
                staging = std::make_shared<GPUBuffer>(pool->GetDevice(), false);
                staging->Initialize(16384, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY);
            }
        }
    }

    GPUCommandBuffer::~GPUCommandBuffer()
    {
        if (!released) Release();
    }

    VkCommandBuffer GPUCommandBuffer::GetHandle()
    {
        return commandbuffer;
    }

    // Keeps an object alive until Reset or Release, so that recorded commands do not outlive what
    // they refer to. Null is ignored, and an object passed twice is simply held twice.
    void GPUCommandBuffer::Retain(std::shared_ptr<Object> object)
    {
        if (object) held.push_back(std::move(object));
    }

    void GPUCommandBuffer::Begin()
    {
        Assert(commandbuffer != VK_NULL_HANDLE);
        VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        // Declared outside the branch because info points to it and it must still exist when
        // vkBeginCommandBuffer reads it. Vulkan requires inheritance info for secondary command
        // buffers and ignores it for primary ones.
        VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
        if (level == VK_COMMAND_BUFFER_LEVEL_SECONDARY)
        {
            info.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
            info.pInheritanceInfo = &inheritance;
        }
        VkCheck(vkBeginCommandBuffer(commandbuffer, &info));
        recording = true;
    }

    void GPUCommandBuffer::End()
    {
        VkResult result = vkEndCommandBuffer(commandbuffer);
        // What the layers found while commands were recorded surfaces here.
        RaiseLayerMessages();
        // Checked after the layer messages, so their more telling text comes before a bare
        // assertion. The recording flag is cleared last and stays set if the assertion fails.
        Assert(result == VK_SUCCESS);
        recording = false;
    }

    // Prepares the command buffer for another Begin. The GPU must have finished with it: Vulkan
    // forbids resetting a pending command buffer, and the staging buffers freed below can be
    // overwritten by the very next UploadImage.
    void GPUCommandBuffer::Reset()
    {
        recording = false;
        Assert(commandbuffer != VK_NULL_HANDLE);
        vkResetCommandBuffer(commandbuffer, 0);
        held.clear();
        pendinguploads.clear();
        auto& free = pool->GetDevice()->freestagingbuffers;
        // The list belongs to the device, so any command buffer that uploads an image may pick
        // these up. Moving leaves null pointers behind, which the clear removes.
        for (auto& staging : staginginuse) free.push_back(std::move(staging));
        staginginuse.clear();
    }

    // Gives up everything for good. Unlike Reset, it drops the staging buffers in use instead of
    // returning them to the free list. A second call finds a null handle and retires nothing.
    void GPUCommandBuffer::Release()
    {
        held.clear();
        staginginuse.clear();
        pendinguploads.clear();
        if (commandbuffer)
        {
            // Freed once the GPU is done with what it recorded.
            const auto& device = pool->GetDevice();
            // The lambda holds a shared pointer to the pool, since the pool must still exist when
            // the buffer is freed from it. The handle is copied because the member is nulled
            // below.
            device->Retire([handle = device->GetHandle(), pool = pool, buffer = commandbuffer] {
                vkFreeCommandBuffers(handle, pool->GetHandle(), 1, &buffer);
            });
            commandbuffer = VK_NULL_HANDLE;
        }
        released = true;
    }

    // Moves a run of layers of one mip level from their tracked layout to a new one and updates
    // the tracking. The texture's record changes while commands are recorded, not when the GPU
    // runs them, so command buffers sharing a texture must be submitted in the order they were
    // recorded. The texture is retained even when no barrier turns out to be needed.
    void GPUCommandBuffer::TransitionLayout(std::shared_ptr<RenderTexture> texture, int layout,
                                            VkPipelineStageFlags sourcestages, VkPipelineStageFlags destinationstages,
                                            int mip, int firstlayer, int layercount)
    {
        Assert(texture != nullptr);
        Assert(mip >= 0 && mip < texture->CountMipmaps());
        Retain(texture);
        // Vulkan does not allow UNDEFINED as the target of a transition. ResolveImage relies on
        // this early return when an image had no layout before.
        if (layout == VK_IMAGE_LAYOUT_UNDEFINED) return;
        Assert(commandbuffer != VK_NULL_HANDLE);
        const int old = texture->GetLayout(mip, firstlayer);
        // With no change of layout there is no barrier either, so nothing orders two successive
        // writes in the same layout; MemoryBarrier can do that.
        if (old == layout) return;
        Assert(firstlayer >= 0 && layercount >= 1 && firstlayer < texture->GetLayers() &&
               layercount <= texture->GetLayers() - firstlayer);
        // One barrier carries a single old layout, so the layers must agree. All are checked
        // before any is changed, which leaves the tracking as it was when this raises.
        for (int layer = firstlayer; layer < firstlayer + layercount; ++layer)
            if (texture->GetLayout(mip, layer) != old) RuntimeError(WString("Incorrect image layout."));
        for (int layer = firstlayer; layer < firstlayer + layercount; ++layer) texture->SetLayout(mip, layer, layout);

        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = SourceAccess(old, sourcestages);
        barrier.dstAccessMask = DestinationAccess(layout, destinationstages);
        // If the old layout is UNDEFINED, Vulkan may discard the contents, which is fine only for
        // an image about to be overwritten.
        barrier.oldLayout = VkImageLayout(old);
        barrier.newLayout = VkImageLayout(layout);
        // Both families are ignored: the image changes its layout, not the queue family that owns
        // it.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->GetImage();
        // The aspect comes from the texture and not from CopyAspect, which never names stencil.
        barrier.subresourceRange = {texture->GetAspect(), uint32_t(mip), 1, uint32_t(firstlayer), uint32_t(layercount)};
        vkCmdPipelineBarrier(commandbuffer, sourcestages, destinationstages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }

    // Orders all earlier commands before all later ones and makes earlier writes visible to them,
    // for buffers and images alike. It changes no layout. Being this broad, it can stall the GPU
    // more than a barrier with narrow stages.
    void GPUCommandBuffer::MemoryBarrier()
    {
        VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &barrier;
        pool->GetDevice()->CmdPipelineBarrier2(commandbuffer, &dependency);
    }

    // Brings the layers into a transfer layout, waiting for the stages in from, and returns the
    // layout they had. The caller must keep that value for Restore, because the texture's own
    // record is overwritten here.
    int GPUCommandBuffer::Prepare(const std::shared_ptr<RenderTexture>& texture, int layout, VkPipelineStageFlags from,
                                  int mip, int firstlayer, int layercount)
    {
        const int previous = texture->GetLayout(mip, firstlayer);
        TransitionLayout(texture, layout, from, GPUCommandBufferDetail::Transfer, mip, firstlayer, layercount);
        return previous;
    }

    // Undoes Prepare: the stages in to wait for the transfer and find the image in the layout it
    // had before.
    void GPUCommandBuffer::Restore(const std::shared_ptr<RenderTexture>& texture, int layout, VkPipelineStageFlags to,
                                   int mip, int firstlayer, int layercount)
    {
        // An image that had no layout yet now has contents: general suits every use.
        if (layout == VK_IMAGE_LAYOUT_UNDEFINED) layout = VK_IMAGE_LAYOUT_GENERAL;
        TransitionLayout(texture, layout, GPUCommandBufferDetail::Transfer, to, mip, firstlayer, layercount);
    }

    void GPUCommandBuffer::CopyImage(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                                     int mip, int firstlayer, int layercount)
    {
        using namespace GPUCommandBufferDetail;
        Assert(source != nullptr && destination != nullptr);
        // Source and destination must differ, since the same mip and layers cannot be in both
        // transfer layouts at once. A plain copy does not convert, hence the equal formats.
        Assert(source != destination && source->GetFormat() == destination->GetFormat());
        // The source may have been drawn or written by a compute shader, so its barrier waits for
        // both stages.
        const int sourcelayout = Prepare(source, TransferSource, ColorOutputAndCompute, mip, firstlayer, layercount);
        const int destinationlayout = Prepare(destination, TransferDestination, ColorOutput, mip, firstlayer, layercount);
        VkImageCopy region{};
        region.srcSubresource = Layers(source, mip, firstlayer, layercount);
        region.dstSubresource = Layers(destination, mip, firstlayer, layercount);
        // The source's mip size sets the extent, so the destination's level must be at least as
        // large.
        region.extent = Extent(MipSize(source, mip));
        vkCmdCopyImage(commandbuffer, source->GetImage(), VkImageLayout(TransferSource), destination->GetImage(),
                       VkImageLayout(TransferDestination), 1, &region);
        Restore(source, sourcelayout, ColorOutput, mip, firstlayer, layercount);
        Restore(destination, destinationlayout, ColorOutputAndCompute, mip, firstlayer, layercount);
    }

    void GPUCommandBuffer::CopyImageRegion(std::shared_ptr<RenderTexture> source,
                                           std::shared_ptr<RenderTexture> destination, int mip, int firstlayer,
                                           int layercount, const iVec3& sourceoffset, const iVec3& extent,
                                           const iVec3& destinationoffset)
    {
        using namespace GPUCommandBufferDetail;
        Assert(source != nullptr && destination != nullptr);
        Assert(source->GetFormat() == destination->GetFormat());
        const int sourcelayout = Prepare(source, TransferSource, ColorOutput, mip, firstlayer, layercount);
        const int destinationlayout = Prepare(destination, TransferDestination, ColorOutput, mip, firstlayer, layercount);
        VkImageCopy region{};
        region.srcSubresource = Layers(source, mip, firstlayer, layercount);
        region.srcOffset = Offset(sourceoffset);
        region.dstSubresource = Layers(destination, mip, firstlayer, layercount);
        region.dstOffset = Offset(destinationoffset);
        // Offsets and extent count texels of the chosen mip level, not of level 0, and the copy
        // never scales.
        region.extent = Extent(extent);
        vkCmdCopyImage(commandbuffer, source->GetImage(), VkImageLayout(TransferSource), destination->GetImage(),
                       VkImageLayout(TransferDestination), 1, &region);
        Restore(source, sourcelayout, ColorOutput, mip, firstlayer, layercount);
        Restore(destination, destinationlayout, ColorOutput, mip, firstlayer, layercount);
    }

    // Copies a box with scaling if needed. farcorner ends both boxes, so only the starts can
    // differ: from (0,0,0) and (32,32,0) to a far corner of (64,64,1), a 64x64 area shrinks into
    // 32x32. No equal formats are demanded, because a blit can convert between them.
    void GPUCommandBuffer::BlitImage(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                                     int mip, int firstlayer, int layercount, const iVec3& start,
                                     const iVec3& farcorner, const iVec3& destinationstart)
    {
        using namespace GPUCommandBufferDetail;
        Assert(source != nullptr && destination != nullptr);
        const int sourcelayout = Prepare(source, TransferSource, ColorOutput, mip, firstlayer, layercount);
        const int destinationlayout = Prepare(destination, TransferDestination, ColorOutput, mip, firstlayer, layercount);
        VkImageBlit region{};
        region.srcSubresource = Layers(source, mip, firstlayer, layercount);
        region.srcOffsets[0] = Offset(start);
        region.srcOffsets[1] = Offset(farcorner);
        region.dstSubresource = Layers(destination, mip, firstlayer, layercount);
        region.dstOffsets[0] = Offset(destinationstart);
        region.dstOffsets[1] = Offset(farcorner);
        // Nearest filtering also works for depth and integer formats, where Vulkan does not allow
        // linear filtering in a blit.
        vkCmdBlitImage(commandbuffer, source->GetImage(), VkImageLayout(TransferSource), destination->GetImage(),
                       VkImageLayout(TransferDestination), 1, &region, VK_FILTER_NEAREST);
        Restore(source, sourcelayout, ColorOutput, mip, firstlayer, layercount);
        Restore(destination, destinationlayout, ColorOutput, mip, firstlayer, layercount);
    }

    // Turns a multisampled image into a single-sampled one. Only mip 0 of layer 0 is handled.
    void GPUCommandBuffer::ResolveImage(std::shared_ptr<RenderTexture> source,
                                        std::shared_ptr<RenderTexture> destination)
    {
        using namespace GPUCommandBufferDetail;
        Assert(source != nullptr && destination != nullptr);
        Assert(source->GetSamples() > 1 && destination->GetSamples() < 2 &&
               source->GetFormat() == destination->GetFormat());
        // Both layouts are read before the transitions overwrite them. Prepare and Restore are not
        // used, since Restore would put an image without a layout into GENERAL.
        const int sourcelayout = source->GetLayout(0, 0);
        const int destinationlayout = destination->GetLayout(0, 0);
        TransitionLayout(source, TransferSource, FragmentShader, Transfer, 0, 0, 1);
        TransitionLayout(destination, TransferDestination, FragmentShader, Transfer, 0, 0, 1);
        VkImageResolve region{};
        const VkImageAspectFlags aspect = ResolveAspect(source->GetFormat());
        region.srcSubresource = {aspect, 0, 0, 1};
        region.dstSubresource = {aspect, 0, 0, 1};
        region.extent = {uint32_t(source->GetWidth(0)), uint32_t(source->GetHeight(0)), 1};
        vkCmdResolveImage(commandbuffer, source->GetImage(), VkImageLayout(source->GetLayout(0, 0)),
                          destination->GetImage(), VkImageLayout(destination->GetLayout(0, 0)), 1, &region);
        // Exactly what was there: an image that had no layout keeps its
        // transfer layout.
        TransitionLayout(source, sourcelayout, Transfer, FragmentShader, 0, 0, 1);
        TransitionLayout(destination, destinationlayout, Transfer, FragmentShader, 0, 0, 1);
    }

    // Fills each level by shrinking the one before it, so level 0 must already hold its contents.
    // The levels must be made in ascending order, because each becomes the source of the next.
    void GPUCommandBuffer::BuildMipmaps(std::shared_ptr<RenderTexture> texture, int firstlayer, int layercount)
    {
        using namespace GPUCommandBufferDetail;
        Assert(texture != nullptr);
        const int levels = texture->CountMipmaps();
        Assert(levels > 1);
        const std::vector<MipBlit> blits = MipBlits(texture->GetSize(), levels);
        for (int level = 1; level < levels; ++level)
        {
            // Entry 0 describes the blit into level 1, hence the shift by one.
            const MipBlit& blit = blits[size_t(level - 1)];
            // The level read here was restored by the previous pass for color output and compute.
            // Waiting for the same stages chains the two barriers, so this blit starts only after
            // the one that filled the level.
            const int sourcelayout = Prepare(texture, TransferSource, ColorOutputAndCompute, level - 1, firstlayer, layercount);
            const int destinationlayout = Prepare(texture, TransferDestination, ColorOutput, level, firstlayer, layercount);
            VkImageBlit region{};
            region.srcSubresource = Layers(texture, level - 1, firstlayer, layercount);
            // The first corner stays zero from the initialization, so the box spans the whole
            // level.
            region.srcOffsets[1] = Offset(blit.source);
            region.dstSubresource = Layers(texture, level, firstlayer, layercount);
            region.dstOffsets[1] = Offset(blit.destination);
            // One image may be source and destination here because the two mip levels differ and
            // each has a layout of its own.
            vkCmdBlitImage(commandbuffer, texture->GetImage(), VkImageLayout(TransferSource), texture->GetImage(),
                           VkImageLayout(TransferDestination), 1, &region, VK_FILTER_LINEAR);
            Restore(texture, sourcelayout, ColorOutput, level - 1, firstlayer, layercount);
            Restore(texture, destinationlayout, ColorOutputAndCompute, level, firstlayer, layercount);
        }
    }

    // Copies the data into a staging buffer and queues the upload; no copy command is recorded
    // here. The caller may free its data once this returns. The staging buffer stays in use until
    // Reset gives it back.
    TextureUpload GPUCommandBuffer::UploadImage(std::shared_ptr<RenderTexture> texture, const void* data,
                                                uint64_t size, int mip, int layer, const iVec3& offset,
                                                const iVec3& extent)
    {
        Assert(texture != nullptr && data != nullptr && size > 0);
        const auto& device = pool->GetDevice();
        std::shared_ptr<GPUBuffer> staging;
        auto& free = device->freestagingbuffers;
        // A free buffer at most half again as large as needed, so small
        // uploads do not pin large buffers.
        for (auto it = free.begin(); it != free.end(); ++it)
        {
            const uint64_t available = (*it)->GetSize();
            // The first fit is taken, not the best. For 1000 bytes, buffers of 1000 to 1500 bytes
            // qualify and one of 1501 is passed over.
            if (available >= size && available <= size + size / 2)
            {
                // The pointer must be moved out before erase destroys the list entry.
                staging = std::move(*it);
                free.erase(it);
                break;
            }
        }
        if (!staging)
        {
            staging = std::make_shared<GPUBuffer>(device, false);
            staging->Initialize(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY);
        }
        // Catches a failed Initialize, which only prints its error and leaves the handle null.
        Assert(staging->GetHandle() != VK_NULL_HANDLE);
        Retain(texture);
        Retain(staging);

        GPUAllocator* allocator = device->GetAllocator();
        void* mapped = nullptr;
        Assert(allocator->MapMemory(staging->GetAllocation(), &mapped) == VK_SUCCESS);
        std::memcpy(mapped, data, size);
        // The flush must come before the unmap, as Vulkan flushes only memory that is mapped.
        allocator->FlushAllocation(staging->GetAllocation(), 0, size);
        allocator->UnmapMemory(staging->GetAllocation());

        TextureUpload upload;
        upload.staging = staging;
        upload.texture = texture;
        upload.size = size;
        upload.offset = offset;
        upload.extent = extent;
        // An extent of zero stands for the whole mip level.
        if (extent == iVec3(0, 0, 0)) upload.extent = GPUCommandBufferDetail::MipSize(texture, mip);
        upload.mip = mip;
        upload.layer = layer;
        pendinguploads.push_back(upload);
        // Moved last, since the upload and the held list needed their own references first.
        staginginuse.push_back(std::move(staging));
        return upload;
    }

    // Brings the Vulkan buffer up to date with its shadow by way of staging memory. The staging
    // buffer must not be in use by earlier GPU work, as its bytes are overwritten immediately. No
    // barrier is recorded, so later commands that read the buffer need one.
    void GPUCommandBuffer::CopyDirtyRanges(const std::shared_ptr<GPUBuffer>& buffer,
                                           const std::shared_ptr<GPUBuffer>& staging)
    {
        Assert(buffer != nullptr && staging != nullptr && buffer->GetShadow() != nullptr);
        // Sorted and merged in a copy. The buffer keeps its own list until the end, so a failed
        // assertion on the way loses no range.
        std::vector<VkBufferCopy> ranges = buffer->GetDirtyRanges();
        if (ranges.empty()) return;
        std::sort(ranges.begin(), ranges.end(),
                  [](const VkBufferCopy& a, const VkBufferCopy& b) { return a.dstOffset < b.dstOffset; });
        std::vector<VkBufferCopy> regions;
        for (const VkBufferCopy& range : ranges)
        {
            // Merges ranges that overlap or touch, so shared bytes are copied once. As offset and
            // size, (0,16), (8,16), (24,8) and (64,4) become (0,32) and (64,4). It works only on
            // sorted ranges, since each is compared with the last region alone.
            if (!regions.empty() && range.dstOffset <= regions.back().dstOffset + regions.back().size)
            {
                VkBufferCopy& last = regions.back();
                // The maximum matters when a range lies wholly inside the region, which must not
                // shrink.
                last.size = std::max(last.size, range.dstOffset + range.size - last.dstOffset);
                continue;
            }
            regions.push_back(range);
        }
        // The regions are ascending and disjoint, so the last one ends furthest and checking its
        // end covers them all.
        const VkBufferCopy& last = regions.back();
        const uint64_t end = last.dstOffset + last.size;
        Assert(end <= staging->GetAllocatedSize() && end <= buffer->GetAllocatedSize());

        GPUAllocator* allocator = pool->GetDevice()->GetAllocator();
        void* mapped = nullptr;
        Assert(allocator->MapMemory(staging->GetAllocation(), &mapped) == VK_SUCCESS);
        auto* shadow = static_cast<const uint8_t*>(buffer->GetShadow()->Data());
        // The staging buffer uses the same offsets as the shadow and the target, which lets one
        // list of regions serve both this loop and the GPU copy.
        for (const VkBufferCopy& region : regions)
            std::memcpy(static_cast<uint8_t*>(mapped) + region.dstOffset, shadow + region.srcOffset, region.size);
        // One flush spans everything from the first region to the end, gaps included: for (0,32)
        // and (64,4) that is 68 bytes from offset 0.
        allocator->FlushAllocation(staging->GetAllocation(), regions.front().dstOffset, end - regions.front().dstOffset);
        allocator->UnmapMemory(staging->GetAllocation());

        vkCmdCopyBuffer(commandbuffer, staging->GetHandle(), buffer->GetHandle(), uint32_t(regions.size()),
                        regions.data());
        Retain(buffer);
        Retain(staging);
        // Cleared only once the copy is recorded; clearing earlier could lose changes that never
        // reached the GPU.
        buffer->ClearDirtyRanges();
    }
}
