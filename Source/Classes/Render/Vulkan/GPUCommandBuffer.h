#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"
#include "Math/iVec3.h"

namespace Veltrane::Render
{
    class GPUBuffer;
    class GPUCommandPool;
    class RenderTexture;

    // One queued copy from a staging buffer into a level and layer of a
    // texture, for the frame's transfer pass to record.
    struct TextureUpload
    {
        bool pending = true;
        std::shared_ptr<GPUBuffer> staging;
        std::shared_ptr<RenderTexture> texture;
        uint64_t size = 0;
        // In texels, inside the mip level; an extent of (0, 0, 0) given to
        // UploadImage becomes the whole level.
        iVec3 offset;
        iVec3 extent;
        int mip = 0;
        int layer = 0;
    };

    // One command buffer of the render thread together with everything that
    // must live until the GPU has run it: the objects its commands use, the
    // staging buffers it copies from and the texture uploads it queued. It
    // records the image work done outside draw passes, tracking the layout
    // of every texture subresource it transitions.
    //
    // Render thread only.
    class GPUCommandBuffer : public Object
    {
    public:
        // Transfer buffers carry a staging buffer per shared device buffer.
        enum Kind
        {
            KIND_TRANSFER = 1,
            KIND_RENDER = 2,
        };

        GPUCommandBuffer(std::shared_ptr<GPUCommandPool> pool, VkCommandBufferLevel level, int kind);
        ~GPUCommandBuffer() override;

        // Resolves mip 0, layer 0 of a multisampled texture into a
        // single-sampled one of the same format.
        virtual void ResolveImage(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination);
        virtual VkCommandBuffer GetHandle();
        // Fills mip levels 1 and up of the layers from level 0, halving each
        // axis down to 1.
        virtual void BuildMipmaps(std::shared_ptr<RenderTexture> texture, int firstlayer, int layercount);
        // Makes all earlier memory writes visible to every later command.
        virtual void MemoryBarrier();
        // Drops what it holds and frees the command buffer.
        virtual void Release();
        // Copies a whole mip level of the layers into another texture of the
        // same format.
        virtual void CopyImage(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                               int mip, int firstlayer, int layercount);
        virtual void CopyImageRegion(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                                     int mip, int firstlayer, int layercount, const iVec3& sourceoffset,
                                     const iVec3& extent, const iVec3& destinationoffset);
        // A nearest-filtered blit of the box from start to farcorner onto
        // the box from destinationstart to the same far corner.
        virtual void BlitImage(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                               int mip, int firstlayer, int layercount, const iVec3& start, const iVec3& farcorner,
                               const iVec3& destinationstart);
        // Moves the layers of a mip level, which must all be in the same
        // recorded layout ("Incorrect image layout." otherwise), to a new
        // layout. Nothing is recorded for layout 0 or the layout they are in.
        virtual void TransitionLayout(std::shared_ptr<RenderTexture> texture, int layout, VkPipelineStageFlags sourcestages,
                                      VkPipelineStageFlags destinationstages, int mip, int firstlayer, int layercount);
        // Copies the bytes into a staging buffer and queues their upload.
        virtual TextureUpload UploadImage(std::shared_ptr<RenderTexture> texture, const void* data, uint64_t size,
                                          int mip, int layer, const iVec3& offset, const iVec3& extent);
        // Keeps the object alive until the next Reset.
        virtual void Retain(std::shared_ptr<Object> object);
        // For reuse once the GPU has run it: the staging buffers go back to
        // the device's free list, the held objects are dropped.
        virtual void Reset();
        virtual void Begin();
        virtual void End();

        // Copies the dirty ranges of a buffer's shadow into the staging
        // buffer at the same offsets and records one copy of them into the
        // buffer; the ranges are then cleared. Overlapping and adjacent
        // ranges are copied once. Both buffers must already hold the ranges.
        void CopyDirtyRanges(const std::shared_ptr<GPUBuffer>& buffer, const std::shared_ptr<GPUBuffer>& staging);

        bool IsRecording() const { return recording; }
        const std::vector<TextureUpload>& GetPendingUploads() const { return pendinguploads; }
        // The uploads were recorded.
        void ClearPendingUploads() { pendinguploads.clear(); }
        const std::vector<std::shared_ptr<GPUBuffer>>& GetStagingInUse() const { return staginginuse; }
        // Transfer buffers: the staging buffer of shared device buffer n (1 to 9).
        std::array<std::shared_ptr<GPUBuffer>, 9> stagingbuffers;

    private:
        // Moves the layers to a layout for a copy and back: the layout they
        // were in, 0 read as general unless restoring exactly.
        int Prepare(const std::shared_ptr<RenderTexture>& texture, int layout, VkPipelineStageFlags from, int mip,
                    int firstlayer, int layercount);
        void Restore(const std::shared_ptr<RenderTexture>& texture, int layout, VkPipelineStageFlags to, int mip,
                     int firstlayer, int layercount);

        bool recording = false;
        bool released = false;
        VkCommandBufferLevel level;
        std::shared_ptr<GPUCommandPool> pool;
        VkCommandBuffer commandbuffer = VK_NULL_HANDLE;
        std::vector<std::shared_ptr<Object>> held;
        std::vector<std::shared_ptr<GPUBuffer>> staginginuse;
        std::vector<TextureUpload> pendinguploads;
    };

    // The access masks a layout transition waits for and makes visible, for
    // an image leaving the old layout after the source stages and entering
    // the new one before the destination stages; only accesses those stages
    // can make are named.
    VkAccessFlags SourceAccess(int layout, VkPipelineStageFlags stages);
    VkAccessFlags DestinationAccess(int layout, VkPipelineStageFlags stages);

    struct MipBlit
    {
        iVec3 source;      // far corner of level i - 1
        iVec3 destination; // far corner of level i
    };
    // The boxes BuildMipmaps blits for levels 1 to levels - 1 of an image of
    // the size: each axis halved per level, never below 1.
    std::vector<MipBlit> MipBlits(const iVec3& size, int levels);
}
