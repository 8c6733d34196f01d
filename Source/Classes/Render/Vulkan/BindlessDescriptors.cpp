#include "Render/Vulkan/BindlessDescriptors.h"

#include "Core/Print.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

namespace Veltrane::Render
{
    namespace BindlessDescriptorsDetail
    {
        constexpr int General = VK_IMAGE_LAYOUT_GENERAL;
        constexpr int Undefined = VK_IMAGE_LAYOUT_UNDEFINED;
        constexpr int AttachmentFlag = TEXTURE_RENDERTARGET;

        // What a texture must be to fill an element of a binding.
        enum class Test
        {
            // Live, not pending and given a layout.
            Ready,
            // 2D: written by the GPU only once in the general layout, and
            // holding pixels (not undefined).
            Sampled2D,
            // Read in the general layout only.
            General,
            // Made for storage use, every level given a layout.
            Storage,
        };

        enum class View
        {
            Default,
            FirstLevel,
            CubeArray,
        };

        struct Row
        {
            uint32_t binding;
            TextureTableKind table;
            int TextureSlotLimits::*count;
            GPUDevice::Placeholder fallback;
            Test test;
            View view;
        };

        // The sampled bindings, in the order they are written.
        constexpr Row SampledRows[] = {
            {6, TEXTURETABLE_2D, &TextureSlotLimits::texture2d, GPUDevice::PLACEHOLDER_2D, Test::Sampled2D, View::Default},
            {7, TEXTURETABLE_CUBE, &TextureSlotLimits::cubemap, GPUDevice::PLACEHOLDER_CUBE, Test::General, View::Default},
            {8, TEXTURETABLE_SHADOW2D, &TextureSlotLimits::shadowmap2d, GPUDevice::PLACEHOLDER_SHADOW2D, Test::Ready,
             View::Default},
            {9, TEXTURETABLE_INTEGER, &TextureSlotLimits::integer, GPUDevice::PLACEHOLDER_INTEGER, Test::General,
             View::Default},
            {10, TEXTURETABLE_UNSIGNED, &TextureSlotLimits::unsignedinteger, GPUDevice::PLACEHOLDER_UNSIGNED,
             Test::General, View::Default},
            {12, TEXTURETABLE_SHADOWCUBE, &TextureSlotLimits::shadowcubemap, GPUDevice::PLACEHOLDER_SHADOWCUBE,
             Test::Ready, View::Default},
            {11, TEXTURETABLE_VOLUME, &TextureSlotLimits::volume, GPUDevice::PLACEHOLDER_VOLUME, Test::Ready,
             View::Default},
            {13, TEXTURETABLE_2D, &TextureSlotLimits::storage2d, GPUDevice::PLACEHOLDER_STORAGE2D, Test::Storage,
             View::Default},
            {14, TEXTURETABLE_VOLUME, &TextureSlotLimits::storagevolume, GPUDevice::PLACEHOLDER_STORAGEVOLUME,
             Test::Storage, View::FirstLevel},
            // Every element of the binding, as many as there are cube maps:
            // a shader may read any of them.
            {15, TEXTURETABLE_CUBE, &TextureSlotLimits::cubemap, GPUDevice::PLACEHOLDER_CUBE, Test::General,
             View::CubeArray},
            {19, TEXTURETABLE_MULTISAMPLE2D, &TextureSlotLimits::multisample2d, GPUDevice::PLACEHOLDER_MULTISAMPLE2D,
             Test::Ready, View::Default},
        };

        // The storage-image bindings: one element per mip level. The cube
        // maps share their table with those made for storage use, so every
        // row takes only the latter.
        constexpr Row StorageRows[] = {
            {16, TEXTURETABLE_2D, &TextureSlotLimits::storage2d, GPUDevice::PLACEHOLDER_STORAGE2D, Test::Storage,
             View::Default},
            {17, TEXTURETABLE_VOLUME, &TextureSlotLimits::storagevolume, GPUDevice::PLACEHOLDER_STORAGEVOLUME,
             Test::Storage, View::Default},
            {18, TEXTURETABLE_CUBE, &TextureSlotLimits::storagecubemap, GPUDevice::PLACEHOLDER_STORAGECUBE,
             Test::Storage, View::Default},
        };

