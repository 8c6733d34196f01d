#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"
#include "Math/iVec3.h"
#include "Graphics/TextureFormat.h"
#include "Graphics/TextureTypes.h"

namespace Veltrane
{
    class Buffer;
    class Pixmap;

    namespace Core
    {
        class IDHandle;
    }

    namespace Render
    {
        class GPUDevice;
        struct GPUAllocation;

        // The Vulkan objects of a render texture: destroyed once the GPU is
        // done with them, after the last reference goes. A core that does not
        // own its image (one the presentation code made) destroys no image
        // and no views.
        class RenderTextureCore : public Object
        {
        public:
            ~RenderTextureCore() override;

            std::shared_ptr<GPUDevice> device;
            bool ownsimage = true;
            VkImage image = VK_NULL_HANDLE;
            GPUAllocation* allocation = nullptr;
            VkImageView view = VK_NULL_HANDLE;
            // Cube maps only, on a device with cube-map arrays.
            VkImageView cubearrayview = VK_NULL_HANDLE;
            VkSampler sampler = VK_NULL_HANDLE;
            // One per mip level and layer, for render targets and storage images.
            std::vector<VkImageView> subresourceviews;
            // The texture's slots in its bindless table, given back with the core.
            std::shared_ptr<Core::IDHandle> slots;
            // The first of them; -1 without.
            int bindlessindex = -1;
        };

        // The render-thread mirror of a texture: its image, views and sampler,
        // the layout each of its subresources was last recorded in, and the
        // pixel uploads waiting for the device.
        //
        // Render thread only.
        class RenderTexture : public Object
        {
        public:
            // Flag bits besides the texture's own: a shadow map (compared
            // sampling), a storage image, linear memory the CPU can read.
            static constexpr int FLAG_SHADOW = 32;
            static constexpr int FLAG_STORAGE = 64;
            static constexpr int FLAG_HOSTVISIBLE = 256;

            RenderTexture();
            ~RenderTexture() override;

            // Its index in the bindless table of its kind, by which records
            // name it; -1 until it takes one.
            int slot = -1;

            // Every level of every layer received pixels.
            virtual bool IsComplete();
            virtual VkImage GetImage();
            virtual bool CreateImageViews();
            // The aspect of the format: depth, stencil, both or colour.
            virtual VkImageAspectFlags GetAspect();
            virtual int CountMipmaps();
            // Takes a slot in the bindless table of its kind, then makes the
            // image, its memory, views and sampler. The format may be -1001
            // or 0 (the device's surface format), -1002 (its depth format) or
            // -1003 (its HDR surface format). False when no format results,
            // and, with an "Error: " line and nothing made, for sizes below
            // 1, no layers, an unknown type, a second call, a cube map of an
            // integer format or a full table.
            virtual bool Initialize(TextureType type, int format, int width, int height, int depth, int samples,
                                    bool mipmapped, int layers, TextureFlags flags, int filter, int mipmapcount);
            // Keeps the clamp flags and the filter; the sampler stays as made.
            virtual void SetSampler(const std::array<bool, 3>& clamp, int filter);
            // Queues one whole mip level of one layer for upload. An empty
            // or short buffer, or a level or layer the image lacks, prints an
            // "Error: " line and returns false.
            virtual bool SetPixels(std::shared_ptr<Buffer> pixels, int mip, int face);
            // Queues the copy of a rectangle of the pixmap to (dstx, dsty)
            // of a level of a layer. The pixmap's format must be the
            // texture's; the rectangle must lie inside the pixmap and the
            // level. Otherwise an "Error: " line, false, and nothing queued.
            virtual bool SetSubPixels(std::shared_ptr<Pixmap> pixmap, int x, int y, int width, int height, int dstx,
                                      int dsty, int mip, int face);
            // Queues the copy of count rows of the buffer, from row first on,
            // to row dsty of the first level of the first layer. The buffer
            // holds rows of width texels one after another; the texture's
            // format is uncompressed. Rows outside the buffer or the level
            // print an "Error: " line, return false and queue nothing.
            bool SetRows(std::shared_ptr<Buffer> rows, int width, int first, int count, int dsty);
            // Sent when the texture is gone: kept until the next visibility list.
            virtual void Release();
            // max(1, size >> mip) of each axis.
            virtual int GetWidth(int mip);
            virtual int GetHeight(int mip);
            virtual int GetDepth(int mip);
            // Bytes of one layer of the mip level.
            virtual uint64_t GetDataSize(int mip);
            // The layout recorded for the subresource; 0 (undefined) until
            // one is.
            virtual int GetLayout(int mip, int layer);
            // Asks the device to build the mip chain of a layer from level 0.
            virtual void BuildMipmaps(int face);

            // Describes an image the texture does not own (a swap-chain
            // image): a 2D colour image of one level and one layer, with its
            // view, never destroyed by the texture.
            void DescribeImage(std::shared_ptr<GPUDevice> device, VkImage image, VkImageView view, int format,
                               int width, int height, int flags);

            // Recorded by command buffers as they record transitions.
            void SetLayout(int mip, int layer, int layout);
            int GetFormat() const { return format; }
            int GetSamples() const { return samples; }
            int GetLayers() const { return layers; }
            int GetFlags() const { return flags; }
            TextureType GetType() const { return type; }
            const iVec3& GetSize() const { return size; }
            const std::shared_ptr<RenderTextureCore>& GetCore() const { return core; }
            // Whole-level uploads waiting for the device, by mip and layer.
            std::map<int, std::map<int, std::shared_ptr<Buffer>>>& GetPendingPixels() { return pendingpixels; }
            const std::set<int>& GetMipmapFaces() const { return mipmapfaces; }
            void ClearMipmapFaces() { mipmapfaces.clear(); }
            // The first slot in its bindless table; -1 without.
            int GetBindlessIndex() const { return core->bindlessindex; }
            // Pixels are waiting for the device, or there is no image yet.
            bool IsPending() const { return !core->image || !pendingpixels.empty(); }
            // Set once an upload of the texture was recorded; true when this
            // is the first.
            bool MarkUploaded() { return !std::exchange(uploaded, true); }
            // The view of one level of one layer (one per level for volumes);
            // attachments and storage images only.
            VkImageView GetSubresourceView(int layer, int mip) const;

        private:
            // A view of the image in its format and swizzle.
            VkImageViewCreateInfo ViewInfo();
            void CreateSubresourceViews();
            void CreateSampler();
            // Takes the texture's slots in the bindless table of its kind;
            // false with an "Error: " line when it finds none.
            bool AllocateSlots();

            std::shared_ptr<RenderTextureCore> core;
            TextureType type = TextureType(0);
            int format = 0;
            iVec3 size;
            int samples = 1;
            int layers = 1;
            bool mipmapped = false;
            int mipmapcount = 0;
            int flags = 0;
            std::array<bool, 3> clamp{};
            int filter = 1;
            bool shadow = false;
            std::array<int, 4> swizzle{};
            std::shared_ptr<GPUDevice> device;
            std::map<int, std::map<int, std::shared_ptr<Buffer>>> pendingpixels;
            std::map<int, std::map<int, int>> layouts;
            std::set<std::pair<int, int>> filled;
            std::set<int> mipmapfaces;
            bool uploaded = false;
            VkImageCreateInfo imageinfo{};
        };
    }
}
