/*
 * Turns the description of a texture into a Vulkan image with its views, sampler and bindless
 * slots, and queues pixel data for it. Initialize settles the format and mip count, takes slots
 * through AllocateSlots and then makes the Vulkan objects, which live in a shared core that hands
 * them to the device for destruction when it goes. The upload methods need an existing image; they
 * check their ranges and leave the work on the current device's lists. DescribeImage is the other
 * way in: it adopts an image and view made elsewhere, with no slot and no sampler.
 */
#include "Render/RenderTexture.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderCheck.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace RenderTextureDetail
    {
        // Takes in 127, which GetAspect treats as stencil only, because Vulkan has one attachment
        // usage bit for depth and stencil together.
        bool IsDepthFormat(int format)
        {
            return format == 124 || (format >= 126 && format <= 130);
        }

        // The aspect a sampled view shows: depth for the depth formats.
        VkImageAspectFlags ViewAspect(int format)
        {
            // GetAspect reports depth and stencil for 128 to 130, but a view used for sampling may
            // name only one aspect, so stencil is dropped here.
            return (format == 124 || format == 126 || (format >= 128 && format <= 130)) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                                       : VK_IMAGE_ASPECT_COLOR_BIT;
        }

        RenderingThreadManager* Manager()
        {
            Core::GameEngine* engine = Core::GameEngine::Get();
            return engine ? engine->renderingthreadmanager.get() : nullptr;
        }

        // Null without an engine, a manager or a device, so callers test the result before they
        // use it.
        std::shared_ptr<GPUDevice> CurrentDevice()
        {
            RenderingThreadManager* manager = Manager();
            return manager ? manager->device : nullptr;
        }

        bool Contains(std::initializer_list<int> formats, int format)
        {
            return std::find(formats.begin(), formats.end(), format) != formats.end();
        }

        // 127 and 128 are in this list as well as among the depth formats. For 2D textures ClassOf
        // tests the shadow and storage flags first, so a shadow map in format 128 still lands in
        // the shadow table.
        bool IsUnsignedIntegerFormat(int format)
        {
            return Contains({13, 20, 27, 41, 55, 62, 68, 74, 81, 88, 95, 98, 101, 104, 107, 110, 113, 116, 119, 127, 128},
                            format);
        }

        // Shares no number with the unsigned list, so the order in which ClassOf asks the two
        // questions does not matter.
        bool IsIntegerFormat(int format)
        {
            return Contains({14, 21, 28, 42, 56, 63, 69, 75, 82, 89, 96, 99, 102, 105, 108, 111, 114, 117, 120}, format);
        }

        // Where a texture takes its bindless slots.
        struct SlotClass
        {
            TextureTableKind table;
            // One past the last slot a run may reach; AllocateSlots compares it only on a bindless
            // device.
            int limit;
            const char* message;
            // One slot per mip level.
            bool permip;
        };

        // Null message: no class (a cube map of an integer format).
        SlotClass ClassOf(TextureType type, int flags, int format, int samples, const TextureSlotLimits& limits)
        {
            // The order of the tests below is a priority: the first match decides the table, the
            // limit and the error message.
            const bool shadow = (flags & RenderTexture::FLAG_SHADOW) != 0;
            const bool storage = (flags & RenderTexture::FLAG_STORAGE) != 0;
            if (type == TEXTURE_CUBE)
            {
                // Comes before the shadow and storage tests, so neither flag lets an integer cube
                // map through. The null message is what AllocateSlots recognises as a refusal.
                if (IsUnsignedIntegerFormat(format) || IsIntegerFormat(format)) return {TEXTURETABLE_CUBE, 0, nullptr, false};
                if (shadow)
                    return {TEXTURETABLE_SHADOWCUBE, limits.shadowcubemap, "Too many cube shadowmap textures.", false};
                // Shares its table with sampled cube maps but has its own limit, and takes a
                // single slot whatever its mip count.
                if (storage)
                    return {TEXTURETABLE_CUBE, limits.storagecubemap, "Too many storage cubemap textures.", false};
                return {TEXTURETABLE_CUBE, limits.cubemap, "Too many cubemap textures.", false};
            }
            if (type == TEXTURE_3D)
            {
                if (storage)
                    return {TEXTURETABLE_VOLUME, limits.storagevolume, "Too many storage volume textures.", true};
                return {TEXTURETABLE_VOLUME, limits.volume, "Too many volume textures.", false};
            }
            // Shadow and storage win over the format: a storage texture in format 98 goes to
            // TEXTURETABLE_2D with a slot per level, not to the unsigned table.
            if (shadow) return {TEXTURETABLE_SHADOW2D, limits.shadowmap2d, "Too many 2D shadow map textures.", false};
            if (storage) return {TEXTURETABLE_2D, limits.texture2d, "Too many 2D textures.", true};
            if (IsUnsignedIntegerFormat(format))
                return {TEXTURETABLE_UNSIGNED, limits.unsignedinteger, "Too many unsigned integer textures.", false};
            if (IsIntegerFormat(format))
                return {TEXTURETABLE_INTEGER, limits.integer, "Too many integer textures.", false};
            // A count of 1 is an ordinary image: only real multisampling
            // belongs with the multisampled textures.
            if (samples > 1)
                return {TEXTURETABLE_MULTISAMPLE2D, limits.multisample2d, "Too many 2DMS textures.", false};
            return {TEXTURETABLE_2D, limits.texture2d, "Too many 2D textures.", false};
        }
    }

    RenderTextureCore::~RenderTextureCore()
    {
        // An adopted image leaves here with its view untouched; a core whose Initialize failed
        // before the device was stored has nothing to destroy.
        if (!device || !ownsimage) return;
        // The lambda carries copies of the handles because it may run after this core is gone.
        // Views go before the image they were made from.
        device->Retire([handle = device->GetHandle(), allocator = device->GetAllocator(), image = image,
                        allocation = allocation, view = view, cubearrayview = cubearrayview, sampler = sampler,
                        views = std::move(subresourceviews)] {
            for (VkImageView subresource : views) vkDestroyImageView(handle, subresource, nullptr);
            if (sampler) vkDestroySampler(handle, sampler, nullptr);
            if (cubearrayview) vkDestroyImageView(handle, cubearrayview, nullptr);
            if (view) vkDestroyImageView(handle, view, nullptr);
            if (image) allocator->DestroyImage(image, allocation);
        });
    }

    // The core is a separate shared object, so whoever holds it through GetCore can keep the
    // Vulkan objects alive beyond the texture itself.
    RenderTexture::RenderTexture() : core(std::make_shared<RenderTextureCore>()) {}

    // Only marks the tables as changed; the Vulkan objects and slots go with the last reference to
    // the core.
    RenderTexture::~RenderTexture()
    {
        if (RenderingThreadManager* manager = RenderingThreadManager::Get()) manager->texturetableschanged = true;
    }

    void RenderTexture::Release()
    {
        if (RenderingThreadManager* manager = RenderingThreadManager::Get())
        {
            manager->texturetableschanged = true;
            manager->KeepAlive(Self());
        }
    }

    // Looks for every (mip, layer) pair in filled, which SetPixels alone adds to. Levels written
    // through SetSubPixels or SetRows do not count as filled.
    bool RenderTexture::IsComplete()
    {
        for (int mip = 0; mip < mipmapcount; ++mip)
            for (int layer = 0; layer < layers; ++layer)
                if (!filled.count({mip, layer})) return false;
        return true;
    }

    VkImage RenderTexture::GetImage()
    {
        return core->image;
    }

    // Names both aspects of a combined format, unlike ViewAspect, since a layout transition of
    // such an image normally has to cover depth and stencil together.
    VkImageAspectFlags RenderTexture::GetAspect()
    {
        if (format == 124 || format == 126) return VK_IMAGE_ASPECT_DEPTH_BIT;
        if (format == 127) return VK_IMAGE_ASPECT_STENCIL_BIT;
        if (format >= 128 && format <= 130) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }

    // An explicit count already stored wins. Otherwise the chain runs down to one texel: for 300 x
    // 200, bit_width(300) is 9, giving levels 0 to 8, and 300 >> 8 is 1.
    int RenderTexture::CountMipmaps()
    {
        if (!mipmapped) return 1;
        if (mipmapcount > 0) return mipmapcount;
        return std::bit_width(unsigned(std::max({size.x, size.y, 1})));
    }

    int RenderTexture::GetWidth(int mip)
    {
        return std::max(1, size.x >> mip);
    }

    // The floor of 1 matters for uneven sizes: a 64 x 16 texture at mip 5 is 2 wide, while 16 >> 5
    // is 0 and becomes 1.
    int RenderTexture::GetHeight(int mip)
    {
        return std::max(1, size.y >> mip);
    }

    int RenderTexture::GetDepth(int mip)
    {
        return std::max(1, size.z >> mip);
    }

    // The least a buffer must hold for SetPixels to accept it; a larger one passes too.
    uint64_t RenderTexture::GetDataSize(int mip)
    {
        return GetTextureDataSize(GetWidth(mip), GetHeight(mip), GetDepth(mip), TextureFormat(format));
    }

    // The map's operator[] inserts a 0 for a subresource not seen before, and 0 is
    // VK_IMAGE_LAYOUT_UNDEFINED. That insertion is why the method is not const.
    int RenderTexture::GetLayout(int mip, int layer)
    {
        return layouts[mip][layer];
    }

    void RenderTexture::SetLayout(int mip, int layer, int layout)
    {
        layouts[mip][layer] = layout;
    }

    // CreateSampler is what reads these two fields, and Initialize is what calls it, so a change
    // made afterwards does not reach the Vulkan sampler.
    void RenderTexture::SetSampler(const std::array<bool, 3>& newclamp, int newfilter)
    {
        clamp = newclamp;
        filter = newfilter;
    }

    // Works in a fixed order: settle the format, size and mip count, fill the create info, take
    // slots, then make image, views and sampler. Each later step reads fields the earlier ones
    // stored.
    bool RenderTexture::Initialize(TextureType newtype, int newformat, int width, int height, int depth,
                                   int newsamples, bool newmipmapped, int newlayers, TextureFlags newflags,
                                   int newfilter, int newmipmapcount)
    {
        using namespace RenderTextureDetail;
        if (!RenderCheck(newlayers > 0 && (newtype == TEXTURE_2D || newtype == TEXTURE_3D || newtype == TEXTURE_CUBE) &&
                         width >= 1 && height >= 1 && depth >= 1))
            return false;
        // Both are tested because an image adopted by DescribeImage has no bindless index.
        if (!RenderCheck(!core->image && core->bindlessindex < 0, "Texture is already initialized.")) return false;
        samples = newsamples;
        flags = newflags;
        type = newtype;

        device = CurrentDevice();
        // A 0 left by one of these three lines is picked up by the next, so an unset depth format
        // falls back to the surface format and then to the HDR one. Without a device a placeholder
        // ends as 0 and fails quietly further down, while a concrete format reaches the "no
        // device" message.
        if (newformat == TEXTURE_DEPTH) newformat = device ? device->depthformat : 0;
        if (newformat == TEXTURE_SURFACE || newformat == 0) newformat = device ? device->swapchaininfo.imageFormat : 0;
        if (newformat == 0 || newformat == -1003) newformat = device ? device->hdrsurfaceformat : 0;

        clamp = {(flags & TEXTURE_CLAMP_U) != 0, (flags & TEXTURE_CLAMP_V) != 0, (flags & TEXTURE_CLAMP_W) != 0};
        shadow = (flags & FLAG_SHADOW) != 0;
        filter = newfilter;

        size = iVec3(width, std::max(height, 1), std::max(depth, 1));
        mipmapped = newmipmapped;
        format = newformat;
        layers = newlayers;
        // Cleared first because CountMipmaps returns a nonzero count as it stands. It also needs
        // size and mipmapped, which is why they are set above.
        mipmapcount = 0;
        // A requested count is used even when mipmapped is false. For 256 x 256 x 1 the check
        // below allows up to bit_width(256) = 9 levels and refuses 10.
        mipmapcount = newmipmapcount > 0 ? newmipmapcount : CountMipmaps();
        // A level below 1 x 1 x 1 does not exist.
        if (!RenderCheck(mipmapcount <= int(std::bit_width(unsigned(std::max({size.x, size.y, size.z}))))))
        {
            // With a count of 0 no mip index passes the range checks of the upload methods.
            mipmapcount = 0;
            return false;
        }

        imageinfo = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        // Vulkan has no cube image type: a cube is a 2D image with layers, and this flag is what
        // permits cube views of it.
        if (type == TEXTURE_CUBE) imageinfo.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        imageinfo.imageType = type == TEXTURE_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        imageinfo.format = VkFormat(format);
        imageinfo.extent = {uint32_t(size.x), uint32_t(size.y), uint32_t(size.z)};
        imageinfo.mipLevels = uint32_t(mipmapcount);
        imageinfo.arrayLayers = uint32_t(std::max(layers, 1));
        imageinfo.samples = VkSampleCountFlagBits(std::max(samples, 1));
        // The CPU can address texels directly only in a linear layout; the same flag picks the
        // GPU_TO_CPU memory below.
        imageinfo.tiling = (flags & FLAG_HOSTVISIBLE) ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
        imageinfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        if (flags & FLAG_STORAGE) imageinfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        if (flags & TEXTURE_RENDERTARGET)
            imageinfo.usage |= IsDepthFormat(format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                     : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        imageinfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        imageinfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (format == 0) return false;
        if (!RenderCheck(device != nullptr, "Texture has no device.")) return false;

        // The slots first: a texture that finds no slot makes no image.
        if (!AllocateSlots()) return false;
        // Stored only once slots are found, so the core of a refused texture has no device and its
        // destructor retires nothing.
        core->device = device;
        VkCheck(device->GetAllocator()->CreateImage(
            imageinfo, (flags & FLAG_HOSTVISIBLE) ? MEMORY_USAGE_GPU_TO_CPU : MEMORY_USAGE_GPU_ONLY, &core->image,
            &core->allocation));
        CreateImageViews();
        // Other textures keep an empty list, and GetSubresourceView gives them a null handle.
        if (flags & (TEXTURE_RENDERTARGET | FLAG_STORAGE)) CreateSubresourceViews();
        CreateSampler();
        return true;
    }

    bool RenderTexture::AllocateSlots()
    {
        using namespace RenderTextureDetail;
        RenderingThreadManager* manager = Manager();
        // Slots already held are kept, so the core never takes a second run.
        if (!manager || core->slots) return true;
        const SlotClass slotclass = ClassOf(type, flags, format, samples, manager->texturelimits);
        if (!RenderCheck(slotclass.message != nullptr, "Cubemaps with integer image formats are not allowed."))
            return false;
        // A storage texture with 5 levels asks for 5 slots in a row. With a limit of 100, a run
        // starting at 95 fits, as 95 + 5 is 100, and one starting at 96 is refused.
        const int count = slotclass.permip ? mipmapcount : 1;
        TextureTable& table = manager->texturetables[slotclass.table];
        auto slots = table.slots->AllocateHandle(count);
        if (!RenderCheck(slots != nullptr, slotclass.message)) return false;
        // Every slot of the run must lie inside the table a shader indexes,
        // or a level of a storage texture would have no descriptor. A run
        // past it goes back at once.
        if (device->bindless && !RenderCheck(slots->first + count <= slotclass.limit, slotclass.message)) return false;
        core->slots = std::move(slots);
        // Read through the core, since the local pointer is empty after the move. Only this first
        // slot is registered in the table.
        core->bindlessindex = core->slots->first;
        table.Set(core->bindlessindex, std::static_pointer_cast<RenderTexture>(Self()));
        manager->texturetableschanged = true;
        return true;
    }

    void RenderTexture::DescribeImage(std::shared_ptr<GPUDevice> owner, VkImage image, VkImageView view, int newformat,
                                      int width, int height, int newflags)
    {
        // The pointer is copied here before the next line moves it away.
        device = owner;
        core->device = std::move(owner);
        // Makes ~RenderTextureCore return early, leaving the image and the view to their owner.
        core->ownsimage = false;
        core->image = image;
        core->view = view;
        type = TEXTURE_2D;
        format = newformat;
        size = iVec3(width, height, 1);
        layers = 1;
        mipmapped = false;
        mipmapcount = 1;
        flags = newflags;
    }

    // Must match the order in which CreateSubresourceViews appends: all levels of layer 0, then of
    // layer 1. With 5 levels, layer 2 at mip 3 is entry 2 * 5 + 3 = 13. A volume has one view per
    // level, so its layer is ignored. An index past the list gives a null handle.
    VkImageView RenderTexture::GetSubresourceView(int layer, int mip) const
    {
        const size_t index = size_t(type == TEXTURE_3D ? mip : layer * mipmapcount + mip);
        return index < core->subresourceviews.size() ? core->subresourceviews[index] : VK_NULL_HANDLE;
    }

    // Leaves viewType and subresourceRange for the caller to fill. A swizzle of zeros is
    // VK_COMPONENT_SWIZZLE_IDENTITY, which passes each channel through unchanged.
    VkImageViewCreateInfo RenderTexture::ViewInfo()
    {
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        info.image = core->image;
        info.format = VkFormat(format);
        info.components = {VkComponentSwizzle(swizzle[0]), VkComponentSwizzle(swizzle[1]),
                           VkComponentSwizzle(swizzle[2]), VkComponentSwizzle(swizzle[3])};
        return info;
    }

    // Makes the view that covers all levels and layers. The image must exist, since ViewInfo takes
    // it from the core. Failed Vulkan calls go to VkCheck; the result is true either way.
    bool RenderTexture::CreateImageViews()
    {
        using namespace RenderTextureDetail;
        VkImageViewCreateInfo info = ViewInfo();
        info.subresourceRange = {ViewAspect(format), 0, uint32_t(mipmapcount), 0, uint32_t(layers)};
        if (type == TEXTURE_3D)
            info.viewType = VK_IMAGE_VIEW_TYPE_3D;
        else if (type == TEXTURE_CUBE)
            info.viewType = (shadow && device->cubearrays) ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
        else
            info.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        VkCheck(vkCreateImageView(device->GetHandle(), &info, nullptr, &core->view));
        // Reuses the filled info with only the view type changed, so both views cover the same
        // levels and layers. For a shadow cube on such a device the main view is already an array
        // view.
        if (type == TEXTURE_CUBE && device->cubearrays)
        {
            info.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
            VkCheck(vkCreateImageView(device->GetHandle(), &info, nullptr, &core->cubearrayview));
        }
        return true;
    }

    // Gives every level of every layer its own view, as an attachment or storage image has to name
    // a single mip level. GetSubresourceView depends on layers being the outer loop.
    void RenderTexture::CreateSubresourceViews()
    {
        using namespace RenderTextureDetail;
        VkImageViewCreateInfo info = ViewInfo();
        // Attachments and storage images take their components as they are.
        info.components = {};
        info.viewType = type == TEXTURE_3D ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
        // A Vulkan 3D image has exactly one array layer; its depth slices all belong to the view
        // of their level.
        const int viewlayers = type == TEXTURE_3D ? 1 : layers;
        for (int layer = 0; layer < viewlayers; ++layer)
        {
            for (int mip = 0; mip < mipmapcount; ++mip)
            {
                info.subresourceRange = {ViewAspect(format), uint32_t(mip), 1, uint32_t(layer), 1};
                VkImageView view = VK_NULL_HANDLE;
                VkCheck(vkCreateImageView(device->GetHandle(), &info, nullptr, &view));
                core->subresourceviews.push_back(view);
            }
        }
    }

    void RenderTexture::CreateSampler()
    {
        int usedfilter = filter;
        if (usedfilter == TEXTUREFILTER_CUBIC)
        {
            auto cubic = device->cubicfilterformats.find(format);
            // A format missing from the device's map counts as unsupported, the same as one stored
            // as false.
            if (cubic == device->cubicfilterformats.end() || !cubic->second) usedfilter = TEXTUREFILTER_LINEAR;
        }
        auto mode = [](bool clamped) {
            return clamped ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
        };
        VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        // The flag comes from an extension, so the device must offer it; it makes filtering stop
        // at the edge of a face, in line with clamping on all three axes.
        if (type == TEXTURE_CUBE && clamp[0] && clamp[1] && clamp[2] && device->nonseamlesscubemaps)
            info.flags = VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT;
        info.magFilter = VkFilter(usedfilter);
        info.minFilter = VkFilter(usedfilter);
        info.mipmapMode = filter != 0 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.addressModeU = mode(clamp[0]);
        info.addressModeV = mode(clamp[1]);
        info.addressModeW = mode(clamp[2]);
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = 4.0f;
        info.compareEnable = shadow ? VK_TRUE : VK_FALSE;
        // A comparison passes when the reference depth is no greater than the stored one: 0.4
        // against a texel of 0.5 passes. With comparison disabled the operator is ignored.
        info.compareOp = shadow ? VK_COMPARE_OP_LESS_OR_EQUAL : VK_COMPARE_OP_ALWAYS;
        info.minLod = 0.0f;
        // One more than the last level index, so no level is cut off: with 9 levels the last is 8
        // and the limit 9.
        info.maxLod = float(mipmapcount);
        // Without effect here, as neither address mode samples the border.
        info.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
        VkCheck(vkCreateSampler(device->GetHandle(), &info, nullptr, &core->sampler));
    }

    // Holds the buffer by mip and face until the device takes it. Without a device the pixels
    // still wait here and the result is true.
    bool RenderTexture::SetPixels(std::shared_ptr<Buffer> pixels, int mip, int face)
    {
        if (!RenderCheck(pixels != nullptr && core->image != VK_NULL_HANDLE && mip >= 0 && mip < mipmapcount &&
                         face >= 0 && face < layers && pixels->GetSize() >= GetDataSize(mip)))
            return false;
        device = RenderTextureDetail::CurrentDevice();
        // A second upload to the same level before the device takes the first replaces it.
        pendingpixels[mip][face] = std::move(pixels);
        if (device) device->pendingtextures.insert(std::static_pointer_cast<RenderTexture>(Self()));
        // Marked when queued, not when the GPU has the data, so IsComplete can be true while
        // uploads still wait.
        filled.insert({mip, face});
        return true;
    }

    bool RenderTexture::SetSubPixels(std::shared_ptr<Pixmap> pixmap, int x, int y, int width, int height, int dstx,
                                     int dsty, int mip, int face)
    {
        if (!RenderCheck(pixmap != nullptr && pixmap->pixels != nullptr)) return false;
        // Tested apart from the ranges because the rectangle is copied as raw data, with no
        // conversion between formats.
        if (pixmap->format != format)
        {
            Print("Error: Pixmap format in Texture::SetSubPixels() must match texture.");
            return false;
        }
        // The rectangle lies inside the pixmap and inside the level it
        // lands in, which the main thread checked too.
        if (!RenderCheck(core->image != VK_NULL_HANDLE && mip >= 0 && mip < mipmapcount && face >= 0 &&
                         face < layers && x >= 0 && y >= 0 && dstx >= 0 && dsty >= 0 && width >= 1 && height >= 1 &&
                         width <= pixmap->size.x - x && height <= pixmap->size.y - y &&
                         width <= GetWidth(mip) - dstx && height <= GetHeight(mip) - dsty))
            return false;
        // From here on the request is valid, but with no device there is no list to hold it; this
        // returns false without a message.
        device = RenderTextureDetail::CurrentDevice();
        if (!device) return false;
        RegionUpload region;
        region.texture = std::static_pointer_cast<RenderTexture>(Self());
        // Shares the pixmap's pixel buffer rather than copying the rectangle out, so source and
        // rowlength have to locate it within the whole pixmap.
        region.pixels = pixmap->pixels;
        region.extent = iVec3(width, height, 1);
        region.source = iVec2(x, y);
        // A pixmap 256 wide with a blocksize of 4 gives 64; a blocksize of 0 counts as 1 and
        // avoids a division by zero.
        region.rowlength = pixmap->size.x / std::max(pixmap->blocksize, 1);
        region.mip = mip;
        region.face = face;
        region.destination = iVec3(dstx, dsty, 0);
        device->regionuploads.push_back(std::move(region));
        return true;
    }

    // The buffer has to reach the end of the last row read, not just hold count rows: with width
    // 100, first 10, count 20 and 4 bytes a texel it needs 30 * 100 * 4 = 12000 bytes.
    // Block-compressed formats are refused because they have no size for a single texel.
    bool RenderTexture::SetRows(std::shared_ptr<Buffer> rows, int width, int first, int count, int dsty)
    {
        if (!RenderCheck(rows != nullptr && core->image != VK_NULL_HANDLE && !Core::IsBlockCompressed(format) &&
                         width >= 1 && width <= GetWidth(0) && first >= 0 && count >= 1 && dsty >= 0 &&
                         count <= GetHeight(0) - dsty &&
                         uint64_t(first + count) * uint64_t(width) * GetTextureDataSize(1, 1, 1, TextureFormat(format)) <=
                             rows->GetSize()))
            return false;
        device = RenderTextureDetail::CurrentDevice();
        if (!device) return false;
        RegionUpload region;
        region.texture = std::static_pointer_cast<RenderTexture>(Self());
        region.pixels = std::move(rows);
        region.extent = iVec3(width, count, 1);
        // Skipped rows are expressed as an offset into the buffer, so several calls can send
        // different parts of one buffer without copying it.
        region.source = iVec2(0, first);
        region.rowlength = width;
        region.destination = iVec3(0, dsty, 0);
        device->regionuploads.push_back(std::move(region));
        return true;
    }

    // Only notes the request; the face stays in the set until ClearMipmapFaces, and asking twice
    // for one face adds nothing. The device is the one stored by Initialize or by the latest
    // upload.
    void RenderTexture::BuildMipmaps(int face)
    {
        if (device) device->mipmaptextures.insert(std::static_pointer_cast<RenderTexture>(Self()));
        mipmapfaces.insert(face);
    }
}