        // Every element is read in the general layout, so an image no pass
        // or upload ever gave a layout cannot stand in one: a draw reading
        // the set would fail.
        bool HasLayout(RenderTexture& texture)
        {
            return texture.GetLayout(0, 0) != Undefined;
        }

        // A storage texture names each of its levels.
        bool EveryLevelHasLayout(RenderTexture& texture)
        {
            for (int mip = 0; mip < texture.CountMipmaps(); ++mip)
                if (texture.GetLayout(mip, 0) == Undefined) return false;
            return true;
        }

        bool Passes(RenderTexture& texture, Test test)
        {
            if (texture.IsPending()) return false;
            switch (test)
            {
            case Test::Ready:
                return HasLayout(texture);
            case Test::Sampled2D:
            {
                const int layout = texture.GetLayout(0, 0);
                if ((texture.GetFlags() & (AttachmentFlag | RenderTexture::FLAG_STORAGE)) && layout != General)
                    return false;
                return layout != Undefined;
            }
            case Test::General:
                return texture.GetLayout(0, 0) == General;
            case Test::Storage:
                return (texture.GetFlags() & RenderTexture::FLAG_STORAGE) != 0 && EveryLevelHasLayout(texture);
            }
            return false;
        }

        // The misuses a table cannot hold.
        void CheckKind(RenderTexture& texture, uint32_t binding)
        {
            if (binding == 6) Assert(texture.GetLayers() == 1);
            if (binding == 7) Assert(texture.GetLayers() == 6);
            if (binding == 8 || binding == 12) Assert(texture.GetFormat() != TEXTURE_RGBA);
        }

        BindlessImage SampledImage(const std::shared_ptr<RenderTexture>& texture, View view)
        {
            const auto& core = texture->GetCore();
            BindlessImage image{texture, core->view, core->sampler};
            if (view == View::FirstLevel) image.view = texture->GetSubresourceView(0, 0);
            if (view == View::CubeArray && core->cubearrayview) image.view = core->cubearrayview;
            return image;
        }
    }

    BindlessDescriptors GatherBindlessDescriptors(GPUDevice& device, const TextureTables& tables,
                                                  const TextureSlotLimits& limits)
    {
        using namespace BindlessDescriptorsDetail;
        BindlessDescriptors descriptors;
        for (size_t i = 0; i < descriptors.buffers.size(); ++i)
            descriptors.buffers[i] = {device.sharedbuffers[i]->GetHandle(), 0, VK_WHOLE_SIZE};

        for (const Row& row : SampledRows)
        {
            const int count = limits.*row.count;
            const TextureTable& table = tables[row.table];
            const std::shared_ptr<RenderTexture>& fallback = device.placeholders[row.fallback];
            std::vector<BindlessImage>& elements = descriptors.images[row.binding];
            elements.reserve(size_t(count));
            for (int i = 0; i < count; ++i)
            {
                std::shared_ptr<RenderTexture> texture = table.Get(i);
                if (texture) CheckKind(*texture, row.binding);
                if (!texture || !Passes(*texture, row.test)) texture = fallback;
                elements.push_back(SampledImage(texture, row.view));
            }
        }

        for (const Row& row : StorageRows)
        {
            const int count = limits.*row.count;
            const TextureTable& table = tables[row.table];
            const std::shared_ptr<RenderTexture>& fallback = device.placeholders[row.fallback];
            std::vector<BindlessImage>& elements = descriptors.images[row.binding];
            elements.reserve(size_t(count));
            while (int(elements.size()) < count)
            {
                // A texture's levels follow its own element; the walk goes
                // on after the last of them, and stops at the binding's end.
                std::shared_ptr<RenderTexture> texture = table.Get(int(elements.size()));
                if (!texture || !Passes(*texture, row.test)) texture = fallback;
                const int levels = texture->CountMipmaps();
                for (int mip = 0; mip < levels && int(elements.size()) < count; ++mip)
                    elements.push_back({texture, texture->GetSubresourceView(0, mip), VK_NULL_HANDLE});
            }
        }
        return descriptors;
    }
}
